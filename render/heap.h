// The C++ containers of a rendering's state, kept behind RenderContext::heap so that the
// context itself stays a plain zero-filled record. Made on first use (Heap), deleted when the
// render state is reset.
#pragma once

#include <set>
#include <string>

#include "render/css.h"

struct RenderContext;

struct RenderHeap {
  css_stylesheet stylesheet;          // rules of a style sheet and of named paragraph styles
  std::string attachmentsAtBottom;    // ImageAttachmentsAtBottom= text with its placeholders
  std::set<std::string> anchorIds;    // element ids written so far (made unique)
};

RenderHeap* Heap(RenderContext* context);
