// The C++ containers of a rendering's state, kept behind RenderContext::heap so that the
// context itself stays a plain zero-filled record. Made on first use (Heap), deleted when the
// render state is reset.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/types.h"

#include "render/css.h"

struct RenderContext;
struct RecordNode;
struct FileHotspotOpen;

struct RenderHeap {
  css_stylesheet stylesheet;          // rules of a style sheet and of named paragraph styles
  std::string attachmentsAtBottom;    // ImageAttachmentsAtBottom= text with its placeholders
  bool threadMapWritten = false;      // the collection's thread map is on the page
  // The file attachment hotspot whose content (its icon) is rendering (element renderers).
  const FileHotspotOpen* fileHotspot = nullptr;
  // The host's style mappings open for the text (buttons open them), at most 10.
  std::vector<const struct _StyleMapping_Info*> styleStack;
  std::set<std::string> anchorIds;    // element ids written so far (made unique)
  // The paragraph-form references of the rendered chain by mapped target id, in chain order,
  // built once per rendering from the chain whose first node is formRefChain (the style
  // sheet's hide test).
  const RecordNode* formRefChain = nullptr;
  std::unordered_map<WORD, std::vector<const RecordNode*>> formRefs;
};

RenderHeap* Heap(RenderContext* context);
