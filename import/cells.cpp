// The walker's table actions: a table converts when it is met (import/tables.cpp), its rows
// and cells are then walked into the skeleton, each cell filling in its own record (alignment,
// borders, vertical alignment, background, header scope, tab or caption label); after the
// table the walk goes on behind it in the paragraph format in force before it.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "import/context.h"
#include "import/paraformat.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/tables.h"
#include "import/walker.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/propstring.h"

using html::html_node;

namespace {

constexpr DWORD kHeaderScopeValue = 0x0026FF7B;
constexpr WORD kTableLabelKind = 2;

StyleValue Css(ImportContext* im, const html_node* node, const char* name) {
  return GetStyleValue(node, name, im->stylesheet, im->extra_stylesheet);
}

// A record placed right after `node`; the insertion point stays.
void PlaceAfter(ImportContext* im, RecordNode* node, const BYTE* bytes, WORD signature, size_t length) {
  // Records placed after the same node stand in reverse order of the calls, since each one goes
  // directly behind the node and pushes the earlier ones back.
  RecordNode* saved = im->insert_after;
  im->insert_after = node;
  const STATUS st = AppendCdRecord(bytes, signature, static_cast<DWORD>(length), im);
  // The first failure is the one kept; a later error does not overwrite it, and the caller goes on
  // without being told.
  if (st && !im->fatal) im->fatal = st;
  // When the insertion point was the node itself it is not put back, because what is written next
  // would then land between the node and the new record.
  if (saved != node) im->insert_after = saved;
}

// Through the pass's writer (the builders' own layouts), placed right after `node`.
template <class F>
void EmitAfter(ImportContext* im, RecordNode* node, F emit) {
  RecordNode* saved = im->insert_after;
  im->insert_after = node;
  const STATUS st = emit();
  if (st && !im->fatal) im->fatal = st;
  if (saved != node) im->insert_after = saved;
}

// Width of one side of a cell's border (pixels; -1 when the HTML gives the side nothing).
int SideWidth(ImportContext* im, html_node* cell, const char* shorthand, const char* widthName,
              html_node* neighbour, const char* facing) {
  // The sources are tried in order: the side's own width, the row's width for that side, the
  // cell's border-width, and last the default in cell_border_width. A "none" in the shorthand or
  // in the side's width sends the search to border-width first and then to the neighbour's facing
  // side.
  StyleValue all = Css(im, cell, "border-width");
  std::string w = all && strcasecmp(all.c_str(), "none") != 0 ? all.str() : "";
  auto neighbourValue = [&]() -> std::string {
    if (!neighbour) return {};
    // Two adjoining cells share an edge, so the neighbour's width for its facing side can stand in
    // for this one. A "none" there falls back to the neighbour's border-width.
    StyleValue p = Css(im, neighbour, facing);
    if (p && ContainsNoCase(p.view(), "none")) p = Css(im, neighbour, "border-width");
    return p ? p.str() : std::string();
  };
  std::string candidate;
  bool have = false;
  StyleValue b = Css(im, cell, shorthand);
  if (b && ContainsNoCase(b.view(), "none")) {
    candidate = !w.empty() ? w : neighbourValue();
    have = !candidate.empty();
  }
  // Returning the default here may return 0, which still counts as a width given by the HTML. Only
  // -1 tells the caller that the side has none.
  if (have && ContainsNoCase(candidate, "none")) return im->cell_border_width;
  if (!have) {
    StyleValue bw = Css(im, cell, widthName);
    if (bw) {
      candidate = bw.str();
      have = true;
      if (strcasecmp(candidate.c_str(), "none") == 0) {
        candidate = !w.empty() ? w : neighbourValue();
        have = !candidate.empty();
        if (!have) return im->cell_border_width;
      }
    }
  }
  if (have && ContainsNoCase(candidate, "none")) return im->cell_border_width;
  if (!have) {
    if (const html_node* tr = FindAncestor(cell, "tr", nullptr)) {
      StyleValue rw = Css(im, tr, widthName);
      if (rw) {
        candidate = strcasecmp(rw.c_str(), "none") == 0 ? w : rw.str();
        have = !candidate.empty();
      }
    }
  }
  if (!have && !w.empty()) {
    candidate = w;
    have = true;
  }
  // The leading integer is taken and its unit ignored: "2px" gives 2, "1.5pt" gives 1 and "40px"
  // is cut to 15, the most four bits hold. A text that yields 0 is looked through for the CSS
  // keywords, so "thick" gives 4.
  if (have) {
    long n = std::strtol(candidate.c_str(), nullptr, 10);
    if (n == 0) {
      if (ContainsNoCase(candidate, "thin")) n = 1;
      else if (ContainsNoCase(candidate, "medium")) n = 2;
      else if (ContainsNoCase(candidate, "thick")) n = 4;
    }
    return static_cast<int>(std::clamp(n, 0L, 15L));
  }
  // A default of 0 becomes -1 here, so a cell without any border styles is left to the table's
  // border attribute in TableCellBefore.
  return im->cell_border_width > 0 ? im->cell_border_width : -1;
}

// Gives -1 without the attribute, 1 for an empty one (a bare "border"), and otherwise the number
// held to 0 to 15: "20" gives 15, and a text without a leading number gives 0.
int BorderAttribute(const html_node* node) {
  const char* v = GetAttributeValue(node, "border");
  if (!v) return -1;
  if (!*v) return 1;
  return static_cast<int>(std::clamp(std::strtol(v, nullptr, 10), 0L, 15L));
}

// Builds an 8-byte (plain) or 14-byte (gradient) cell colour record.
size_t ColourRecord(BYTE* r, BYTE signature, WORD flags, DWORD value, bool gradient, WORD flags2, DWORD value2) {
  // All 14 bytes are cleared even for the plain record, so the caller's buffer must hold 14
  // whichever kind is asked for.
  std::memset(r, 0, 14);
  r[0] = signature;
  r[1] = gradient ? 14 : 8;
  // Bit 0x10 tells a reader that the second colour follows, so it has to agree with the length of
  // 14 in the byte before.
  WriteWordLE(r, 2, static_cast<WORD>(flags | (gradient ? 0x10 : 0)));
  // The colour goes in low byte first, and the top byte of the value is dropped: 0x00112233 is
  // stored as 33 22 11.
  r[4] = static_cast<BYTE>(value & 0xFF);
  r[5] = static_cast<BYTE>((value >> 8) & 0xFF);
  r[6] = static_cast<BYTE>((value >> 16) & 0xFF);
  if (gradient) {
    WriteWordLE(r, 8, flags2);
    r[10] = static_cast<BYTE>(value2 & 0xFF);
    r[11] = static_cast<BYTE>((value2 >> 8) & 0xFF);
    r[12] = static_cast<BYTE>((value2 >> 16) & 0xFF);
  }
  return r[1];
}

// The cell colour record right after a cell record, or null.
RecordNode* ColourAfter(RecordNode* cell) {
  // Other records, such as a label or a background image, may stand between the cell and its
  // colour and are passed over. The next paragraph or cell ends the search, so a neighbour's
  // colour is never taken for this cell's.
  for (RecordNode* n = cell ? cell->next : nullptr; n; n = n->next) {
    if (n->signature == SIG_CD_TABLECELL_COLOR) return n;
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_TABLECELL ||
        n->signature == SIG_CD_NESTEDTABLECELL)
      return nullptr;
  }
  return nullptr;
}

// An earlier colour record is removed first, so that the cell does not end up with two.
void SetColour(ImportContext* im, RecordNode* cell, const BYTE* record, size_t length) {
  if (RecordNode* old = ColourAfter(cell)) RemoveImportRecord(im, old);
  PlaceAfter(im, cell, record, SIG_CD_TABLECELL_COLOR, length);
}

// The background of the cell: gradient, image, colour.
void CellBackground(ImportContext* im, html_node* cell, RecordNode* cellRecord, const std::vector<RecordNode*>& covered) {
  StyleValue background = Css(im, cell, "background");
  GradientColours gradient;
  // A gradient whose first colour can't be read leaves gradient.first empty, and the cell is then
  // treated as if it had no gradient: image and plain colour get their turn.
  if (background && ContainsNoCase(background.view(), "linear-gradient(")) gradient = ParseGradient(background.str(), "#ffffff");
  if (gradient.first.empty()) {
    // An image inside the background shorthand wins over background-image, which counts only when
    // its value begins with "url(".
    StyleValue image = background && ContainsNoCase(background.view(), "url(") ? background : StyleValue();
    if (!image) {
      StyleValue bi = Css(im, cell, "background-image");
      if (bi && strncasecmp(bi.c_str(), "url(", 4) == 0) image = bi;
    }
    if (image) {
      const std::string text = image.str();
      // An image that is a part of the message itself (cid:) is stored by its name; any other
      // image is stored as the text of a style declaration.
      const char* cid = FindNoCase(text.c_str(), "url(cid:");
      if (cid) {
        std::string name(cid + 8);
        name = name.substr(0, name.find(')'));
        if (name.size() > 1000) name.resize(1000);
        BYTE head[34] = {};
        std::vector<BYTE> r(head, head + sizeof head);
        r.insert(r.end(), name.begin(), name.end());
        // The padding byte keeps the record at an even size and counts in the record length but
        // not in the name length. A name of 5 characters gives 34 + 5 = 39, padded to 40: offset 2
        // holds 40 and offset 12 holds 5.
        if (r.size() % 2) r.push_back(0);
        WriteWordLE(r.data(), 0, SIG_CD_TABLECELL_HREF);
        WriteWordLE(r.data(), 2, static_cast<WORD>(r.size()));
        WriteWordLE(r.data(), 8, 3);
        WriteWordLE(r.data(), 10, 19);
        WriteWordLE(r.data(), 12, static_cast<WORD>(name.size()));
        PlaceAfter(im, cellRecord, r.data(), SIG_CD_TABLECELL_HREF, r.size());
      } else {
        std::string style = "background: ";
        // The shorthand already carries colour, repeat and position. They are gathered one by one
        // only when the image came from background-image.
        if (background) {
          style += background.str();
        } else {
          style += text;
          for (const char* p : {"background-color", "background-repeat", "background-position"})
            if (StyleValue v = Css(im, cell, p)) style += " " + v.str();
        }
        style += ";";
        // The cap also keeps both lengths written below within a WORD.
        if (style.size() > 4000) style.resize(4000);
        std::vector<BYTE> r(26, 0);
        r.insert(r.end(), style.begin(), style.end());
        if (r.size() % 2) r.push_back(0);
        WriteWordLE(r.data(), 0, SIG_CD_TABLECELL_IDNAME);
        WriteWordLE(r.data(), 2, static_cast<WORD>(r.size()));
        WriteWordLE(r.data(), 8, static_cast<WORD>(style.size()));
        PlaceAfter(im, cellRecord, r.data(), SIG_CD_TABLECELL_IDNAME, r.size());
      }
    }
  }
  // The colour: a gradient's first colour or a bgcolor attribute, else the CSS colour of the
  // cell, its row or its table.
  std::string colour = gradient.first;
  // The bgcolor attribute is asked before any CSS background-color, and a gradient's first colour
  // comes before both.
  if (colour.empty())
    if (const char* a = GetCellAttribute(cell, "bgcolor", "tr", "table")) colour = a;
  if (colour.empty()) {
    StyleValue v = Css(im, cell, "background-color");
    if (!v) v = Css(im, FindAncestor(cell, "tr", nullptr), "background-color");
    if (!v) v = Css(im, FindAncestor(cell, "table", nullptr), "background-color");
    if (v) colour = v.str();
  }
  // Leaving here or at the returns below keeps an image record already placed, but changes neither
  // the cell's colour fields nor the covered positions.
  if (colour.empty() || strcasecmp(colour.c_str(), "transparent") == 0) return;
  WORD index = 0, flags = 0;
  DWORD value = 0;
  // The system colour of window text is the colour the text is written in here.
  if (strcasecmp(colour.c_str(), "windowtext") == 0) index = CurrentTextHeader(im)[6];
  if (ParseColor(colour.c_str(), &index, &value, &flags) != 0) return;
  // SuppressBlackBackground=: a black cell keeps the table's own background (a gradient that
  // starts in black is still drawn).
  if (im->suppress_black_background && gradient.first.empty() && value == 0) return;
  WriteWordLE(cellRecord->bytes, 16, index);
  const bool isGradient = !gradient.first.empty();
  // The cell record must agree with the colour record: bit 0x10 marks the gradient and bit 0x40
  // its direction, set for kind 1 and cleared for kind 2.
  if (isGradient) {
    cellRecord->bytes[11] |= 0x10;
    if (gradient.kind == 1) cellRecord->bytes[11] |= 0x40;
    else cellRecord->bytes[11] &= static_cast<BYTE>(~0x40);
  }
  WORD index2 = 0, flags2 = 1;
  DWORD value2 = 0xFFFFFF;
  // A second colour that can't be parsed becomes white. Both values are set again so that nothing
  // the failed parse left in them is used.
  if (isGradient && ParseColor(gradient.second.c_str(), &index2, &value2, &flags2) != 0) {
    flags2 = 1;
    value2 = 0xFFFFFF;
  }
  BYTE record[14];
  const size_t length =
      ColourRecord(record, static_cast<BYTE>(SIG_CD_TABLECELL_COLOR), flags, value, isGradient, flags2, value2);
  SetColour(im, cellRecord, record, length);
  for (RecordNode* c : covered) {
    WriteWordLE(c->bytes, 16, index);
    c->bytes[10] = cellRecord->bytes[10];
    // The mask 0x51 takes over bits 0x01, 0x10 and 0x40 only. The vertical alignment in 0x20 and
    // 0x80 was already copied by TableCellBefore and must survive.
    c->bytes[11] = static_cast<BYTE>((c->bytes[11] & ~0x51) | (cellRecord->bytes[11] & 0x51));
    SetColour(im, c, record, length);
  }
}

// The tab or caption label of a cell of a tabbed or caption table.
bool CellLabel(ImportContext* im, ImportTableLevel* level, html_node* cell, std::string* label) {
  // The label of a tab strip or caption row belongs to the row after it: RowBefore skips the strip
  // itself, and the first cell of the next row fetches the text from there. A titled tab row
  // carries its own label instead.
  html_node* row = FindAncestor(cell, "tr", nullptr);
  if (!row) return false;
  html_node* previous = row->prev;
  while (previous && !IsStartTag(previous)) previous = previous->prev;
  // This holds only when the cell is the very first child node of its row, so one cell per row at
  // most takes the label of the row above.
  const bool firstCell = row->content == cell;
  if (level->tabbed && firstCell && previous && IsTabStripRow(im, previous, label, nullptr)) return true;
  if (level->tabbed && IsTitledTabRow(im, row, label)) return true;
  if (level->caption && firstCell && previous && IsCaptionTableRow(im, previous, label, nullptr)) return true;
  return false;
}

}  // namespace

GradientColours ParseGradient(const std::string& value, const char* secondDefault) {
  // For "linear-gradient(to bottom, #ff0000 0%, #0000ff 100%)" the result is kind 2, first
  // "#ff0000" and second "#0000ff". An empty first colour means that no gradient could be read;
  // kind and second are filled in regardless.
  GradientColours g;
  g.second = secondDefault;
  g.kind = ContainsNoCase(value, "bottom") ? 2 : 1;
  // The text before the first comma is taken as the direction, so the first colour is what stands
  // between the first comma and the next one outside its brackets.
  size_t comma = value.find(',');
  if (comma == std::string::npos) return g;
  size_t p = value.find_first_not_of(" \t", comma + 1);
  if (p == std::string::npos) return g;
  const bool rgb = strncasecmp(value.c_str() + p, "rgb", 3) == 0;
  const size_t close = rgb ? value.find(')', p) : std::string::npos;
  // The commas inside rgb(...) must not end the colour, so the search for the separator starts at
  // its closing bracket.
  const size_t next = value.find(',', rgb && close != std::string::npos ? close : p);
  if (next == std::string::npos) return g;
  std::string first;
  if (rgb) {
    // An rgb() colour is accepted only when nothing but blanks stands between its bracket and the
    // comma; with a stop such as "0%" behind it the first colour stays empty.
    if (close != std::string::npos && value.find_first_not_of(" \t", close + 1) == next)
      first = value.substr(p, next - p);
  } else {
    first = value.substr(p, next - p);
  }
  if (first.size() > 29) first.resize(29);
  // The colour alone: a percentage stop after it is not part of it.
  if (const size_t blank = first.find_first_of(" \t"); blank != std::string::npos && first[0] == '#')
    first.resize(blank);
  g.first = first;
  size_t q = value.find_first_not_of(" \t", next + 1);
  if (q == std::string::npos) return g;
  std::string second;
  if (strncasecmp(value.c_str() + q, "rgb", 3) == 0) {
    const size_t close = value.find(')', q);
    // An rgb() text of 29 characters or more is not taken whole and falls through to the cut at a
    // blank or ";" below.
    if (close != std::string::npos && close - q + 1 < 29) second = value.substr(q, close - q + 1);
  }
  if (second.empty()) {
    const size_t stop = value.find_first_of(" ;", q);
    // Only a colour closed by a blank or ";" counts; the value's last text keeps the default.
    if (stop != std::string::npos && stop - q < 19) second = value.substr(q, stop - q);
    else if (stop != std::string::npos) second = value.substr(q, 29);
  }
  if (!second.empty()) g.second = second;
  return g;
}

namespace {

html_node* TableCaption(const html_node* table) {
  // Only direct children are looked at, so the caption of a table nested in a cell is not mistaken
  // for this one's.
  for (html_node* n = table->content; n; n = n->next)
    if (IsElementNamed(n, "caption")) return n;
  return nullptr;
}

// A table's caption stands above the table, as browsers show it: its words go before the
// table's records, in a paragraph of their own when the one in force shows something, and the
// table starts its own after them in the definition in force before the caption.
void WriteTableCaption(ProcessingContext* pass, ImportContext* im, html_node* caption, WORD level) {
  // Walking the caption can change both the paragraph id and the writer's definition, so both are
  // saved here and put back at the end; the table must start from the state before the caption.
  const WORD pabId = CurrentPabId(im);
  BYTE definition[sizeof im->pass->writer.currentPabDefinition];
  std::memcpy(definition, im->pass->writer.currentPabDefinition, sizeof definition);
  if (WalkParagraphShows(im)) StartBlockParagraph(im, caption);
  // The caption is one level below the table and its content two, hence level + 2.
  ConvertHtmlBody(pass, im, caption->content, static_cast<WORD>(level + 2));
  // The walk of the table's own children goes on whatever the caption's last node asked.
  im->skip_children = false;
  std::memcpy(im->pass->writer.currentPabDefinition, definition, sizeof definition);
  SetPabId(im, pabId);
}

}  // namespace

// A caption a converted table wrote above itself is passed over among the table's children.
WalkFlow CaptionBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  // The test is on the direct parent. A caption of a table that was not converted, for example one
  // nested too deep, does not match and is walked as ordinary content.
  const ImportTableLevel* level = TableLevel(im, im->table_depth);
  return level && level->table == node->parent ? WalkFlow::kSkipNode : WalkFlow::kWalkChildren;
}

// Each return before the depth is raised leaves no level behind. TableAfter relies on this: it
// closes a level only when that level's table is the node it is given.
WalkFlow TableBefore(ProcessingContext* pass, ImportContext* im, html_node* node, WORD walkLevel) {
  if (im->table_depth > 0 && IsTabStripTable(im, node, nullptr)) return WalkFlow::kSkipNode;
  if (IsSectionTable(im, node)) return WalkFlow::kSkipNode;
  if (!node->content) return WalkFlow::kSkipNode;
  // Beyond the deepest level the table is not converted: its rows and cells are walked as plain
  // content, and the row and cell actions notice that their nearest table is not the current
  // level's.
  if (im->table_depth + 1 >= static_cast<int32_t>(kImportTableLevels)) return WalkFlow::kWalkChildren;
  // The three special kinds exclude one another, tabbed before caption before click, so at most
  // one flag is set on the level.
  const bool tabbed = IsTabStripRow(im, node, nullptr, nullptr) || IsTitledTabRow(im, node, nullptr);
  const bool caption = !tabbed && IsCaptionTableRow(im, node, nullptr, nullptr);
  const bool click = !tabbed && !caption && IsClickTable(node);
  std::vector<html_node*> rows = TableRows(im, node, tabbed, caption);
  // A table without rows has nothing a rich-text table could hold.
  if (rows.empty()) return WalkFlow::kSkipNode;
  // The caption is written before the depth is raised, so a table inside the caption can use this
  // same level and release it again before it is filled for the outer table.
  if (html_node* caption = TableCaption(node); caption && caption->content) {
    WriteTableCaption(pass, im, caption, walkLevel);
    if (im->fatal) return WalkFlow::kEndLevel;
  }
  const int depth = ++im->table_depth;
  // Growing the vector may move its elements, so the pointer to the level is taken only after it,
  // and a pointer to another level must not be kept across this call.
  if (im->table_levels.size() <= static_cast<size_t>(depth)) im->table_levels.resize(depth + 1);
  ImportTableLevel* level = &im->table_levels[depth];
  level->table = node;
  level->tabbed = tabbed;
  level->caption = caption;
  level->click = click;
  level->rowNodes = std::move(rows);
  // The paragraph id and definition are kept per level, after any caption has been written, and
  // TableAfter returns to them, so nested tables each get back their own.
  im->table_pab_ids[depth] = CurrentPabId(im);
  std::memcpy(level->definitionBefore, im->pass->writer.currentPabDefinition, sizeof level->definitionBefore);
  FillTableSpanGrid(im, level, level->rowNodes);

  // The table's own options for the conversion: its cell borders.
  const size_t optionsLength = im->options.size();
  std::string cellBorders;
  CalcCellBorderFromHTML(im, node, &cellBorders);
  if (const char* border = GetAttributeValue(node, "border")) {
    char value[4096] = "";
    // A CellBorder option that is already set is kept and only the borders computed from the HTML
    // are added. Otherwise the attribute supplies all four sides: border="2" adds
    // CellBorder='2222', an empty one '1111'.
    if (!im->options.empty() && GetPropertyValue(im->options.c_str(), "CellBorder=", value)) {
      im->options += " " + cellBorders;
    } else {
      const char c = *border ? border[0] : '1';
      im->options += std::string(" CellBorder='") + c + c + c + c + "' " + cellBorders;
    }
  } else if (!cellBorders.empty()) {
    im->options += " " + cellBorders;
  }
  im->status = ConvertHtmlTable(im, level, node);
  // The additions hold for this one conversion. Without the cut they would carry over to nested
  // tables and to those that follow.
  im->options.resize(optionsLength);
  // Each cell moves the insertion point into its own skeleton; until one does, content among the
  // table's children lands behind the table.
  im->insert_after = level->after;
  return WalkFlow::kWalkChildren;
}

void TableAfter(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  ImportTableLevel* level = TableLevel(im, im->table_depth);
  // Tables that TableBefore skipped or passed through as plain content also arrive here and must
  // not close the level of the table around them.
  if (!level || level->table != node) return;
  const int depth = im->table_depth;
  im->insert_after = level->after;
  std::memcpy(im->pass->writer.currentPabDefinition, level->definitionBefore, sizeof level->definitionBefore);
  // A saved id of 0 means that none was in force, and paragraph definition 1 is used instead.
  SetPabId(im, im->table_pab_ids[depth] ? im->table_pab_ids[depth] : 1);
  im->table_pab_ids[depth] = 0;
  // With the table cleared, the caption, row and cell actions no longer match a node against this
  // level until it is filled again.
  level->table = nullptr;
  level->cellPositions.clear();
  level->rowNodes.clear();
  im->cell_record = nullptr;
  im->table_record = nullptr;
  --im->table_depth;
}

WalkFlow RowBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  ImportTableLevel* level = TableLevel(im, im->table_depth);
  if (!level || FindAncestor(node, "table", nullptr) != level->table) return WalkFlow::kWalkChildren;
  // These rows hold labels, not cells; CellLabel hands their text to the row that follows.
  if ((level->tabbed && IsTabStripRow(im, node, nullptr, nullptr)) ||
      (level->caption && IsCaptionTableRow(im, node, nullptr, nullptr)))
    return WalkFlow::kSkipNode;
  return WalkFlow::kWalkChildren;
}

WalkFlow TableCellBefore(ProcessingContext* pass, ImportContext* im, html_node* node, WORD walkLevel) {
  ImportTableLevel* level = TableLevel(im, im->table_depth);
  // Cells of a table that was not converted have no record to fill in and take the ordinary path
  // for cells.
  if (!level || FindAncestor(node, "table", nullptr) != level->table) return CellBefore(pass, im, node, walkLevel);
  const int at = CellPosition(level, node);
  RecordNode* cellRecord = at >= 0 ? level->cellRecords[at] : nullptr;
  // A cell without a place in the skeleton is dropped together with its content, since there is no
  // record to put it behind.
  if (!cellRecord) return WalkFlow::kSkipNode;
  RecordNode* end = CellSkeletonEnd(level, at);
  // From here on the cell's content is written at the end of its own skeleton. The table
  // conversion has already made all the cells, so each one can be filled in turn.
  im->insert_after = end;
  im->cell_record = cellRecord;
  im->table_record = nullptr;
  im->cell_borders_set = false;

  // The cell's paragraph: its definition in force, aligned as the cell asks.
  int justification = -1;
  const char* align = GetAttributeValue(node, "align");
  // This stands outside the block because align may point into its text, which has to live until
  // the comparisons below are done.
  StyleValue textAlign;
  if (!align) {
    textAlign = Css(im, node, "text-align");
    if (textAlign) align = textAlign.c_str();
  }
  // The attribute wins over text-align. Left or an unknown word keeps -1, which leaves the
  // justification in the definitions as it is.
  if (align) {
    if (strcasecmp(align, "center") == 0) justification = 3;
    else if (strcasecmp(align, "right") == 0) justification = 1;
    else if (strcasecmp(align, "justify") == 0) justification = 2;
  }
  RecordNode* definition = nullptr;
  // The search runs backwards from the end of the cell's skeleton. All its paragraph definitions
  // get the alignment, and the one nearest the end, in force where the content begins, becomes the
  // cell's definition.
  for (RecordNode* n = end; n && n != cellRecord; n = n->previous) {
    if (n->signature != SIG_CD_PABDEFINITION || n->length < 8) continue;
    if (justification >= 0) {
      // Definitions are filed by the import, so each change to their bytes stands between
      // ForgetDefinition and FileDefinition. A new edit needs the same pair.
      ForgetDefinition(im, n);
      WriteWordLE(n->bytes, 6, static_cast<WORD>(justification));
      FileDefinition(im, n);
    }
    if (!definition) definition = n;
  }
  if (definition) im->table_record = definition;

  // Borders, side by side (pixels, four bits each).
  BYTE* cell = cellRecord->bytes;
  // The default width for sides without CSS: a non-empty border on the row wins over one on the
  // table, and either wins over the cell's own attribute, which is read only for Word HTML.
  im->cell_border_width = 0;
  if (im->word_html) {
    const int own = BorderAttribute(node);
    if (own >= 0) im->cell_border_width = static_cast<int16_t>(own);
  }
  const html_node* tr = FindAncestor(node, "tr", nullptr);
  const char* rowBorder = GetAttributeValue(tr, "border");
  if (rowBorder && *rowBorder) im->cell_border_width = static_cast<int16_t>(BorderAttribute(tr));
  else if (const char* tableBorder = GetAttributeValue(level->table, "border"); tableBorder && *tableBorder)
    im->cell_border_width = static_cast<int16_t>(BorderAttribute(level->table));
  struct Side {
    int shift;
    const char* shorthand;
    const char* width;
    html_node* neighbour;
    const char* facing;
  };
  // The shifts place left in bits 0 to 3, right in 4 to 7, top in 8 to 11 and bottom in 12 to 15:
  // left 3, right 4, top 1 and bottom 2 give 0x2143. The right side must stay last, because
  // rightWidth keeps the value of the final turn.
  const Side sides[4] = {
      {8, "border-top", "border-top-width", FindCellAbove(node), "border-bottom-width"},
      {12, "border-bottom", "border-bottom-width", FindCellBelow(node), "border-top-width"},
      {0, "border-left", "border-left-width", FindPreviousCell(node), "border-right-width"},
      {4, "border-right", "border-right-width", FindNextCell(node), "border-left-width"},
  };
  WORD widths = 0;
  int rightWidth = 0;
  for (const Side& s : sides) {
    const int w = SideWidth(im, node, s.shorthand, s.width, s.neighbour, s.facing);
    rightWidth = std::max(w, 0);
    // A side without a width keeps its zero bits and does not count as set, unlike a side with an
    // explicit 0.
    if (w < 0) continue;
    widths = static_cast<WORD>(widths | (std::min(w, 15) << s.shift));
    im->cell_borders_set = true;
  }
  // Right-aligned text in a cell without a right border keeps a hair off the cell's edge: the
  // paragraph's right margin becomes 99 % of the cell instead of the default margin.
  if (definition && definition->length >= 82 && ReadWordLE(definition->bytes, 6) == 1 && rightWidth == 0) {
    // The length test above covers the word at offset 80, the last one read and written here.
    BYTE* d = definition->bytes;
    const WORD flags2 = ReadWordLE(d, 68);
    if ((flags2 & kPab2RmDefault) || ((flags2 & kPab2RmPercent) && ReadWordLE(d, 80) == 100)) {
      ForgetDefinition(im, definition);
      WriteWordLE(d, 68, static_cast<WORD>((flags2 & ~kPab2RmDefault) | kPab2RmPercent));
      WriteWordLE(d, 80, 99);
      FileDefinition(im, definition);
    }
  }
  // The content that follows is written under this definition, so it is copied after the last edit
  // to it. Clearing first leaves zeros behind a record shorter than the image.
  if (definition) {
    std::memset(im->pass->writer.currentPabDefinition, 0, kPabImageSize);
    std::memcpy(im->pass->writer.currentPabDefinition, definition->bytes, std::min<size_t>(definition->length, kPabImageSize));
    SetPabId(im, ReadWordLE(definition->bytes, 4));
  }
  // Reached for instance with border="0" or a bare "border" on the table: the one value fills all
  // four sides, so 0 gives 0x0000 and 1 gives 0x1111. Without the attribute the widths from the
  // conversion stay.
  if (!im->cell_borders_set) {
    const int all = BorderAttribute(level->table);
    if (all >= 0) widths = static_cast<WORD>(all * 0x1111);
  }
  if (im->cell_borders_set || BorderAttribute(level->table) >= 0) WriteWordLE(cell, 12, widths);
  if (ReadWordLE(cell, 12) == 0x1111 && cell[10] == 0) cell[10] = 0x55;

  // Vertical alignment.
  StyleValue valignCss = Css(im, node, "vertical-align");
  const char* valign = valignCss ? valignCss.c_str() : GetCellAttribute(node, "valign", "tr", "table");
  // Bit 0x20 means centred, 0x80 bottom and neither one top. Each branch clears what it does not
  // set, so a value left by the conversion can't mix with the new one.
  if (valign && (strcasecmp(valign, "middle") == 0 || strcasecmp(valign, "center") == 0)) {
    cell[11] = static_cast<BYTE>((cell[11] & ~0x80) | 0x20);
  } else if (valign && strcasecmp(valign, "bottom") == 0) {
    cell[11] = static_cast<BYTE>((cell[11] & ~0x20) | 0x80);
  } else {
    cell[11] &= static_cast<BYTE>(~0xA0);
  }

  // The positions a span covers take the visible cell's borders and alignment.
  std::vector<RecordNode*> covered;
  // A position is row * kTableColumns + column, and the visible cell stands at the bottom right of
  // its span: at row 2, column 3 with both spans 2 it covers rows 1 to 2 and columns 2 to 3.
  const int row = at / kTableColumns, column = at % kTableColumns;
  const int rs = level->rowSpan[at] ? level->rowSpan[at] : 1, cs = level->colSpan[at] ? level->colSpan[at] : 1;
  for (int r = row - rs + 1; r <= row; ++r)
    for (int c = column - cs + 1; c <= column; ++c) {
      const int p = level->Index(r, c);
      // The owner check leaves out positions that belong to another cell.
      if (p == at || level->owner[p] != at || !level->cellRecords[p]) continue;
      RecordNode* other = level->cellRecords[p];
      WriteWordLE(other->bytes, 12, ReadWordLE(cell, 12));
      other->bytes[10] = cell[10];
      other->bytes[11] = static_cast<BYTE>((other->bytes[11] & ~0xA0) | (cell[11] & 0xA0));
      covered.push_back(other);
    }

  // This comes after the borders and alignment because it copies byte 10 and part of byte 11 to
  // the covered positions as well.
  CellBackground(im, node, cellRecord, covered);

  if (IsElementNamed(node, "th")) {
    // Scope 1 is a column header and the default, 2 a row header and 3 both. The words are
    // searched for, so "rowgroup" counts as row.
    DWORD scope = 1;
    if (const char* s = GetAttributeValue(node, "scope")) {
      if (ContainsNoCase(s, "row") && ContainsNoCase(s, "col")) scope = 3;
      else if (ContainsNoCase(s, "row")) scope = 2;
    }
    EmitAfter(im, cellRecord, [&] { return EmitDataFlagsRecord(87, scope, kHeaderScopeValue, &im->pass->writer); });
  }
  std::string label;
  // The label goes directly behind the cell record, ahead of the header, colour and image records
  // placed before it. Its length is capped at 127.
  if ((level->tabbed || level->caption) && CellLabel(im, level, node, &label))
    EmitAfter(im, cellRecord, [&] {
      return EmitTableLabel(kTableLabelKind, label.c_str(), static_cast<WORD>(std::min<size_t>(label.size(), 127)),
                            &im->pass->writer);
    });
  return WalkFlow::kWalkChildren;
}
