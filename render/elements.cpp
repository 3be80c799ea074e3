// The element renderers this library carries, installed as the initial entries of the
// element-handler table.
#include "render/el_hotspot.h"
#include "render/el_table.h"
#include "render/elements.h"
#include "render/handlers.h"

ElementHandlers ElementRenderers() {
  ElementHandlers h;
  h.table = RenderTableElement;
  h.hotspot = RenderHotspotElement;
  h.doclink = RenderDoclinkElement;
  h.layer = RenderLayerElement;
  h.graphic = RenderGraphicElement;
  h.field = RenderFieldElement;
  h.choiceControl = RenderChoiceControlElement;
  return h;
}
