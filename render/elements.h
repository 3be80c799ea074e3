// The element renderers of this library, as the element-handler table installs them
// (render/elements.cpp), and the small services they share.
#pragma once

#include <string>

#include "platform/types.h"

struct RenderContext;

// Layers (render/el_layer.cpp): the layer at the current node (its BEGIN record) as a
// positioned division; leaves the current node where its content rendering stopped.
STATUS RenderLayerElement(RenderContext* context, WORD nestedSignature, WORD level);
// A stored 12-byte length (flags: 1 auto, 2 inherit; a double; a unit code) as CSS.
std::string FormatCSSLength(const BYTE* value);

// Graphics (render/el_graphic.cpp): the graphic record at the current node as an img element;
// the current node stays on the record.
STATUS RenderGraphicElement(RenderContext* context, WORD nestedSignature, WORD level);
