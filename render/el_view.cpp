// Embedded views: a division sized and coloured as the embedded view record says, holding the
// HTML view that a temporary collection of the view's first documents writes (through the
// collection library's hook; without it the division stays empty).
#include <cstring>
#include <string>
#include <vector>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/el_events.h"
#include "render/elements.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/formulatext.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kEmbeddedViewRecord = 0xFFED;
constexpr DWORD kViewTextSize = 65406;

// The scan stops at a cell or table end as well as at a hotspot end, so a hotspot whose end record
// is absent never takes records from the next cell.
bool EndsView(WORD s) {
  return s == SIG_CD_V5HOTSPOTEND || s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_TABLECELL ||
         s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND;
}

}  // namespace

// Walks the records after `begin` twice: first to find the embedded view record, so that a hotspot
// without one writes nothing, then to collect title, size, colours and border for the opening tag.
// The hook's text becomes the content. Records that are no kind 19 hotspot, or whose name does not
// fit, answer NOERROR with no output.
STATUS RenderEmbeddedView(RenderContext* c, RecordNode* begin) {
  if (!begin || begin->signature != SIG_CD_V4HOTSPOTBEGIN || RecordWord(begin, 4) != 19) return NOERROR;
  const WORD length = RecordWord(begin, 10);
  // The name starts at offset 12 and must lie wholly inside the record: a length of 20 needs a
  // record of at least 32 bytes.
  if (!length || 12u + length > begin->length) return NOERROR;
  const char* data = reinterpret_cast<const char*>(begin->bytes) + 12;
  // The stored name may be padded with NULs; it ends at the first one, or after 131 characters.
  const std::string view(data, strnlen(data, std::min<size_t>(length, 131)));
  RecordNode* record = nullptr;
  for (RecordNode* n = begin->next; n && !EndsView(n->signature); n = n->next)
    if (n->signature == kEmbeddedViewRecord) {
      record = n;
      break;
    }
  if (!record) return NOERROR;
  BeginBlock(c);
  EnsureFlowContent(c);
  OutWrite(c, "<div");
  bool styled = false;
  // The title goes straight into the open tag while the declarations gather here, because the
  // style attribute can only be written once every record has been seen.
  std::string style;
  for (RecordNode* n = begin->next; n && !EndsView(n->signature); n = n->next) {
    if ((n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) && n->length > 8) {
      // A division has no value: the text is its title.
      OutWrite(c, " title=\"");
      AppendTranslatedText(c, reinterpret_cast<const char*>(n->bytes) + 8, n->length - 8);
      OutWrite(c, "\"");
    } else if (n->signature == SIG_CD_PLACEHOLDER && n->length >= 47) {
      const DWORD flags = RecordDword(n, 6);
      const BYTE* b = n->bytes;
      // The word at 42 governs the three colour bytes after it: bit 1 must be set and bit 8 clear.
      // The length test of 47 covers byte 46, the last one read. The background at 36 to 40
      // follows the same pattern.
      if ((RecordWord(n, 42) & 1) && !(RecordWord(n, 42) & 8))
        style += FormatText("color:rgb(%d,%d,%d);", b[44], b[45], b[46]);
      if ((RecordWord(n, 36) & 1) && !(RecordWord(n, 36) & 8))
        style += FormatText("background-color:rgb(%d,%d,%d);", b[38], b[39], b[40]);
      const WORD width = RecordWord(n, 10), height = RecordWord(n, 12);
      // With flag 1 the width is a percentage: 100 is written as 99%, and larger values write no
      // width. Without it the width counts 1440ths of an inch, so 2880 gives 2.00in, and values up
      // to 100 are ignored.
      if (flags & 1) {
        if (width <= 100) style += FormatText("width:%d%%;", width == 100 ? 99 : width);
      } else if (width > 100) {
        style += FormatText("width:%4.2fin;", width / 1440.0);
      }
      if ((flags & 0x4000) && height) style += FormatText("height:%4.2fin;", height / 1440.0);
      if (flags & 8) style += "overflow-y:scroll;";
      styled = true;
    } else if (n->signature == SIG_CD_BORDERINFO) {
      std::string css = FormatCSSBorder(n, c);
      while (!css.empty() && css.front() == ' ') css.erase(0, 1);
      style += css;
      styled = styled || !css.empty();
    }
  }
  if (styled) OutWrite(c, " style=\"" + style + "\"");
  OutWrite(c, ">");
  STATUS status = NOERROR;
  if (gRenderEventHooks.embeddedView && c->item) {
    std::string options = c->optionsCopy ? c->optionsCopy : "";
    // The limit of 30 documents is only a default; a MaxToAdd= among the item's options is kept.
    if (!OptionPresent(c, "MaxToAdd=")) options += " MaxToAdd=30";
    options += " EmbeddedView=Yes RichTextFields=No FieldTitles=Yes ";
    std::string key;
    const WORD formula = RecordWord(record, 12);
    const NOTEHANDLE note = c->item->renderNote ? c->item->renderNote : c->item->hNote;
    // The category formula starts at offset 32 and must fit the record. When it is absent, fails
    // or gives an empty text, the key stays empty and the view is not restricted to a category.
    if (formula && 32u + formula <= record->length && note) {
      char result[132] = "";
      WORD type = 0;
      if (EvaluateFormulaAsText(c->session, note, reinterpret_cast<const char*>(record->bytes) + 32, formula, 0,
                                &type, result, sizeof result, 0, 0, 1) == NOERROR) {
        // The key is set between single quotes in the options, so quotes inside it would end it
        // early; they are dropped, and Q1 'new' becomes Q1 new.
        for (const char* p = result; *p && key.size() < 131; ++p)
          if (*p != '\'' && *p != '"') key += *p;
        if (!key.empty()) options += "RestrictToCategory='" + key + "' ";
      }
    }
    // The buffer starts as zeros, so a hook that succeeds without writing anything leaves an empty
    // text for strlen.
    std::vector<char> text(kViewTextSize, 0);
    const STATUS s = gRenderEventHooks.embeddedView(
        c->session, c->item->serverName ? c->item->serverName : "", c->item->filePath ? c->item->filePath : "",
        c->item->hDb, view.c_str(), key.c_str(), options.c_str(), IsXHTML(c) ? "XHTML" : "HTML", text.data(),
        kViewTextSize);
    // Only a want of memory ends the page; a view the collection cannot write leaves the
    // division empty.
    if (s == ERR_MEMORY) status = s;
    else if (s == NOERROR) OutWrite(c, text.data(), std::strlen(text.data()));
  }
  OutWrite(c, "</div>");
  c->firstParagraph = 0;
  return status;
}
