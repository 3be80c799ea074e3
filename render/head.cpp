// The set-up of a level-0 render call and the document head: the survey of the record range
// (paragraph rules, hide formulas, fonts, tables, sections, layers), the base font, the style
// sheet and script links, and the body tag.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/notes.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/fonts.h"
#include "render/output.h"
#include "render/page.h"
#include "render/paramap.h"
#include "render/render.h"
#include "render/stylesheet.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/colour.h"
#include "session/design.h"
#include "session/formulatext.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "tolva/rtitem.h"

namespace {

// The note that formulas and colours are read from: the item's renderNote when set, else its
// hNote, and 0 without an item. Callers that go on to use the handle must allow for 0.
NOTEHANDLE RenderNote(const RenderContext* c) {
  return c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
}

// A null lastNode means the range runs to the end of the list. Otherwise the test compares node
// numbers, so it relies on numbers that rise along the list.
bool InRange(const RenderContext* c, const RecordNode* n) {
  return n && (!c->lastNode || n->number <= c->lastNode->number);
}

// The last part of a path: after the last "\" (when it is not the last character), else after
// the last "/" (likewise), else the whole text.
std::string LastPathPart(const std::string& text) {
  for (char sep : {'\\', '/'}) {
    // The backslash is tried first and wins even when a "/" comes later: "C:\dir/file" gives
    // "dir/file". A separator that ends the text is passed over, so the result is empty only for
    // empty input.
    const size_t at = text.rfind(sep);
    if (at != std::string::npos && at + 1 < text.size()) return text.substr(at + 1);
  }
  return text;
}

// A value that may stand inside a quoted attribute or a CSS declaration.
bool SafeAttributeValue(const char* v) {
  // Null and empty text count as unusable, so callers fall back to their default. Spaces and bytes
  // from 0x80 up pass; a caller that cannot take a space has to test for it, as BodyTag does for
  // its id.
  if (!v || !*v) return false;
  for (const char* p = v; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || std::strchr("<>&\"';{}\\", *p)) return false;
  return true;
}


// The font id of a text record: its own, or that of a 0xFFC3 record right before it (or
// before the BEGIN record before it).
DWORD RunFontId(const RecordNode* n) {
  // Reads four bytes at offset 4 without a length check of its own; Survey and StyleMappings first
  // make sure that the record has at least 9 bytes.
  const RecordNode* p = n->previous;
  if (p && p->signature == SIG_CD_BEGIN) p = p->previous;
  if (p && p->signature == SIG_CD_TEXTEFFECT && p->length >= 8) return ReadDwordLE(p->bytes, 4);
  return ReadDwordLE(n->bytes, 4);
}

// The face is the lowest byte, then attributes, colour and point size: 0x0A000001 is face 1, no
// attributes, colour 0, size 10. ToDword is the exact inverse, and style mappings are keyed by
// this packed form.
FontId FromDword(DWORD id) {
  return FontId{static_cast<BYTE>(id), static_cast<BYTE>(id >> 8), static_cast<BYTE>(id >> 16),
                static_cast<BYTE>(id >> 24)};
}
// The size is widened to DWORD before the shift, because a size of 128 or more moved up by 24 bits
// would not fit a signed int.
DWORD ToDword(const FontId& f) {
  return f.face | (f.attributes << 8) | (f.color << 16) | (static_cast<DWORD>(f.pointSize) << 24);
}

// Walks the range with local pointers and leaves the current node where it was. Hide formulas are
// collected before the last walk hands the paragraph definitions to ParagraphRuleStep. The caller
// resets the depths and seeds the font counts beforehand.
void Survey(RenderContext* c) {
  // 3. The highest paragraph id.
  for (const RecordNode* n = c->currentNode; InRange(c, n); n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6 &&
        ReadWordLE(n->bytes, 4) > c->highestPabId)
      c->highestPabId = ReadWordLE(n->bytes, 4);
  // 4. Hide formulas.
  for (const RecordNode* n = c->currentNode; InRange(c, n); n = n->next) {
    if (n->signature == SIG_CD_PABHIDE && n->length >= 6) {
      const WORD id = MapParagraphID(c, ReadWordLE(n->bytes, 4));
      // The formula starts at offset 14, so a record of 14 bytes or less has none. Once kIdLists
      // entries are stored, further formulas are not evaluated or kept.
      if (n->length > 14 && c->hideFormulaCount < kIdLists) {
        const bool value = HideFormulaValue(c, n);
        // The two arrays run in parallel: the id and its truth value share one index, and the
        // count moves on with the second write.
        c->hideFormulaIds[c->hideFormulaCount] = id;
        c->hideFormulaTrue[c->hideFormulaCount++] = value;
      }
    } else if (n->signature == SIG_CD_PABDEFINITION && n->length >= 64 &&
               (ReadWordLE(n->bytes, 62) & 0x0800) && c->hideIfCount < kIdLists) {
      // The flag tested above is in the word at offset 62, hence the minimum length of 64 bytes.
      c->hideIfIds[c->hideIfCount++] = MapParagraphID(c, ReadWordLE(n->bytes, 4));
    }
  }
  // 5. Fonts, tables, sections, layers, cell borders and paragraph rules.
  const bool borders = HasFlag(c, rflag::kCSSBorders);
  for (RecordNode* n = c->currentNode; InRange(c, n); n = n->next) {
    switch (n->signature) {
      case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT:
        // Eight bytes hold the record head and the font id, so 9 means that there is at least one
        // byte of text; empty runs do not influence the base font.
        if (n->length >= 9) {
          const FontId f = FromDword(RunFontId(n));
          // The counters are bytes and stop at 255. If they wrapped, the most common font of a
          // long text could fall back to 0 and lose the choice in MostUsed.
          if (c->fontUsage[0][f.face] < 255) ++c->fontUsage[0][f.face];
          if (c->fontUsage[1][f.pointSize] < 255) ++c->fontUsage[1][f.pointSize];
          if (c->fontUsage[2][f.color] < 255) ++c->fontUsage[2][f.color];
        }
        break;
      case SIG_CD_PRETABLEBEGIN:
        if (n->length > 18) {
          const BYTE display = n->bytes[18];
          const DWORD flags = ReadDwordLE(n->bytes, 4);
          if (display == 8) c->hasCaptionTable = 1;
          else if (display == 1) c->hasClickTable = 1;
          else if (display == 4 || (display == 5 && ((flags & 0x80) || HasFlag(c, rflag::kExpandAll))))
            c->hasTabbedTable = 1;
        }
        break;
      case SIG_CD_V4HOTSPOTBEGIN:
        if (n->length >= 6) {
          const WORD type = ReadWordLE(n->bytes, 4);
          if (type == 12 || type == 13) c->hasSections = 1;
        }
        break;
      case SIG_CD_BAR:
        c->hasSections = 1;
        break;
      case SIG_CD_TABLEBEGIN: case SIG_CD_NESTEDTABLEBEGIN:
        // The depth is raised first, so the outermost table uses entry 1 and entry 0 stands for
        // text outside tables. At kMaxTableDepth it stops rising, and deeper tables reuse that
        // entry.
        if (c->tableDepth < kMaxTableDepth) ++c->tableDepth;
        c->tables[c->tableDepth].beginWord8 = n->length >= 10 ? ReadWordLE(n->bytes, 8) : 0;
        c->tables[c->tableDepth].beginWord10 = n->length >= 12 ? ReadWordLE(n->bytes, 10) : 0;
        c->tables[c->tableDepth].cell = nullptr;
        break;
      case SIG_CD_TABLEEND: case SIG_CD_NESTEDTABLEEND:
        // The cell is cleared before the depth drops, while the index still points at the table
        // that ends.
        c->tables[c->tableDepth].cell = nullptr;
        if (c->tableDepth > 0) --c->tableDepth;
        break;
      case SIG_CD_BEGIN:
        if (n->length >= 6 && ReadWordLE(n->bytes, 4) == SIG_CD_LAYER) ++c->layerDepth;
        break;
      case SIG_CD_END:
        if (n->length >= 6 && ReadWordLE(n->bytes, 4) == SIG_CD_LAYER && c->layerDepth > 0)
          --c->layerDepth;
        break;
      case SIG_CD_TABLECELL: case SIG_CD_NESTEDTABLECELL:
        if (borders) CellBorderStep(c, n);
        break;
      case SIG_CD_PABDEFINITION: {
        // This paragraph names a style, and with this flag RenderSetUp has already called
        // BuildStyleRulesFromStyleNames, so no paragraph rule is made here. The break leaves the
        // switch, not the loop.
        if (HasFlag(c, rflag::kRestoreCSSRefs) && n->next && n->next->signature == SIG_CD_STYLENAME &&
            n->next->length > 8 && n->next->bytes[8])
          break;
        // The step may move the walk forward. It has to return a node and not null, because the
        // loop header reads next from it.
        n = ParagraphRuleStep(c, n);
        break;
      }
      default:
        break;
    }
  }
}

// The most used value of a usage table, starting from `start` with a threshold.
BYTE MostUsed(const BYTE* usage, BYTE start, int threshold) {
  // The comparison is strict, so on a tie the lowest index wins, and `start` is returned when no
  // count exceeds the threshold. With face 1 at 50, face 4 at 50 leaves the choice at 1, while
  // face 4 at 51 takes it.
  BYTE choice = start;
  int best = threshold;
  for (int i = 0; i < 256; ++i)
    if (usage[i] > best) {
      best = usage[i];
      choice = static_cast<BYTE>(i);
    }
  return choice;
}

// Pops the closing tags a compose-only font call pushed (above `mark`) into a text.
std::string TakeClosingTags(RenderContext* c, WORD mark) {
  // `mark` must be the stack count taken before the FontToHTML call. Without this step the closing
  // tags of markup that was never written would stay on stack 0 and reach the output later.
  std::string closing;
  while (OpenTagCount(c, 0) > mark) {
    closing = TopOpenTag(c, 0) + closing;
    CloseOptions o;
    o.write = false;
    // Each call has to take at least one tag off the stack, since the loop runs until the count is
    // back at `mark`.
    CloseOpenTags(c, 0, nullptr, o);
  }
  return closing;
}

// Picks the dominant font from the survey's counts and makes it the page's base font where it can
// be expressed in the output. On the paths that return early without writing it, baseFont stays at
// the default set below.
void BaseFont(RenderContext* c) {
  // RenderDocumentHead gives face 1, size 10 and colour 0 a lead of 50, so a few odd runs do not
  // change the base font. Size 12 needs more than 50 runs plus those in size 10; size 8 wins on a
  // tie, because its index comes first.
  const BYTE face = MostUsed(c->fontUsage[0], 1, 1);
  const BYTE size = MostUsed(c->fontUsage[1], 10, 1);
  const BYTE color = MostUsed(c->fontUsage[2], 0, 10);
  if (c->item) {
    c->item->defaultTextFace = 1;
    c->item->defaultTextColor = 0;
    c->item->defaultTextSize = 10;
  }
  // Face 0xFF takes the place of face 1 when the first substitution entry contains a comma.
  c->baseFont = FontId{static_cast<BYTE>(std::strchr(c->substituteFonts[0], ',') ? 0xFF : 1), 0,
                       0, 10};
  const bool fragment = HasFlag(c, rflag::kFragment);
  char global[kPropertyValueSize];
  const bool hasGlobal = OptionValue(c, "OpeningGlobalStyle=", global, sizeof global) && *global;
  // The dominant font is the default one, so no body rule is needed; a global style from the
  // options is still written unless this is a fragment.
  if (face == 1 && color == 0 && size == 10) {
    if (hasGlobal && !fragment) OutWrite(c, global, std::strlen(global));
    return;
  }
  const FontId used{face, 0, color, size};
  // The flag is set just for this one composing call and cleared right after it.
  c->baseFontFlag = 1;
  const WORD mark = OpenTagCount(c, 0);
  FontMarkupOptions m;
  m.composeOnly = true;
  m.forceSize = true;
  std::string opening;
  FontToHTML(c, used, m, &opening);
  // FontToHTML records the composed font as the last font although nothing was written. Clearing
  // it keeps the first real run from being compared with it.
  c->lastFont = FontId{};
  c->baseFontFlag = 0;
  const std::string closing = TakeClosingTags(c, mark);
  if (c->item)
    c->item->CreateInternalStyleMapping(opening.c_str(), closing.c_str(), ToDword(used));
  if (HasFlag(c, rflag::kStandardFontTags)) {
    // A fragment has no body rule to carry the font, so the font tag itself is written and its
    // closing tag kept in pendingClosing. Outside a fragment nothing is written here and the
    // default base font stays.
    if (fragment && opening.size() >= 7) {
      OutWrite(c, opening);
      std::snprintf(c->pendingClosing, sizeof c->pendingClosing, "</font>");
      c->baseFont = used;
    }
    return;
  }
  if (fragment) return;
  // A global style from the options replaces the composed body rule; the base font still becomes
  // the dominant one in either case.
  if (hasGlobal) {
    OutWrite(c, global, std::strlen(global));
  } else if (opening.size() >= 21) {
    std::string style;
    if (c->braceOpen[0] == '{') {
      const size_t from = opening.find(c->braceOpen);
      const size_t to = from == std::string::npos ? from : opening.find(c->braceClose, from + 1);
      if (to != std::string::npos) style = opening.substr(from + 1, to - from - 1);
    } else {
      // The value of the style attribute: the opening may carry a lang or dir attribute before
      // it (a book's page gives the direction as an attribute), which is no CSS.
      const size_t attribute = opening.find(" style=\"");
      // Adding 7 lands on the opening quote, not on the first character of the value. In <span
      // style="color:red"> the attribute is found at 5, `from` is 12 and `to` is 22, so 9
      // characters from 13 are taken: color:red.
      const size_t from = attribute == std::string::npos ? attribute : attribute + 7;
      const size_t to = from == std::string::npos ? from : opening.find('"', from + 1);
      if (to != std::string::npos) style = opening.substr(from + 1, to - from - 1);
    }
    if (!style.empty()) OutWrite(c, "<style type=\"text/css\">body {" + style + "}</style>");
  }
  c->baseFont = used;
}

// Links and scripts of the head.
void LinksAndScripts(RenderContext* c) {
  // XHTML requires empty elements such as link to be closed.
  const char* end = IsXHTML(c) ? " />" : ">";
  if (c->exportStylesheet)
    OutWrite(c, "<link rel=\"stylesheet\" type=\"text/css\" href=\"" +
                    EscapeMarkup(c->exportStylesheet) + "\"" + end + "\n");
  // The list ends at its first null entry; entries after a gap are not written.
  for (char* link : c->cssLinks) {
    if (!link) break;
    OutWrite(c, "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + EscapeMarkup(link) + "\"" +
                    end + "\n");
  }
  for (char* script : c->scripts) {
    if (!script) break;
    OutWrite(c, "<script type=\"text/javascript\" src=\"" + EscapeMarkup(script) +
                    "\"></script>\n");
  }
  if (c->onload) {
    // The handler's text goes into the script as it stands; what would end the script
    // element early is taken out.
    std::string body(c->onload);
    for (const char* bad : {"</", "]]>"})
      for (size_t at; (at = body.find(bad)) != std::string::npos;) body.erase(at, std::strlen(bad));
    OutWrite(c, "<script type=\"text/javascript\">\n");
    // An XML parser reads script content as markup, so XHTML gets a CDATA section. HTML gets the
    // comment form for browsers that do not know the script element. The // keeps the closing
    // markers out of the script's own syntax.
    OutWrite(c, IsXHTML(c) ? "//<![CDATA[\n" : "<!--\n");
    OutWrite(c, "window.onload = function() {" + body + "}\n");
    OutWrite(c, IsXHTML(c) ? "//]]>\n</script>\n" : "//-->\n</script>\n");
  }
}

// An opening body from the options or a fragment takes the short path and returns. Otherwise a
// body tag is built from the background colour, background image and base text colour, so BaseFont
// must have run before.
void BodyTag(RenderContext* c) {
  char value[kPropertyValueSize];
  const bool fragment = HasFlag(c, rflag::kFragment);
  const bool openingBody = OptionValue(c, "OpeningBody=", value, sizeof value) && *value;
  if (openingBody || fragment) {
    if (openingBody) {
      OutWrite(c, value, std::strlen(value));
      // The flag is set only if the option's text really opens a body, because RenderDocumentHead
      // uses it to decide on the closing tag.
      if (FindNoCase(value, "<body")) c->bodyTagWritten = 1;
    }
    if (fragment) {
      char ajax[kPropertyValueSize];
      // SafeAttributeValue lets spaces through, but an HTML id may not contain one, hence the
      // extra test.
      if (OptionValue(c, "AjaxID=", ajax, sizeof ajax) && *ajax && SafeAttributeValue(ajax) &&
          !std::strchr(ajax, ' '))
        OutFormat(c, "<div id='%s'>", ajax);
    } else if (HasFlag(c, rflag::kKreoLinks)) {
      char paper[8];
      GetPaperColorHex(c->item ? c->item->hNote : 0, paper);
      OutFormat(c, "<body style='background: %s;'>", paper);
      c->bodyTagWritten = 1;
    }
    return;
  }
  std::string tag = "<body style='background-color: ";
  char color[kPropertyValueSize];
  const bool given = OptionValue(c, "bgcolor=", color, sizeof color) && *color;
  // An unusable or overlong colour is not an error: the paper colour of the render note is used
  // instead.
  if (given && SafeAttributeValue(color) && std::strlen(color) < 64) {
    tag += color;
  } else {
    char paper[8];
    GetPaperColorHex(RenderNote(c), paper);
    tag += paper;
  }
  tag += ";";
  NOTEID form = 0;
  char number[kPropertyValueSize];
  if (OptionValue(c, "BackgroundImgNoteID=", number, sizeof number) && *number) {
    // Text that is not a number gives 0, the same value as when no form is known.
    form = static_cast<NOTEID>(std::strtoul(number, nullptr, 10));
  } else if (c->item && c->item->hNote) {
    char name[132] = "";
    NSFItemGetText(c->item->hNote, "Form", name, 131);
    DBHANDLE db = 0;
    NSFNoteGetInfo(c->item->hNote, _NOTE_DB, &db);
    // A note without a Form item is treated as using the database's default form.
    if (!*name && db) GetDefaultFormTitle(db, name);
    if (*name && db) FindFormNote(c->session, db, name, &form);
  }
  if (GetBackgroundImageURL(c->session, RenderNote(c), form, c)) {
    // The URL comes back in the session's shared return buffer, so it is copied before another
    // call can overwrite it. It is cut by returnLength, not by a terminator.
    const std::string url(c->session->returnBuffer, c->session->returnLength);
    // The URL stands unquoted in url() within a single-quoted attribute. One that contains a
    // listed character is dropped, and the page goes without a background image.
    if (url.find_first_of("'\"<>&\\") == std::string::npos)
      tag += "background-image:url(" + url +
             ");background-repeat:no-repeat;background-size:100% 100%;";
  }
  const BYTE fc = c->baseFont.color;
  // Colour 0 is the default and needs no declaration; values above 239 are not looked up in the
  // palette.
  if (fc >= 1 && fc <= 239) {
    BYTE r, g, b;
    // Red is in the low byte: a packed 0x000080FF splits into ff, 80 and 00 and is written as
    // #ff8000.
    SplitRGB(ColorPalette[fc], &r, &g, &b);
    char text[32];
    std::snprintf(text, sizeof text, "color:#%02x%02x%02x;'>", r, g, b);
    tag += text;
  } else {
    tag += "'>";
  }
  OutWrite(c, tag);
  c->bodyTagWritten = 1;
  std::strcpy(c->backgroundColor, "#ffffff");
}

// Style mappings for every font the range's text uses.
void StyleMappings(RenderContext* c) {
  if (!c->item) return;
  for (RecordNode* n = c->currentNode; InRange(c, n); n = n->next) {
    if ((n->signature != SIG_CD_TEXT && n->signature != SIG_CD_BIDI_TEXT) || n->length < 9) continue;
    const DWORD id = RunFontId(n);
    // One mapping serves all runs with the same font id, so colour and direction come from the run
    // for which it was created.
    if (c->item->GetStyleMappingByFontID(id, 1)) continue;
    const WORD mark = OpenTagCount(c, 0);
    FontMarkupOptions m;
    m.composeOnly = true;
    m.rightToLeft = n->signature == SIG_CD_BIDI_TEXT;
    if (n->next && n->next->signature == SIG_CD_COLOR && n->next->length >= 8)
      m.color = n->next->bytes + 2;
    RecordNode* saved = c->currentNode;
    // The context points at this run while its font is composed and is set back afterwards, since
    // the main loop still has to start at the beginning of the range.
    c->currentNode = n;
    std::string opening;
    FontToHTML(c, FromDword(id), m, &opening);
    c->currentNode = saved;
    const std::string closing = TakeClosingTags(c, mark);
    c->item->CreateInternalStyleMapping(opening.c_str(), closing.c_str(), id);
    c->lastFont = FontId{};
    c->baseFontFlag = 0;
  }
  // The body starts from the forced direction, whatever the composing calls above left behind.
  c->directionFlag = c->forceDirection;
}

}  // namespace

// The value of a hide-when formula on the render note: true when it is a number other than 0.
bool HideFormulaValue(RenderContext* c, const RecordNode* r) {
  if (r->length <= 14) return false;
  // Works on a copy, because PrepareFormulaForRender may rewrite the formula and the record must
  // stay as it is.
  std::string compiled(reinterpret_cast<const char*>(r->bytes + 14), r->length - 14);
  if (FormulaTrueBits(c) & kFormulaTrueAll)
    PrepareFormulaForRender(c->item ? c->item->itemName : nullptr, FormulaTrueBits(c), &compiled);
  HCOMPUTE compute = 0;
  // A formula that cannot be started counts as false; there is no compute handle to stop in that
  // case.
  if (NSFComputeStart(0, compiled.data(), static_cast<DWORD>(compiled.size()), &compute)) return false;
  DHANDLE result = 0;
  DWORD length = 0;
  BOOL matches = FALSE, remove = FALSE, modified = FALSE;
  bool value = false;
  if (NSFComputeEvaluate(compute, RenderNote(c), &result, &length, &matches, &remove, &modified) ==
          NOERROR &&
      result) {
    const BYTE* v = static_cast<const BYTE*>(OSLockObject(result));
    if (v && length >= 2) {
      const WORD type = ReadWordLE(v, 0);
      double x = 0;
      // Two bytes of type and eight of the number make 10. The number is copied out with memcpy
      // because it need not be aligned.
      if (type == TYPE_NUMBER && length >= 10) {
        std::memcpy(&x, v + 2, 8);
        value = x != 0;
      } else if (type == TYPE_NUMBER_RANGE && length >= 14 && ReadWordLE(v, 2) > 0) {
        std::memcpy(&x, v + 6, 8);
        value = x != 0;
      }
    }
    // The result belongs to this function once evaluation succeeds, so it is unlocked and freed
    // even when its type was of no use.
    OSUnlockObject(result);
    OSMemFree(result);
  }
  NSFComputeStop(compute);
  return value;
}

// Fixes the render note and the unique id before the head is rendered. For attachments on disk the
// id comes from the calculated option, else from the formula; if neither gives text, and for other
// handling, it is built from the note's originator id.
void RenderSetUp(RenderContext* c) {
  if (c->item && !c->item->renderNote) c->item->renderNote = c->item->hNote;
  // The character-set tables are loaded by their first use (a page of plain ASCII needs none).
  std::memset(c->uniqueId, 0, sizeof c->uniqueId);
  std::string id;
  if (c->attachmentHandling == kAttachDisk) {
    char value[kPropertyValueSize];
    if (OptionValue(c, "UniqueIDCalculated=", value, sizeof value) && *value) {
      id = LastPathPart(value);
    } else if (OptionValue(c, "UniqueIDFormula=", value, sizeof value) && *value) {
      char result[257] = "";
      if (EvaluateFormulaAsText(c->session, RenderNote(c), value, static_cast<WORD>(std::strlen(value)),
                                0, nullptr, result, sizeof result, 0, 0, 0) == NOERROR &&
          *result)
        id = LastPathPart(result);
    }
  }
  if (RenderNote(c)) NSFNoteGetInfo(RenderNote(c), _NOTE_OID, &c->originatorId);
  if (id.empty()) {
    char text[40];
    // Four groups of eight hex digits give 32 characters, with the high half of each pair first,
    // which is the usual notation of a universal note id.
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", c->originatorId.File.Innards[1],
                  c->originatorId.File.Innards[0], c->originatorId.Note.Innards[1],
                  c->originatorId.Note.Innards[0]);
    id = text;
  }
  // The id is cut to 63 characters, so long option values that differ only after that give the
  // same id.
  std::snprintf(c->uniqueId, sizeof c->uniqueId, "%s", id.substr(0, 63).c_str());
  if (HasFlag(c, rflag::kRestoreCSSRefs)) BuildStyleRulesFromStyleNames(c);
  c->elementWritten = 1;
}

// The order matters: the survey collects what the paragraph rules and base font need, the base
// font gives the body tag its text colour, and the closing tags go on the stack last.
void RenderDocumentHead(RenderContext* c) {
  c->tableDepth = 0;
  c->layerDepth = 0;
  const bool inlineStyles = HasFlag(c, rflag::kMoveStylesInline);
  if (!inlineStyles) OutWrite(c, "<style type=\"text/css\">");
  TraceLine(3, "PrXMLStr - Step 3");
  // The lead of the default font must be set before Survey, which adds its counts on top.
  c->fontUsage[0][1] = 50;
  c->fontUsage[1][10] = 50;
  c->fontUsage[2][0] = 50;
  c->hasCaptionTable = c->hasTabbedTable = c->hasSections = 0;
  c->highestPabId = 0;
  Survey(c);
  char info[kPropertyValueSize];
  if (OptionValue(c, "AddStyleSheetInfo=", info, sizeof info)) OutWrite(c, info, std::strlen(info));
  WriteParagraphRules(c);
  // A range that ends inside a table or layer leaves the survey's depths above 0, so they are
  // reset before anything else uses them.
  c->tableDepth = 0;
  c->layerDepth = 0;
  BaseFont(c);
  const bool fragment = HasFlag(c, rflag::kFragment);
  if (!fragment) LinksAndScripts(c);
  char head[kPropertyValueSize];
  const bool headTag = OptionValue(c, "HeadTag=", head, sizeof head) && *head;
  // The head is closed here unless the HeadTag= text does so itself: "<head><title>x</title>" gets
  // a closing tag, "<head></head>" does not. A fragment in kBrisalMode gets the section styles
  // without the closing tag.
  if ((!fragment || HasFlag(c, rflag::kBrisalMode)) &&
      (!headTag || (FindNoCase(head, "<head>") && !FindNoCase(head, "</head>")))) {
    AppendSectionCSS(c);
    if (!fragment) OutWrite(c, "</head>");
  }
  if (!fragment && (HasFlag(c, rflag::kAddNewlinesNL) || HasFlag(c, rflag::kAddNewlinesCRLF)) &&
      !HasFlag(c, rflag::kQuotedPrintable))
    OutWrite(c, "\n", 1);
  if (!HasFlag(c, rflag::kWrapMailFields)) BodyTag(c);
  if (HasFlag(c, rflag::kEpub)) OutWrite(c, "<p><a id=\"_TOP_\"></a></p>");
  if (HasFlag(c, rflag::kKreoLinks) && c->prependBody[0])
    OutWrite(c, c->prependBody, std::strlen(c->prependBody));
  StyleMappings(c);
  // Empties stack 0 so that the document's closing tags are at the bottom. "</html>" is pushed
  // first and therefore closes last.
  DiscardOpenTags(c, 0);
  // The output text is searched as well, because an option's text may have brought the tag without
  // the flag being set.
  if (c->htmlTagWritten || FindNoCase(std::string(OutText(c)).c_str(), "<html"))
    PushOpenTag(c, 0, "</html>");
  if (c->bodyTagWritten || FindNoCase(std::string(OutText(c)).c_str(), "<body"))
    PushOpenTag(c, 0, "</body>");
  c->tableDepth = 0;
  c->sectionCounter = 0;
  // The survey used these entries for its own walk; the body pass has to start with clean table
  // states.
  for (TableDepthState& t : c->tables) t = TableDepthState{};
}
