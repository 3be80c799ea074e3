// Fields and controls of forms, shown so that they cannot be changed: keyword fields as a
// disabled list or a group of disabled check boxes or radio buttons, text fields as their
// value (or a disabled input), choice controls and embedded controls (lists, colour inputs,
// text inputs). When a form is rendered for a document, the document's items give the values
// and the selected keywords.
//
// The markup follows the document type: a list holds only its options (no line breaks between
// them), a field set has no name or disabled attribute of its own (its inputs carry them), and
// every value and label is escaped.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "item/fieldtext.h"
#include "platform/item.h"
#include "platform/status.h"
#include "records/context.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/elements.h"
#include "render/fonts.h"
#include "render/handlers.h"
#include "render/output.h"
#include "render/page.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "render/pipeline.h"
#include "session/fontid.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"

namespace {

WORD WordAt(const RecordNode* n, size_t at) { return RecordWord(n, at); }
DWORD DwordAt(const RecordNode* n, size_t at) { return RecordDword(n, at); }
WORD Begun(const RecordNode* n) { return WordAt(n, 4); }

bool IsFieldRun(WORD s) {
  return s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD || s == SIG_CD_FIELDHINT ||
         s == SIG_CD_EMBEDDEDCTL || s == SIG_CD_COLOR || s == SIG_CD_IDNAME;
}

// The document whose items fill a form's fields, when a form is rendered for one.
NOTEHANDLE FormDocument(const RenderContext* c) {
  return c->item && c->item->renderNote && c->item->renderNote != c->item->hNote ? c->item->renderNote : 0;
}


// The first "|" of an LMBCS text that is a character of its own (the second byte of a
// double-byte character may have the same value), or npos.
size_t FindBar(const std::string& text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  for (size_t i = 0; i < text.size();) {
    if (p[i] == '|') return i;
    const size_t n = LmbcsCharBytes(p + i, text.size() - i);
    i += n ? n : 1;
  }
  return std::string::npos;
}

// A keyword "shown|value" (without "|": both the keyword).
void SplitKeyword(const std::string& keyword, std::string* shown, std::string* value) {
  const size_t bar = FindBar(keyword);
  *shown = bar == std::string::npos ? keyword : keyword.substr(0, bar);
  *value = bar == std::string::npos ? keyword : keyword.substr(bar + 1);
}

struct FieldRecords {
  RecordNode* field = nullptr;
  RecordNode* extension = nullptr;
  RecordNode* options = nullptr;
  RecordNode* hint = nullptr;
  RecordNode* control = nullptr;
  RecordNode* attributes = nullptr;  // the author's id, class, style, title and others
  bool group = false;
  bool embedded = false;
};

// The items' entries of the form document's field, for the selection of keywords.
std::vector<std::string> DocumentEntries(NOTEHANDLE doc, const std::string& name) {
  std::vector<std::string> out;
  if (!doc) return out;
  const WORD count = NSFItemGetTextListEntries(doc, name.c_str());
  char buffer[257];
  for (WORD i = 0; i < count; ++i) {
    const WORD n = NSFItemGetTextListEntry(doc, name.c_str(), i, buffer, sizeof buffer);
    out.emplace_back(buffer, n);
  }
  return out;
}

// A book's pages have no form controls (their document type holds none): there a choice
// shows as a mark before its text, a list as its selected entries, a text box as its value.
bool NoFormControls(const RenderContext* c) { return HasFlag(c, rflag::kEpub); }
std::string ChoiceMark(bool checked, bool radio) {
  return radio ? (checked ? "&#x25C9; " : "&#x25CB; ") : (checked ? "&#x2612; " : "&#x2610; ");
}
// One choice of a group in a book: its mark and its text.
std::string MarkedChoice(RenderContext* c, bool checked, bool radio, const std::string& cls,
                         const std::string& shown) {
  return "<span" + cls + ">" + ChoiceMark(checked, radio) + AttributeText(c, shown) + "</span>";
}

void KeywordField(RenderContext* c, const FieldRecords& r, const std::string& name,
                  const std::vector<std::string>& keywords) {
  const WORD flags = WordAt(r.field, 4);
  const DWORD ext = DwordAt(r.extension, 4);
  const int columns = r.extension ? static_cast<int>(((ext >> 25) & 0x7) + 1) : 1;
  const bool table = columns >= 2;
  const bool open = HasFlag(c, rflag::kOpenFormElement);
  const std::string cls = open ? " class=\"vuzode-field\"" : "";
  const bool boxes = flags & 0xC000;
  const std::string nameHTML = AttributeText(c, name);
  EnsureFlowContent(c);
  if (open && !NoFormControls(c))
    OutWrite(c, "<input name=\"%Surrogate_" + nameHTML + "\" type=\"hidden\" value=\"1\"" + c->emptyEnd + ">");
  if (keywords.empty()) return;
  const std::vector<std::string> entries = DocumentEntries(FormDocument(c), name);
  auto selected = [&](const std::string& value) {
    if (value.empty()) return false;
    for (const std::string& e : entries)
      if (e.size() == value.size() && strcasecmp(e.c_str(), value.c_str()) == 0) return true;
    return false;
  };
  if (boxes) {
    // A field set is a block: it stands outside the paragraph's inline markup.
    BeginBlock(c);
    EnsureFlowContent(c);
    // HTML 4.01 wants a legend first; an empty one shows nothing.
    OutWrite(c, NoFormControls(c) ? "<div style=\"display:inline-block;\"" + cls + ">"
                                  : "<fieldset style=\"display:inline-block;\"" + cls + "><legend></legend>");
    if (table) OutWrite(c, "<table border=\"0\"><tr>");
    int position = 0;
    for (const std::string& k : keywords) {
      std::string shown, value;
      SplitKeyword(k, &shown, &value);
      ++position;
      OutWrite(c, std::string(table ? "<td>" : "") +
                      (NoFormControls(c)
                           ? MarkedChoice(c, selected(value), !(flags & 0x4000), cls, shown)
                           : "<label><input disabled=\"disabled\"" + std::string(selected(value) ? " checked=\"checked\"" : "") +
                                 cls + " type=\"" + ((flags & 0x4000) ? "checkbox" : "radio") + "\" name=\"" + nameHTML +
                                 "\" value=\"" + AttributeText(c, value) + "\"" + c->emptyEnd + ">" +
                                 AttributeText(c, shown) + "</label>"));
      const bool rowEnd = columns == 1 || position % columns == 0;
      if (table) {
        OutWrite(c, "</td>");
        if (rowEnd && position < static_cast<int>(keywords.size())) OutWrite(c, "</tr><tr>");
      } else if (rowEnd) {
        OutWrite(c, std::string("<br") + c->emptyEnd + ">");
      }
    }
    if (table) OutWrite(c, "</tr></table>");
    OutWrite(c, NoFormControls(c) ? "</div>" : "</fieldset>");
  } else if (NoFormControls(c)) {
    std::string chosen;
    for (const std::string& k : keywords) {
      std::string shown, value;
      SplitKeyword(k, &shown, &value);
      if (selected(value)) chosen += (chosen.empty() ? "" : ", ") + AttributeText(c, shown);
    }
    OutWrite(c, "<span" + cls + ">" + chosen + "</span>");
  } else {
    OutWrite(c, "<select name=\"" + nameHTML + "\" style=\"display:inline-block;\" disabled=\"disabled\"" + cls +
                    ((ext & 0x80000000u) ? " multiple=\"multiple\"" : "") + ">");
    for (const std::string& k : keywords) {
      std::string shown, value;
      SplitKeyword(k, &shown, &value);
      const std::string mark = selected(value) ? " selected=\"selected\"" : "";
      if (FindBar(k) == std::string::npos)
        OutWrite(c, "<option" + mark + ">" + AttributeText(c, shown) + "</option>");
      else
        OutWrite(c, "<option value=\"" + AttributeText(c, value) + "\"" + mark + ">" + AttributeText(c, shown) + "</option>");
    }
    OutWrite(c, "</select>");
  }
}

void TextField(RenderContext* c, const FieldRecords& r, const std::string& name) {
  std::string value;
  if (NOTEHANDLE doc = FormDocument(c)) {
    // The rendering's own FormulaTrue= reaches the field's value formula; without it, what the
    // pass that writes the output back holds.
    const DWORD bits = FormulaTrueBits(c) & kFormulaTrueGiven ? FormulaTrueBits(c)
                       : c->processing && (c->processing->actionArg3 & 1) ? c->processing->actionArg3
                                                                           : 0;
    if (FieldValueToText(c->session, bits, doc, r.field, r.options, 0) == NOERROR)
      value.assign(c->session->returnBuffer, c->session->returnLength);
  }
  const bool open = HasFlag(c, rflag::kOpenFormElement);
  const bool input = (open || r.embedded) && !NoFormControls(c);
  EnsureFlowContent(c);
  if (input) {
    std::string placeholder;
    if (r.hint && WordAt(r.hint, 4) && 14u + WordAt(r.hint, 4) <= r.hint->length)
      placeholder.assign(reinterpret_cast<const char*>(r.hint->bytes) + 14, WordAt(r.hint, 4));
    OutWrite(c, "<input name=\"" + AttributeText(c, name) + "\"" +
                    (placeholder.empty() ? std::string() : " placeholder=\"" + AttributeText(c, placeholder) + "\"") +
                    " value=\"");
  }
  // Line ends stay in the value as references.
  size_t from = 0;
  while (from < value.size()) {
    const size_t end = value.find_first_of("\r\n", from);
    const size_t stop = end == std::string::npos ? value.size() : end;
    AppendTranslatedText(c, value.data() + from, stop - from);
    if (end == std::string::npos) break;
    OutWrite(c, input ? "&#13;&#10;" : (c->format == kFormatHTML ? "<br>" : "<br />"));
    from = end + (value[end] == '\r' && end + 1 < value.size() && value[end + 1] == '\n' ? 2 : 1);
  }
  if (!input) return;
  OutWrite(c, std::string("\" disabled=\"disabled\"") +
                  (r.embedded ? " class=\"vuzode-field\"" : open ? " class=\"vuzode-field notes-style\"" : ""));
  if (r.control && WordAt(r.control, 10)) {
    const unsigned w = WordAt(r.control, 10) * 96u / 1440u, h = WordAt(r.control, 12) * 96u / 1440u;
    OutWrite(c, FormatText(" style=\"%swidth:%upx;height:%upx;\"", r.embedded ? "" : "color:inherit;", w, h));
  }
  // The author's attributes (the id a label's "for" names) after the renderer's own, none twice.
  if (r.attributes) AppendHTMLAttributes(r.attributes, c, nullptr, nullptr);
  OutWrite(c, std::string(c->emptyEnd) + ">");
}

void RenderFieldRecords(RenderContext* c, FieldRecords& r) {
  const RecordNode* f = r.field;
  if (!f || f->length < 36) return;
  const WORD type = WordAt(f, 6);
  if (type != 1280 && type != 1281) return;
  size_t at = 36;
  const WORD l22 = WordAt(f, 22), l24 = WordAt(f, 24), l28 = WordAt(f, 28), l30 = WordAt(f, 30), l32 = WordAt(f, 32);
  at += l22 + l24 + l28;
  if (at + l30 > f->length) return;
  const std::string name(reinterpret_cast<const char*>(f->bytes) + at, l30);
  at += l30 + l32;
  if (WordAt(f, 4) & 0x200) {
    std::vector<std::string> keywords;
    if (at + 2 <= f->length) {
      const WORD count = ReadWordLE(f->bytes, at);
      size_t text = at + 2 + 2u * count;
      for (WORD i = 0; i < count && at + 4 + 2u * i <= f->length; ++i) {
        const WORD n = ReadWordLE(f->bytes, at + 2 + 2u * i);
        if (text + n > f->length) break;
        keywords.emplace_back(reinterpret_cast<const char*>(f->bytes) + text, n);
        text += n;
      }
    }
    KeywordField(c, r, name, keywords);
  } else {
    TextField(c, r, name);
  }
}

}  // namespace

STATUS RenderFieldElement(RenderContext* c, WORD) {
  RecordNode* cur = c ? c->currentNode : nullptr;
  if (!cur) return 257;
  FieldRecords r;
  RecordNode* resume = nullptr;
  auto note = [&](RecordNode* n) {
    switch (n->signature) {
      case SIG_CD_FIELD: r.field = n; break;
      case SIG_CD_EXT_FIELD: r.extension = n; break;
      case SIG_CD_EXT2_FIELD: r.options = n; break;
      case SIG_CD_FIELDHINT: r.hint = n; break;
      case SIG_CD_EMBEDDEDCTL: r.control = n; r.embedded = true; break;
      case SIG_CD_IDNAME: if (!r.attributes) r.attributes = n; break;
      default: break;
    }
  };
  if (cur->signature == SIG_CD_BEGIN) {
    r.group = true;
    if (Begun(cur) == SIG_CD_V4HOTSPOTBEGIN) r.embedded = true;
    RecordNode* n = cur->next;
    for (; n && n->signature != SIG_CD_END; n = n->next) note(n);
    resume = n ? n->next : nullptr;
  } else {
    RecordNode* last = cur;
    for (RecordNode* n = cur; n && IsFieldRun(n->signature); n = n->next) {
      note(n);
      last = n;
    }
    resume = last->next;
  }
  if (cur->previous && cur->previous->signature == SIG_CD_V4HOTSPOTBEGIN && WordAt(cur->previous, 4) == 28)
    r.embedded = true;
  RenderFieldRecords(c, r);
  c->currentNode = resume;
  c->firstParagraph = 0;
  return NOERROR;
}

// --- Choice and embedded controls ----------------------------------------------------------------

namespace {

struct Choice {
  std::string shown, value;
  bool selected;
};

std::vector<Choice> ChoiceEntries(const RecordNode* r) {
  std::vector<Choice> out;
  const WORD count = WordAt(r, 8);
  if (r->length < 14u + 3u * count) return out;
  size_t text = 14u + 3u * count;
  for (WORD i = 0; i < count; ++i) {
    const WORD n = ReadWordLE(r->bytes, 14 + count + 2u * i);
    if (text + n > r->length) break;
    std::string entry(reinterpret_cast<const char*>(r->bytes) + text, n);
    text += n;
    Choice ch;
    ch.selected = r->bytes[12 + i] == '1';
    const size_t bar = FindBar(entry);
    if (bar == std::string::npos || bar == 0 || entry.find_first_not_of(' ', bar + 1) == std::string::npos) {
      ch.shown = ch.value = entry;
    } else {
      ch.shown = entry.substr(0, bar);
      while (!ch.shown.empty() && ch.shown.back() == ' ') ch.shown.pop_back();
      ch.value = entry.substr(entry.find_first_not_of(' ', bar + 1));
    }
    out.push_back(ch);
  }
  return out;
}

// A choice control: a boxed group of disabled radio buttons or check boxes standing in text, or
// a disabled list in an embedded control (listKind 1: the selected entries; 2: a sized list).
STATUS ChoiceControl(RenderContext* c, RecordNode* r, WORD listKind, WORD entryMode, RecordNode* size) {
  if (!r || r->signature != SIG_CD_KEYWORD) return 257;
  const std::vector<Choice> entries = ChoiceEntries(r);
  const WORD flags = WordAt(r, 10);
  const std::string cls = HasFlag(c, rflag::kOpenFormElement) ? " class=\"vuzode-field\"" : "";
  EnsureFlowContent(c);
  if (listKind && NoFormControls(c)) {
    std::string chosen;
    for (const Choice& ch : entries)
      if (!ch.shown.empty() && (entryMode >= 2 || ch.selected))
        chosen += (chosen.empty() ? "" : ", ") + AttributeText(c, ch.shown);
    OutWrite(c, "<span" + cls + ">" + chosen + "</span>");
    return NOERROR;
  }
  if (listKind) {
    if (entries.empty()) return NOERROR;
    const unsigned w = size ? WordAt(size, 10) * 96u / 1440u : 0;
    const unsigned lines = size ? (WordAt(size, 12) + 60u) / 360u : 0;
    OutWrite(c, "<select style=\"display:inline-block;" + (w ? FormatText("width:%upx;", w) : std::string()) + "\"" +
                    (listKind == 2 && lines ? FormatText(" size=\"%u\"", lines) : std::string()) + " disabled=\"disabled\"" +
                    (listKind == 2 ? " multiple=\"multiple\"" : "") + cls + ">");
    int written = 0;
    for (const Choice& ch : entries) {
      if (ch.shown.empty() || (entryMode < 2 && !ch.selected)) continue;
      OutWrite(c, std::string("<option") + (ch.selected ? " selected=\"selected\"" : "") + " value=\"" +
                      AttributeText(c, ch.value) + "\">" + AttributeText(c, ch.shown) + "</option>");
      ++written;
    }
    // A list needs an option.
    if (!written) OutWrite(c, "<option></option>");
    OutWrite(c, "</select>");
    return NOERROR;
  }
  const bool radio = flags & 0x1;
  const int columns = ((flags >> 1) & 0x7) + 1;
  const WORD box = flags & 0x30;
  OutWrite(c, FormatText("<span style=\"display:inline-block;vertical-align:text-top;%s;position:relative;text-indent:0;"
                     "top:auto;left:auto;width:auto;padding:2px;%s\">",
                     box ? "background:transparent" : "background:#f0f0f0",
                     box == 0x20 ? "border:none" : "border:1px solid #a0a0a0"));
  int inRow = 0;
  for (const Choice& ch : entries) {
    if (ch.shown.empty()) continue;
    if (inRow == columns) {
      OutWrite(c, std::string("<br") + c->emptyEnd + ">");
      inRow = 0;
    }
    if (NoFormControls(c))
      OutWrite(c, MarkedChoice(c, ch.selected, radio, cls, ch.shown));
    else
      OutWrite(c, std::string("<label><input disabled=\"disabled\"") + cls + " type=\"" + (radio ? "radio" : "checkbox") +
                      FormatText("\" name=\"grp%lu\" value=\"", static_cast<unsigned long>(NamingNumber(c, r->number))) +
                      AttributeText(c, ch.value) + "\"" + (ch.selected ? " checked=\"checked\"" : "") + c->emptyEnd + ">" +
                      AttributeText(c, ch.shown) + "</label>");
    ++inRow;
  }
  OutWrite(c, "</span>");
  return NOERROR;
}

}  // namespace

STATUS RenderChoiceControlElement(RenderContext* c) {
  if (!c || !c->currentNode) return 257;
  const STATUS s = ChoiceControl(c, c->currentNode, 0, 0, nullptr);
  c->firstParagraph = 0;
  return s == 257 ? NOERROR : s;
}

namespace {

// The time-zone text of a time-zone control: "GMT" and the offset of its "Z=" value (the hours
// west of GMT, so the sign turns round), e.g. "Z=5$DO=1..." gives "GMT-05:00"; a text without
// a "Z=" value is shown as it stands.
std::string TimeZoneText(const RecordNode* text) {
  std::string control(reinterpret_cast<const char*>(text->bytes) + 8, text->length - 8);
  control = control.substr(0, strnlen(control.c_str(), 100));
  char value[kPropertyValueSize] = "";
  if (!GetPropertyValueN(control.c_str(), "Z=", value, sizeof value - 1)) return control;
  std::string z(value);
  const size_t dollar = z.find('$');
  if (dollar != std::string::npos) z.resize(dollar);
  std::string out = "GMT";
  if (!z.empty() && z[0] == '-') {
    out += '+';
    z.erase(0, 1);
  } else if (!z.empty() && z[0] == '+') {
    out += '-';
    z.erase(0, 1);
  } else {
    out += '-';
  }
  if (z.size() <= 1) out += "0" + z + ":00";
  else if (z.size() <= 3) out += z + ":00";
  else out += z.substr(2, 2) + ":" + z.substr(0, 2);
  return out;
}

// The style attribute a size record gives a text control: its colours when set, its width (a
// percentage, or inches beyond 100 twips), its height and its scroll bar; "" when it gives none.
std::string TextControlStyle(const RecordNode* size) {
  if (!size) return std::string();
  std::string style;
  const DWORD flags = DwordAt(size, 6);
  auto colour = [&](size_t at, const char* name) {
    const WORD f = WordAt(size, at);
    if ((f & 1) && !(f & 8) && size->length >= at + 5)
      style += FormatText("%s:rgb(%d,%d,%d);", name, size->bytes[at + 2], size->bytes[at + 3], size->bytes[at + 4]);
  };
  colour(42, "color");
  colour(36, "background-color");
  const WORD width = WordAt(size, 10), height = WordAt(size, 12);
  if (flags & 1) {
    if (width <= 100) style += FormatText("width:%u%%;", width == 100 ? 99u : width);
  } else if (width > 100) {
    style += FormatText("width:%4.2fin;", width / 1440.0);
  }
  if ((flags & 0x4000) && height) style += FormatText("height:%4.2fin;", height / 1440.0);
  if (flags & 8) style += "overflow-y:scroll;";
  return style.empty() ? style : " style=\"" + style + "\"";
}

}  // namespace

STATUS RenderEmbeddedControl(RenderContext* c, RecordNode* begin) {
  if (!begin || begin->signature != SIG_CD_V4HOTSPOTBEGIN) return NOERROR;
  const WORD kind = WordAt(begin, 4);
  if (kind != 28 && kind != 35) return NOERROR;
  auto ends = [](WORD s) {
    return s == SIG_CD_V5HOTSPOTEND || s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_TABLECELL ||
           s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_NESTEDTABLEEND;
  };
  RecordNode *choice = nullptr, *size = nullptr, *text = nullptr, *control = nullptr;
  std::vector<const RecordNode*> texts;
  for (RecordNode* n = begin->next; n && !ends(n->signature); n = n->next) {
    const WORD s = n->signature;
    if (s == SIG_CD_KEYWORD) choice = n;
    else if (s == SIG_CD_PLACEHOLDER) size = n;
    else if (s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) text = n;
    else if (s == SIG_CD_EMBEDDEDCTL) {
      control = n;
      break;
    }
  }
  if (!control) return NOERROR;
  // Every text record and the last size record of the control, up to its end.
  for (RecordNode* n = begin->next; n && !ends(n->signature); n = n->next) {
    if ((n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) && n->length > 8) texts.push_back(n);
    else if (n->signature == SIG_CD_PLACEHOLDER) size = n;
  }
  const WORD type = WordAt(control, 16);
  const bool flag = DwordAt(control, 4) & 1;
  const std::string cls = HasFlag(c, rflag::kOpenFormElement) ? " class=\"vuzode-field\"" : "";
  // Twips to pixels; a height of 60 twips or less leaves none.
  const unsigned w = size ? WordAt(size, 10) * 96u / 1440u : 96;
  const unsigned h = size && WordAt(size, 12) > 60 ? (WordAt(size, 12) - 60u) * 96u / 1440u : 0;
  const std::string sized = size ? FormatText(" style=\"width:%upx;height:%upx;", w, h) : std::string(" style=\"width:96px;");
  EnsureFlowContent(c);
  if (type == 1 && choice) return ChoiceControl(c, choice, 1, 0, size);
  if (type == 2 && choice) return ChoiceControl(c, choice, 2, flag ? 2 : 1, size);
  if (type == 7 && text && text->length >= 16) {
    // Only a colour of six hexadecimal digits is a colour value.
    std::string colour(reinterpret_cast<const char*>(text->bytes) + 10, 6);
    if (colour.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) colour = "000000";
    if (NoFormControls(c)) {
      OutWrite(c, "<span" + cls + ">#" + colour + "</span>");
      return NOERROR;
    }
    const bool html5 = (c->flags[7] >> 16) != 0;
    OutWrite(c, std::string("<input type=\"") + (html5 ? "color" : "text") + "\" disabled=\"disabled\" value=\"#" +
                    colour + "\"" + cls + sized + "padding:0;\"" + c->emptyEnd + ">");
    return NOERROR;
  }
  if (type == 6 && text && text->length >= 8) {
    const std::string zone = AttributeText(c, TimeZoneText(text));
    if (NoFormControls(c)) {
      OutWrite(c, "<span" + cls + ">" + zone + "</span>");
      return NOERROR;
    }
    OutWrite(c, "<input type=\"text\" disabled=\"disabled\" value=\"" + zone + "\"" + cls + sized + "\"" +
                    c->emptyEnd + ">");
    return NOERROR;
  }
  if (type == 0 || (type == 3 && !choice)) {
    // The control's text: every text record, a line end within one as a line of its own.
    std::string value;
    std::vector<std::string> lines(1);
    for (const RecordNode* t : texts) {
      const std::string part(reinterpret_cast<const char*>(t->bytes) + 8, t->length - 8);
      value += part;
      for (const char ch : part) {
        if (ch == '\0') lines.emplace_back();
        else lines.back() += ch;
      }
    }
    if (NoFormControls(c)) {
      OutWrite(c, "<span" + cls + ">" + AttributeText(c, value) + "</span>");
      return NOERROR;
    }
    const std::string style = TextControlStyle(size);
    if (type == 0 && flag) {
      // A text area holds its text as content, its lines as line ends.
      std::string content;
      for (size_t i = 0; i < lines.size(); ++i) content += (i ? "\n" : "") + AttributeText(c, lines[i]);
      OutWrite(c, "<textarea readonly=\"readonly\"" + cls + " rows=\"1\" cols=\"60\"" + style + ">" + content +
                      "</textarea>");
      return NOERROR;
    }
    OutWrite(c, "<input type=\"text\" disabled=\"disabled\"" + cls + " value=\"" + AttributeText(c, value) + "\"" +
                    style + c->emptyEnd + ">");
    return NOERROR;
  }
  return 257;
}
