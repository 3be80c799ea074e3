// Headings, font elements and inline markers: h1 to h6 (a paragraph of their own and the
// font state text styling reads), font (the import's font stack), kbd runs marked as tabs,
// span runs marked as pass-through HTML, abbr and acronym (popups of their titles), dl.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "import/context.h"
#include "import/paraformat.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/text.h"
#include "import/units.h"
#include "import/walker.h"
#include "platform/nls.h"
#include "records/build_hotspot.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/fonts.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

using html::html_node;

namespace {

// Writes rich-text records, and changes the state later text is written with, as the walk enters
// and leaves an element. Each Before handler acts ahead of the children, and its After handler
// undoes or closes what it began, so the two must run as a pair on the same node. They share the
// ImportContext: the current text header's font, the saved heading state, the font stack and the
// pass-through flag. Since that state is single, not kept per node, nested elements depend on the
// order in which the handlers restore it.
constexpr BYTE kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};

// Gives 3 for h3 and 0 for other nodes. The heading handlers index tables with the level minus 1,
// so they must be given a heading.
int HeadingLevel(const html_node* n) { return IsHeadingName(n) ? n->element[1] - '0' : 0; }

// Points into the current text header, not at a copy, so a write here changes the font of text
// appended with that header afterwards. Byte 0 is the face, byte 1 the style flags and byte 3 the
// size in points.
BYTE* TextFont(ImportContext* im) { return CurrentTextHeader(im) + 4; }

// Changes the four font bytes in place as the text asks; an empty spec leaves them alone. The
// mask, value and flags the parser also fills are not used.
void ApplySpec(ImportContext* im, const std::string& spec, BYTE* font) {
  if (spec.empty()) return;
  FontSpec parsed{};
  FontSpecMask mask{};
  DWORD value = 0;
  WORD flags = 0;
  ApplyFontTextTo(ImportItem(im), spec.c_str(), &parsed, &mask, font, &value, &flags);
}


// Whether the insertion point ends a cell's untouched paragraph (paragraph, definition,
// reference, empty run right after the cell's own records): a heading opening the cell takes
// that paragraph over instead of leaving an empty line above itself.
bool TakeCellParagraph(ImportContext* im) {
  RecordNode* text = im->insert_after;
  // A text record of length 8 holds its 4-byte header and the 4 font bytes, and no characters.
  if (!text || (text->signature != SIG_CD_TEXT && text->signature != SIG_CD_BIDI_TEXT) || text->length != 8)
    return false;
  RecordNode* ref = text->previous;
  RecordNode* def = ref ? ref->previous : nullptr;
  RecordNode* paragraph = def ? def->previous : nullptr;
  if (!ref || ref->signature != SIG_CD_PABREFERENCE || !def || def->signature != SIG_CD_PABDEFINITION ||
      !paragraph || paragraph->signature != SIG_CD_PARAGRAPH)
    return false;
  bool opensCell = false;
  // Walks back to the cell's own record. Text or paragraph records met on the way mean the
  // paragraph is not the cell's first, and it is then left as it is.
  for (const RecordNode* n = paragraph->previous; n; n = n->previous) {
    if (n->signature == SIG_CD_TABLECELL || n->signature == SIG_CD_NESTEDTABLECELL) {
      opensCell = true;
      break;
    }
    if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT || n->signature == SIG_CD_PARAGRAPH ||
        n->signature == SIG_CD_PABDEFINITION || n->signature == SIG_CD_PABREFERENCE)
      break;
  }
  if (!opensCell) return false;
  // The definition stays where it is: the cell's id is in force again after the heading, and
  // text that follows in the cell refers to it.
  RemoveImportRecord(im, text);
  RemoveImportRecord(im, ref);
  // The insertion point was the text record just removed, so it must move to one that still
  // stands. The heading's records then follow the old definition.
  im->insert_after = def;
  return true;
}

// The paragraph-definition record in force before a heading that is a cell's first child,
// which the heading changes in place; null when a new one is written (`*paragraphOpen`: the
// cell's own paragraph record serves the heading, none is written).
RecordNode* HeadingInCell(ImportContext* im, const html_node* node, const std::string& spec, int level,
                          bool* paragraphOpen) {
  // Only a heading with no sibling before it qualifies; even a text node in front sends it the
  // ordinary way, with a definition of its own.
  if (im->table_depth < 1 || !im->insert_after || node->prev || !node->parent ||
      !(IsElementNamed(node->parent, "td") || IsElementNamed(node->parent, "th")))
    return nullptr;
  if (TakeCellParagraph(im)) {
    *paragraphOpen = true;
    return nullptr;
  }
  const BYTE* heading = im->heading_fonts[level - 1];
  bool textSeen = false;
  // Walks back from the insertion point with three outcomes. The cell's record before any text
  // means a break is written and that record returned, which ends the caller's work. A definition
  // reached after non-empty text is returned to be changed in place. Anything else gives null, and
  // a new definition is written.
  for (RecordNode* n = im->insert_after->previous; n; n = n->previous) {
    const WORD s = n->signature;
    if (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) {
      if (textSeen) return nullptr;
      EmitParagraphBreak(im);
      ApplySpec(im, spec, TextFont(im));
      if (!node->content) EmitEmptyText(im);
      im->text_run_length = 0;
      return n;  // the action ends here
    }
    if (s == SIG_CD_PABDEFINITION) return textSeen ? n : nullptr;
    if ((s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) && n->length > 8 && !textSeen) {
      textSeen = true;
      BYTE* font = TextFont(im);
      ApplySpec(im, spec, font);
      // Sizes 1 to 64 count as set by the heading's format, the same range HeadingBefore uses. Its
      // style flags are taken over together with the size.
      if (heading[3] >= 1 && heading[3] <= 64) {
        font[3] = heading[3];
        font[1] = heading[1];
      }
      im->current_point_size = font[3];
    }
  }
  return nullptr;
}

}  // namespace

// --- Headings ----------------------------------------------------------------------------------

WalkFlow HeadingBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  const int level = HeadingLevel(node);
  BYTE* font = TextFont(im);
  char restore[32];
  // A font text that brings the present size and weight back: a 10 point font that is not bold
  // gives "10pt -BOLD". It has to be built before the heading's own size is applied.
  std::snprintf(restore, sizeof restore, "%dpt %s", font[3], (font[1] & kFontBold) ? "" : "-BOLD");
  im->current_point_size = 0;
  // Without a stylesheet HeadingAfter puts the saved bytes, colour and paragraph id back. With one
  // this flag is not set here, and the restore text serves instead.
  if (!im->stylesheet && !im->extra_stylesheet) im->heading_font_saved = true;
  std::memcpy(im->saved_font, font, 4);
  im->saved_font_color = im->current_color_value;
  im->saved_font_color_flags = im->current_color_flags;
  // In a run of headings that follow each other directly, only the first saves the id, so the run
  // ends with the paragraph that was in force before it.
  if (!IsHeadingName(node->prev)) im->saved_pab_id = CurrentPabId(im);
  im->heading_restore = restore;

  // The heading's size: its format's, or the default of its level.
  const BYTE* heading = im->heading_fonts[level - 1];
  std::string spec;
  // With no size from 1 to 64 in the format, the level decides: h2 takes kHeadingSizes[1], giving
  // "+Bold 16pt". That text is applied only by HeadingInCell; elsewhere `current_point_size` alone
  // carries the size on.
  if (heading[3] == 0 || heading[3] >= 65) {
    char text[24];
    std::snprintf(text, sizeof text, "+Bold %dpt", kHeadingSizes[level - 1]);
    spec = text;
    im->current_point_size = kHeadingSizes[level - 1];
  } else {
    im->current_point_size = heading[3];
  }
  // A size the page's CSS gives the heading is the one its text takes.
  if (GetStyleValue(node, "font-size", im->stylesheet, im->extra_stylesheet)) im->current_point_size = 0;

  RecordNode* inPlace = nullptr;
  bool paragraphOpen = false;
  if (im->table_depth >= 1) {
    inPlace = HeadingInCell(im, node, spec, level, &paragraphOpen);
    // A cell record instead of a definition means HeadingInCell has already written what the
    // heading needs.
    if (inPlace && (inPlace->signature == SIG_CD_TABLECELL || inPlace->signature == SIG_CD_NESTEDTABLECELL))
      return WalkFlow::kWalkChildren;
  }
  // The change request lives in the context, so it is emptied before this heading's format is
  // parsed into it.
  ResetChangeRequest(im);
  _CDPABDEFEXT def{};
  if (inPlace) {
    // The record may be shorter than the structure; the part it does not reach stays zero.
    std::memcpy(&def, inPlace->bytes, std::min<DWORD>(inPlace->length, kPabImageSize));
  } else {
    def = CopyCurrentDefinition(im, NextPabId(im));
  }
  const std::string format = BuildParagraphFormat(im, node);
  if (!format.empty()) {
    ParseChangeRequest(im, format);
    ApplyChangeRequest(im, &def);
  }
  if (inPlace) {
    // The old definition is given up while its bytes still stand, and the record is filed again
    // once the new ones are in place. Keep this order around the copy.
    ForgetDefinition(im, inPlace);
    std::memcpy(inPlace->bytes, &def, std::min<DWORD>(inPlace->length, kPabImageSize));
    // The length word is written again from the record, so it agrees with the record's real size
    // whatever the copied image held there.
    WriteWordLE(inPlace->bytes, 2, static_cast<WORD>(inPlace->length));
    FileDefinition(im, inPlace);
    return WalkFlow::kWalkChildren;
  }
  if (!paragraphOpen) EmitParagraphRecord(im);
  // EmitPabReference is given no id, so the new one must be made current before it is called, and
  // the definition comes before the reference to it.
  EmitDefinition(im, def);
  SetPabId(im, def.id);
  EmitPabReference(im);
  EmitBorderRecord(im, CalcBorderSetFromHTML(im, node, 1));
  return WalkFlow::kWalkChildren;
}

void HeadingAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  BYTE* font = TextFont(im);
  if (im->heading_font_saved) {
    std::memcpy(font, im->saved_font, 4);
    // A saved id of 0 means there is none to return to, and the current one stays.
    SetPabId(im, im->saved_pab_id ? im->saved_pab_id : CurrentPabId(im));
    im->current_color_value = im->saved_font_color;
    im->current_color_flags = im->saved_font_color_flags;
    im->heading_font_saved = false;
    im->heading_pending = false;
  } else {
    ApplySpec(im, im->heading_restore, font);
  }
  // The heading's size ends with it.
  im->current_point_size = 0;
  const html_node* next = node->next;
  // The elements named here are left to begin their own paragraph. Before other siblings, such as
  // plain text, a break is written so that they do not run on in the heading's line. A heading
  // that is the last child adds nothing.
  if (next && !IsElementNamed(next, "div") && !IsElementNamed(next, "p") && !IsElementNamed(next, "blockquote") &&
      !IsElementNamed(next, "table") && !IsElementNamed(next, "center") && !IsHeadingName(next)) {
    EmitParagraphBreak(im);
    EmitEmptyText(im);
    im->text_run_length = 0;
    im->saved_pab_id = 0;
  }
}

// --- font --------------------------------------------------------------------------------------

WalkFlow FontBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  im->font_color_name.clear();
  BYTE* font = TextFont(im);
  // Starts from the enclosing font element's entry, so an attribute this element lacks is
  // inherited: color alone keeps the outer face and size.
  std::memcpy(font, im->font_stack[im->font_depth], 4);
  for (html::html_attval* a = node->attributes; a; a = a->next) {
    im->attr_cursor = a;
    if (!a->attribute || !a->value) continue;
    if (strcasecmp(a->attribute, "face") == 0) {
      std::string face(a->value, std::min<size_t>(std::strlen(a->value), 32));
      font[0] = FaceForFamily(im, face.c_str());
    } else if (strcasecmp(a->attribute, "size") == 0) {
      const char* v = a->value;
      // For "+2" the number 2 and the sign are passed apart, together with the size in force; for
      // "4" the first character takes the sign's place.
      if (*v == '+' || *v == '-')
        font[3] = HtmlFontSizeToPoints(im, std::strtol(v + 1, nullptr, 10), *v, font[3]);
      else
        font[3] = HtmlFontSizeToPoints(im, std::strtol(v, nullptr, 10), *v, font[3]);
    } else if (strcasecmp(a->attribute, "color") == 0) {
      im->font_color_name.assign(a->value, std::min<size_t>(std::strlen(a->value), 63));
    }
  }
  im->attr_cursor = nullptr;
  // At the last slot the depth stops growing, and a deeper element overwrites that slot instead of
  // writing past the array.
  if (im->font_depth < kImportFontStack - 1) ++im->font_depth;
  std::memcpy(im->font_stack[im->font_depth], font, 4);
  return WalkFlow::kWalkChildren;
}

void FontAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  // Both branches go one slot down; the first also brings a depth beyond the end back into range.
  // Slot 0 is the base font and is not popped.
  if (im->font_depth >= kImportFontStack - 1) im->font_depth = kImportFontStack - 2;
  else if (im->font_depth > 0) --im->font_depth;
  std::memcpy(TextFont(im), im->font_stack[im->font_depth], 4);
  im->font_color_name.clear();
  // The stack holds only the four font bytes, so the colour name is found again from the nearest
  // enclosing font element that has one.
  for (const html_node* a = node->parent; a; a = a->parent) {
    if (!IsElementNamed(a, "font")) continue;
    const char* colour = GetAttributeValue(a, "color");
    if (!colour) continue;
    im->font_color_name.assign(colour, std::min<size_t>(std::strlen(colour), 63));
    break;
  }
}

// --- kbd, span ---------------------------------------------------------------------------------

WalkFlow KbdBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  // Other kbd elements, and those inside pass-through HTML, go on as ordinary content.
  if (!node->attributes || !(im->option_flags & kImportSupportRoundtrip) || im->in_passthru_html ||
      std::strcmp(ClassOf(node), "NotesTab") != 0)
    return WalkFlow::kWalkChildren;
  html_node* last = node;
  size_t count = 1;
  // Only direct siblings count, so a text node between two kbd elements ends the run. Three in a
  // row become one text record of three tabs.
  while (last->next && IsElementNamed(last->next, "kbd") && std::strcmp(ClassOf(last->next), "NotesTab") == 0) {
    last = last->next;
    ++count;
  }
  const std::string tabs(count, '\t');
  const STATUS st = AppendTextRecord(tabs.data(), tabs.size(), CurrentTextHeader(im), im);
  // The first error is kept; a later one does not replace it.
  if (st && !im->fatal) im->fatal = st;
  im->skip_children = true;
  // The tabs for the whole run are written already, so the walk resumes from its last element.
  // Resuming from this node would write the others a second time.
  im->walk_resume = last;
  return WalkFlow::kSkipNode;
}

WalkFlow SpanBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  // A marked span inside an open run writes no second begin record.
  if (im->in_passthru_html || std::strcmp(ClassOf(node), "NotesPassthruHTML") != 0)
    return WalkFlow::kWalkChildren;
  im->in_passthru_html = true;
  // The record is 8 bytes: signature, length, and four bytes left at zero.
  BYTE record[8] = {};
  WriteWordLE(record, 0, SIG_CD_HTMLBEGIN);
  WriteWordLE(record, 2, 8);
  ImportEmit(im, record, SIG_CD_HTMLBEGIN, 8);
  return WalkFlow::kWalkChildren;
}

void SpanAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (!im->in_passthru_html || std::strcmp(ClassOf(node), "NotesPassthruHTML") != 0) return;
  im->in_passthru_html = false;
  // For two marked spans, one in the other, the inner one finds the outer here, sets the flag
  // again and writes no end record. The outer one then closes the run, so one begin meets one end.
  for (const html_node* a = node->parent; a; a = a->parent) {
    if (!IsElementNamed(a, "span") || !GetAttribute(a, "class")) continue;
    if (std::strcmp(ClassOf(a), "NotesPassthruHTML") == 0) {
      im->in_passthru_html = true;  // an outer run is still open
      return;
    }
    break;
  }
  BYTE record[8] = {};
  WriteWordLE(record, 0, SIG_CD_HTMLEND);
  WriteWordLE(record, 2, 8);
  ImportEmit(im, record, SIG_CD_HTMLEND, 8);
}

// --- abbr, acronym, dl -------------------------------------------------------------------------

WalkFlow PopupBefore(ProcessingContext* pass, ImportContext* im, html_node* node, WORD) {
  const char* title = GetAttributeValue(node, "title");
  if (!title) return WalkFlow::kWalkChildren;
  std::string text;
  for (const char* p = title; *p;) {
    // These three references are matched as literal text left in the title, whatever their case;
    // other characters are copied one by one.
    if (strncasecmp(p, "&nbsp;", 6) == 0) {
      text += ' ';
      p += 6;
    } else if (strncasecmp(p, "&#13;", 5) == 0) {
      text += '\r';
      p += 5;
    } else if (strncasecmp(p, "&#10;", 5) == 0) {
      text += '\n';
      p += 5;
    } else {
      text += *p++;
    }
  }
  // A hard space of the cleaner's reading is a blank in the popup too.
  for (size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;) text.replace(at, 2, " ");
  const std::string lmbcs = ImportTextToLmbcs(im, text);
  LSXLsiSession* session = im->session;
  // Leaves room for the closing zero, so a title longer than the session's buffer is cut.
  const size_t n = std::min(lmbcs.size(), sizeof session->returnBuffer - 1);
  std::memcpy(session->returnBuffer, lmbcs.data(), n);
  session->returnBuffer[n] = 0;
  session->returnLength = static_cast<WORD>(n);
  StyleValue width = StyleAttrElem(node, "border-left-width", "border", nullptr, nullptr, nullptr,
                                   nullptr, false, im->stylesheet, im->extra_stylesheet);
  // Only the leading number counts: "2px" gives a border, while a word such as "thin" reads as 0
  // and gives none.
  const bool bordered = width && std::strtol(width.c_str(), nullptr, 10) > 0;
  const char* props = bordered ? "LeaveHotspotUnfinished='Yes' AddBorder='yes'" : "LeaveHotspotUnfinished='Yes'";
  // No text is passed in the arguments: it stands in the session's return buffer, which must be
  // filled before this call and is cleared after it, even on failure. The hotspot is left
  // unfinished so that the element's children come inside it; PopupAfter writes its end.
  const STATUS st = BuildHotspot(kHotspotPopup, bordered ? 4 : 12, nullptr, 0, props,
                                 static_cast<WORD>(std::strlen(props)), pass);
  im->status = st;
  if (st && !im->fatal) im->fatal = st;
  std::memset(session->returnBuffer, 0, n ? n : 100);
  session->returnLength = 0;
  return WalkFlow::kWalkChildren;
}

void PopupAfter(ProcessingContext* pass, ImportContext* im, html_node* node, WORD) {
  // The same test as in PopupBefore, so an element that began no popup does not write an end.
  if (!GetAttributeValue(node, "title")) return;
  // The end that matches the popup's begin (170 after 0xFFA9, 174 after 0xFFAD).
  WORD begun = SIG_CD_HOTSPOTBEGIN;
  // The nearest hotspot begin, searched back from the last record, picks the kind of end. If none
  // is found, the ordinary begin signature stands.
  for (const RecordNode* n = im->last_record; n; n = n->previous)
    if (IsHotspotBegin(n->signature)) {
      begun = n->signature;
      break;
    }
  const STATUS st = EmitMatchingHotspotEnd(pass, begun);
  im->status = st;
  if (st && !im->fatal) im->fatal = st;
}

// A list gets a line break on each side, here and in DlAfter, and no paragraph of its own.
WalkFlow DlBefore(ProcessingContext*, ImportContext* im, html_node*, WORD) {
  EmitLineBreak(im);
  return WalkFlow::kWalkChildren;
}

void DlAfter(ProcessingContext*, ImportContext* im, html_node*, WORD) { EmitLineBreak(im); }
