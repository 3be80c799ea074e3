// The element renderers this library carries, installed as the initial entries of the
// element-handler table.
#include <cstdarg>
#include <cstdio>

#include "platform/note.h"
#include "records/le.h"
#include "records/records.h"
#include "render/context.h"
#include "render/el_hotspot.h"
#include "render/el_table.h"
#include "session/base64.h"
#include "render/text.h"
#include "platform/status.h"
#include "tolva/rtitem.h"
#include "render/elements.h"
#include "render/handlers.h"

// The three table entries depend on each other: a table rendered by the first may stay open at the
// end of a chunk, and the other two continue or close it. Replace them together.
ElementHandlers ElementRenderers() {
  ElementHandlers h;
  h.table = RenderTableElement;
  h.tableChunkStart = RenderChunkStartInTable;
  h.tablesLeftOpen = CloseTablesLeftOpen;
  h.hotspot = RenderHotspotElement;
  h.doclink = RenderDoclinkElement;
  h.layer = RenderLayerElement;
  h.graphic = RenderGraphicElement;
  h.field = RenderFieldElement;
  h.choiceControl = RenderChoiceControlElement;
  h.layout = RenderLayoutElement;
  return h;
}

// The whole field must lie inside the record: a word at offset 10 needs a length of 12. A stored 0
// and a field that is not there look the same to the caller.
WORD RecordWord(const RecordNode* n, size_t at) {
  return n && n->length >= at + 2 ? ReadWordLE(n->bytes, at) : 0;
}
DWORD RecordDword(const RecordNode* n, size_t at) {
  return n && n->length >= at + 4 ? ReadDwordLE(n->bytes, at) : 0;
}

// Longer output is cut without notice, so text of unlimited length should be joined by string
// operations instead.
std::string FormatText(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string AttributeText(RenderContext* c, const std::string& text) {
  std::string out;
  HTMLTextOptions o;
  o.dropLineEnds = true;
  AppendHTMLText(c, text.data(), text.size(), &out, o);
  return out;
}

// The note being rendered goes before the item's own note. Each pair of 32-bit halves is printed
// with index 1 first, eight digits apiece, which keeps the result at 32 digits.
std::string DataNoteUnid(const RenderContext* c) {
  const NOTEHANDLE note = c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
  ORIGINATORID oid{};
  if (!note || NSFNoteGetInfo(note, _NOTE_OID, &oid) != NOERROR) return std::string(32, '0');
  return FormatText("%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
                    oid.Note.Innards[0]);
}

std::string CapsuleDocumentUnid(const RenderContext* c) {
  if (!c->capsuleNote || !c->item || c->item->renderNote != c->capsuleNote) return std::string();
  return DataNoteUnid(c);
}

std::string Base64Text(RenderContext* c, const BYTE* data, size_t length) {
  // The text is allocated a little larger than the computed length and then cut to what the
  // encoder reports as written.
  std::string text(Base64EncodedLength(static_cast<DWORD>(length), true, false) + 8, '\0');
  DWORD written = 0;
  if (Base64EncodeData(c->session, text.data(), static_cast<DWORD>(text.size()), data, static_cast<DWORD>(length),
                       nullptr, 1, false, &written) != NOERROR)
    return std::string();
  text.resize(written);
  return text;
}
