// The hotspot frame: one hotspot from its begin record to its end record. The frame decides
// what the hotspot becomes (a popup abbreviation, a computed value, a URL or Notes link, a
// script anchor, a wiki link, buttons, a section), renders the content through the main loop
// one level deeper and closes what it opened at the end record.
//
// A link stays one link across the paragraphs of its content: content is rendered a unit at a
// time, and when the main loop closed the link at a paragraph end the frame opens it again
// (without its id and name, which belong to the first start tag only).
#include "render/el_hotspot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/el_events.h"
#include "render/elements.h"
#include "render/handlers.h"
#include "render/heap.h"
#include "render/output.h"
#include "render/page.h"
#include "render/render.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "tolva/rtitem.h"

namespace {

bool InRange(const RenderContext* c, const RecordNode* n) {
  return n && (!c->lastNode || n->number <= c->lastNode->number);
}
WORD WordAt(const RecordNode* n, size_t at) {
  return n && n->length >= at + 2 ? ReadWordLE(n->bytes, at) : 0;
}
DWORD DwordAt(const RecordNode* n, size_t at) {
  return n && n->length >= at + 4 ? ReadDwordLE(n->bytes, at) : 0;
}
WORD Begun(const RecordNode* n) { return WordAt(n, 4); }
bool IsEnd(WORD s) {
  return s == SIG_CD_V5HOTSPOTEND || s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND;
}
bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsStop(WORD s) { return IsEnd(s) || IsCell(s) || IsTableEnd(s); }
bool IsText(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }

// Inline markup needs flow content around it (a list item when a list is open).
void BeginInline(RenderContext* c) { EnsureFlowContent(c); }

// The records of a hotspot after `from`, up to its end record, a cell or a table end.
template <typename F>
RecordNode* ForHotspotRecords(RenderContext* c, RecordNode* from, F&& visit) {
  RecordNode* n = from ? from->next : nullptr;
  for (; n && InRange(c, n) && !IsStop(n->signature); n = n->next)
    if (!visit(n)) break;
  return n;
}

// The state of one hotspot call.
struct HotspotCall {
  RenderContext* c = nullptr;
  WORD nested = 0;
  WORD level = 0;
  STATUS status = NOERROR;
  bool began221 = false;
  bool linkOpen = false;
  bool popupOpen = false;
  bool wiki = false;
  WORD section = 0;          // the section depth this hotspot entered (0: not a section)
  FileHotspotOpen file;      // what a file attachment opened
  std::string startTag;      // the link's start tag, to open it again (without id and name)
  std::string openTag;       // the start tag the link was last opened with
  DWORD selfTarget = 0;
  bool targetWritten = false;
  WORD paragraphDepth = 0;  // the open-tag depth of a paragraph the link opened (a book's page)
};

// The start tag without its id and name attributes.
std::string WithoutIdAndName(std::string tag) {
  for (const char* attribute : {" id=\"", " name=\""}) {
    const size_t at = tag.find(attribute);
    if (at == std::string::npos) continue;
    const size_t end = tag.find('"', at + std::strlen(attribute));
    if (end != std::string::npos) tag.erase(at, end + 1 - at);
  }
  return tag;
}

// Marks where a start tag begins; TagSince gives its text once written.
struct TagMark {
  size_t at;
  DWORD flushes;
};
TagMark Mark(const RenderContext* c) { return {c->outUsed, c->flushCount}; }
std::string TagSince(const RenderContext* c, TagMark m) {
  if (m.flushes != c->flushCount || m.at > c->outUsed) return std::string();
  return std::string(OutText(c).substr(m.at));
}

void OpenLink(HotspotCall& h, TagMark m) {
  h.openTag = TagSince(h.c, m);
  h.startTag = WithoutIdAndName(h.openTag);
  PushOpenTag(h.c, 0, "</a>");
  h.linkOpen = true;
}

// The value of the formula in a record as text.
// A formula's value; false when it cannot be computed (logged: that part of the hotspot is left
// out and the page goes on).
bool FormulaText(HotspotCall& h, const BYTE* formula, size_t length, const char* what,
                 std::string* value) {
  return ElementFormulaText(h.c, formula, length, what, value);
}

// Target and attributes records of a link: its own, not those of the elements it holds (a
// field's id inside a link is the field's).
void TargetsAndAttributes(HotspotCall& h, RecordNode* from, bool attributes) {
  RenderContext* c = h.c;
  int inside = 0;  // the depth of the brackets of the elements the link holds
  ForHotspotRecords(c, from, [&](RecordNode* n) {
    if (n->signature == SIG_CD_BEGIN) {
      ++inside;
    } else if (n->signature == SIG_CD_END) {
      if (inside > 0) --inside;
    } else if (inside > 0) {
      return true;
    } else if (n->signature == SIG_CD_TARGET && n->length >= 12) {
      const WORD length = WordAt(n, 4);
      if (12u + length <= n->length &&
          IsAllowedLinkTarget(c, reinterpret_cast<const char*>(n->bytes) + 12, length)) {
        OutWrite(c, " target=\"" +
                        EscapeMarkup(std::string_view(reinterpret_cast<const char*>(n->bytes) + 12, length)) +
                        "\"");
        h.targetWritten = true;
      }
    } else if (attributes && n->signature == SIG_CD_IDNAME) {
      AppendHTMLAttributes(n, c, nullptr, nullptr);
    }
    return true;
  });
}

// A URL through the host's QueryLinkData answer, when the host asked to see URLs.
std::string HostURL(RenderContext* c, const std::string& url) {
  if (!HasFlag(c, rflag::kRaiseURLEvent)) return url;
  const LinkAnswer a = RaiseQueryLinkData(c, 2, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  return a.text1 ? a.text1 : url;
}

// `<a href="URL"` for a URL link (the URL escaped for its attribute).
void WriteURLStart(RenderContext* c, const std::string& url) {
  std::string href;
  if (HasFlag(c, rflag::kURLEncodeFilenames)) {
    for (char ch : url) {
      if (ch == '\\') href += '/';
      else if (ch == ' ') href += "%20";
      else href += ch;
    }
  } else {
    href = url;
  }
  std::string escaped;
  HTMLTextOptions o;
  o.dropLineEnds = true;
  AppendHTMLText(c, href.data(), href.size(), &escaped, o);
  OutWrite(c, "<a href=\"" + escaped + "\"");
}

// A book's page takes inline content only inside a block: a link outside one gets a paragraph
// around it (as loose text does), so its text is not wrapped inside the link.
void BeginBookLink(HotspotCall& h) {
  RenderContext* c = h.c;
  if (HasFlag(c, rflag::kEpub) && !IsTagOpen(c, 0, "</p>", false) && !IsTagOpen(c, 0, "</li>", false) &&
      !IsTagOpen(c, 0, "</div>", false)) {
    OpenBookParagraph(c);
    h.paragraphDepth = OpenTagCount(c, 0);
  }
}

// The start tag of a URL link (the host's answer in place of the URL when it gave one), with
// the targets and attributes of the records after `from`; the link stays open.
void OpenURLLink(HotspotCall& h, std::string url, RecordNode* from) {
  RenderContext* c = h.c;
  if (url.size() > 4095) url.resize(4095);
  BeginInline(c);
  BeginBookLink(h);
  const TagMark m = Mark(c);
  WriteURLStart(c, HostURL(c, url));
  c->insideLink = 1;
  TargetsAndAttributes(h, from, true);
  OutWrite(c, ">");
  OpenLink(h, m);
}

// --- Popups and computed text --------------------------------------------------------------------

void Popup(HotspotCall& h, RecordNode* begin) {
  RenderContext* c = h.c;
  const DWORD flags = DwordAt(begin, 6);
  const WORD length = WordAt(begin, 10);
  if (length == 0 || 12u + length > begin->length) return;
  std::string text;
  if (!(flags & 0x10))
    text.assign(reinterpret_cast<const char*>(begin->bytes) + 12,
                strnlen(reinterpret_cast<const char*>(begin->bytes) + 12, length));
  else if (!FormulaText(h, begin->bytes + 12, length, "popup text", &text))
    return;  // the popup's content stays, as plain text
  const bool highlighted = flags & 0x100000, borderless = flags & 0x8;
  BeginInline(c);
  const TagMark m = Mark(c);
  // abbr has no bgcolor: the colour goes into its style.
  OutWrite(c, "<abbr title=\"");
  // Each line end (CR, LF or CR LF) as references, so that it survives in the attribute.
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = text.find_first_of("\r\n", from);
    const size_t stop = end == std::string::npos ? text.size() : end;
    AppendTranslatedText(c, text.data() + from, stop - from);
    if (end == std::string::npos) break;
    OutWrite(c, "&#13;&#10;");
    from = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  OutWrite(c, "\"");
  std::string style = "text-decoration: none;";
  if (highlighted) style += "background-color:#ffff00;";
  else if (!borderless) style += HasFlag(c, rflag::kStandardFontTags) ? "background-color:#c0c0c0;" : "border:1px solid black;";
  OutWrite(c, " style=\"" + style + "\">");
  (void)m;
  PushOpenTag(c, 0, "</abbr>");
  h.linkOpen = h.popupOpen = true;
}

// --- Links ---------------------------------------------------------------------------------------

void URLHotspot(HotspotCall& h, RecordNode* begin) {
  const DWORD flags = DwordAt(begin, 6);
  const WORD length = WordAt(begin, 10);
  std::string url;
  if (length && 12u + length <= begin->length) {
    const char* data = reinterpret_cast<const char*>(begin->bytes) + 12;
    if (!(flags & 0x10)) url.assign(data, strnlen(data, length));
    else if (!FormulaText(h, begin->bytes + 12, length, "link URL", &url)) return;  // text only
  }
  OpenURLLink(h, url, begin);
}

// A Notes link hotspot: its link records, then its text runs; the whole hotspot here.
void NotesLinkHotspot(HotspotCall& h, RecordNode* begin) {
  RenderContext* c = h.c;
  const bool disabled = HasFlag(c, rflag::kDisableDoclinks);
  h.selfTarget = 0;
  h.targetWritten = false;
  BeginInline(c);
  BeginBookLink(h);
  const TagMark m = Mark(c);
  bool written = false;
  RecordNode* stop = ForHotspotRecords(c, begin, [&](RecordNode* n) {
    const WORD s = n->signature;
    if (!written && (s == SIG_CD_LINKEXPORT2 || s == SIG_CD_LINK2 || s == SIG_CD_HREF)) {
      RecordNode* keep = c->currentNode;
      c->currentNode = n;
      RenderDoclink(c, false, &h.selfTarget);
      c->currentNode = keep;
      if (!disabled && OutEndsWith(c, ">")) OutTruncate(c, c->outUsed - 1);
      written = !disabled;
    }
    return true;
  });
  if (written) {
    TargetsAndAttributes(h, begin, true);
    if (h.selfTarget && !h.targetWritten) OutWrite(c, " target=\"_self\"");
    OutWrite(c, ">");
    (void)m;
    PushOpenTag(c, 0, "</a>");
  }
  // The link text: the hotspot's text runs.
  RecordNode* keepLast = c->lastNode;
  for (RecordNode* n = begin->next; n && n != stop; n = n->next) {
    if (!IsText(n->signature)) continue;
    c->currentNode = n;
    c->lastNode = n;
    const STATUS s = ProcessXMLText(c, begin->signature, false);
    c->lastNode = keepLast;
    if (s && !h.status) h.status = s;
  }
  c->lastNode = keepLast;
  if (written) CloseDownTo(c, "</a>");
  c->currentNode = stop;
}

// The Notes link records met in a hotspot's content.
void NotesLinkRecord(HotspotCall& h, RecordNode* record) {
  RenderContext* c = h.c;
  if (h.linkOpen) return;
  h.selfTarget = 0;
  BeginInline(c);
  BeginBookLink(h);
  const TagMark m = Mark(c);
  RenderDoclink(c, false, &h.selfTarget);
  if (HasFlag(c, rflag::kDisableDoclinks) || !OutEndsWith(c, ">")) return;
  OutTruncate(c, c->outUsed - 1);
  TargetsAndAttributes(h, record, true);
  if (h.selfTarget && !h.targetWritten) OutWrite(c, " target=\"_self\"");
  OutWrite(c, ">");
  OpenLink(h, m);
}

// A wiki link from the attributes record of a hotspot (class WikiLink, the title its text).
bool WikiLink(HotspotCall& h, RecordNode* from) {
  RenderContext* c = h.c;
  if (!c->wikiBase || !*c->wikiBase) return false;
  RecordNode* attributes = nullptr;
  ForHotspotRecords(c, from, [&](RecordNode* n) {
    if (n->signature == SIG_CD_IDNAME) {
      attributes = n;
      return false;
    }
    return true;
  });
  if (!attributes || attributes->length < 26) return false;
  const WORD idLength = WordAt(attributes, 4), classLength = WordAt(attributes, 6),
             styleLength = WordAt(attributes, 8), titleLength = WordAt(attributes, 10);
  const size_t classAt = 26u + idLength, titleAt = classAt + classLength + styleLength;
  if (!classLength || !titleLength || classLength > 8 || titleAt + titleLength > attributes->length ||
      strncasecmp(reinterpret_cast<const char*>(attributes->bytes) + classAt, "WikiLink", classLength) != 0)
    return false;
  const std::string wiki(reinterpret_cast<const char*>(attributes->bytes) + titleAt, titleLength);
  BeginInline(c);
  const TagMark m = Mark(c);
  char use[16] = "";
  std::string escaped;
  if (OptionValue(c, "UseJavaScript=", use, sizeof use) && strcasecmp(use, "no") != 0) {
    // The texts stand inside a script string inside an attribute: both escapes apply.
    auto jsString = [](const std::string& s) {
      std::string out;
      for (char ch : s) {
        if (ch == '\\' || ch == '"' || ch == '\'') out += '\\';
        if (ch == '\n' || ch == '\r') continue;
        out += ch;
      }
      return out;
    };
    const std::string script = "var newWin = window.open(\"" + jsString(c->wikiBase) +
                               "\"); newWin.document.getElementsByName(\"Subject\")[0].value = \"" +
                               jsString(wiki) + "\";";
    AppendHTMLText(c, script.data(), script.size(), &escaped, HTMLTextOptions());
    OutWrite(c, "<a href=\"\" class=\"WikiLink\" onclick=\"" + escaped + "; return false;\">");
  } else {
    std::string text = wiki;
    for (char& ch : text)
      if (ch == ' ') ch = '+';
    const std::string url = std::string("http:") + c->wikiBase + text;
    AppendHTMLText(c, url.data(), url.size(), &escaped, HTMLTextOptions());
    OutWrite(c, "<a href=\"" + escaped + "\" class=\"WikiLink\" target=\"_top\">");
  }
  OpenLink(h, m);
  h.wiki = true;
  return true;
}

// A link record 0xFFF6 in a hotspot's content.
void LinkRecord(HotspotCall& h, RecordNode* record) {
  RenderContext* c = h.c;
  const WORD kind = WordAt(record, 8);
  if (kind == 1) {
    const WORD l12 = WordAt(record, 12), l14 = WordAt(record, 14), l16 = WordAt(record, 16);
    const size_t at = 26u + l14 + l16;
    std::string url;
    if (l12 && at + l12 <= record->length) {
      const char* data = reinterpret_cast<const char*>(record->bytes) + at;
      if (!(DwordAt(record, 4) & 0x1)) url.assign(data, strnlen(data, l12));
      else FormulaText(h, record->bytes + at, l12, "link URL", &url);  // none: text only
    }
    if (!HasFlag(c, rflag::kSuppressLinks) && !url.empty() && !h.linkOpen) OpenURLLink(h, url, record);
  } else if (kind == 2) {
    if (WikiLink(h, record)) return;
    if (!h.linkOpen || !IsTagOpen(c, 0, "</a>", true)) {
      h.selfTarget = 0;
      h.targetWritten = false;
      BeginInline(c);
      BeginBookLink(h);
      const TagMark m = Mark(c);
      RenderDoclink(c, false, &h.selfTarget);
      if (!HasFlag(c, rflag::kDisableDoclinks) && OutEndsWith(c, ">")) {
        OutTruncate(c, c->outUsed - 1);
        TargetsAndAttributes(h, record, true);
        if (h.selfTarget && !h.targetWritten) OutWrite(c, " target=\"_self\"");
        OutWrite(c, ">");
        OpenLink(h, m);
      }
    }
  }
}

// --- Action hotspots -----------------------------------------------------------------------------

const char* EventName(WORD number) {
  static const char* kNames[] = {"onclick",   "ondblclick", "onmousedown", "onmouseup",
                                 "onmouseover", "onmousemove", "onmouseout", "onkeypress",
                                 "onkeydown", "onkeyup"};
  // The events an anchor defines; the others (load, submit, change, ...) are not its own.
  if (number >= 1 && number <= 10) return kNames[number - 1];
  if (number == 11) return "onfocus";
  if (number == 12) return "onblur";
  return nullptr;
}

void ActionHotspot(HotspotCall& h, RecordNode* begin) {
  RenderContext* c = h.c;
  const DWORD flags = DwordAt(begin, 6);
  if (HasFlag(c, rflag::kKreoLinks)) {
    std::string note = " (disabled ";
    if (flags & 0x200000) {
      ForHotspotRecords(c, begin, [&](RecordNode* n) {
        if (n->signature == SIG_CD_EVENT) {
          const WORD language = WordAt(n, 10);
          if (language == 4) note += "JavaScript ";
          else if (language == 3) note += "LotusScript ";
        }
        return true;
      });
    } else if (flags & 0x100) {
      note += "LotusScript ";
    }
    note += "script)";
    std::snprintf(c->disabledNote, sizeof c->disabledNote, "%s", note.c_str());
    return;
  }
  if (flags & 0x200000) {
    // An element takes each attribute once: the scripts of events of one name (a hotspot may
    // keep one for each client) run one after the other in one handler.
    std::vector<std::pair<const char*, std::string>> handlers;
    RecordNode* n = begin->next;
    while (n && InRange(c, n) && !IsStop(n->signature)) {
      if (n->signature != SIG_CD_EVENT || WordAt(n, 10) != 4) {
        n = n->next;
        continue;
      }
      const char* name = EventName(WordAt(n, 8));
      DWORD remaining = DwordAt(n, 12);
      std::string script;
      RecordNode* part = n->next;
      while (remaining && part && part->signature == SIG_CD_BLOBPART && InRange(c, part)) {
        const WORD length = WordAt(part, 6);
        const DWORD take = std::min<DWORD>({remaining, length, part->length > 18 ? part->length - 18 : 0});
        script.append(reinterpret_cast<const char*>(part->bytes) + 18, take);
        remaining -= take;
        part = part->next;
      }
      n = part;
      // An event the anchor element does not define is left out.
      if (!name) continue;
      auto same = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.first == name; });
      if (same == handlers.end()) {
        handlers.emplace_back(name, script);
      } else {
        // The statements of the next script start after the last one's end.
        const size_t last = same->second.find_last_not_of(" \t\r\n");
        if (last != std::string::npos && same->second[last] != ';') same->second += ";";
        same->second += " " + script;
      }
    }
    TagMark m{};
    const bool opened = !handlers.empty();
    if (opened) {
      BeginInline(c);
      m = Mark(c);
      OutWrite(c, "<a href=\"\"");
    }
    for (const auto& [name, script] : handlers) {
      OutWrite(c, std::string(" ") + name + "=\"");
      HTMLTextOptions o;
      o.dropLineEnds = true;
      AppendTranslatedText(c, script.data(), script.size(), o);
      if (!OutEndsWith(c, ";")) OutWrite(c, "; ");
      OutWrite(c, "return false;\"");
    }
    if (opened) {
      OutWrite(c, ">");
      c->insideLink = 1;
      OpenLink(h, m);
    }
    return;
  }
  if (flags & 0x10) WikiLink(h, begin);
}

// --- Buttons -------------------------------------------------------------------------------------

// The button records of a button hotspot; answers the stop record.
RecordNode* Buttons(HotspotCall& h, RecordNode* begin) {
  RenderContext* c = h.c;
  RecordNode* n = begin;
  for (; n && InRange(c, n) && !IsStop(n->signature); n = n->next) {
    if (n->signature != SIG_CD_BUTTON) continue;
    if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
    RecordNode* keep = c->currentNode;
    c->currentNode = n;
    BeginInline(c);
    const STATUS s = RenderButton(c);
    c->currentNode = keep;
    if (s && begin->signature == SIG_CD_V4HOTSPOTBEGIN && !h.status) h.status = s;
  }
  return n;
}

// --- The frame -----------------------------------------------------------------------------------

// Whether the records after a wrapper show anything.
bool WrapperHasContent(RenderContext* c, RecordNode* wrapper, RecordNode** end) {
  *end = nullptr;
  bool content = false;
  for (RecordNode* n = wrapper->next; n && InRange(c, n); n = n->next) {
    const WORD s = n->signature;
    if (s == SIG_CD_V4HOTSPOTEND) {
      *end = n;
      break;
    }
    if (content) continue;
    if (s == SIG_CD_V4HOTSPOTBEGIN) {
      const WORD type = WordAt(n, 4);
      if (type == 12 || type == 13 || type == 3) content = true;
    } else if (IsText(s)) {
      if (n->length >= 9) content = true;
    } else if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && IsText(Begun(n))) {
    } else if (s != SIG_CD_HREF && s != SIG_CD_COLOR && s != SIG_CD_V5HOTSPOTBEGIN && s != SIG_CD_TARGET) {
      content = true;
    }
  }
  return content;
}

// Content records: one unit through the main loop (a table, a bracketed element or one
// record), then the link opened again when the loop closed it.
bool Content(HotspotCall& h) {
  RenderContext* c = h.c;
  RecordNode* cur = c->currentNode;
  const bool linkWasOpen = IsTagOpen(c, 0, "</a>", false);
  RecordNode* keepLast = c->lastNode;
  const WORD s = cur->signature;
  // A paragraph's records or an anchor while nothing stands in the link yet: the link's start
  // tag moves after them, so that the paragraph before keeps no empty link and the anchor is
  // no link inside a link.
  std::string again = h.startTag;
  if (linkWasOpen && h.linkOpen && !h.popupOpen && !h.openTag.empty() && IsTagOpen(c, 0, "</a>", true) &&
      (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE || s == SIG_CD_LARGE_PARAGRAPH || s == SIG_CD_ANCHOR) &&
      OutEndsWith(c, h.openTag)) {
    OutTruncate(c, c->outUsed - h.openTag.size());
    CloseOptions quietly;
    quietly.write = false;
    CloseOpenTags(c, 0, nullptr, quietly);
    again = h.openTag;
  }
  const bool whole = s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN || s == SIG_CD_PRETABLEBEGIN ||
                     s == SIG_CD_BEGIN || s == SIG_CD_HTMLBEGIN;
  if (!whole) c->lastNode = cur;
  const STATUS status = ProcessXMLStream(c, h.nested, static_cast<WORD>(h.level + 1), 0);
  c->lastNode = keepLast;
  if (status && !h.status) h.status = status;
  if (c->currentNode == cur) c->currentNode = cur->next;
  if (!c->currentNode) return true;
  if (h.nested && h.level && c->currentNode->previous &&
      c->currentNode->previous->signature == SIG_CD_END &&
      IsClosingSignature(h.nested, Begun(c->currentNode->previous)))
    return false;
  if (linkWasOpen && h.linkOpen && !h.popupOpen && !IsTagOpen(c, 0, "</a>", false) && !again.empty()) {
    if (OutEndsWith(c, again + "</a>")) {
      OutTruncate(c, c->outUsed - 4);
    } else {
      BeginInline(c);
      OutWrite(c, again);
    }
    h.openTag = again;
    PushOpenTag(c, 0, "</a>");
  }
  return true;
}

STATUS HotspotEndRecord(HotspotCall& h) {
  RenderContext* c = h.c;
  RecordNode* end = c->currentNode;
  // Sections entered inside this one and not left (their calls ended early) end with it.
  while (h.section && c->sectionDepth >= h.section) LeaveSection(c);
  if (h.linkOpen) {
    if (h.popupOpen && IsTagOpen(c, 0, "</abbr>", false)) CloseDownTo(c, "</abbr>");
    else CloseDownTo(c, "</a>");
  }
  // Only while that paragraph is still the innermost open tag (a block inside the link
  // closed it already otherwise). Inline content after the link goes on in it, and a link
  // inside a paragraph opened before it ends it when nothing inline follows.
  const bool bookParagraph =
      (h.paragraphDepth && OpenTagCount(c, 0) == h.paragraphDepth && IsTagOpen(c, 0, "</p>", true)) ||
      BookParagraphOpen(c);
  if (bookParagraph) {
    RecordNode* after = end->next;
    if (end->signature == SIG_CD_HOTSPOTEND && after && after->signature == SIG_CD_HOTSPOTEND) after = after->next;
    if (after && after->signature == SIG_CD_END) after = after->next;
    if (!h.file.caption && GoesOnInline(after)) {
      c->bookParagraph = OpenTagCount(c, 0);
    } else {
      CloseDownTo(c, "</p>");
      c->bookParagraph = 0;
    }
  }
  Heap(c)->fileHotspot = nullptr;
  if (h.file.caption) {
    // The attachment's caption under its icon, then the caption element closed.
    if (h.file.figure) {
      OutWrite(c, "<figcaption>" + h.file.captionText + "</figcaption>");
      CloseDownTo(c, "</figure>");
    } else {
      OutWrite(c, std::string("<br") + c->emptyEnd + ">" + h.file.captionText);
      CloseDownTo(c, "</table>");
    }
  }
  c->insideLink = 0;
  RecordNode* n = end->next;
  if (end->signature == SIG_CD_HOTSPOTEND && n && n->signature == SIG_CD_HOTSPOTEND) n = n->next;
  if (n && n->signature == SIG_CD_END) n = n->next;
  c->currentNode = n;
  return NOERROR;
}

// Moves past the records of a hotspot shown whole (an embedded control or view) to its end
// record; true when the end record was handled there.
bool PassToEnd(HotspotCall& h, RecordNode* begin) {
  RenderContext* c = h.c;
  RecordNode* m = begin->next;
  while (m && InRange(c, m) && !IsStop(m->signature)) m = m->next;
  c->currentNode = m;
  if (!m || !IsEnd(m->signature)) return false;
  HotspotEndRecord(h);
  return true;
}

STATUS RenderHotspot(RenderContext* c, WORD nested, WORD level) {
  HotspotCall h;
  // The file hotspot of an enclosing call is not this one's: it is set again on return.
  struct FileGuard {
    RenderHeap* heap;
    const FileHotspotOpen* saved;
    ~FileGuard() { heap->fileHotspot = saved; }
  } guard{Heap(c), Heap(c)->fileHotspot};
  guard.heap->fileHotspot = nullptr;
  h.c = c;
  h.nested = nested;
  h.level = level;
  if (c->currentNode && c->currentNode->signature == SIG_CD_BEGIN) {
    h.began221 = true;
    c->currentNode = c->currentNode->next;
  }
  auto passEnd174 = [&]() {
    if (h.began221 && c->currentNode && c->currentNode->signature == SIG_CD_END &&
        Begun(c->currentNode) == SIG_CD_V4HOTSPOTEND)
      c->currentNode = c->currentNode->next;
  };
  while (h.status == NOERROR && !c->failStatus && c->currentNode && InRange(c, c->currentNode)) {
    RecordNode* n = c->currentNode;
    const WORD s = n->signature;
    // A section's content holds hotspots of its own (links, buttons, sections): each is
    // rendered by a call of its own, so that its end record ends it and not the section. Only
    // the section's own end record ends the section.
    if (h.section && IsHotspotBegin(s)) {
      const STATUS st = ProcessXMLHotspot(c, h.nested, static_cast<WORD>(h.level + 1));
      if (st && !h.status) h.status = st;
      if (c->currentNode == n) c->currentNode = n->next;
      continue;
    }
    if (h.section && IsEnd(s) && !IsSectionEnd(c, n)) {
      c->currentNode = n->next;  // an end record without its begin
      continue;
    }
    if (s == SIG_CD_V5HOTSPOTBEGIN) {
      RecordNode* end = nullptr;
      if (!WrapperHasContent(c, n, &end) && end) {
        c->currentNode = end->next;
        passEnd174();
        return NOERROR;
      }
      c->currentNode = n->next;
    } else if (s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN) {
      const WORD type = WordAt(n, 4);
      const DWORD flags = DwordAt(n, 6);
      c->currentNode = n->next;
      if (s == SIG_CD_HOTSPOTBEGIN) {
        if ((type == 1 || type == 22) && (flags & 0x10) && (flags & 0x40000)) {
          c->currentNode = n;
          const STATUS st = RenderComputedText(c, level);
          passEnd174();
          return st;
        }
        if ((type == 1 || type == 22) && !(flags & 0x40000) && !h.linkOpen) {
          Popup(h, n);
        } else if (type == 4 || type == 10) {
          const STATUS st = RenderFileHotspot(c, n, &h.file);
          if (st && !h.status) h.status = st;
          if (h.file.linkWritten) guard.heap->fileHotspot = &h.file;
          h.linkOpen = h.linkOpen || h.file.linkOpen;
          if (h.file.linkOpen) c->insideLink = 2;
          if (h.file.skip || h.file.iconWritten) {
            // Nothing of the hotspot shows: pass to its end.
            RecordNode* m = c->currentNode;
            while (m && InRange(c, m) && !IsEnd(m->signature)) m = m->next;
            c->currentNode = m;
            if (h.file.skip && m) {
              c->currentNode = m;
              HotspotEndRecord(h);
              passEnd174();
              return h.status;
            }
          }
        } else if (type == 3) {
          RecordNode* stop = Buttons(h, n);
          c->currentNode = stop;
        }
      } else {
        if (type == 12 || type == 13) {
          if (EnterSection(c, n)) h.section = c->sectionDepth;
        } else if (type == 3) {
          RecordNode* stop = Buttons(h, n);
          c->currentNode = stop;
          if (stop && IsEnd(stop->signature)) {
            HotspotEndRecord(h);
            return h.status;
          }
        } else if (type == 19) {
          if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
          const STATUS st = RenderEmbeddedView(c, n);
          if (st && !h.status) h.status = st;
          if (PassToEnd(h, n)) {
            passEnd174();
            return h.status;
          }
        } else if (type == 28 || type == 35) {
          // An embedded control: shown whole, then the hotspot is passed.
          if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
          // A control type this library cannot show is left out; the page goes on.
          const STATUS st = RenderEmbeddedControl(c, n);
          if (st && st != 257 && !h.status) h.status = st;
          if (PassToEnd(h, n)) {
            passEnd174();
            return h.status;
          }
        } else if (type == 11 && !h.linkOpen && !HasFlag(c, rflag::kSuppressLinks)) {
          if (flags & 0x1000) {
            URLHotspot(h, n);
          } else if (flags & 0x1) {
            NotesLinkHotspot(h, n);
            if (c->currentNode && IsEnd(c->currentNode->signature)) HotspotEndRecord(h);
            passEnd174();
            return h.status;
          }
        } else if (type == 2 && !h.linkOpen && !HasFlag(c, rflag::kSuppressLinks)) {
          ActionHotspot(h, n);
        }
      }
    } else if (s == SIG_CD_BAR) {
      RenderSectionBar(c);
      if (c->currentNode == n) c->currentNode = n->next;
    } else if (s == SIG_CD_LINK2 || s == SIG_CD_LINKEXPORT2) {
      NotesLinkRecord(h, n);
      c->currentNode = n->next;
    } else if (s == SIG_CD_HREF) {
      LinkRecord(h, n);
      c->currentNode = n->next;
    } else if (IsEnd(s)) {
      HotspotEndRecord(h);
      passEnd174();
      return h.status;
    } else if (s == SIG_CD_BEGIN) {
      const WORD b = Begun(n);
      if (b == SIG_CD_LINK2 || b == SIG_CD_LINKEXPORT2 || b == SIG_CD_BAR) c->currentNode = n->next;
      else if (!Content(h)) return NOERROR;
    } else if (s == SIG_CD_END) {
      const WORD b = Begun(n);
      if (b == SIG_CD_LINK2 || b == SIG_CD_LINKEXPORT2 || b == SIG_CD_BAR || IsText(b)) c->currentNode = n->next;
      else return NOERROR;
    } else if (IsCell(s)) {
      c->currentNode = n->next;
    } else if (IsTableEnd(s)) {
      if (level != 0) return NOERROR;
      c->currentNode = n->next;
    } else if (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE || s == SIG_CD_GRAPHIC ||
               s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN || s == SIG_CD_PABDEFINITION ||
               IsText(s) || s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_SPAN_BEGIN || s == SIG_CD_SPAN_END ||
               s == SIG_CD_HTMLBEGIN || s == SIG_CD_ANCHOR || s == SIG_CD_HORIZONTALRULE ||
               s == SIG_CD_LARGE_PARAGRAPH || s == SIG_CD_KEYWORD || s == SIG_CD_FIELD) {
      if (!Content(h)) return NOERROR;
    } else {
      c->currentNode = n->next;
    }
  }
  if (h.began221 && c->currentNode && c->currentNode->signature == SIG_CD_END &&
      Begun(c->currentNode) == SIG_CD_V4HOTSPOTEND)
    c->currentNode = c->currentNode->next;
  return h.status;
}

}  // namespace

bool IsAllowedLinkTarget(const RenderContext* c, const char* name, size_t length) {
  if (!c || !name || length == 0) return false;
  if (name[0] != '_') return !HasFlag(c, rflag::kEpub);
  for (const char* reserved : {"_blank", "_top", "_self", "_parent"})
    if (length == std::strlen(reserved) && strncasecmp(name, reserved, length) == 0) return true;
  return false;
}

STATUS RenderHotspotElement(RenderContext* c, WORD nested, WORD level) {
  if (!c || !c->currentNode) return NOERROR;
  return RenderHotspot(c, nested, level);
}
