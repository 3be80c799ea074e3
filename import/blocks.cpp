// Paragraph blocks and line breaks: when div, p, pre, blockquote, center (and, until tables
// convert, table cells) start a paragraph, how its definition is made, found again and
// numbered, and what happens after the block.
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "html/nodes.h"
#include "html/tags.h"
#include "import/context.h"
#include "import/elements.h"
#include "import/paraformat.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/tables.h"
#include "import/units.h"
#include "import/walker.h"
#include "item/paragraph_change.h"
#include "platform/status.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/messages.h"
#include "session/numbers.h"
#include "tolva/rtitem.h"

using html::html_node;

namespace {

constexpr WORD kClearedFlags = 0x07FE;  // bits 1 to 10 of a new definition's flags
constexpr size_t kBorderRecordSize = 58;

bool IsTextNode(const RecordNode* n) {
  return n && (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT);
}

bool IsCellRecord(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

// Whether `n` opens a cell: a cell record, or one of the records a cell keeps right after its
// own (its colour, background, header scope, label) with the cell record before them.
bool OpensCell(const RecordNode* n) {
  for (; n; n = n->previous) {
    if (IsCellRecord(n->signature)) return true;
    if (IsTextNode(n) || n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_PABDEFINITION ||
        n->signature == SIG_CD_PABREFERENCE)
      return false;
  }
  return false;
}

bool FirstChildOf(const html_node* node, const char* name, const char* name2 = nullptr) {
  return node && !node->prev && node->parent &&
         (IsElementNamed(node->parent, name) || (name2 && IsElementNamed(node->parent, name2)));
}

bool ParentIsBody(const html_node* node) {
  return node && node->parent && node->parent->type == html::node_start && IsElementNamed(node->parent, "body");
}

int ChildCount(const html_node* node) {
  int n = 0;
  for (const html_node* c = node ? node->content : nullptr; c; c = c->next) ++n;
  return n;
}


// The class markers of sections and tab strips: true when the action ends here.
bool ClassMarkers(ImportContext* im, const html_node* node) {
  const char* cls = ClassOf(node);
  if (!*cls) return false;
  // The title bar of the section being converted: its words are the section's title.
  if (IsOpenSectionTitleBar(im, node)) {
    im->skip_children = true;
    return true;
  }
  if (std::strncmp(cls, "sctnc", 5) == 0) return true;
  if (strcasecmp(cls, "RTTabUL") == 0) {
    im->skip_children = true;
    return true;
  }
  return false;
}

void DecideDirection(ImportContext* im, const html_node* node) {
  im->right_to_left = false;
  if (const char* dir = GetAttributeValue(node, "dir")) {
    im->right_to_left = strcasecmp(dir, "rtl") == 0;
    return;
  }
  StyleValue d = GetStyleValue(node, "direction", im->stylesheet, im->extra_stylesheet);
  im->right_to_left = d && strcasecmp(d.c_str(), "rtl") == 0;
}

bool IsPlain(const html_node* node) {
  return AttributesMatch(node, "align", "left", "dir", "ltr", "style", "line-height:normal;", true) == 1;
}

// Whether the paragraph the walk writes into shows something already: looking back from the
// insertion point to where it began (a paragraph record, a cell, a table's begin), a text that
// is not empty, a picture, a rule, a button or control, a section's title, or a table that
// ended inside it.
bool ParagraphHoldsContent(const ImportContext* im) {
  const RecordNode* at = im->insert_after ? im->insert_after : im->record_tail;
  for (const RecordNode* n = at; n; n = n->previous) {
    const Around a = RecordAround(n, false);
    if (a != Around::kNeither) return a == Around::kShows;
  }
  return im->host_paragraph_content;
}

// Whether a block holds only one block (a div, p or list), which starts the paragraph itself.
bool HoldsOneBlock(const html_node* node) {
  const html_node* first = node->content;
  return first && ChildCount(node) == 1 &&
         (IsElementNamed(first, "div") || IsElementNamed(first, "p") || IsElementNamed(first, "ol") ||
          IsElementNamed(first, "ul"));
}

// Whether a block would write its own content into the paragraph it starts: not when it is
// empty, holds only one block or begins with a table (which makes its own).
bool HasOwnContent(const html_node* node) {
  const html_node* first = node->content;
  return first && !IsElementNamed(first, "table") && !HoldsOneBlock(node);
}

// Whether a block element starts no paragraph of its own (where it would continue the one in
// force, BlockBefore still starts one when that paragraph shows something already: a block
// never shares a line with what came before it).
bool StartsNoParagraph(ImportContext* im, const html_node* node) {
  const bool divOrP = IsElementNamed(node, "div") || IsElementNamed(node, "p");
  const bool plain = divOrP && IsPlain(node);
  const html_node* first = node->content;
  if (!first && FirstChildOf(node, "body")) return true;
  if (divOrP && HoldsOneBlock(node)) return true;
  if (plain && (!first || IsElementNamed(first, "table"))) return true;
  if (plain && FirstChildOf(node, "div", "p") && node->next) return true;
  if (plain && FirstChildOf(node, "center") && node->next) return true;
  if (im->word_html && IsElementNamed(node, "p") && FirstChildOf(node, "div")) return true;
  if (plain && FirstChildOf(node, "div", "p")) return true;
  if (divOrP && !node->prev && ParentIsBody(node) && HasOnlyDefaultDirection(node)) return true;
  if (plain && FirstChildOf(node, "td", "th")) return true;
  return false;
}

// The page-break flag of a new definition from the element's own inline style.
void PageBreaks(ImportContext* im, const html_node* node, _CDPABDEFEXT* def) {
  const html::style_prop* own = InlineStyle(const_cast<html_node*>(node));
  StyleValue before, after;
  if (own) {
    before = ExpandStyleProperty(DeclarationList(own), "page-break-before", false);
    after = ExpandStyleProperty(DeclarationList(own), "page-break-after", false);
  }
  if (im->page_break_pending) {
    def->flags |= kPabPaginateBefore;
    im->page_break_pending = false;
  } else if (before) {
    if (std::strstr(before.c_str(), "always")) def->flags |= kPabPaginateBefore;
    im->page_break_pending = false;
  } else {
    im->page_break_pending = after && std::strstr(after.c_str(), "always");
  }
}

// Tab stops from "--notestabs" (round trips of our own HTML): a type letter and a position in
// inches per blank-separated token. The definition keeps 20 stops, the types of the first 16.
void NotesTabs(ImportContext* im, const html_node* node, _CDPABDEFEXT* def) {
  if (!(im->option_flags & kImportSupportRoundtrip)) return;
  const html::style_prop* own = InlineStyle(const_cast<html_node*>(node));
  if (!own) return;
  StyleValue tabs = ExpandStyleProperty(DeclarationList(own), "--notestabs", false);
  if (!tabs) return;
  const char* p = tabs.c_str();
  WORD count = 0;
  DWORD types = 0;
  while (*p && count < kTabStops) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    const char letter = *p++;
    WORD type = 0;
    switch (letter) {
      case 'C': type = 3; break;
      case 'D': type = 2; break;
      case 'R': type = 1; break;
      default: type = 0; break;
    }
    im->tab_type = type;
    const double inches = PageNumber(p);
    while (*p && *p != ' ' && *p != '\t') ++p;
    const double twips = inches * 1440.0;
    def->tabs[count] = ClampedInteger<WORD>(twips, 0, 65535);
    if (count < 16) types |= static_cast<DWORD>(type) << (2 * count);
    ++count;
  }
  def->tabCount = count;
  def->tabTypes = types;
}

// The point size a block's CSS gives the current text font.
void BlockFontSize(ImportContext* im, const html_node* node) {
  StyleValue size = GetStyleValue(node, "font-size", im->stylesheet, im->extra_stylesheet);
  if (!size && node->content && IsElementNamed(node->content, "span"))
    size = GetStyleValue(node->content, "font-size", im->stylesheet, im->extra_stylesheet);
  if (!size) return;
  BYTE* header = CurrentTextHeader(im);
  if (BYTE points = CssFontSizeValueToPoints(im, size.c_str(), header[7])) header[7] = points;
}

void RestoreHeadingFont(ImportContext* im) {
  if (!im->heading_font_saved) return;
  BYTE* header = CurrentTextHeader(im);
  std::memcpy(header + 4, im->saved_font, 4);
  im->current_color_value = im->saved_font_color;
  im->current_color_flags = im->saved_font_color_flags;
  im->heading_font_saved = false;
  im->heading_pending = false;
}

// Paragraph record, definition (new or reused), reference and empty text of a definition
// built for a block's end.
void EmitEndParagraph(ImportContext* im, _CDPABDEFEXT def, bool defaultFont) {
  EmitParagraphRecord(im);
  CorrectTableOffsets(im, &def);
  EmitDefinition(im, def);
  SetPabId(im, def.id);
  EmitPabReference(im);
  if (defaultFont) {
    const STATUS st = AppendTextRecord("", 0, nullptr, im);
    if (st && !im->fatal) im->fatal = st;
  } else {
    EmitEmptyText(im);
  }
  im->text_run_length = 0;
}

bool PreviousIsTable(const html_node* node) { return node->prev && IsElementNamed(node->prev, "table"); }

// The end of a pre or div: a new paragraph in the left-aligned current definition when what
// follows is inline.
void InlineFollowsBlock(ImportContext* im, const html_node* node) {
  _CDPABDEFEXT current = CopyCurrentDefinition(im, 0);
  current.justification = 0;
  std::memcpy(im->pass->writer.currentPabDefinition, &current, kPabImageSize);
  ResetChangeRequest(im);
  const html_node* next = node->next;
  if (!next || IsElementNamed(next, "table") || PreviousIsTable(node) || IsBlockElement(next)) return;
  if (IsElementNamed(next, "br") && next->next && IsBlockElement(next->next)) return;
  EmitEndParagraph(im, CopyCurrentDefinition(im, NextPabId(im)), true);
}

}  // namespace

// --- Shared helpers --------------------------------------------------------------------------

bool IsHeadingName(const html_node* n) {
  return n && n->element && std::strlen(n->element) == 2 && (n->element[0] == 'h' || n->element[0] == 'H') &&
         n->element[1] >= '1' && n->element[1] <= '6';
}

bool IsBlockElement(const html_node* node) {
  return node && node->tag && (node->tag->model & html::model_paragraph);
}

STATUS EmitParagraphRecord(ImportContext* im) {
  return ImportEmit(im, im->pass->paragraphRecord, SIG_CD_PARAGRAPH, 2);
}

STATUS EmitPabReference(ImportContext* im) {
  return ImportEmit(im, im->pass->writer.currentPabReference, SIG_CD_PABREFERENCE, 4);
}

STATUS EmitParagraphBreak(ImportContext* im) {
  STATUS st = EmitParagraphRecord(im);
  if (!st) st = EmitPabReference(im);
  return st;
}

STATUS EmitEmptyText(ImportContext* im) {
  STATUS st = AppendTextRecord("", 0, CurrentTextHeader(im), im);
  if (st && !im->fatal) im->fatal = st;
  return st;
}

STATUS EmitLineBreak(ImportContext* im) {
  const char zero = 0;
  STATUS st = AppendTextRecord(&zero, 1, CurrentTextHeader(im), im);
  if (st && !im->fatal) im->fatal = st;
  return st;
}

WORD CurrentPabId(const ImportContext* im) { return ReadWordLE(im->pass->writer.currentPabReference, 2); }

void SetPabId(ImportContext* im, WORD id) {
  WriteWordLE(im->pass->writer.currentPabReference, 2, id);
  im->pass->currentPabId = id;
}

WORD NextPabId(ImportContext* im) {
  FindHighestPABId(im->pass);
  if (im->pass->highestPabId >= 0xFFFE) return im->pass->highestPabId;
  return ++im->pass->highestPabId;
}

_CDPABDEFEXT CopyCurrentDefinition(ImportContext* im, WORD id) {
  _CDPABDEFEXT def{};
  std::memcpy(&def, im->pass->writer.currentPabDefinition, kPabImageSize);
  def.signature = SIG_CD_PABDEFINITION;
  if (def.length < 70 || def.length > kPabImageSize) def.length = 82;
  if (id) def.id = id;
  def.flags &= static_cast<WORD>(~kClearedFlags);
  return def;
}

void ResetChangeRequest(ImportContext* im) { im->request = ImportParagraphRequest{}; }

void ParseChangeRequest(ImportContext* im, const std::string& text) {
  ImportParagraphRequest& r = im->request;
  r = ImportParagraphRequest{};
  TolvaRTItem* item = ImportItem(im);
  if (!item || text.empty()) return;
  if (auto known = im->read_requests.find(text); known != im->read_requests.end()) {
    r = known->second;
    return;
  }
  item->ParseParagraphString(text.c_str(), "", &r.change, &r.unused, &r.flagsSet, &r.flagsClear,
                             &r.flags2Set, &r.flags2Clear, &r.flags3Set, &r.flags3Clear, &r.listSet,
                             &r.listSet2, &r.listClear, &r.listClear2, &r.shiftLeft, &r.shiftRight,
                             &r.shiftLeftPercent, &r.shiftRightPercent, r.given, r.given2);
  im->read_requests.emplace(text, r);
}

void ApplyChangeRequest(ImportContext* im, _CDPABDEFEXT* def) {
  const ImportParagraphRequest& r = im->request;
  _CDPABDEFEXT change = r.change;
  const ParagraphChange pc{&change,
                           r.flagsSet,
                           r.flagsClear,
                           r.flags2Set,
                           r.flags2Clear,
                           r.flags3Set,
                           r.flags3Clear,
                           static_cast<WORD>(r.listSet),
                           static_cast<WORD>(r.listClear),
                           static_cast<WORD>(r.shiftLeft),
                           static_cast<WORD>(r.shiftRight),
                           static_cast<WORD>(r.shiftLeftPercent),
                           static_cast<WORD>(r.shiftRightPercent),
                           r.given,
                           false,
                           false};
  const WORD id = def->id;
  ApplyParagraphChanges(def, pc);
  def->id = id;
}

STATUS EmitDefinition(ImportContext* im, const _CDPABDEFEXT& def) {
  BYTE bytes[kPabImageSize] = {};
  std::memcpy(bytes, &def, kPabImageSize);
  WORD length = def.length;
  if (length < 70 || length > kPabImageSize) length = 82;
  WriteWordLE(bytes, 0, SIG_CD_PABDEFINITION);
  WriteWordLE(bytes, 2, length);
  return ImportEmit(im, bytes, SIG_CD_PABDEFINITION, length);
}

WORD FindEqualDefinition(ImportContext* im, const _CDPABDEFEXT& def) {
  if (!im->insert_after) return 0;
  BYTE bytes[kPabImageSize] = {};
  std::memcpy(bytes, &def, kPabImageSize);
  WriteWordLE(bytes, 0, SIG_CD_PABDEFINITION);
  const WORD length = def.length <= kPabImageSize ? def.length : 0;
  auto it = im->definitions.find(DefinitionKey(bytes, length));
  if (it == im->definitions.end() || it->second.empty()) return 0;
  // At the list's end every earlier definition comes before the insertion point; inside the
  // list (a table's cells) the nearest one before it is looked for, in the cell itself: a
  // table's rows may be sorted or moved, each cell with its records, so a cell never names a
  // definition another cell holds.
  const bool inTable = im->table_depth > 0;
  const bool atEnd = !im->insert_after->next && !inTable;
  for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
    if (*c == im->insert_after) continue;
    if (atEnd) return ReadWordLE((*c)->bytes, 4);
    for (const RecordNode* n = im->insert_after; n; n = n->previous) {
      if (n == *c) return ReadWordLE(n->bytes, 4);
      if (inTable && IsCellRecord(n->signature)) break;
    }
  }
  return 0;
}

void UseDefinition(ImportContext* im, const _CDPABDEFEXT& def) {
  WORD id = FindEqualDefinition(im, def);
  if (!id) {
    EmitDefinition(im, def);
    id = def.id;
  }
  SetPabId(im, id);
  EmitPabReference(im);
}

void CorrectTableOffsets(ImportContext* im, _CDPABDEFEXT* def) {
  if (im->table_depth < 1 || def->length <= 70) return;
  if (def->leftMarginOffset > 1439) def->leftMarginOffset = static_cast<WORD>(def->leftMarginOffset - 1440);
  if (def->firstLineLeftMarginOffset > 1439)
    def->firstLineLeftMarginOffset = static_cast<WORD>(def->firstLineLeftMarginOffset - 1440);
}

STATUS EmitBorderRecord(ImportContext* im, const std::string& border) {
  if (border.empty()) return NOERROR;
  BYTE record[kBorderRecordSize] = {};
  WriteWordLE(record, 0, SIG_CD_BORDERINFO);
  WriteWordLE(record, 2, kBorderRecordSize);
  ParseBorderProperties(im->session, SIG_CD_BORDERINFO, record, border.c_str(), 1);
  return ImportEmit(im, record, SIG_CD_BORDERINFO, kBorderRecordSize);
}

void DropCellDefinition(ImportContext* im, const html_node* node) {
  if (im->table_depth < 1 || !im->insert_after || !FirstChildOf(node, "td", "th")) return;
  // The cell's untouched skeleton paragraph (paragraph, definition, reference, empty run): the
  // block's own definition, reference and text take the place of the last three.
  RecordNode* text = im->insert_after;
  RecordNode* ref = text->previous;
  RecordNode* def = ref ? ref->previous : nullptr;
  RecordNode* paragraph = def ? def->previous : nullptr;
  if (IsTextNode(text) && text->length == 8 && ref->signature == SIG_CD_PABREFERENCE &&
      def->signature == SIG_CD_PABDEFINITION && paragraph && paragraph->signature == SIG_CD_PARAGRAPH &&
      OpensCell(paragraph->previous)) {
    RemoveImportRecord(im, text);
    RemoveImportRecord(im, ref);
    RemoveImportRecord(im, def);
    return;
  }
  for (RecordNode* n = im->insert_after->previous; n; n = n->previous) {
    if (IsCellRecord(n->signature) || (IsTextNode(n) && n->length > 8)) return;
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    RemoveImportRecord(im, n);
    return;
  }
}

bool WalkParagraphShows(const ImportContext* im) { return ParagraphHoldsContent(im); }

bool OpensPageParagraph(const ImportContext* im, const html_node* node) {
  return !node->prev && ParentIsBody(node) && !ParagraphHoldsContent(im);
}

void StartBlockParagraph(ImportContext* im, html_node* node) {
  ResetChangeRequest(im);
  ParseChangeRequest(im, BuildParagraphFormat(im, node));
  im->status = 0;
  _CDPABDEFEXT def = CopyCurrentDefinition(im, NextPabId(im));
  DropCellDefinition(im, node);
  ApplyChangeRequest(im, &def);
  PageBreaks(im, node, &def);
  NotesTabs(im, node, &def);
  if (OpensPageParagraph(im, node)) {
    im->body_starts_paragraph = true;
  } else if (!im->insert_after || im->insert_after->signature != SIG_CD_PARAGRAPH) {
    EmitParagraphRecord(im);
  }
  CorrectTableOffsets(im, &def);
  UseDefinition(im, def);
  EmitBorderRecord(im, CalcBorderSetFromHTML(im, node, 1));
  BlockFontSize(im, node);
  EmitEmptyText(im);
  im->text_run_length = 0;
  if (IsElementNamed(node, "blockquote")) im->blockquote_definitions.push_back(def);
}

// --- br ----------------------------------------------------------------------------------------

WalkFlow BrBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (im->text_run_length > kImportRunLimit) {
    EmitParagraphBreak(im);
    EmitEmptyText(im);
    im->text_run_length = 0;
    return WalkFlow::kWalkChildren;
  }
  const html_node* parent = node->parent;
  const bool closesDiv = (!node->next && IsElementNamed(parent, "div")) ||
                         (!node->next && IsElementNamed(parent, "span") && !parent->next &&
                          IsElementNamed(parent->parent, "div"));
  if (closesDiv || IsBlockElement(node->next)) {
    if (im->insert_after && !IsTextNode(im->insert_after)) EmitEmptyText(im);
    return WalkFlow::kWalkChildren;
  }
  EmitLineBreak(im);
  return WalkFlow::kWalkChildren;
}

// --- Blocks ------------------------------------------------------------------------------------

WalkFlow BlockBefore(ProcessingContext* pass, ImportContext* im, html_node* node, WORD) {
  if (ClassMarkers(im, node)) return WalkFlow::kWalkChildren;
  if (IsElementNamed(node, "pre")) im->in_preformatted = true;
  TraceLine(3, "%s: Step 1", node->element);
  DecideDirection(im, node);
  // A positioned div is a layer (a hidden one is not); its children follow it.
  if (IsElementNamed(node, "div") && IsPositionedElement(im, node, false)) {
    StyleValue v = GetStyleValue(node, "visibility", im->stylesheet, im->extra_stylesheet);
    if (!(v && strncasecmp(v.c_str(), "hid", 3) == 0)) {
      const STATUS st = ConvertLayer(pass, im, node);
      im->status = static_cast<WORD>(st);
    }
    return WalkFlow::kWalkChildren;
  }
  // Any other block (a div that is neither a layer nor a collapsible section included) opens a
  // paragraph of its own.
  if ((!node->parent || FirstChildOf(node, "body"))) {
    html::html_attval* style = GetAttribute(node, "style");
    if (style && style->value && std::strcmp(style->value, "line-height:normal;") == 0)
      html::RemoveAttribute(node, style);
  }
  if (StartsNoParagraph(im, node) && !(ParagraphHoldsContent(im) && HasOwnContent(node)))
    return WalkFlow::kWalkChildren;
  StartBlockParagraph(im, node);
  return WalkFlow::kWalkChildren;
}

void ParagraphAfter(ProcessingContext* pass, ImportContext* im, html_node* node, WORD) {
  RestoreHeadingFont(im);
  SetPabId(im, im->base_pab_id);
  const html_node* next = node->next;
  if (!next || IsElementNamed(next, "table") || PreviousIsTable(node) || IsBlockElement(next)) return;
  // What follows inline goes into a paragraph of its own, also after the body's first block.
  EmitParagraphRecord(im);
  if (im->table_depth > 0 && im->table_depth < static_cast<int32_t>(kImportTableLevels)) {
    const WORD saved = im->table_pab_ids[im->table_depth];
    if (saved) SetPabId(im, saved);
  }
  (void)pass;
  EmitPabReference(im);
  EmitEmptyText(im);
  im->text_run_length = 0;
}

void PreAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  im->in_preformatted = false;
  im->skip_children = false;
  InlineFollowsBlock(im, node);
}

void DivAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (ChildCount(node) == 1 && IsElementNamed(node->content, "table")) return;
  const char* cls = ClassOf(node);
  if (IsOpenSectionTitleBar(im, node) || std::strncmp(cls, "sctnc", 5) == 0) return;
  if (im->word_html && IsElementNamed(node->content, "p")) return;
  InlineFollowsBlock(im, node);
}

// A centred block ends as a div does: what follows it inline goes on in a paragraph of its own.
void CenterAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) { InlineFollowsBlock(im, node); }

// A select's options stand one a line, as a browser's text of the page lists them (its
// drop-down shows one at a time; the document, which has no drop-down, shows them all), and
// what follows the select inline starts a line after them.
WalkFlow OptionBefore(ProcessingContext*, ImportContext* im, html_node*, WORD) {
  if (ParagraphHoldsContent(im)) EmitLineBreak(im);
  return WalkFlow::kWalkChildren;
}

void SelectAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  for (const html_node* n = node->next; n; n = n->next) {
    if (n->type == html::node_comment || n->type == html::node_procins) continue;
    if (n->type == html::node_text && NodeBytes(im->lexer, n).find_first_not_of(" \t\r\n\f") == std::string::npos)
      continue;
    // A block or a line break ends the line itself.
    if (IsBlockElement(n) || IsElementNamed(n, "br")) return;
    if (ParagraphHoldsContent(im)) EmitLineBreak(im);
    return;
  }
}

void BlockquoteAfter(ProcessingContext*, ImportContext* im, html_node*, WORD) {
  RestoreHeadingFont(im);
  ResetChangeRequest(im);
  ParseChangeRequest(im, "ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'");
  _CDPABDEFEXT def;
  if (!im->blockquote_definitions.empty()) {
    def = im->blockquote_definitions.back();
    im->blockquote_definitions.pop_back();
  } else {
    def = CopyCurrentDefinition(im, 0);
  }
  def.id = NextPabId(im);
  def.flags &= static_cast<WORD>(~kClearedFlags);
  ApplyChangeRequest(im, &def);
  EmitParagraphRecord(im);
  CorrectTableOffsets(im, &def);
  EmitDefinition(im, def);
  SetPabId(im, def.id);
  EmitPabReference(im);
  EmitEmptyText(im);
  im->text_run_length = 0;
}

// A term or description of a definition list: a paragraph of its own, unless it stands first
// in an empty paragraph (a cell's, the page's).
WalkFlow DefinitionBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  if (ParagraphHoldsContent(im)) {
    DecideDirection(im, node);
    StartBlockParagraph(im, node);
  }
  return WalkFlow::kWalkChildren;
}

// Until tables convert, each cell is a block of its own.
WalkFlow CellBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  DecideDirection(im, node);
  StartBlockParagraph(im, node);
  return WalkFlow::kWalkChildren;
}
