// The element renderers this library carries, installed as the initial entries of the
// element-handler table.
#include "render/el_table.h"
#include "render/handlers.h"

ElementHandlers ElementRenderers() {
  ElementHandlers h;
  h.table = RenderTableElement;
  return h;
}
