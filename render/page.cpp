/*
 * Answers questions about a note's page and writes small pieces of markup for a rendering. Both
 * colour forms go through one reader that prefers the stored colour to the palette index, and
 * white stands for no colour. The background search takes the note's own item before the form's
 * and leaves its answer in the session's return buffer. Line breaks and head blocks go out through
 * the output buffer, and the break writer also settles the pending clear and section marks kept in
 * the render context. The generated scripts share one script element, opened by the first that
 * needs it and closed at the end.
 */
#include "render/page.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <strings.h>

#include "platform/notes.h"
#include "records/records.h"
#include "render/context.h"
#include "render/el_events.h"
#include "render/fonts.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "session/colour.h"
#include "tolva/rtitem.h"

namespace {

// "$PaperColorEx" (a stored colour value after the type word), else "$PaperColor" (a palette
// index, 1 and 240 and above meaning none). False without a page colour.
bool PaperColor(NOTEHANDLE note, BYTE* r, BYTE* g, BYTE* b) {
  if (!note) return false;
  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  // The length counts the two-byte type word, so the bare value needs 2 + 6 = 8 bytes and a whole
  // record 2 + 8 = 10. Red, green and blue are then read from bytes 4 to 6 of a bare value, or
  // from bytes 6 to 8 of a record.
  if (NSFItemInfo(note, "$PaperColorEx", 13, nullptr, &type, &value, &length) == NOERROR) {
    const BYTE* p = OSLockBlock(const BYTE, value);
    if (!p || length < 2 + 6) return false;
    // A whole colour record (signature 210, length 8) as the HTML import and the form copy
    // write it, or the bare colour value.
    const size_t at = length >= 2 + 8 && p[2] == 210 && p[3] == 8 ? 4 : 2;
    *r = p[at + 2];
    *g = p[at + 3];
    *b = p[at + 4];
    return true;
  }
  double index = 1;
  if (!NSFItemGetNumber(note, "$PaperColor", &index)) return false;
  // The mask moves a negative number to the upper end: -1 becomes 65535, which lies past the
  // palette and so means no colour. Index 0 is an ordinary entry.
  const long i = static_cast<long>(index) & 0xFFFF;
  if (i == 1 || i >= static_cast<long>(kColorPaletteSize)) return false;
  SplitRGB(ColorPalette[i], r, g, b);
  return true;
}

}  // namespace

STATUS GetPaperColorHex(NOTEHANDLE note, char* dest) {
  if (!dest) return NOERROR;
  // White goes in first, so dest holds a complete string even when no colour is found. Seven
  // characters and the NUL fill the 8 bytes exactly.
  std::strcpy(dest, "#ffffff");
  BYTE r, g, b;
  if (PaperColor(note, &r, &g, &b)) std::snprintf(dest, 8, "#%02x%02x%02x", r, g, b);
  return NOERROR;
}

DWORD GetPaperColorValue(NOTEHANDLE note) {
  BYTE r, g, b;
  if (!PaperColor(note, &r, &g, &b)) return 0xFFFFFF;
  // Red 0x12, green 0x34 and blue 0x56 give 0x563412.
  return r + g * 256u + b * 65536u;
}

// The answer is 1 only after returnBuffer and returnLength of the session have been set. Each
// early exit, failed step or unserved format answers 0, and the caller must not read the buffer
// then.
int GetBackgroundImageURL(LSXLsiSession* session, NOTEHANDLE note, NOTEID formNoteId,
                          RenderContext* c) {
  if (!session || !note) return 0;
  static const char* kOwn[] = {"$BackgroundBody", "$BackgroundR5", "$Background"};
  static const char* kForm[] = {"$BackgroundR5", "$Background"};
  NOTEHANDLE source = note;
  NOTEHANDLE form = 0;
  const char* item = nullptr;
  // The order of the names is their precedence. The first item present is final: if it turns out
  // to hold no usable picture, neither the next name nor the form is tried.
  for (const char* name : kOwn)
    if (NSFItemIsPresent(note, name, static_cast<WORD>(std::strlen(name)))) {
      item = name;
      break;
    }
  if (!item) {
    if (!formNoteId) return 0;
    DBHANDLE db = 0;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    // From here on the form is open and has to be closed on each way out: below when it has no
    // background item, otherwise at the end of the method.
    if (!db || NSFNoteOpen(db, formNoteId, 0, &form) != NOERROR) return 0;
    for (const char* name : kForm)
      if (NSFItemIsPresent(form, name, static_cast<WORD>(std::strlen(name)))) {
        item = name;
        break;
      }
    if (!item) {
      NSFNoteClose(form);
      return 0;
    }
    // A form handle that is not zero also marks the picture as not the note's own, which rules out
    // the cid answer further down.
    source = form;
  }
  // The item's first graphic, its stored graphics and bitmaps made pictures first: an image
  // resource is answered by its name, a picture by its base64 text (a MIME rendering of the
  // note's own background keeps it in the note for the message's related part).
  // The work runs on an in-memory copy: bringing a stored graphic back inline detaches its
  // attachment, and the rendered note (which its caller may save) must stay as it was.
  int result = 0;
  NOTEHANDLE copy = 0;
  if (gRenderEventHooks.firstGraphic && NSFNoteCopy(source, &copy) == NOERROR) {
    TolvaRTItem work(session);
    const bool mimeOwn = c && c->mimeMode && !form;
    std::string format, offset, encoded;
    // The hook fills three texts: the graphic's format, the name of an image resource in offset,
    // and the base64 data of a picture in encoded. Which one is used depends on the format.
    if (work.ConnectBackend(copy, item, 0) == NOERROR && work.IsConnected &&
        gRenderEventHooks.firstGraphic(&work, mimeOwn ? 64381 : 48000, mimeOwn ? 1 : 0, &format,
                                       &offset, &encoded)) {
      char* out = session->returnBuffer;
      if (strcasestr(format.c_str(), "Image Resource")) {
        // An image resource whose format text mentions a formula gets no answer. The strict
        // comparison leaves room for the NUL that is copied along with the name.
        if (!strcasestr(format.c_str(), "formula") && !offset.empty() && offset.size() < kSessionReturnBufferSize) {
          std::memcpy(out, offset.c_str(), offset.size() + 1);
          session->returnLength = static_cast<WORD>(offset.size());
          result = 1;
        }
      } else if ((strcasecmp(format.c_str(), "JPEG") == 0 || strcasecmp(format.c_str(), "GIF") == 0 ||
                  strcasecmp(format.c_str(), "PNG") == 0) &&
                 !encoded.empty()) {
        std::string lower = format;
        // Data URLs here carry the type in lower case, so "JPEG" leads to
        // "data:image/jpeg;base64," followed by the data.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string url = "data:image/" + lower + ";base64," + encoded;
        // The item's length is passed as a WORD, so a longer URL than 65535 bytes is refused
        // instead of being cut. The cid text is answered only once the item is in the note,
        // because it refers to the data kept there.
        if (mimeOwn) {
          // The MIME writer makes the related part from this item; it is never saved here.
          if (url.size() <= 0xFFFF &&
              NSFItemSetTextSummary(note, "$$BackgroundUsed", url.c_str(), static_cast<WORD>(url.size()),
                                    FALSE) == NOERROR) {
            std::strcpy(out, "cid:_background_image");
            session->returnLength = static_cast<WORD>(std::strlen(out));
            result = 1;
          }
        } else if (url.size() < kSessionReturnBufferSize) {
          std::memcpy(out, url.c_str(), url.size() + 1);
          session->returnLength = static_cast<WORD>(url.size());
          result = 1;
        }
      }
    }
  }
  // The work item has gone out of scope with the block above, so it is destroyed before the note
  // copy it was connected to is closed.
  if (copy) NSFNoteClose(copy);
  if (form) NSFNoteClose(form);
  return result;
}

// Writes a clearing break, nothing, or a plain break, in this order of preference. The section
// mark holds the buffer position plus one, so that 0 can mean no mark: with 120 bytes in the
// buffer a mark of 121 matches. The flush count must match too, since a delivery makes old
// positions meaningless.
void AppendLineBreak(RenderContext* c, bool mayClear) {
  const bool html = c->format == kFormatHTML;
  EnsureFlowContent(c);
  // With mayClear false the pending clear stays set, and a later break or paragraph can still use
  // it.
  if (c->pendingClear && mayClear) {
    if (HasFlag(c, rflag::kStandardFontTags))
      OutWrite(c, html ? "<br clear=\"all\">" : "<br clear=\"all\" />");
    else
      OutWrite(c, html ? "<br style=\"clear:both;\">" : "<br style=\"clear:both;\" />");
    if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
    c->pendingClear = 0;
  } else if (c->sectionClosedAt == c->outUsed + 1 && c->sectionClosedFlush == c->flushCount) {
    // The paragraph after a section: the section's closed division has ended the line, and a
    // break right after it would show as an empty line.
    c->sectionClosedAt = 0;
  } else {
    OutWrite(c, html ? "<br>" : "<br />");
  }
  // The flag is reset even when the break was left out after a section. Tables nested deeper than
  // the array have no entry and are skipped.
  if (c->tableDepth < kTableDepths) c->tables[c->tableDepth].trailingBreak = 0;
}

// Equal signatures match because a BEGIN record names the signature that its END record repeats;
// the V4 hotspot pair is the exception with two different values.
bool IsClosingSignature(WORD begin, WORD end) {
  return begin == end || (begin == SIG_CD_V4HOTSPOTBEGIN && end == SIG_CD_V4HOTSPOTEND);
}

bool IsObjectBeginSignature(WORD s) {
  return s == SIG_CD_GRAPHIC || s == SIG_CD_LAYOUTGRAPHIC || s == SIG_CD_V4HOTSPOTBEGIN ||
         s == SIG_CD_PRETABLEBEGIN;
}

bool IsObjectBoundarySignature(WORD s) {
  return IsObjectBeginSignature(s) || s == SIG_CD_V4HOTSPOTEND;
}

namespace {

// These lines bring their own style tags, so they go straight into the buffer and must be written
// before the script element is opened.
const char* const kTabStyle[] = {
    "<style type=\"text/css\">", "ul#tabnav {", "font: bold 11px verdana, arial, sans-serif;",
    "list-style-type: none;", "padding-bottom: 24px;", "padding-left: 10px;",
    "border-bottom:none;", "margin: 0;", "}", "ul#tabnav li {", "float: left;", "height: 21px;",
    "background-color: #cfc;", "margin: 2px 2px 0 2px;", "border: 1px solid #6c6;",
    "border-bottom:none;", "}", "body#tab1 li.tab1, body#tab2 li.tab2,",
    "body#tab3 li.tab3, body#tab4 li.tab4 {", "border-bottom: 1px solid #fff;",
    "background-color: #fff;", "}", "body#tab1 li.tab1 a, body#tab2 li.tab2 a,",
    "body#tab3 li.tab3 a, body#tab4 li.tab4 a {", "color: #000;", "}", "", "#tabnav a {",
    "float: left;", "display: block;", "color: #666;", "text-decoration: none;", "padding: 4px;",
    "}", "#tabnav a:hover {", "background: #fff;", "}", "</style>"};

// expandCollapseSection toggles a section's content and, when they exist, its collapsed
// header, its twisty and its title.
const char* const kExpandCollapse[] = {
    "function expandCollapseSection(i){",
    " if (document.getElementById){",
    "  var c = document.getElementById('sctn'+i+'c');",
    "  var x = document.getElementById('sctn'+i+'x');",
    "  var w = document.getElementById('sctnc'+i+'c');",
    "  var t = document.getElementById('sctnt'+i+'c');",
    "  if (!c) return;",
    "  if (c.style.display == 'none'){",
    "   c.style.display='block';",
    "   if (x) x.style.display='none';",
    "   if (w) w.innerHTML='&#x25BC;';",
    "   if (t) t.style.display='none';",
    "  } else {",
    "   c.style.display='none';",
    "   if (x) x.style.display='block';",
    "   if (w) w.innerHTML='&#x25B6;';",
    "   if (t) t.style.display='inline';",
    " }}",
    "}"};

// The row after i is shown and the others are hidden, with the last row leading back to the first.
// Of 3 rows, i = 2 shows row 3 and i = 3 shows row 1.
const char* const kClickTable[] = {
    "function clickTblForward(numberOfRows, tbl, i){",
    " if (document.getElementById){",
    "  for (f=1;f<numberOfRows+1;f++){",
    "    if ((i==numberOfRows && f==1)||(f == i+1)){",
    "      document.getElementById('ktbl'+tbl+'row'+f).style.display='block';",
    "    } else {",
    "      document.getElementById('ktbl'+tbl+'row'+f).style.display='none';",
    "    }",
    "  }",
    " }",
    "}"};

// The first form's method decides the mode at load time: exactly "post" makes the fields editable,
// and another value locks them. Text areas are locked with readonly and the other fields with
// disabled, so toEditMode has to remove both attributes.
const char* const kFormFunctions[] = {
    "function toEditMode(){",
    "  var disableds = document.querySelectorAll('.vuzode-field[disabled]');",
    "  for (var i = 0; i < disableds.length; i++) {",
    "    disableds[i].removeAttribute('disabled');",
    "  }",
    "  var readonlys = document.querySelectorAll('.vuzode-field[readonly]');",
    "  for (var r = 0; r < readonlys.length; r++) {",
    "    readonlys[r].removeAttribute('readonly');",
    "  }",
    "}",
    "function toReadMode(){",
    "  var enableds = document.querySelectorAll('input.vuzode-field,option.vuzode-field,"
    "select.vuzode-field,fieldset.vuzode-field');",
    "  for (var i = 0; i < enableds.length; i++) {",
    "    enableds[i].setAttribute('disabled','disabled');",
    "  }",
    "  var readwrites = document.querySelectorAll('textarea.vuzode-field');",
    "  for (var r = 0; r < readwrites.length; r++) {",
    "    readwrites[r].setAttribute('readonly','readonly');",
    "  }",
    "}",
    "function loadBrisalDesign(){",
    "  if(document.forms[0]){",
    "    if(document.forms[0].getAttribute('method')=='post'){",
    "      toEditMode();",
    "    }",
    "    else{",
    "      toReadMode();",
    "    }",
    "  }",
    "}"};

// A colour of the script lists: the option's value when it is a plain colour text, else the
// default.
std::string ScriptColor(const char* value, const char* dflt) {
  // The result is placed between single quotes in a script line, so a quote, backslash, semicolon
  // or angle bracket in the value selects the default. "#e0e0e0" and "rgb(1, 2, 3)" pass, "red;"
  // does not.
  if (!value || !*value) return dflt;
  for (const char* p = value; *p; ++p)
    if (!(std::isalnum(static_cast<unsigned char>(*p)) || std::strchr("#(),. %", *p))) return dflt;
  return value;
}

// A script element that is started on demand. Open may be called before each piece of script and
// writes its lines once. Close leaves open_ set, so it belongs at the very end and is called once.
class ScriptBlock {
 public:
  explicit ScriptBlock(RenderContext* c) : c_(c) {}
  void Line(const std::string& text) {
    OutWrite(c_, text);
    OutWrite(c_, "\n", 1);
  }
  void Lines(const char* const* lines, size_t n) {
    for (size_t i = 0; i < n; ++i) Line(lines[i]);
  }
  void Open() {
    if (open_) return;
    // An empty buffer needs no newline before the tag; otherwise the tag starts on a line of its
    // own.
    if (c_->outUsed && !OutEndsWith(c_, "\n")) OutWrite(c_, "\n", 1);
    Line("<script type=\"text/javascript\">");
    // XHTML is parsed as XML, where "<" and "&" in a script would be markup, hence the CDATA
    // section. Close has to make the same choice so that the two markers pair up.
    Line(IsXHTML(c_) ? "//<![CDATA[" : "<!--");
    open_ = true;
  }
  void Close() {
    if (!open_) return;
    Line(IsXHTML(c_) ? "//]]>" : "//-->");
    Line("</script>");
  }
  bool open() const { return open_; }

 private:
  RenderContext* c_;
  bool open_ = false;
};

}  // namespace

// A block is written when the document has the feature and its option flag is set. A header text
// from the options replaces the generated block, and kPseudoJavaScript holds back the generated
// script of tables and sections. The form functions depend on kOpenFormElement alone.
void AppendSectionCSS(RenderContext* c) {
  ScriptBlock script(c);
  const bool pseudo = HasFlag(c, rflag::kPseudoJavaScript);
  char header[kPropertyValueSize];
  if (c->hasTabbedTable && HasFlag(c, rflag::kTabbedTablesInCSS)) {
    if (OptionValue(c, "TabbedCSSHeader=", header, sizeof header) && *header) {
      OutWrite(c, header, std::strlen(header));
    } else {
      if (c->outUsed && !OutEndsWith(c, "\n")) OutWrite(c, "\n", 1);
      for (const char* line : kTabStyle) {
        OutWrite(c, line, std::strlen(line));
        OutWrite(c, "\n", 1);
      }
      // Only the script depends on this flag; the tab style above has been written either way.
      if (!pseudo) {
        script.Open();
        script.Line("function switchTab(numberOfTabs, tbl, i){");
        script.Line(" if (document.getElementById){");
        script.Line("  for (f=1;f<numberOfTabs+1;f++){");
        script.Line("   document.getElementById('ttbl'+tbl+'row'+f).style.display='none';");
        // Entries 2 and 3 of tabColors are background and text of the tabs at rest, 4 and 5 those
        // of the chosen tab; captions use 0 and 1. The script first resets each tab and then sets
        // the chosen one, so the order of the two parts matters.
        script.Line("   document.getElementById('t'+tbl+'link'+f).style.background='" +
                    ScriptColor(c->tabColors[2], "#e0e0e0") + "';");
        script.Line("   document.getElementById('t'+tbl+'link'+f).style.color='" +
                    ScriptColor(c->tabColors[3], "#0e0e0e") + "';");
        script.Line("  }");
        script.Line("  document.getElementById('ttbl'+tbl+'row'+i).style.display='block';");
        script.Line("  document.getElementById('t'+tbl+'link'+i).style.background='" +
                    ScriptColor(c->tabColors[4], "#f7f7f7") + "';");
        script.Line("  document.getElementById('t'+tbl+'link'+i).style.color='" +
                    ScriptColor(c->tabColors[5], "#000000") + "';");
        script.Line(" }");
        script.Line("}");
      }
    }
  }
  if (c->hasSections && HasFlag(c, rflag::kSectionsInCSS)) {
    if (OptionValue(c, "SectionCSSHeader=", header, sizeof header) && *header) {
      OutWrite(c, header, std::strlen(header));
    } else if (!pseudo) {
      script.Open();
      script.Lines(kExpandCollapse, std::size(kExpandCollapse));
    }
  }
  if (c->hasClickTable && HasFlag(c, rflag::kOnClickTablesInCSS)) {
    if (OptionValue(c, "ClickCSSHeader=", header, sizeof header) && *header) {
      OutWrite(c, header, std::strlen(header));
    } else if (!pseudo) {
      script.Open();
      script.Lines(kClickTable, std::size(kClickTable));
    }
  }
  if (c->hasCaptionTable && HasFlag(c, rflag::kCaptionTablesInCSS)) {
    if (OptionValue(c, "CaptionCSSHeader=", header, sizeof header) && *header) {
      OutWrite(c, header, std::strlen(header));
    } else if (!pseudo) {
      script.Open();
      script.Line("function switchCaption(numberOfCaptions, tbl, i){");
      script.Line(" if (document.getElementById){");
      script.Line("  for (f=1;f<numberOfCaptions+1;f++){");
      script.Line("   document.getElementById('ctbl'+tbl+'row'+f).style.display='none';");
      script.Line("   document.getElementById('ctbl'+tbl+'row'+f).style.background='" +
                  ScriptColor(c->tabColors[0], "#c0c0c0") + "';");
      script.Line("  }");
      script.Line("  document.getElementById('ctbl'+tbl+'row'+i).style.display='block';");
      script.Line("  document.getElementById('ctbl'+tbl+'row'+i).style.background='" +
                  ScriptColor(c->tabColors[1], "#f0f0f0") + "';");
      script.Line(" }");
      script.Line("}");
    }
  }
  if (HasFlag(c, rflag::kOpenFormElement)) {
    script.Open();
    script.Lines(kFormFunctions, std::size(kFormFunctions));
  }
  if (script.open()) {
    // An onload text in the context keeps this handler out. The brace after the call on the second
    // line ends the function begun on the first.
    if ((!c->onload || !*c->onload) && HasFlag(c, rflag::kOpenFormElement)) {
      script.Line("window.onload = function(){");
      script.Line("loadBrisalDesign();}");
    }
    script.Close();
  }
}

// Takes a sample instead of reading the whole item: at most 50 text records and the first 200
// bytes of each. The count of found characters runs on across records, so five may come from five
// different ones.
bool HasMultiByteText(TolvaRTItem* item, bool anyIsEnough) {
  if (!item || !item->chunk || !item->state || !item->state->loadedList) return false;
  int texts = 0, found = 0;
  for (const RecordNode* n = item->state->loadedList->first; n && texts < 50; n = n->next) {
    if ((n->signature != SIG_CD_TEXT && n->signature != SIG_CD_BIDI_TEXT) || n->length <= 8)
      continue;
    // Records with no text behind their 8-byte header were passed over above and do not use up the
    // sample.
    ++texts;
    const DWORD end = n->length < 200 ? n->length : 200;
    for (DWORD i = 8; i < end;) {
      size_t k = LmbcsCharBytes(n->bytes + i, end - i);
      // A length of 0 would leave i where it is and the loop would never end, so such a byte is
      // stepped over singly.
      if (k == 0) k = 1;
      const BYTE b = n->bytes[i];
      if (k >= 2 && !(b < 4 || b == 0x14)) {
        if (anyIsEnough || ++found >= 5) return true;
      }
      i += static_cast<DWORD>(k);
    }
  }
  return false;
}
