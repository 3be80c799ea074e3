// The table element in the walk: the record skeleton of a whole table written when the walker
// meets it (paragraph, pre-table bracket, table begin, one cell per grid position with its
// paragraph, definition, reference and empty run, table end, the paragraph after), then each
// cell's content walked into its cell, whose record takes the cell's alignment, borders,
// vertical alignment, background, header scope and tab or caption label.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "import/context.h"
#include "import/paraformat.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/tables.h"
#include "import/units.h"
#include "import/walker.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/numbers.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"

using html::html_node;

namespace {

constexpr size_t kPreTableSize = 44;
constexpr size_t kTableBeginSize = 14;
constexpr size_t kCellSize = 18;
constexpr size_t kCellDefinitionSize = 90;
constexpr size_t kTabFontSize = 62;
constexpr size_t kBorderSize = 58;
constexpr DWORD kDefaultTableWidth = 17280;  // 12 in
constexpr int kCellGap = 45;                 // twips between a cell's right edge and the next

// The result is empty both when the option is absent and when its value is empty. Code that must
// tell the two apart, such as the choice of the PABID= id in ConvertHtmlTable, asks HasOption as
// well.
std::string OptionValue(const ImportContext* im, const char* name) {
  char value[4096] = "";
  if (!im->has_options || im->options.empty() || !GetPropertyValue(im->options.c_str(), name, value)) return {};
  return value;
}
bool HasOption(const ImportContext* im, const char* name) {
  char value[4096] = "";
  return im->has_options && !im->options.empty() && GetPropertyValue(im->options.c_str(), name, value);
}

bool IsCellSignature(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

// Most callers here drop the status and go on writing, so the first failure is kept in im->fatal
// and later ones do not replace it. ConvertHtmlTable returns that field at its end, which is how a
// failed append inside WriteTablePart reaches its caller.
STATUS Append(ImportContext* im, const BYTE* bytes, WORD signature, size_t length) {
  const STATUS st = AppendCdRecord(bytes, signature, static_cast<DWORD>(length), im);
  if (st && !im->fatal) im->fatal = st;
  return st;
}

STATUS AppendParagraph(ImportContext* im) {
  const BYTE r[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
  return Append(im, r, SIG_CD_PARAGRAPH, 2);
}

STATUS AppendReference(ImportContext* im, WORD id) {
  BYTE r[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 0, 0};
  WriteWordLE(r, 2, id);
  return Append(im, r, SIG_CD_PABREFERENCE, 4);
}

// The text record goes through AppendTextRecord and not through Append, so the rule that the first
// failure stays in im->fatal has to be repeated here.
STATUS AppendDefaultRun(ImportContext* im) {
  BYTE header[8];
  DefaultTextHeader(ImportItem(im), header);
  const STATUS st = AppendTextRecord("", 0, header, im);
  if (st && !im->fatal) im->fatal = st;
  return st;
}

// The cell border template of a CellBorder= value: top, bottom, left, right, each "0", "1"
// or "2" (S single, D double, N none); another character repeats the side before, or ends
// the borders when it comes first.
void CellBorderTemplate(const std::string& value, BYTE* borderByte, WORD* borderWord) {
  // In this array 'N' marks that the borders have ended, while '0' says only that one side has
  // none. The mark is carried to every later side, but after a '0' the next character is still
  // read. The option letter N becomes '0', not the mark. An empty value fills all four places with
  // 'N', so both outputs stay 0.
  char sides[4];
  for (int i = 0; i < 4; ++i) {
    const char c = i < static_cast<int>(value.size()) ? value[i] : '\0';
    char v;
    switch (c) {
      case '0': case '1': case '2': v = c; break;
      case 'S': case 's': v = '1'; break;
      case 'D': case 'd': v = '2'; break;
      case 'N': case 'n': v = '0'; break;
      default: v = i == 0 ? 'N' : sides[i - 1]; break;
    }
    if (i > 0 && sides[i - 1] == 'N') v = 'N';
    sides[i] = v;
  }
  // Both tables are indexed by side in the order top, bottom, left, right, then by single or
  // double. They must keep the order in which the characters of the value are read above.
  static const BYTE kByte[4][2] = {{0x10, 0x20}, {0x40, 0x80}, {0x01, 0x02}, {0x04, 0x08}};
  static const WORD kWord[4][2] = {{0x0100, 0x0200}, {0x1000, 0x2000}, {0x0001, 0x0002}, {0x0010, 0x0020}};
  *borderByte = 0;
  *borderWord = 0;
  // For "S0D" the sides become 1, 0, 2 and, by repetition, 2: the byte is 0x10 | 0x02 | 0x08 =
  // 0x1A and the word 0x0100 | 0x0002 | 0x0020 = 0x0122. A lone "S" repeats to all four sides and
  // gives 0x55 and 0x1111.
  for (int i = 0; i < 4; ++i) {
    if (sides[i] == '1' || sides[i] == '2') {
      *borderByte |= kByte[i][sides[i] - '1'];
      *borderWord |= kWord[i][sides[i] - '1'];
    }
  }
}

// Twips of an inch value option, rounded.
bool InchOption(const ImportContext* im, const char* name, double* twips) {
  // Without the option *twips is left as it was, so a caller can preset its default and ignore the
  // answer. A value of 0.25 gives 360.
  const std::string v = OptionValue(im, name);
  if (v.empty()) return false;
  *twips = std::floor(PageNumber(v.c_str()) * 1440.0 + 0.5);
  return true;
}

WORD ClampWord(double v) { return ClampedInteger<WORD>(v, 0, 65535); }

// The left margin the paragraph before the table gives it.
double MarginFromReference(const RecordNode* before) {
  // One inch is the answer whenever the margin cannot be traced: no record, a record that is not a
  // paragraph reference, or a reference whose definition is not found further back.
  if (!before || before->signature != SIG_CD_PABREFERENCE || before->length < 4) return 1440;
  const WORD id = ReadWordLE(before->bytes, 2);
  // The walk goes backwards so that the nearest earlier definition with the id wins when the same
  // id was defined more than once.
  for (const RecordNode* n = before->previous; n; n = n->previous) {
    if (n->signature != SIG_CD_PABDEFINITION || n->length < 20 || ReadWordLE(n->bytes, 4) != id) continue;
    // The flags word and the two offsets lie at the end of the definition, so each is read only if
    // the record is long enough to hold it. The order of the tests is the precedence: with flags2
    // 0x0014 and 76 bytes or more the word at 74 is taken, even when it is 0, and the one at 70 is
    // not looked at. The plain margins at 18 and 14 count only when none of these flags decides.
    const WORD flags2 = n->length >= 70 ? ReadWordLE(n->bytes, 68) : 0;
    if ((flags2 & 0x0010) && n->length >= 76) return ReadWordLE(n->bytes, 74);
    if ((flags2 & 0x0004) && n->length >= 72) return ReadWordLE(n->bytes, 70);
    if (flags2 & 0x0300) return 1440;
    const WORD first = ReadWordLE(n->bytes, 18);
    return first ? first : ReadWordLE(n->bytes, 14);
  }
  return 1440;
}

// The table's width text: its CSS width, else its width attribute.
std::string TableWidthText(ImportContext* im, const html_node* table) {
  // A width found in the styles wins even if its text is empty, because StyleValue tests true for
  // found, not for filled. The attribute is read only when no style names a width.
  StyleValue v = GetStyleValue(table, "width", im->stylesheet, im->extra_stylesheet);
  if (v) return v.str();
  const char* a = GetAttributeValue(table, "width");
  return a ? a : "";
}

// The depth's table width from the table's width text (and the enclosing cell for a
// percentage at depth 2 and more).
void DecideTableWidth(ImportContext* im, ImportTableLevel* level) {
  // These defaults stand for a percentage at depth 1 and for a nested percentage that finds no
  // usable enclosing range. widthSet stays false then, which tells WriteTablePart to work the
  // width out from the margins instead.
  level->tableWidth = kDefaultTableWidth;
  level->widthSet = false;
  level->fitToWindow = false;
  const std::string text = TableWidthText(im, level->table);
  const int depth = im->table_depth;
  if (!text.empty()) {
    if (text.find('%') == std::string::npos) {
      level->tableWidth = ClampWord(CssLengthToInches(im, text.c_str(), 12) * 1440.0);
      level->widthSet = true;
    } else if (depth >= 2) {
      const double percent = PageNumber(text.c_str());
      // Going back from the insertion point, the first cell record settles the search, whether or
      // not its edges are usable; a paragraph definition met earlier settles it only when its left
      // margin is below its right one. With edges 1440 and 5760, a width of 50% gives 4320 * 50 /
      // 100 = 2160.
      for (const RecordNode* n = im->insert_after; n; n = n->previous) {
        if (IsCellSignature(n->signature) && n->length >= 8) {
          const WORD left = ReadWordLE(n->bytes, 4), right = ReadWordLE(n->bytes, 6);
          if (left < right) {
            level->tableWidth = ClampWord((right - left) * percent / 100.0);
            level->widthSet = true;
          }
          break;
        }
        if (n->signature == SIG_CD_PABDEFINITION && n->length >= 18) {
          const WORD left = ReadWordLE(n->bytes, 14), right = ReadWordLE(n->bytes, 16);
          if (left < right) {
            level->tableWidth = ClampWord((right - left) * percent / 100.0);
            level->widthSet = true;
            break;
          }
        }
      }
    }
    if (strcasecmp(text.c_str(), "100%") == 0) level->fitToWindow = true;
  }
  if (depth >= 2) {
    const ImportTableLevel* outer = TableLevel(im, depth - 1);
    // A nested table may not be wider than the table around it. One without a width of its own
    // takes the outer width whole, and widthSet becomes true, so its width is not worked out from
    // the page margins later.
    if (outer && (level->tableWidth > outer->tableWidth || !level->widthSet)) {
      level->tableWidth = std::min(level->tableWidth, outer->tableWidth);
      if (!level->widthSet) level->tableWidth = outer->tableWidth;
      level->widthSet = true;
    }
  }
}

// The leading integer of a CSS value (pixels), 0 when none.
long LeadingNumber(const StyleValue& v) { return v ? std::strtol(v.c_str(), nullptr, 10) : 0; }

// Only text nodes of zero length are passed over. A text node that holds even a single blank ends
// the test with false, as do headings below h3.
bool NextIsParagraphBlock(const html_node* n) {
  while (n && n->type == html::node_text && n->end <= n->start) n = n->next;
  return n && (IsElementNamed(n, "div") || IsElementNamed(n, "p") || IsElementNamed(n, "h1") ||
               IsElementNamed(n, "h2") || IsElementNamed(n, "h3"));
}

// Whether nothing follows the table in its own paragraph: a block comes next.
bool BlockFollows(const html_node* table) {
  if (NextIsParagraphBlock(table->next)) return true;
  // A table that is the sole child of its div or p ends that block as well, so what follows the
  // parent then counts as following the table.
  const html_node* parent = table->parent;
  const bool only = parent && parent->content == table && parent->last == table;
  return only && (IsElementNamed(parent, "div") || IsElementNamed(parent, "p")) && NextIsParagraphBlock(parent->next);
}

// One rich-text table of the grid's rows [first, last): bracket, pre-table, table begin, the
// cells, table end.
void WriteTablePart(ImportContext* im, ImportTableLevel* level, int first, int last, bool forcedBracket,
                    html_node* titleSpan, double leftMargin, const std::string& border) {
  const int depth = im->table_depth;
  const bool nested = depth >= 2;
  const int columns = level->columns;
  const int rows = last - first;
  const char* options = im->has_options ? im->options.c_str() : nullptr;

  // Begin bracket and pre-table record.
  const bool bracket = level->tabbed || forcedBracket || !border.empty();
  if (bracket) AppendBeginRecord(SIG_CD_PRETABLEBEGIN, 1, im);
  // The buffer is larger than the fixed 44 bytes because ParseRowDisplay works on it with the
  // options; the length to append is read back from the record's own length word further down, and
  // is never taken as less than 44.
  std::vector<BYTE> pre(kPreTableSize + 4096, 0);
  WriteWordLE(pre.data(), 0, SIG_CD_PRETABLEBEGIN);
  WriteWordLE(pre.data(), 2, kPreTableSize);
  pre[8] = static_cast<BYTE>(rows);
  pre[9] = static_cast<BYTE>(columns);
  // Only the first row's style sets the height, with min-height before height. The leading number
  // is taken as pixels and scaled to twips; a result of 0, below 0, or of 30240 and more leaves
  // the field at 0.
  if (const html_node* tr = FindElementByName(level->table->content, "tr", nullptr, nullptr, nullptr)) {
    StyleValue h = GetStyleValue(tr, "min-height", im->stylesheet, im->extra_stylesheet);
    if (!h) h = GetStyleValue(tr, "height", im->stylesheet, im->extra_stylesheet);
    const double twips = LeadingNumber(h) * static_cast<double>(im->pixel_factor);
    if (twips > 0 && twips < 30240) WriteWordLE(pre.data(), 20, ClampedInteger<WORD>(twips, 0, 30240));
  }
  DWORD preFlags = level->fitToWindow ? 0x01 : 0;
  // The flags are stored before ParseRowDisplay and read back after it, so that bits the options
  // change are kept. The steps below work on preFlags alone, and it is written into the record
  // once more just before the append.
  WriteDwordLE(pre.data(), 4, preFlags);
  if (options) ParseRowDisplay(im->session, im->pass, SIG_CD_PRETABLEBEGIN, pre.data(), options, 1);
  preFlags = ReadDwordLE(pre.data(), 4);
  if (im->option_flags & kImportSupportRoundtrip) {
    // Passing no sheets limits this lookup to the table's inline style. When the property is
    // present it decides bit 0x10 both ways, over what the options set; when it is absent the bit
    // is left alone.
    StyleValue dom = GetStyleValue(level->table, "--dompretable", nullptr, nullptr);
    if (dom) preFlags = ContainsNoCase(dom.view(), "v4spacing") ? (preFlags | 0x10) : (preFlags & ~0x10u);
  }
  if (level->tabbed) pre[18] = 4;
  else if (level->caption) pre[18] = 8;
  else if (level->click) pre[18] = 1;

  // Without a usable width the table runs from the left margin to the right margin, which is 12240
  // twips unless the option gives another. A left margin of 1440 then gives 10800. A right margin
  // left of the left one gives 0, not a negative width.
  double tableWidth = level->widthSet && level->tableWidth ? static_cast<double>(level->tableWidth) : -1;
  if (tableWidth < 0) {
    double right = 12240;
    if (InchOption(im, "TableMarginRight=", &right)) right = ClampWord(right);
    tableWidth = std::max(0.0, right - leftMargin);
  }
  if (strcasecmp(OptionValue(im, "TableWidth=").c_str(), "FIT_TO_WINDOW") == 0) {
    if (!level->widthSet || !level->tableWidth) {
      leftMargin = 1080;
      tableWidth = kDefaultTableWidth;
    }
    preFlags |= 0x01;
  }
  WriteDwordLE(pre.data(), 4, preFlags);
  const WORD preLength = std::max<WORD>(ReadWordLE(pre.data(), 2), kPreTableSize);
  Append(im, pre.data(), SIG_CD_PRETABLEBEGIN, preLength);
  // A table split into several parts keeps the pre-table record of its first part here, since
  // spare is already filled when the later parts are written.
  if (!level->table->spare) level->table->spare = im->last_record;
  if (bracket) {
    if (titleSpan) {
      BYTE font[kTabFontSize] = {};
      WriteWordLE(font, 0, SIG_CD_TABLEDATAEXTENSION);
      WriteWordLE(font, 2, kTabFontSize);
      WriteWordLE(font, 40, 14);
      BYTE id[4] = {1, 0, 0, 10};
      WORD colourFlags = 0;
      DWORD colour = 0;
      CssFontToNotesFont(im->pass, im, titleSpan, id, &colourFlags, &colour, true);
      std::memcpy(font + 48, id, 4);
      WriteWordLE(font, 56, colourFlags);
      font[58] = static_cast<BYTE>(colour & 0xFF);
      font[59] = static_cast<BYTE>((colour >> 8) & 0xFF);
      font[60] = static_cast<BYTE>((colour >> 16) & 0xFF);
      Append(im, font, SIG_CD_TABLEDATAEXTENSION, kTabFontSize);
    }
    // Options and HTML fill the same record, options first, so the HTML borders are applied on top
    // of them. The record is left out unless the HTML yields borders and the options name a border
    // property as well.
    const std::string shown = CalcBorderSetFromHTML(im, level->table, 1);
    if (!shown.empty() && options &&
        (FindNoCase(options, "BorderColor=") || FindNoCase(options, "BorderEffects=") ||
         FindNoCase(options, "BorderThickness"))) {
      BYTE record[kBorderSize] = {};
      WriteWordLE(record, 0, SIG_CD_BORDERINFO);
      WriteWordLE(record, 2, kBorderSize);
      ParseBorderProperties(im->session, SIG_CD_BORDERINFO, record, options, 1);
      im->status = ParseBorderProperties(im->session, SIG_CD_BORDERINFO, record, shown.c_str(), 0);
      Append(im, record, SIG_CD_BORDERINFO, kBorderSize);
    }
    AppendEndRecord(SIG_CD_PRETABLEBEGIN, 1, im);
  }

  // Table begin.
  double spacing = 0, padding = 0;
  // The option wins over the attribute, whose number is taken as pixels at 20 twips each, so a
  // cellspacing of 2 is 40.
  if (!InchOption(im, "cellspacing=", &spacing))
    if (const char* v = GetAttributeValue(level->table, "cellspacing")) spacing = std::strtol(v, nullptr, 10) * 20.0;
  if (!InchOption(im, "cellpadding=", &padding))
    if (const char* v = GetAttributeValue(level->table, "cellpadding")) padding = std::strtol(v, nullptr, 10) * 20.0;
  if (const html_node* cell = FindElementByName(level->table->content, "td", "th", nullptr, nullptr)) {
    // The first cell's own CSS padding overrides both sources: its top padding becomes the
    // vertical value and its right padding the horizontal one. Inheritance is off, so the row and
    // the table are not asked.
    StyleValue top = StyleAttrElem(cell, "padding-top", nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                   im->stylesheet, im->extra_stylesheet);
    if (top) padding = std::floor(CssLengthToInches(im, top.c_str(), 0) * 1440.0 + 0.5);
    StyleValue right = StyleAttrElem(cell, "padding-right", nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                     im->stylesheet, im->extra_stylesheet);
    if (right) spacing = std::floor(CssLengthToInches(im, right.c_str(), 0) * 1440.0 + 0.5);
  }
  spacing = std::clamp(spacing, 0.0, 14400.0);
  padding = std::clamp(padding, 0.0, 14400.0);
  BYTE begin[kTableBeginSize] = {};
  begin[0] = static_cast<BYTE>(nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN);
  begin[1] = kTableBeginSize;
  WriteWordLE(begin, 2, ClampWord(leftMargin));
  // The words at 4 and 6 have lower limits of 40 and 60 twips, while those at 8 and 10 keep the
  // exact values. A spacing of 0 is therefore written as 40 and as 0.
  WriteWordLE(begin, 4, ClampWord(std::max(40.0, spacing)));
  WriteWordLE(begin, 6, ClampWord(std::max(60.0, padding)));
  WriteWordLE(begin, 8, ClampWord(spacing));
  WriteWordLE(begin, 10, ClampWord(padding));
  WORD flags = 0x0002;
  if (!options || level->fitToWindow) flags |= 0x0001;
  if (level->tabbed || level->caption || level->click) flags |= 0x0040;
  WORD align = 0;
  // An align attribute on the table settles the matter even when it is neither center nor right: a
  // table with align left inside a center element is not centred.
  if (const char* a = GetAttributeValue(level->table, "align")) {
    if (strcasecmp(a, "center") == 0) align = 0x1000;
    else if (strcasecmp(a, "right") == 0) align = 0x0020;
  } else if (IsElementNamed(level->table->parent, "center")) {
    align = 0x1000;
  } else if (IsElementNamed(level->table->parent, "div")) {
    if (const char* a = GetAttributeValue(level->table->parent, "align")) {
      if (strcasecmp(a, "center") == 0) align = 0x1000;
      else if (strcasecmp(a, "right") == 0) align = 0x0020;
    }
  }
  WriteWordLE(begin, 12, static_cast<WORD>(flags | align));
  if (options) ParseRowDisplay(im->session, im->pass, begin[0], begin, options, 1);
  double cellsLeft = leftMargin;
  // Only an outermost, aligned table that is not fitted to the window and is narrow enough is
  // shifted. With a width of 8640 and a left margin of 1440, centring starts the cells at 1440 +
  // 7200 / 2 = 5040 and right alignment at 15840 - 8640 = 7200. The start is never less than 1440.
  if (depth == 1 && !level->fitToWindow && align && tableWidth + leftMargin < 15840) {
    cellsLeft = align == 0x1000 ? leftMargin + (15840 - tableWidth) / 2 : 15840 - tableWidth;
    cellsLeft = std::max(cellsLeft, 1440.0);
  }
  Append(im, begin, begin[0], kTableBeginSize);

  // Cells.
  BYTE borderByte = 0;
  WORD borderWord = 0;
  const std::string cellBorder = OptionValue(im, "CellBorder=");
  if (HasOption(im, "CellBorder=")) CellBorderTemplate(cellBorder, &borderByte, &borderWord);
  const std::string cellColor = OptionValue(im, "CellColor=");
  WORD colourIndex = 0, colourFlags = 0;
  DWORD colourValue = 0;
  // A colour whose value is 0 counts as no colour, so no colour records are written for it.
  const bool cellColour = !cellColor.empty() && ParseColor(cellColor.c_str(), &colourIndex, &colourValue, &colourFlags) == 0 &&
                          colourValue != 0;
  // The array has one entry more than the widest grid because each step writes the left edge of
  // the column after it. From 1440, two columns of 2880 give 1440, 4365 and 7290.
  double columnLeft[kTableColumns + 1];
  columnLeft[0] = cellsLeft;
  for (int c = 0; c < columns; ++c) columnLeft[c + 1] = columnLeft[c] + level->columnWidths[c] + kCellGap;
  // The highest paragraph id in use is looked up before the loop, because every cell takes its own
  // id by counting up from it.
  FindHighestPABId(im->pass);
  for (int r = first; r < last; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int at = level->Index(r, c);
      const double w = level->columnWidths[c];
      const double left = columnLeft[c] + spacing;
      const double right = left + w;
      const BYTE cs = level->colSpan[at], rs = level->rowSpan[at];
      // A column span is read at the last grid column it covers, so the paragraph starts at the
      // span's first column: with c = 2 and a span of 2 it is columnLeft[1]. This relies on the
      // span being no more than c + 1.
      const double paraLeft = cs > 1 ? columnLeft[c - cs + 1] + spacing : left;
      BYTE cell[kCellSize] = {};
      cell[0] = static_cast<BYTE>(nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL);
      cell[1] = kCellSize;
      // Rows are numbered from 0 again in each part, because each part is a table of its own with
      // its own row count.
      cell[2] = static_cast<BYTE>(r - first);
      cell[3] = static_cast<BYTE>(c);
      WriteWordLE(cell, 4, ClampWord(left));
      WriteWordLE(cell, 6, ClampWord(right));
      // The width is also stored as a share of 28800: a cell of 4320 in a table of 17280 gets
      // 7200, a quarter.
      if (level->fitToWindow && level->tableWidth)
        WriteWordLE(cell, 8, ClampWord(w * 28800.0 / level->tableWidth));
      cell[10] = borderByte;
      cell[11] = static_cast<BYTE>((level->flags[at] & 0xFF & ~0x02) | 0x02);
      WriteWordLE(cell, 12, borderWord);
      cell[14] = rs ? rs : 1;
      cell[15] = cs ? cs : 1;
      Append(im, cell, cell[0], kCellSize);
      // The record is kept by grid position, so that the cell can be found and completed once its
      // content is walked.
      level->cellRecords[at] = im->last_record;
      // The cell colour right after its cell, where readers look for it.
      if (cellColour) EmitColorRecord(static_cast<BYTE>(SIG_CD_TABLECELL_COLOR), colourValue, colourFlags, &im->pass->writer);
      AppendParagraph(im);
      _CDPABDEFEXT def{};
      def.signature = SIG_CD_PABDEFINITION;
      def.length = kCellDefinitionSize;
      if (im->pass->highestPabId < 0xFFFE) ++im->pass->highestPabId;
      def.id = im->pass->highestPabId;
      def.leftMargin = ClampWord(paraLeft);
      def.rightMargin = ClampWord(right);
      def.firstLineLeftMargin = ClampWord(paraLeft);
      def.flags = 0x0186;
      // The constant includes 0x0010, so MarginFromReference, given a reference to this
      // definition, reads the offset at 74 rather than the absolute margins set above.
      def.flags2 = static_cast<WORD>(0x0494 | (level->fitToWindow ? 0x0300 : 0) | 0x8000);
      def.rightMarginPercent = 100;
      WriteDwordLE(def.reserved, 0, 1);
      def.flags3 = 4;
      BYTE bytes[kCellDefinitionSize];
      std::memcpy(bytes, &def, kCellDefinitionSize);
      WriteWordLE(bytes, 0, SIG_CD_PABDEFINITION);
      WriteWordLE(bytes, 2, kCellDefinitionSize);
      Append(im, bytes, SIG_CD_PABDEFINITION, kCellDefinitionSize);
      AppendReference(im, def.id);
      AppendDefaultRun(im);
    }
  }
  BYTE end[6] = {static_cast<BYTE>(nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND), 6, 0, 0, 0, 0};
  Append(im, end, end[0], sizeof end);
}

// Inside a cell, margin offsets are kept an inch lower than outside tables. The text after a
// nested table goes on in the definition in force before it; one that still holds offsets of
// an inch or more is written again with those offsets an inch lower, and that copy is the
// format from here on.
void LowerOffsetsAfterNestedTable(ImportContext* im, ImportTableLevel* level, int depth) {
  const WORD before = im->table_pab_ids[depth];
  const RecordNode* found = nullptr;
  // The nearest earlier definition with the id is the one in force, so the search runs backwards
  // from the insertion point and stops at the first match.
  for (const RecordNode* n = im->insert_after ? im->insert_after : im->record_tail; n && !found; n = n->previous)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6 && ReadWordLE(n->bytes, 4) == before) found = n;
  // A definition of 70 bytes or less has no offsets to lower, and one longer than the structure
  // would overrun the copy below.
  if (!found || found->length <= 70 || found->length > sizeof(_CDPABDEFEXT)) return;
  _CDPABDEFEXT def{};
  std::memcpy(&def, found->bytes, found->length);
  if (def.leftMarginOffset < 1440 && def.firstLineLeftMarginOffset < 1440) return;
  // The two offsets are lowered independently: 2160 with a first line of 720 becomes 720 and 720,
  // the second one untouched.
  if (def.leftMarginOffset >= 1440) def.leftMarginOffset = static_cast<WORD>(def.leftMarginOffset - 1440);
  if (def.firstLineLeftMarginOffset >= 1440)
    def.firstLineLeftMarginOffset = static_cast<WORD>(def.firstLineLeftMarginOffset - 1440);
  // The copy needs an id of its own, or paragraphs that refer to the old definition would change
  // too. Storing the id in table_pab_ids makes the reference that ConvertHtmlTable appends next
  // name the copy, so this must run before that reference is written.
  def.id = NextPabId(im);
  BYTE bytes[sizeof def];
  std::memcpy(bytes, &def, sizeof def);
  Append(im, bytes, SIG_CD_PABDEFINITION, found->length);
  std::memcpy(level->definitionBefore, &def, sizeof def);
  im->table_pab_ids[depth] = def.id;
}

}  // namespace

ImportTableLevel* TableLevel(ImportContext* im, int depth) {
  // Levels count from 1. A depth out of range and a level without a table both answer null, so
  // callers need only the one test.
  if (depth < 1 || static_cast<size_t>(depth) >= im->table_levels.size()) return nullptr;
  return im->table_levels[depth].table ? &im->table_levels[depth] : nullptr;
}

STATUS ConvertHtmlTable(ImportContext* im, ImportTableLevel* level, html_node* table) {
  const int depth = im->table_depth;
  DecideTableWidth(im, level);
  ComputeColumnWidths(im, level, level->rowNodes);
  // This is taken before anything is appended, because the left margin is read later from the
  // record that stood here when the table was met.
  RecordNode* before = im->insert_after ? im->insert_after : im->record_tail;
  html_node* titleSpan = nullptr;
  if (level->tabbed) {
    if (!IsTabStripRow(im, table, nullptr, &titleSpan)) titleSpan = nullptr;
  } else if (level->caption) {
    IsCaptionTableRow(im, table, nullptr, &titleSpan);
  }

  // The paragraph that carries the table: the parent block's own when it opened one just now.
  bool reused = false;
  const html_node* parent = table->parent;
  // A text record of 8 bytes is a header without text. Such a run straight after a paragraph
  // reference means the parent block has just opened an empty paragraph, so the run is removed and
  // the table takes its place. The old pointer would name a removed record, hence the second
  // reading of before.
  if (im->insert_after && im->insert_after->signature == SIG_CD_TEXT && im->insert_after->length == 8 &&
      im->insert_after->previous && im->insert_after->previous->signature == SIG_CD_PABREFERENCE &&
      (IsElementNamed(parent, "div") || IsElementNamed(parent, "p") || IsElementNamed(parent, "center") ||
       IsElementNamed(parent, "ol") || IsElementNamed(parent, "ul"))) {
    RemoveImportRecord(im, im->insert_after);
    before = im->insert_after;
    reused = true;
  } else {
    WORD id = 0;
    const std::string pabid = OptionValue(im, "PABID=");
    // A PABID= option wins whenever it is present, even if its value reads as 0; that then becomes
    // 1 below and does not fall back to the saved ids.
    if (HasOption(im, "PABID=")) id = static_cast<WORD>(std::strtol(pabid.c_str(), nullptr, 10));
    else if (im->saved_pab_id) id = im->saved_pab_id;
    else id = im->table_pab_ids[depth];
    if (!id) id = 1;
    AppendParagraph(im);
    AppendReference(im, id);
  }
  double leftMargin = 1440;
  if (!InchOption(im, "TableMarginLeft=", &leftMargin)) leftMargin = MarginFromReference(before);
  const std::string border = CalcBorderSetFromHTML(im, table, 0);
  // The row count and row number are single bytes in the records, which is why long tables are
  // split. With 255 rows to a part, 600 rows give 0 to 254, 255 to 509 and 510 to 599. A table
  // without rows writes no part at all.
  for (int first = 0; first < level->rows; first += kTableSegmentRows) {
    if (first > 0) {
      // The rows past each 255 continue in a table of their own, one paragraph on.
      AppendParagraph(im);
      AppendReference(im, im->table_pab_ids[depth] ? im->table_pab_ids[depth] : 1);
    }
    WriteTablePart(im, level, first, std::min(level->rows, first + kTableSegmentRows), reused, titleSpan,
                   leftMargin, border);
  }

  // The paragraph after the table, unless a block follows and opens its own.
  if (!BlockFollows(table)) {
    // The order matters: the paragraph comes first, then any lowered definition, then the
    // reference, which reads table_pab_ids after it may have changed.
    AppendParagraph(im);
    if (depth >= 2) LowerOffsetsAfterNestedTable(im, level, depth);
    AppendReference(im, im->table_pab_ids[depth] ? im->table_pab_ids[depth] : 1);
    AppendDefaultRun(im);
  }
  level->after = im->insert_after ? im->insert_after : im->last_record;
  return im->fatal;
}
