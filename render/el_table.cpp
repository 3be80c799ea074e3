// The table element renderer. One call renders one table: it walks the table's records itself,
// writes the table, row and cell markup, and hands every record of cell content to the main
// loop one level deeper (a nested table reaches a call of its own through the loop).
//
// Merged cells. A merged area is stored as its cells in record order: the first (the origin,
// top left) and every other cell but the last carry a covered flag, the last (the span cell)
// carries the spans. The span cell is written at the origin's place, holding the text of every
// cell of the area in record order, the origin's first (an edit may put text into any of them);
// with a row span the rendering comes back to the cell after the origin once the span cell's
// content is done (the depth's resume record, which the main loop follows at the next cell).
// An area an edit left broken (its span cell or its origin missing) is written cell by cell.
//
// The markup stays within the declared document type: a row all of whose cells are covered
// from above is not written and the row spans crossing it shrink; row groups are written only
// with rows and in the order the DTD allows; every id is unique in the document; attributes
// the elements lack go into their style.
#include "render/el_table.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/elements.h"
#include "render/fonts.h"
#include "render/handlers.h"
#include "render/heap.h"
#include "render/output.h"
#include "render/page.h"
#include "render/paramap.h"
#include "render/render.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kDataFlagsRecord = 87;
constexpr DWORD kMaxTableWidth = 28800;

bool IsCellSig(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsBeginSig(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsEndSig(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsCellNode(const RecordNode* n) { return n && IsCellSig(n->signature); }
bool IsTextSig(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }
WORD Begun(const RecordNode* n) { return n && n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0; }
bool InRange(const RenderContext* c, const RecordNode* n) {
  return n && (!c->lastNode || n->number <= c->lastNode->number);
}
BYTE ByteAt(const RecordNode* n, size_t at) { return n && n->length > at ? n->bytes[at] : 0; }
WORD WordAt(const RecordNode* n, size_t at) { return RecordWord(n, at); }
DWORD DwordAt(const RecordNode* n, size_t at) { return RecordDword(n, at); }

int Row(const RecordNode* n) { return ByteAt(n, 2); }
int Col(const RecordNode* n) { return ByteAt(n, 3); }
BYTE CellFlags(const RecordNode* n) { return ByteAt(n, 11); }
int RowSpan(const RecordNode* n) { return std::max<int>(1, ByteAt(n, 14)); }
int ColSpan(const RecordNode* n) { return std::max<int>(1, ByteAt(n, 15)); }
int Left(const RecordNode* n) { return static_cast<short>(WordAt(n, 4)); }
int Right(const RecordNode* n) { return static_cast<short>(WordAt(n, 6)); }
bool Covered(const RecordNode* n) { return (CellFlags(n) & 0x0C) != 0; }

// Border widths of a cell: left, right, top, bottom.
struct Borders {
  WORD left, right, top, bottom;
};
Borders CellBorders(const RecordNode* n) {
  if ((CellFlags(n) & 0x02) && n->length >= 14) {
    const WORD w = ReadWordLE(n->bytes, 12);
    return {static_cast<WORD>(w & 0xF), static_cast<WORD>((w >> 4) & 0xF),
            static_cast<WORD>((w >> 8) & 0xF), static_cast<WORD>((w >> 12) & 0xF)};
  }
  const BYTE b = ByteAt(n, 10);
  return {static_cast<WORD>(b & 3), static_cast<WORD>((b >> 2) & 3),
          static_cast<WORD>((b >> 4) & 3), static_cast<WORD>((b >> 6) & 3)};
}

unsigned TwipsToPixels(long twips) { return twips > 0 ? static_cast<unsigned>(twips * 96 / 1440) : 0; }

TableDepthState& DepthState(RenderContext* c) {
  return c->tables[c->tableDepth < kTableDepths ? c->tableDepth : kTableDepths - 1];
}
TableDepthState& AboveState(RenderContext* c) {
  const WORD d = c->tableDepth > 0 ? c->tableDepth - 1 : 0;
  return c->tables[d < kTableDepths ? d : kTableDepths - 1];
}

// Records that show nothing before a table.
bool ShowsNothing(const RecordNode* n) {
  switch (n->signature) {
    case 0xFF68: case SIG_CD_PARAGRAPH: case SIG_CD_PABDEFINITION: case 166: case 188:
    case SIG_CD_BORDERINFO: case SIG_CD_PRETABLEBEGIN: case 0xFF5C: case SIG_CD_IDNAME:
    case SIG_CD_BEGIN: case SIG_CD_END:
      return true;
    case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT:
      return n->length <= 8;
    default:
      return false;
  }
}

// The innermost open division on stack 0 and its value; false when none is open.
bool TopDiv(const RenderContext* c, WORD* value) {
  const OpenTagStack& s = c->stacks[0];
  for (int i = s.count - 1; i >= 0; --i)
    if (std::strcmp(s.entries[i].tag, "</div>") == 0) {
      *value = s.entries[i].value;
      return true;
    }
  return false;
}

// Closes `tag` when it is open within the current table (not that of an enclosing one).
void CloseInTable(RenderContext* c, const char* tag) {
  if (IsTagOpenAboveAny(c, 0, tag, "</table>", nullptr, nullptr)) CloseDownTo(c, tag);
}

// One of the attributes records 0xFF7A / 0xFF7B: a field by its index (id, class, style,
// title, other attributes, name).
std::string AttrField(const RecordNode* r, int index) {
  if (!r || r->length < 26) return std::string();
  size_t at = 26;
  for (int i = 0; i < 6; ++i) {
    const WORD len = ReadWordLE(r->bytes, 4 + 2 * i);
    if (at + len > r->length) return std::string();
    if (i == index) return std::string(reinterpret_cast<const char*>(r->bytes) + at, len);
    at += len;
  }
  return std::string();
}
constexpr int kFieldId = 0, kFieldClass = 1, kFieldStyle = 2, kFieldTitle = 3, kFieldOther = 4;

void TrimRight(std::string* s) {
  while (!s->empty() && (s->back() == ' ' || s->back() == '\n' || s->back() == '\r' ||
                         s->back() == '\t'))
    s->pop_back();
}
// Removes a directive "Name=value" from an other-attributes text; its value into *value.
bool TakeProperty(std::string* text, const char* name, std::string* value) {
  if (text->empty()) return false;
  char buffer[kPropertyValueSize];
  const bool found = GetPropertyValue(text->c_str(), name, buffer) != 0;
  if (!found) return false;
  if (value) *value = buffer;
  std::string copy = *text;
  RemoveProperty(copy.data(), name);
  copy.resize(std::strlen(copy.c_str()));
  *text = copy;
  TrimRight(text);
  return true;
}
bool Holds(const std::string& text, const char* name) {
  return !text.empty() && FindNoCase(text.c_str(), name) != nullptr;
}
void EndDeclaration(std::string* style) {
  TrimRight(style);
  if (!style->empty() && style->back() != ';') *style += ';';
}
bool HasCSSProperty(const std::string& style, const char* property) {
  return Holds(style, property);
}


NOTEHANDLE RenderNote(const RenderContext* c) {
  return c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
}

}  // namespace

// --- Navigation --------------------------------------------------------------------------------

RecordNode* NextCellRecord(RecordNode* cell) {
  if (!IsCellNode(cell)) return nullptr;
  int level = 0;
  for (RecordNode* n = cell->next; n; n = n->next) {
    const WORD s = n->signature;
    if (IsBeginSig(s)) {
      ++level;
    } else if (IsEndSig(s)) {
      if (level == 0) return n;
      --level;
    } else if (level == 0 && IsCellSig(s)) {
      return n;
    }
  }
  return nullptr;
}

RecordNode* FindTableEndRecord(RecordNode* record) {
  if (record && IsEndSig(record->signature)) return record;
  RecordNode* n = record;
  while (IsCellNode(n)) n = NextCellRecord(n);
  return n && IsEndSig(n->signature) ? n : nullptr;
}

RecordNode* SpanCellOf(RecordNode* cell) {
  if (!IsCellNode(cell)) return nullptr;
  if (!Covered(cell)) return cell;
  for (RecordNode* n = NextCellRecord(cell); IsCellNode(n); n = NextCellRecord(n)) {
    if ((RowSpan(n) > 1 || ColSpan(n) > 1) && Row(n) - RowSpan(n) + 1 == Row(cell) &&
        Col(n) - ColSpan(n) + 1 == Col(cell))
      return n;
  }
  return nullptr;
}

namespace {

// Walking back from `record` over the cells of its table (tables inside them passed over) up
// to the table's begin: the first cell that `match` accepts, or null.
template <typename F>
RecordNode* CellBefore(RecordNode* record, F&& match) {
  int level = IsEndSig(record->signature) ? 1 : 0;
  for (RecordNode* n = record->previous; n; n = n->previous) {
    const WORD s = n->signature;
    if (IsEndSig(s)) ++level;
    else if (IsBeginSig(s) && level-- == 0) return nullptr;
    else if (level == 0 && IsCellSig(s) && match(n)) return n;
  }
  return nullptr;
}

// The origin of the merged area whose span cell is `span`, or null.
RecordNode* OriginOfSpan(RecordNode* span) {
  const int row = Row(span) - RowSpan(span) + 1, col = Col(span) - ColSpan(span) + 1;
  return CellBefore(span, [&](const RecordNode* n) { return Row(n) == row && Col(n) == col; });
}

// The span cell of the merged area `cell` belongs to (`cell` itself when it carries the spans),
// or null when it belongs to none.
RecordNode* AreaSpanOf(RecordNode* cell) {
  if (RowSpan(cell) > 1 || ColSpan(cell) > 1) return cell;
  if (!Covered(cell)) return nullptr;
  const int row = Row(cell), col = Col(cell);
  for (RecordNode* n = NextCellRecord(cell); IsCellNode(n); n = NextCellRecord(n)) {
    if ((RowSpan(n) > 1 || ColSpan(n) > 1) && Row(n) - RowSpan(n) + 1 <= row && row <= Row(n) &&
        Col(n) - ColSpan(n) + 1 <= col && col <= Col(n))
      return n;
  }
  return nullptr;
}

// Whether the merged area `cell` belongs to is broken: a covered cell whose span cell is
// missing, or an area whose origin is missing or is no covered cell (an edit that removed a row
// or a cell and left the spans as they were). Such an area cannot be written merged; each of
// its cells is written at its own place, one row and one column wide, with its own text.
bool InBrokenArea(RecordNode* cell) {
  RecordNode* span = AreaSpanOf(cell);
  if (!span) return Covered(cell);
  RecordNode* origin = OriginOfSpan(span);
  return !origin || !Covered(origin);
}

// Whether `other` is the cell written at `cell`'s place.
bool IsSpanOrigin(const RecordNode* cell, const RecordNode* other) {
  if (!IsCellNode(cell) || !IsCellNode(other)) return false;
  if (other == cell) return RowSpan(cell) == 1 && ColSpan(cell) == 1 && !Covered(cell);
  return (RowSpan(other) > 1 || ColSpan(other) > 1) && Row(other) - RowSpan(other) + 1 == Row(cell) &&
         Col(other) - ColSpan(other) + 1 == Col(cell);
}
// The first cell of a table after its begin record (or the end when it has none).
RecordNode* NextCellOrEndAfterBegin(RecordNode* begin) {
  int level = 0;
  for (RecordNode* n = begin ? begin->next : nullptr; n; n = n->next) {
    const WORD s = n->signature;
    if (IsBeginSig(s)) ++level;
    else if (IsEndSig(s)) {
      if (level-- == 0) return n;
    } else if (level == 0 && IsCellSig(s)) {
      return n;
    }
  }
  return nullptr;
}

bool IsOrigin(RecordNode* cell) {
  if (IsCellNode(cell) && InBrokenArea(cell)) return true;
  RecordNode* span = SpanCellOf(cell);
  if (!span) return false;
  if (span == cell) return !Covered(cell) && RowSpan(cell) == 1 && ColSpan(cell) == 1;
  return IsSpanOrigin(cell, span);
}

// The first data-flags entry with a header bit among the records of a cell.
DWORD CellHeaderFlags(RecordNode* cell) {
  int level = 0;
  for (RecordNode* n = cell ? cell->next : nullptr; n; n = n->next) {
    const WORD s = n->signature;
    if (IsBeginSig(s)) {
      if (++level > 9) return 0;
    } else if (IsEndSig(s)) {
      if (level-- == 0) return 0;
    } else if (level == 0 && IsCellSig(s)) {
      return 0;
    } else if (s == kDataFlagsRecord && n->length >= 10 &&
               ReadWordLE(n->bytes, 4) == SIG_CD_PABREFERENCE) {
      const WORD count = ReadWordLE(n->bytes, 2);
      for (WORD i = 0; i < count && 10u + 4u * i + 4 <= n->length; ++i) {
        const DWORD e = ReadDwordLE(n->bytes, 10 + 4 * i);
        if (e & 0x3) return e;
      }
    }
  }
  return 0;
}

// The records of a cell at its own level (nested tables passed over), up to the next cell or
// table end.
template <typename F>
void ForCellRecords(RecordNode* cell, F&& visit) {
  int level = 0;
  for (RecordNode* n = cell ? cell->next : nullptr; n; n = n->next) {
    const WORD s = n->signature;
    if (IsBeginSig(s)) {
      ++level;
    } else if (IsEndSig(s)) {
      if (level-- == 0) return;
    } else if (level == 0 && IsCellSig(s)) {
      return;
    } else if (level == 0 && !visit(n)) {
      return;
    }
  }
}

// --- Colours ---------------------------------------------------------------------------------

struct Rgb {
  int r, g, b;
};
Rgb RgbOf(DWORD packed) {
  return {static_cast<int>(packed & 0xFF), static_cast<int>((packed >> 8) & 0xFF),
          static_cast<int>((packed >> 16) & 0xFF)};
}
Rgb ColourOfValue(const BYTE* v, DWORD fallback) {
  const WORD flags = ReadWordLE(v, 0);
  if (flags & 0x0004) return RgbOf(fallback);
  if (flags & 0x0008) return {0xF0, 0xF0, 0xF0};
  return {v[2], v[3], v[4]};
}
double Contrast(Rgb a, Rgb b) { return ContrastRatio(a.r, a.g, a.b, b.r, b.g, b.b); }
std::string Hex(Rgb c) { return FormatText("#%02x%02x%02x", c.r, c.g, c.b); }

// The colour behind a cell: the enclosing cell's colour text at depth 2 and deeper, else the
// page colour of the note.
DWORD FallbackColour(RenderContext* c) {
  const DWORD paper = GetPaperColorValue(RenderNote(c));
  if (c->tableDepth <= 1) return paper;
  const char* text = AboveState(c).colour;
  unsigned r, g, b;
  if (text[0] == '#' && std::strlen(text) == 7 && std::sscanf(text + 1, "%2x%2x%2x", &r, &g, &b) == 3)
    return r | (g << 8) | (b << 16);
  return paper;
}

}  // namespace

double ContrastRatio(int r1, int g1, int b1, int r2, int g2, int b2) {
  const double l1 = (299.0 * r1 + 587.0 * g1 + 114.0 * b1) / 1000.0 + 1;
  const double l2 = (299.0 * r2 + 587.0 * g2 + 114.0 * b2) / 1000.0 + 1;
  if (l1 == l2) return 1;
  return l1 > l2 ? l1 / l2 : l2 / l1;
}

std::string FormatRGB(const BYTE* v, bool transparent, DWORD fallback) {
  const Rgb c = ColourOfValue(v, fallback);
  if ((ReadWordLE(v, 0) & 0x0004) && transparent) return FormatText("rgba(%u,%u,%u,0)", c.r, c.g, c.b);
  return FormatText("rgb(%u,%u,%u)", c.r, c.g, c.b);
}

namespace {

// --- The state of one call ---------------------------------------------------------------------

struct TableCall {
  RenderContext* c = nullptr;
  WORD nested = 0;
  WORD level = 0;
  STATUS status = NOERROR;
  std::string other;                  // other attributes of the table's attributes record
  std::string caption;
  const RecordNode* attributes = nullptr;
  const RecordNode* border = nullptr;
  RecordNode* preTable = nullptr;
  RecordNode* begin = nullptr;
  std::string style;
  bool firstRowCovered = false;
  int dataMode = 0;
  bool noBeginYet = true;
  bool wrapped = false;
  bool started = false;               // this call opened a table element
  // Rows.
  int openRow = -1;                   // the origin row of the open HTML row
  bool anyRow = false;
  bool anyBodyRow = false;
  bool groupsUsed = false;
  bool footWritten = false;
  BYTE rowFlags = 0;
  std::vector<bool> rowHasCell;       // rows with a cell of their own to write
  RecordNode* tabLabel = nullptr;     // the tab label of the row being started
  std::vector<std::string> columnIds, rowIds;   // data-table header ids
  FontId runFont{};
  bool haveRunFont = false;
  bool cellOpen = false;
  RecordNode* openCell = nullptr;     // the cell record whose content the open cell shows
  bool partial = false;               // a chunk begins inside the table: rows are body rows
};

bool Pseudo(const RenderContext* c) { return HasFlag(c, rflag::kPseudoJavaScript); }
bool Epub(const RenderContext* c) { return HasFlag(c, rflag::kEpub); }

void Write(RenderContext* c, const std::string& s) { OutWrite(c, s); }

// An id made unique and written as an attribute.
void WriteId(RenderContext* c, const std::string& id) {
  Write(c, " id=\"" + EscapeMarkup(UniqueElementId(c, id)) + "\"");
}

// Writes the id, class, title and other attributes of an attributes record; its style text
// goes into *style. The name field is left out (tables and cells have no name attribute).
// *idWritten and *classWritten tell what was written.
void WriteRecordAttributes(RenderContext* c, const RecordNode* r, const std::string* other,
                           std::string* style, bool* idWritten, bool* classWritten) {
  if (!r || r->length < 26) return;
  // A copy without its style (gathered into the element's style here) and without its name.
  const std::string id = AttrField(r, kFieldId), cls = AttrField(r, kFieldClass),
                    title = AttrField(r, kFieldTitle);
  // The directives have been taken out of the caller's copy of the other attributes.
  const std::string rest = other ? *other : AttrField(r, kFieldOther);
  std::vector<BYTE> copy(r->bytes, r->bytes + 26);
  const std::string* texts[] = {&id, &cls, nullptr, &title, &rest, nullptr};
  for (int i = 0; i < 6; ++i) {
    const size_t n = texts[i] ? std::min<size_t>(texts[i]->size(), 0xFFFF) : 0;
    WriteWordLE(copy.data(), 4 + 2 * i, static_cast<WORD>(n));
    if (n) copy.insert(copy.end(), texts[i]->data(), texts[i]->data() + n);
  }
  RecordNode node;
  node.signature = r->signature;
  node.length = static_cast<DWORD>(copy.size());
  node.bytes = copy.data();
  if (idWritten && !id.empty()) *idWritten = true;
  if (classWritten && !cls.empty()) *classWritten = true;
  AppendHTMLAttributes(&node, c, nullptr, nullptr);
  std::string own = AttrField(r, kFieldStyle);
  for (char& ch : own)
    if (ch == '\n' || ch == '\r') ch = ' ';
  if (!own.empty()) {
    *style += own;
    EndDeclaration(style);
  }
}

void WriteStyle(RenderContext* c, std::string* style) {
  if (style->empty()) return;
  Write(c, " style=\"" + std::string(c->braceOpen ? c->braceOpen : "") + EscapeMarkup(*style) +
               (c->braceClose ? c->braceClose : "") + "\"");
  style->clear();
}

// --- Attributes record of the table ------------------------------------------------------------

void TakeTableAttributes(TableCall& t, const RecordNode* r, bool takeCaption) {
  t.attributes = r;
  const std::string other = AttrField(r, kFieldOther);
  if (other.empty() || !t.other.empty()) return;
  t.other = other;
  std::string caption;
  if (takeCaption && TakeProperty(&t.other, "Caption=", &caption) && !caption.empty())
    t.caption = caption;
  TrimRight(&t.other);
}

// --- Pre-table record: tabbed, caption and click tables ---------------------------------------

void CountRowsAndTabs(RenderContext* c, RecordNode* pre, WORD* rows, std::vector<RecordNode*>* tabs) {
  RecordNode* n = pre;
  while (n && !IsBeginSig(n->signature)) n = n->next;
  if (!n) return;
  int level = 0;
  for (n = n->next; n; n = n->next) {
    const WORD s = n->signature;
    if (IsBeginSig(s)) ++level;
    else if (IsEndSig(s)) {
      if (level-- == 0) break;
    } else if (level == 0 && IsCellSig(s) && Col(n) == 0) {
      ++*rows;
    } else if (level == 0 && s == SIG_CD_TABLELABEL && (WordAt(n, 138) & 0x2)) {
      tabs->push_back(n);
    }
  }
  (void)c;
}

std::string LabelText(const RecordNode* label) {
  if (!label || label->length <= 4) return std::string();
  const char* text = reinterpret_cast<const char*>(label->bytes) + 4;
  const size_t max = std::min<size_t>(label->length - 4, 128);
  return std::string(text, strnlen(text, max));
}

void PreTableRecord(TableCall& t, RecordNode* pre) {
  RenderContext* c = t.c;
  const WORD next = static_cast<size_t>(c->tableDepth) + 1 < kTableDepths ? c->tableDepth + 1 : kTableDepths - 1;
  TableDepthState& d = c->tables[next];
  const BYTE kind = ByteAt(pre, 18);
  const bool tabbed = kind == 4 || (kind == 5 && ((DwordAt(pre, 4) & 0x80) || HasFlag(c, rflag::kExpandAll)));
  d.tabbed = tabbed;
  d.caption = kind == 8;
  d.click = kind == 1;
  if (DwordAt(pre, 10) || DwordAt(pre, 14))
    if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
  const bool css = (tabbed && HasFlag(c, rflag::kTabbedTablesInCSS)) ||
                   (d.caption && HasFlag(c, rflag::kCaptionTablesInCSS)) ||
                   (d.click && HasFlag(c, rflag::kOnClickTablesInCSS));
  TableDepthState& here = DepthState(c);
  WORD rows = 0;
  std::vector<RecordNode*> tabs;
  CountRowsAndTabs(c, pre, &rows, &tabs);
  here.rowCount = rows;
  here.tabCount = static_cast<WORD>(tabs.size());
  if (!css) return;
  if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
  if (!(tabbed && HasFlag(c, rflag::kTabbedTablesInCSS))) return;
  // The tab list before the table; the rows it switches carry 'ttbl<table>row<n>'.
  BeginBlock(c);
  EnsureFlowContent(c);
  const int number = c->tableCount + 1;
  Write(c, FormatText("<div id=\"ttbl%d\"></div><ul class=\"RTTabUL\" %s", number,
                  Pseudo(c) && HasFlag(c, rflag::kExpandAll) ? "style='display:none;' " : ""));
  Write(c, " id=\"" + UniqueElementId(c, "tabnav") + "\">");
  auto colour = [&](int i, const char* dflt) {
    const char* v = c->tabColors[i];
    return EscapeMarkup(v && *v ? v : dflt);
  };
  int n = 0;
  for (RecordNode* label : tabs) {
    ++n;
    Write(c, "<li id=\"" + UniqueElementId(c, FormatText("tab%d", n)) + "\">");
    if (Pseudo(c))
      Write(c, FormatText("<a href=\"#ttbl%d\" id='t%dlink%d' class=\"switchTab_%d_%d_%d\" ", number,
                      number, n, static_cast<int>(tabs.size()), number, n));
    else
      Write(c, FormatText("<a href=\"#ttbl%d\" id='t%dlink%d' onclick=\"switchTab(%d, %d, %d)\" ",
                      number, number, n, static_cast<int>(tabs.size()), number, n));
    if (n == 1)
      Write(c, "\nstyle=\"color:" + colour(5, "#000000") + ";background:" + colour(4, "#f7f7f7") + "\">");
    else
      Write(c, "\nstyle=\"color:" + colour(3, "#0e0e0e") + ";background:" + colour(2, "#e0e0e0") + ";\">");
    const std::string text = LabelText(label);
    AppendTranslatedText(c, text.data(), text.size());
    Write(c, "</a></li>\n");
  }
  if (tabs.empty()) Write(c, "<li></li>");
  Write(c, "</ul>");
}

// --- Hidden tables -----------------------------------------------------------------------------

// A table is hidden when its paragraphs are, every one: it has paragraph references and each
// names a hidden definition. The walk ends at the table's own end record; a table without one
// (damaged) is shown, so that it never takes the rest of the item with it.
bool SkipHiddenTable(RenderContext* c, RecordNode** current) {
  if (!HasFlag(c, rflag::kRespectHiddenFormulas) || !*current) return false;
  int level = 0;
  bool references = false;
  RecordNode* n = *current;
  for (; n; n = n->next) {
    const WORD s = n->signature;
    if (IsBeginSig(s)) ++level;
    else if (IsEndSig(s)) {
      if (--level <= 0) break;
    } else if (s == SIG_CD_PABREFERENCE && n->length >= 4) {
      if (!IsHiddenParagraphID(c, MapParagraphID(c, ReadWordLE(n->bytes, 2)))) return false;
      references = true;
    }
  }
  if (!n || !references) return false;
  *current = n->next;
  return true;
}

// --- Cell backgrounds ------------------------------------------------------------------------

// The colour attribute (and style) of a cell or a header bar, looking ahead from `cell`.
// `bar`: a header row of a tabbed or caption table (the flat colour of a gradient is its
// first colour, and the depth's colour text is left alone).
void CellBackground(TableCall& t, RecordNode* cell, std::string* attribute, std::string* style,
                    bool bar) {
  RenderContext* c = t.c;
  const DWORD fallback = FallbackColour(c);
  RecordNode* colour = nullptr;
  ForCellRecords(cell, [&](RecordNode* n) {
    if (n->signature == SIG_CD_TABLECELL_COLOR && n->length >= 8) {
      colour = n;
      return false;
    }
    return true;
  });
  std::string text;   // the colour text of the depth
  const bool epub = Epub(c);
  if (colour) {
    const BYTE* first = colour->bytes + 2;
    const bool gradient = (CellFlags(cell) & 0x10) && (CSS3Features(c) & kCSS3Gradient) &&
                          colour->length >= 14;
    if (gradient) {
      if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
      const BYTE* second = colour->bytes + 8;
      const BYTE* chosen = first;
      if (!bar) {
        // The colour that reads best behind the cell's text.
        RecordNode* lastText = nullptr;
        bool decided = false;
        for (RecordNode* n = cell->next; n && !IsCellSig(n->signature) && !IsEndSig(n->signature) &&
                                         !IsBeginSig(n->signature);
             n = n->next) {
          if (IsTextSig(n->signature)) lastText = n;
          if (n->signature == SIG_CD_COLOR && n->length >= 8) {
            const Rgb text = ColourOfValue(n->bytes + 2, fallback);
            if (Contrast(text, ColourOfValue(first, fallback)) <
                Contrast(text, ColourOfValue(second, fallback)))
              chosen = second;
            decided = true;
            break;
          }
        }
        if (!decided && lastText && lastText->length >= 8) {
          const BYTE index = static_cast<BYTE>(ReadDwordLE(lastText->bytes, 4) >> 16);
          const Rgb text = RgbOf(index < kColorPaletteSize ? ColorPalette[index] : 0);
          if (Contrast(text, ColourOfValue(first, fallback)) < Contrast(text, ColourOfValue(second, fallback)))
            chosen = second;
        }
      }
      const bool rgba = (CSS3Features(c) & kCSS3Rgba) != 0;
      *style += FormatText("background:linear-gradient(%s, ",
                       (CellFlags(cell) & 0x40) ? (c->rtlParagraph ? "to left" : "to right") : "to bottom");
      *style += FormatRGB(first, rgba, fallback) + ", " + FormatRGB(second, rgba, fallback);
      *style += "); background-color:";
      *style += (ReadWordLE(chosen, 0) & 0x0004) ? "transparent" : FormatRGB(chosen, false, fallback);
      *style += ";";
      *attribute += " bgcolor=\"" + Hex(ColourOfValue(chosen, fallback)) + "\"";
    } else if (epub) {
      *style += "background:" + FormatRGB(first, false, fallback) + ";";
    } else {
      *attribute += " bgcolor=\"" + Hex(ColourOfValue(first, fallback)) + "\"";
    }
  } else if (WordAt(cell, 16) >= 1 && WordAt(cell, 16) < kColorPaletteSize) {
    const Rgb p = RgbOf(ColorPalette[WordAt(cell, 16)]);
    text = Hex(p);
    if (epub) *style += "background:" + text + ";";
    else *attribute += " bgcolor=\"" + text + "\"";
  } else if (cell->cellSide() && cell->cellSide()->preTable && cell->cellSide()->table) {
    const RecordNode* pre = cell->cellSide()->preTable;
    const RecordNode* begin = cell->cellSide()->table;
    const WORD f = WordAt(begin, 12);
    constexpr WORD kAll = 0x0080 | 0x0100 | 0x0200 | 0x0400 | 0x0800 | 0x2000 | 0x4000;
    if (f & kAll) {
      const int r = Row(cell), col = Col(cell);
      const int columns = begin->tableSide() ? begin->tableSide()->columns : -1;
      bool second = false;
      if ((f & kAll) == kAll) second = false;
      else if (f & 0x0400) second = col % 2 == 1;
      else if (f & 0x0800) second = r % 2 == 1;
      else if (f & 0x0080) second = r > 0 && col > 0;
      else if (f & 0x0200) second = col > 0;
      else if (f & 0x0100) second = r > 0;
      else if (f & 0x2000) second = r == 0 ? false : !(columns >= 0 && col + 1 == columns);
      else second = !(columns >= 0 && col + 1 == columns);
      const Rgb p = RgbOf(DwordAt(pre, second ? 28 : 24));
      text = Hex(p);
      if (epub) *style += FormatText("background:rgb(%d,%d,%d);", p.r, p.g, p.b);
      else *attribute += " bgcolor=\"" + text + "\"";
    }
  }
  if (!bar) {
    TableDepthState& d = DepthState(c);
    std::snprintf(d.colour, sizeof d.colour, "%s", epub ? "" : text.c_str());
  }
}

// A cell's background image: its style (and, for the record, its attribute text, which
// HTML has no place for on a cell, so it goes into the style too).
void CellBackgroundImage(TableCall& t, RecordNode* cell, std::string* style) {
  RenderContext* c = t.c;
  RecordNode* image = nullptr;
  ForCellRecords(cell, [&](RecordNode* n) {
    if ((n->signature == SIG_CD_TABLECELL_HREF || n->signature == SIG_CD_TABLECELL_HREF2) &&
        WordAt(n, 10) == 19 && WordAt(n, 8) == 3 && WordAt(n, 12) != 0) {
      image = n;
      return false;
    }
    return true;
  });
  if (!image) return;
  const size_t at = 34u + WordAt(image, 14) + WordAt(image, 16);
  const WORD length = WordAt(image, 12);
  if (at + length > image->length) return;
  std::string name;
  if (DwordAt(image, 4) & 0x1) {
    // A name that cannot be computed: the cell has no background image.
    if (!ElementFormulaText(c, image->bytes + at, length, "cell background image", &name)) return;
  } else {
    name.assign(reinterpret_cast<const char*>(image->bytes) + at, length);
  }
  // A name from data is a safe base name: no folders, nothing after a '|'.
  const size_t bar = name.find('|');
  if (bar != std::string::npos) name.resize(bar);
  for (char& ch : name)
    if (ch == '\\' || ch == '/') ch = '_';
  if (name.empty()) return;
  std::string url;
  if (c->mimeMode) url = "cid:" + name;
  else if (c->imageURLDirectory && *c->imageURLDirectory) url = std::string(c->imageURLDirectory) + "/" + name;
  else url = name;
  // The URL stands inside url(...) within a style attribute: no quotes or parentheses.
  for (char& ch : url)
    if (ch == '(' || ch == ')' || ch == '\'' || ch == '"' || ch == ';') ch = '_';
  *style += "background-image: url(" + url + ");";
  RecordNode* repeat = image->next;
  if (repeat && repeat->signature == SIG_CD_CELLBACKGROUNDDATA) {
    const BYTE mode = ByteAt(repeat, 4);
    *style += mode == 4 || mode == 5 ? "background-repeat:repeat;"
              : mode == 2            ? "background-repeat:repeat-y;"
              : mode == 3            ? "background-repeat:repeat-x;"
                                     : "background-repeat:no-repeat;";
    *style += mode == 6 ? "background-position:center;" : "background-position:left top;";
    if (mode == 5) *style += "background-size:100% 100%;";
  } else {
    *style += "background-repeat:repeat;";
  }
}

// --- Table start ---------------------------------------------------------------------------------

// The border CSS of the table's border record.
std::string BorderCSS(TableCall& t) {
  if (!t.border) return std::string();
  std::string css = FormatCSSBorder(t.border, t.c);
  while (!css.empty() && css.front() == ' ') css.erase(css.begin());
  return css;
}

void TableStart(TableCall& t) {
  RenderContext* c = t.c;
  RecordNode* begin = c->currentNode;
  t.noBeginYet = false;
  t.style.clear();
  RecordNode* after = begin;
  const bool hidden = SkipHiddenTable(c, &after);
  // Close the paragraph before the table. The look-back passes the records that show nothing
  // (paragraph starts and definitions, borders, pre-table and attribute records, brackets,
  // empty text runs); a table right after a paragraph reference stays in that paragraph's
  // division, or ends its paragraph element with a line break.
  if (!hidden) {
    RecordNode* stop = begin->previous;
    RecordNode* preTable = nullptr;
    while (stop && ShowsNothing(stop)) {
      if (stop->signature == SIG_CD_PRETABLEBEGIN && !preTable) preTable = stop;
      stop = stop->previous;
    }
    const bool afterReference = stop && stop->signature == SIG_CD_PABREFERENCE;
    WORD divValue = 0;
    if (TopDiv(c, &divValue)) {
      // A tab's division (TabbedTablesInCSS=), a section's content division (it carries a
      // value) and a layer's division stay open: only a paragraph's division ends here.
      const bool tabbed = DepthState(c).tabbed && HasFlag(c, rflag::kTabbedTablesInCSS);
      if (!tabbed && divValue == 0 && !afterReference && c->layerDepth == 0) CloseDownTo(c, "</div>", true);
    } else if (IsTagOpen(c, 0, "</p>", false)) {
      if (preTable) t.preTable = preTable;
      if (afterReference) {
        AppendLineBreak(c, false);
        DepthState(c).trailingBreak = 0;
      }
      CloseDownTo(c, "</p>", true);
    }
    BeginBlock(c);
    EnsureFlowContent(c);
    DepthState(c).trailingBreak = 0;
  }
  if (hidden) {
    c->currentNode = after;
    return;
  }
  t.begin = begin;
  if (c->tableDepth < kMaxTableDepth) ++c->tableDepth;
  ++c->tableCount;
  TableDepthState& d = DepthState(c);
  d.number = c->tableCount;
  d.cell = nullptr;
  d.resumeNode = nullptr;
  d.resumeFlag = 0;
  d.areaSpan = d.areaAt = nullptr;
  d.colour[0] = 0;
  // The first row: column widths, covered cells, the table's width.
  std::fill(std::begin(d.columnWidths), std::end(d.columnWidths), 0);
  int minLeft = INT32_MAX, maxRight = INT32_MIN;
  int maxRow = -1;
  for (RecordNode* n = NextCellOrEndAfterBegin(begin); IsCellNode(n); n = NextCellRecord(n)) {
    if (Row(n) > maxRow) maxRow = Row(n);
    if (Row(n) != 0) continue;
    if (Col(n) < 64) {
      d.columnWidths[Col(n)] = static_cast<WORD>(std::max(0, Right(n) - Left(n)));
    }
    if (CellFlags(n) & 0x04) t.firstRowCovered = true;
    minLeft = std::min(minLeft, Left(n));
    maxRight = std::max(maxRight, Right(n));
  }
  d.width = minLeft < maxRight ? static_cast<WORD>(std::min<long>(maxRight - minLeft, kMaxTableWidth)) : 0;
  // The rows that have a cell of their own.
  t.rowHasCell.assign(maxRow + 1, false);
  for (RecordNode* n = NextCellOrEndAfterBegin(begin); IsCellNode(n); n = NextCellRecord(n))
    if (IsOrigin(n)) t.rowHasCell[Row(n)] = true;
  // The pre-table record, the attributes and border records before the table.
  for (RecordNode* n = begin->previous; n; n = n->previous) {
    const WORD s = n->signature;
    if (s == SIG_CD_PRETABLEBEGIN) {
      t.preTable = n;
      break;
    }
    if (s == SIG_CD_PABREFERENCE || IsTextSig(s) || IsCellSig(s) || IsEndSig(s) || IsBeginSig(s))
      break;
    if (s == SIG_CD_IDNAME && !t.attributes) TakeTableAttributes(t, n, true);
    if (s == SIG_CD_BORDERINFO && !t.border) {
      t.border = n;
      if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
    }
  }
  const WORD flags = WordAt(begin, 12);
  // Alignment wrapper.
  d.wrapper = 0;
  if (((flags & 0x0020) && !Epub(c)) || (flags & 0x1000)) {
    CloseOptions top;
    top.onlyIfOpen = true;
    if (std::strcmp(TopOpenTag(c, 0), "</div>") == 0 && GetOpenTagValue(c, 0, "</div>", true) == 0)
      CloseOpenTags(c, 0, "</div>", top);
    if (std::strcmp(TopOpenTag(c, 0), "</p>") == 0) CloseOpenTags(c, 0, "</p>", top);
  }
  if ((flags & 0x0020) && !Epub(c)) {
    Write(c, "<div align='right'>");
    PushOpenTag(c, 0, "</div>");
    d.wrapper = 1;
  } else if (flags & 0x1000) {
    Write(c, Epub(c) ? "<div style='margin-left:auto;margin-right:auto;width: 94%;'>"
                     : "<div align='center'>");
    PushOpenTag(c, 0, "</div>");
    d.wrapper = 1;
  }
  Write(c, "<table");
  bool idWritten = false, classWritten = false;
  if (d.caption || d.click) {
    // The kind's class comes first (the way back into rich text finds the table by it) and
    // the author's class joins it; the author's id takes the place of the kind's, which no
    // script looks up (they find the rows). The tag holds each attribute once.
    std::string cls = d.caption ? "RTCapTbl" : "RTClkTbl";
    const std::string own = t.attributes ? AttrField(t.attributes, kFieldClass) : std::string();
    if (!own.empty()) {
      HTMLTextOptions o;
      o.dropLineEnds = true;
      std::string text;
      AppendHTMLText(c, own.data(), own.size(), &text, o);
      cls += ' ' + text;
    }
    Write(c, " class=\"" + cls + "\"");
    if (!t.attributes || AttrField(t.attributes, kFieldId).empty())
      WriteId(c, FormatText(d.caption ? "ctbl%d" : "ktbl%d", d.number));
    idWritten = classWritten = true;
  }
  // The data-table mode, taken out of the other attributes.
  std::string mode;
  if (TakeProperty(&t.other, "QuarnDataTable=", &mode)) {
    t.dataMode = std::atoi(mode.c_str());
    if (t.dataMode < 0 || t.dataMode > 4) t.dataMode = 0;
  }
  if (t.attributes) WriteRecordAttributes(c, t.attributes, &t.other, &t.style, &idWritten, &classWritten);
  if (!idWritten && HasFlag(c, rflag::kAutoTagTable))
    WriteId(c, c->tableDepth == 1 ? FormatText("tbl%d", d.number)
                                  : FormatText("n%dtbl%d", c->tableDepth, d.number));
  // Fit to window and fixed layout.
  d.cellPaddingH = WordAt(begin, 8);
  d.cellPaddingV = WordAt(begin, 10);
  d.fixedAllowed = 1;
  const RecordNode* pre = t.preTable;
  if (flags & 0x0001) {
    d.fitWindow = 1;
    d.fixedAllowed = 0;
  } else if (pre && (DwordAt(pre, 4) & 0x41)) {
    const int columns = std::min<int>(ByteAt(pre, 9), 64);
    bool all = true;
    for (int i = 0; i < columns && all; ++i)
      all = ((i < 32 ? DwordAt(pre, 10) >> i : DwordAt(pre, 14) >> (i - 32)) & 1) != 0;
    d.fitWindow = !all;
  } else {
    d.fitWindow = 0;
  }
  const bool standard = HasFlag(c, rflag::kStandardFontTags);
  if (d.fitWindow && !HasFlag(c, rflag::kHideFullPercent) && !Holds(t.other, "width=")) {
    if (standard) Write(c, " width=\"100%\"");
    else if (!HasCSSProperty(t.style, "width")) t.style += "width:100%;";
  }
  // Borders of the cells.
  bool allSingle = true, allBorderless = true;
  const bool sparse = HasFlag(c, rflag::kSparseTable);
  const bool cssBorders = HasFlag(c, rflag::kCSSBorders);
  if (!sparse && cssBorders) {
    for (RecordNode* n = NextCellOrEndAfterBegin(begin); IsCellNode(n) && (allSingle || allBorderless);
         n = NextCellRecord(n)) {
      Borders b = CellBorders(n);
      WORD other = 0;
      if (FindNeighbourCellBorder(c, n, 0x000F, b.left, &other, true) == 0) b.left = other;
      if (ColSpan(n) == 1 && FindNeighbourCellBorder(c, n, 0xF000, b.bottom, &other, true) == 0)
        b.bottom = other;
      for (WORD w : {b.left, b.right, b.top, b.bottom}) {
        if (w != 1) allSingle = false;
        if (w != 0) allBorderless = false;
      }
    }
  }
  if (HasFlag(c, rflag::kSupportGMail)) {
    if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
    t.style = "margin-left:1px;";
  }
  d.allBorderless = allBorderless;
  d.borderMode = allBorderless ? 0 : -1;
  if (d.width && !d.fitWindow) {
    if (standard) Write(c, " width=\"100%\"");
    else if (!HasCSSProperty(t.style, "width")) t.style += FormatText("width:%upx;", TwipsToPixels(d.width));
  }
  if (HasFlag(c, rflag::kSupportRoundtrip) && pre && (DwordAt(pre, 4) & 0x10))
    t.style += "--dompretable:v4spacing;";
  // Borders and spacing of the table element.
  const bool borderGiven = Holds(t.other, "border=");
  const std::string css = BorderCSS(t);
  const bool stylePresent = !t.style.empty() || !css.empty();
  const bool layoutOk = !t.firstRowCovered && d.fixedAllowed && !HasCSSProperty(t.style, "table-layout");
  const std::string layout = layoutOk ? "table-layout:fixed; overflow-wrap:break-word;" : "";
  auto spacing = [&]() {
    if (!Holds(t.other, "cellspacing=")) {
      Write(c, " cellspacing=\"0\"");
      t.style += "border-spacing:0;";
    }
    if (!Holds(t.other, "cellpadding=")) Write(c, " cellpadding=\"0\"");
  };
  auto composition = [&]() {
    if (!allBorderless || !css.empty()) {
      if (t.border && stylePresent) {
        t.style += layout;
        if (!HasCSSProperty(t.style, "border")) t.style += css;
      } else {
        if (!HasCSSProperty(t.style, "border-collapse")) t.style += "border-collapse:collapse;";
        t.style += layout;
      }
    } else if (d.fixedAllowed && !t.firstRowCovered) {
      t.style += layout;
    }
  };
  auto margins = [&]() {
    if (!t.border || Epub(c)) return;
    const int v = std::max<int>(WordAt(t.border, 34), WordAt(t.border, 38));
    const int h = std::max<int>(WordAt(t.border, 36), WordAt(t.border, 40));
    // The table has no vspace or hspace attribute: the margins go into its style.
    if (v) t.style += FormatText("margin-top:%dpx;margin-bottom:%dpx;", v, v);
    if (h) t.style += FormatText("margin-left:%dpx;margin-right:%dpx;", h, h);
  };
  if (borderGiven || sparse || !allSingle) {
    if (!sparse && cssBorders) {
      spacing();
      EndDeclaration(&t.style);
      if ((!t.border || WordAt(t.border, 8) == 0 || allBorderless || !allSingle) &&
          !Holds(css, "border=") && css.empty())
        t.style += "border:none;";
      composition();
      margins();
    }
  } else if (cssBorders) {
    spacing();
    if (!allBorderless || Holds(css, "border=")) {
      d.borderMode = 1;
    } else if (Epub(c) && !HasCSSProperty(t.style, "width")) {
      t.style += "border:none;";
    } else {
      Write(c, " border=\"0\"");
    }
    margins();
    composition();
  } else {
    RecordNode* first = begin->next;
    Write(c, FormatText(" border=\"%d\"", IsCellNode(first) ? CellBorders(first).top : 1));
  }
  if (flags & 0x0010) {
    Write(c, " dir=\"rtl\"");
    c->directionFlag = 1;
  } else if (c->directionFlag) {
    Write(c, " dir=\"ltr\"");
  }
  if (!t.other.empty()) {
    // The other attributes were written by the attributes record; a table found without one
    // writes nothing more here.
  }
  EndDeclaration(&t.style);
  WriteStyle(c, &t.style);
  Write(c, ">");
  PushOpenTag(c, 0, "</table>");
  t.started = true;
  c->currentNode = begin->next;
  if (!t.caption.empty()) {
    std::string text;
    AppendHTMLText(c, t.caption.data(), t.caption.size(), &text, HTMLTextOptions());
    Write(c, "<caption>" + text + "</caption>");
    t.caption.clear();
  }
  // Column group. A table without a width has no proportions to give.
  if (d.columnWidths[0] && d.width) {
    Write(c, "<colgroup>");
    const bool percent = (flags & 0x0001) || (pre && (DwordAt(pre, 4) & 0x01));
    for (int i = 0; i < 64 && d.columnWidths[i]; ++i) {
      if (percent)
        Write(c, FormatText("<col style=\"width:%u%%;\"%s>", d.columnWidths[i] * 100u / d.width, c->emptyEnd));
      else
        Write(c, FormatText("<col style=\"width:%upx;\"%s>", TwipsToPixels(d.columnWidths[i]), c->emptyEnd));
    }
    Write(c, "</colgroup>");
  }
}

// --- Rows ------------------------------------------------------------------------------------------

// The label record of the row that starts at `cell`.
RecordNode* RowLabel(RecordNode* cell) {
  RecordNode* label = nullptr;
  ForCellRecords(cell, [&](RecordNode* n) {
    if (n->signature == SIG_CD_TABLELABEL) {
      label = n;
      return false;
    }
    return true;
  });
  // A label record that is not a tab label may be followed by the tab label itself.
  if (label && !(WordAt(label, 138) & 0x2) && label->next &&
      label->next->signature == SIG_CD_TABLELABEL)
    label = label->next;
  return label;
}

// The label of a header row or caption bar, as HTML text.
void WriteLabel(RenderContext* c, RecordNode* label) {
  if (label) {
    const std::string text = LabelText(label);
    AppendTranslatedText(c, text.data(), text.size());
    return;
  }
  char blank[132];
  if (!OptionValue(c, "BlankTabLabel=", blank, sizeof blank)) {
    Write(c, std::string("&lt;No") + c->nbsp + "tab" + c->nbsp + "label&gt;");
  } else if (*blank) {
    Write(c, "&lt;");
    AppendTranslatedText(c, blank, std::strlen(blank));
    Write(c, "&gt;");
  }
}

// The font of the label format record of the depth, or the plain label span.
void OpenLabelFont(RenderContext* c, WORD* mark, bool bar) {
  const RecordNode* format = DepthState(c).extension;
  *mark = OpenTagCount(c, 0);
  if (format && format->length >= 52) {
    FontMarkupOptions o;
    if (format->length >= 62) o.color = format->bytes + 56;
    FontToHTML(c, FontIdFromBytes(format->bytes + 48), o);
  } else {
    Write(c, bar ? "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family:sans-serif;\">"
                 : "<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">");
    PushOpenTag(c, 0, "</span>");
  }
}
void CloseLabelFont(RenderContext* c, WORD mark) {
  while (OpenTagCount(c, 0) > mark) CloseOpenTags(c, 0, nullptr, CloseOptions());
}

std::string LabelWidth(const RecordNode* label, bool standard) {
  const int percent = label ? static_cast<int>((LabelText(label).size() + 3) / 4 + 15) : 10;
  return standard ? FormatText(" width=\"%d%%\"", percent) : FormatText("width:%d%%;", percent);
}

// The colour text of the depth above (the enclosing cell's colour), or white.
std::string AboveColour(RenderContext* c) {
  const char* text = c->tableDepth > 1 ? AboveState(c).colour : c->tables[0].colour;
  return text[0] ? text : "";
}

// The header row of a tabbed table in the mail-friendly and pseudo-script forms.
void TabHeaderRow(TableCall& t, RecordNode* cell) {
  RenderContext* c = t.c;
  const bool standard = HasFlag(c, rflag::kStandardFontTags);
  Write(c, FormatText("<tr class=\"RTTabTR\" style=\"padding-top:4px;%s\"><td width=\"100%%\" style=\"border: none; ",
                  Pseudo(c) ? (HasFlag(c, rflag::kExpandAll) ? "display:block;" : "display:none;") : ""));
  const std::string above = AboveColour(c);
  if (Epub(c))
    Write(c, "background:" + (above.empty() ? std::string("rgb(255,255,255)") : above) + ";\">");
  else
    Write(c, "\" bgcolor=\"" + (above.empty() ? std::string("#ffffff") : above) + "\">");
  Write(c, FormatText("<div style=\"margin-left: %dpx; position: relative; margin-top: 2px; \"><table ",
                  c->tableDepth * 5 + 2));
  std::string style =
      "padding:0;border-spacing:0;border-collapse:collapse;margin-top:2px;margin-left:2px;"
      "border-bottom: none; border-left: 1px solid #000000; border-right: 1px solid #000000; "
      "border-top: 1px solid #000000;";
  if (CSS3Features(c) & kCSS3Box)
    style += c->rtlParagraph ? "box-shadow:-1px 0px 1px #888888;" : "box-shadow:1px 0px 1px #888888;";
  std::string attribute;
  CellBackground(t, cell, &attribute, &style, true);
  RecordNode* label = t.tabLabel ? t.tabLabel : RowLabel(cell);
  if (standard) attribute += LabelWidth(label, true);
  else style += LabelWidth(label, false);
  Write(c, attribute);
  WriteStyle(c, &style);
  Write(c, "><tr><td>");
  WORD mark;
  OpenLabelFont(c, &mark, false);
  Write(c, "<font color=\"#000000\" size=\"4\">&#x2302;</font>");
  WriteLabel(c, label);
  Write(c, c->nbsp);
  CloseLabelFont(c, mark);
  Write(c, "</td></tr></table></div></td></tr>");
}

// The caption bar above a row of a caption table.
void CaptionBar(TableCall& t, RecordNode* cell, int row) {
  RenderContext* c = t.c;
  const TableDepthState& d = DepthState(c);
  const int number = d.number;
  const int rows = AboveState(c).rowCount ? AboveState(c).rowCount : 1;
  Write(c, "<tr class=\"RTCapTblH\"");
  WriteId(c, FormatText("ctblh%d_%d", number, row + 1));
  Write(c, " style=\"vertical-align:top;\"><td><table style=\"border:1px solid #000000;width:100%;");
  const std::string above = AboveColour(c);
  if (Epub(c))
    Write(c, "background:" + (above.empty() ? std::string("rgb(255,255,255)") : above) + ";\" ");
  else
    Write(c, "\" bgcolor=\"" + (above.empty() ? std::string("#ffffff") : above) + "\" ");
  if (HasFlag(c, rflag::kCaptionTablesInCSS)) {
    if (Pseudo(c))
      Write(c, FormatText("><tr class=\"switchCaption_%d_%d_%d\"><td", rows, number, row + 1));
    else
      Write(c, FormatText("><tr onclick=\"switchCaption(%d,%d,%d)\"><td", rows, number, row + 1));
  } else {
    Write(c, "><tr><td");
  }
  std::string style = "width:95%;", attribute;
  CellBackground(t, cell, &attribute, &style, true);
  Write(c, attribute);
  WriteStyle(c, &style);
  Write(c, ">");
  WORD mark;
  OpenLabelFont(c, &mark, true);
  WriteLabel(c, RowLabel(cell));
  CloseLabelFont(c, mark);
  Write(c, std::string("</td><td style=\"width:5%;background:#f0f0f0;border-right:1px solid #000000;"
                       "border-bottom:1px solid #000000;\">") +
               c->nbsp + "</td></tr></table></td></tr>");
}

// Opens the HTML row of `origin` (the span cell `cell` stands for it).
void StartRow(TableCall& t, RecordNode* origin, RecordNode* cell) {
  RenderContext* c = t.c;
  TableDepthState& d = DepthState(c);
  const TableDepthState& kinds = d;
  // The row's group, from the cell attributes record of its first cell.
  std::string other;
  ForCellRecords(cell, [&](RecordNode* n) {
    if (n->signature == SIG_CD_TABLECELL_IDNAME) {
      other = AttrField(n, kFieldOther);
      return false;
    }
    return true;
  });
  std::string v;
  bool head = TakeProperty(&other, "QuarnTHEAD=", &v) && strcasecmp(v.c_str(), "Yes") == 0;
  bool foot = TakeProperty(&other, "QuarnTFOOT=", &v) && strcasecmp(v.c_str(), "Yes") == 0;
  bool body = TakeProperty(&other, "QuarnTBODY=", &v) && strcasecmp(v.c_str(), "Yes") == 0;
  const DWORD headerFlags = CellHeaderFlags(cell);
  // A head row asked for without a column-header paragraph closes its head again at once:
  // the row belongs to the body.
  if (head && !(headerFlags & 0x1)) {
    head = false;
    body = true;
    t.groupsUsed = true;
  }
  if (!head && (headerFlags & 0x1) && IsTagOpenAboveAny(c, 0, "</thead>", "</table>", nullptr, nullptr))
    head = true;
  if (!head && (headerFlags & 0x1) && !t.anyRow) head = true;
  CloseInTable(c, "</tr>");
  // Row groups in the order the DTD allows: head, foot, then the body; once a body row is
  // written, a head or foot asked for stays in the body.
  if (t.anyBodyRow || t.partial) head = foot = false;
  if (head && t.footWritten) head = false;
  if (head) {
    if (!IsTagOpenAboveAny(c, 0, "</thead>", "</table>", nullptr, nullptr)) {
      Write(c, "<thead>");
      PushOpenTag(c, 0, "</thead>");
    }
    t.groupsUsed = true;
  } else if (foot) {
    CloseInTable(c, "</thead>");
    if (!IsTagOpenAboveAny(c, 0, "</tfoot>", "</table>", nullptr, nullptr)) {
      Write(c, "<tfoot>");
      PushOpenTag(c, 0, "</tfoot>");
    }
    t.groupsUsed = t.footWritten = true;
  } else {
    const bool bodyOpen = IsTagOpenAboveAny(c, 0, "</tbody>", "</table>", nullptr, nullptr);
    if (body || (t.groupsUsed && !bodyOpen)) {
      if (!t.anyBodyRow || bodyOpen) {
        CloseInTable(c, "</thead>");
        CloseInTable(c, "</tfoot>");
        CloseInTable(c, "</tbody>");
        Write(c, "<tbody>");
        PushOpenTag(c, 0, "</tbody>");
        t.groupsUsed = true;
      }
    }
    t.anyBodyRow = true;
  }
  // Header rows of tabbed and caption tables.
  const bool tabbed = kinds.tabbed;
  if (tabbed && ((HasFlag(c, rflag::kKreoLinksTabs) && !HasFlag(c, rflag::kTabbedTablesInCSS)) || Pseudo(c)))
    TabHeaderRow(t, cell);
  else if (kinds.caption)
    CaptionBar(t, cell, Row(origin));
  if (tabbed && !t.tabLabel) t.tabLabel = RowLabel(cell);
  Write(c, "<tr");
  t.rowFlags = CellFlags(cell);
  const RecordNode* pre = cell->cellSide() ? cell->cellSide()->preTable : t.preTable;
  const unsigned height = static_cast<WORD>(TwipsToPixels(WordAt(pre, 20)));
  const char* valign = (t.rowFlags & 0x80) ? "bottom" : (t.rowFlags & 0x20) ? "middle" : "top";
  const int row = Row(origin) + 1;
  const int rows = AboveState(c).rowCount ? AboveState(c).rowCount : 1;
  std::string minHeight = height && !Holds(other, "height=") ? FormatText("min-height:%upx;", height) : "";
  const bool expand = HasFlag(c, rflag::kExpandAll);
  if (HasFlag(c, rflag::kAutoTagRow)) {
    WriteId(c, c->tableDepth == 1 ? FormatText("tbl%d_r%d", d.number, row)
                                  : FormatText("n%dtbl%d_r%d", c->tableDepth, d.number, row));
  } else if (tabbed && HasFlag(c, rflag::kTabbedTablesInCSS)) {
    if (t.tabLabel && (WordAt(t.tabLabel, 138) & 0x2)) {
      std::string title;
      const std::string text = LabelText(t.tabLabel);
      AppendHTMLText(c, text.data(), text.size(), &title, HTMLTextOptions());
      Write(c, " title=\"" + title + "\"");
    }
    WriteId(c, FormatText("ttbl%drow%d", d.number, row));
    Write(c, FormatText(" style=\"display:%s;vertical-align:%s;%s\"",
                    expand || row == 1 ? "block" : "none", valign, minHeight.c_str()));
  } else if (kinds.caption) {
    WriteId(c, FormatText("ctbl%drow%d", d.number, row));
    Write(c, FormatText(" style=\"display:%s;vertical-align:%s;%s\"",
                    expand || !HasFlag(c, rflag::kCaptionTablesInCSS) || row == 1 ? "block" : "none",
                    valign, minHeight.c_str()));
  } else if (kinds.click) {
    const bool css = HasFlag(c, rflag::kOnClickTablesInCSS);
    if (css) {
      if (Pseudo(c)) Write(c, FormatText(" class=\"clickTblForward_%d_%d_%d\"", rows, d.number, row));
      else Write(c, FormatText(" onclick=\"clickTblForward(%d,%d,%d)\"", rows, d.number, row));
    }
    WriteId(c, FormatText("ktbl%drow%d", d.number, row));
    Write(c, FormatText(" style=\"display:%s;vertical-align:%s;%s\"", css && row != 1 ? "none" : "block",
                    valign, minHeight.c_str()));
  } else if (!minHeight.empty()) {
    Write(c, " style=\"" + minHeight + "\"");
  }
  t.tabLabel = nullptr;
  Write(c, ">");
  PushOpenTag(c, 0, "</tr>");
  t.openRow = Row(origin);
  t.anyRow = true;
}

// --- Cells -------------------------------------------------------------------------------------

// The width of a paragraph definition inside a cell, in twips, and its alignment.
bool DefinitionWidth(RenderContext* c, const RecordNode* def, int* width, int* align) {
  if (!def || def->length < 18) return false;
  const int left = static_cast<short>(ReadWordLE(def->bytes, 14));
  const int right = static_cast<short>(ReadWordLE(def->bytes, 16));
  *align = ReadWordLE(def->bytes, 6);
  if (left < right) {
    *width = right - left;
    return true;
  }
  for (const RecordNode* n = def->previous; n; n = n->previous)
    if (IsCellNode(n)) {
      *width = Right(n) - left;
      return true;
    }
  *width = 1440;
  (void)c;
  return true;
}

// The latest paragraph definition before `record` whose id maps to `id`: from the pass's
// definition table when it has one (walking the chain back is quadratic in the item).
RecordNode* DefinitionBefore(RenderContext* c, const RecordNode* record, WORD id) {
  if (c->pabDefs && c->pabDefCount) return LatestDefinition(c, record, id);
  for (RecordNode* p = record->previous; p; p = p->previous)
    if (p->signature == SIG_CD_PABDEFINITION && MapParagraphID(c, WordAt(p, 4)) == id) return p;
  return nullptr;
}

void CloseCell(TableCall& t) {
  RenderContext* c = t.c;
  if (!t.cellOpen) return;
  CloseListsAtCellEnd(c);
  while (c->listDepth > 0 && IsTagOpenAboveAny(c, 0, "</ol>", "</th>", "</table>", nullptr)) {
    if (!CloseDownTo(c, "</ol>", true)) break;
    PopListLevel(c);
  }
  while (c->listDepth > 0 && IsTagOpenAboveAny(c, 0, "</ul>", "</th>", "</table>", nullptr)) {
    if (!CloseDownTo(c, "</ul>", true)) break;
    PopListLevel(c);
  }
  TableDepthState& d = DepthState(c);
  if (HasFlag(c, rflag::kFillEmptyTableCells) && d.trailingBreak) {
    AppendLineBreak(c, false);
    d.trailingBreak = 0;
  }
  if (IsTagOpenAboveAny(c, 0, "</th>", "</td>", "</table>", nullptr)) CloseDownTo(c, "</th>");
  else CloseInTable(c, "</td>");
  t.cellOpen = false;
}

// The start tag of the cell `cell` written at `origin`'s place.
bool InCutArea(RenderContext* c, RecordNode* cell);

void StartCell(TableCall& t, RecordNode* origin, RecordNode* cell) {
  RenderContext* c = t.c;
  TableDepthState& d = DepthState(c);
  std::string style;
  // The cell attributes record and the run font.
  RecordNode* attributes = nullptr;
  bool header = false;
  std::string other;
  ForCellRecords(cell, [&](RecordNode* n) {
    if (IsTextSig(n->signature) && n->length >= 8) {
      const RecordNode* p = n->previous;
      if (p && p->signature == SIG_CD_TEXTEFFECT && p->length >= 8) t.runFont = FontIdFromBytes(p->bytes + 4);
      else t.runFont = FontIdFromBytes(n->bytes + 4);
      t.haveRunFont = true;
    }
    if (n->signature == SIG_CD_TABLECELL_IDNAME) {
      attributes = n;
      other = AttrField(n, kFieldOther);
      std::string v;
      if (TakeProperty(&other, "QuarnTH=", &v) && !c->tableHeaderFontSet && strcasecmp(v.c_str(), "Yes") == 0)
        header = true;
      return false;
    }
    return true;
  });
  if (c->tableHeaderFontSet)
    header = t.haveRunFont && FontMatchesMask(t.runFont, c->tableHeaderFont, c->tableHeaderMask);
  const DWORD headerFlags = CellHeaderFlags(cell);
  const int row = Row(origin), col = Col(origin);
  if (headerFlags || ((t.dataMode == 1 || t.dataMode == 2) && row == 0) ||
      ((t.dataMode == 3 || t.dataMode == 4) && col == 0))
    header = true;
  Write(c, header ? "<th" : "<td");
  if (header && (headerFlags & 0x2)) Write(c, " scope=\"row\"");
  else if (header && (headerFlags & 0x1)) Write(c, " scope=\"col\"");
  d.trailingBreak = 1;
  // Widths.
  // A cell of a merged area a chunk edge cuts stands alone.
  const bool alone = InCutArea(c, cell);
  const int span = alone ? 1 : ColSpan(cell);
  Borders own = CellBorders(cell);
  WORD leftWidth = own.left, other16 = 0;
  if (FindNeighbourCellBorder(c, cell, 0x000F, own.left, &other16, true) == 0) leftWidth = other16;
  long twips = Right(cell) - Left(cell);
  if (span > 1) {
    twips = 0;
    for (int i = col; i < col + span && i < 64; ++i) twips += d.columnWidths[i];
  }
  unsigned pixels = TwipsToPixels(twips);
  if (leftWidth < pixels) pixels -= leftWidth;
  double percent = 0;
  if (d.fitWindow)
    percent = d.width ? twips * 100.0 / d.width : WordAt(cell, 8) * 100.0 / kMaxTableWidth;
  bool sized = twips > 0;
  int align = 0;
  // The first paragraph's alignment (and, for an unsized cell, its width).
  ForCellRecords(cell, [&](RecordNode* n) {
    if (n->signature == SIG_CD_PABDEFINITION) {
      int w = 0, a = 0;
      if (DefinitionWidth(c, n, &w, &a)) {
        align = a;
        if (!sized) {
          pixels = TwipsToPixels(w);
          sized = true;
        }
      }
      return false;
    }
    if (n->signature == SIG_CD_PABREFERENCE && n->length >= 4) {
      const WORD id = MapParagraphID(c, ReadWordLE(n->bytes, 2));
      if (RecordNode* p = DefinitionBefore(c, n, id)) {
        int w = 0, a = 0;
        if (DefinitionWidth(c, p, &w, &a)) {
          align = a;
          if (!sized) {
            pixels = TwipsToPixels(w);
            sized = true;
          }
        }
      }
      return false;
    }
    return true;
  });
  bool idWritten = false, classWritten = false;
  if (attributes) WriteRecordAttributes(c, attributes, &other, &style, &idWritten, &classWritten);
  const BYTE flags = CellFlags(cell);
  style += FormatText("vertical-align:%s;", (flags & 0x80) ? "bottom" : (flags & 0x20) ? "middle" : "top");
  const bool sparse = HasFlag(c, rflag::kSparseTable);
  if (sized && !Holds(other, "width=") && (!sparse || HasFlag(c, rflag::kSparseTableWidth))) {
    const bool fixedColumn =
        col < 64 && t.preTable &&
        (((col < 32 ? DwordAt(t.preTable, 10) >> col : DwordAt(t.preTable, 14) >> (col - 32)) & 1) != 0);
    if (Epub(c)) {
      if (d.fitWindow && fixedColumn) style += FormatText("width:%upx;", pixels);
      else if (d.fitWindow && percent > 0) style += FormatText("width:%2.0f%%;", percent);
      else style += FormatText("width:%upx;", pixels);
    } else if (d.fitWindow && fixedColumn) {
      Write(c, FormatText(" width=\"%u\"", pixels));
    } else if (d.fitWindow && percent > 0) {
      Write(c, FormatText(" width=\"%2.0f%%\"", percent));
    } else {
      Write(c, FormatText(" width=\"%u\"", pixels));
    }
  }
  // Data tables: header ids and the cells that name them.
  auto headerId = [&](std::vector<std::string>& ids, int index, const char* prefix) -> std::string {
    if (static_cast<int>(ids.size()) <= index) ids.resize(index + 1);
    if (ids[index].empty()) ids[index] = UniqueElementId(c, FormatText("%s%d", prefix, index + 1));
    return ids[index];
  };
  const bool attrId = attributes && !AttrField(attributes, kFieldId).empty();
  switch (t.dataMode) {
    case 1:
      if (row == 0 && !attrId) {
        Write(c, " id=\"" + headerId(t.columnIds, col, "c") + "\"");
        idWritten = true;
      } else if (row != 0 && !Holds(other, "headers=") && col < static_cast<int>(t.columnIds.size()) &&
                 !t.columnIds[col].empty()) {
        Write(c, " headers=\"" + t.columnIds[col] + "\"");
      }
      break;
    case 2:
      if (row == 0 && !Holds(other, "scope=") && !(headerFlags & 0x3)) Write(c, " scope=\"col\"");
      break;
    case 3:
      if (col == 0 && !Holds(other, "scope=") && !(headerFlags & 0x3)) Write(c, " scope=\"row\"");
      break;
    case 4:
      if (col == 0 && !attrId) {
        Write(c, " id=\"" + headerId(t.rowIds, row, "r") + "\"");
        idWritten = true;
      } else if (col != 0 && !Holds(other, "headers=") && row < static_cast<int>(t.rowIds.size()) &&
                 !t.rowIds[row].empty()) {
        Write(c, " headers=\"" + t.rowIds[row] + "\"");
      }
      break;
    default:
      break;
  }
  if (!idWritten && HasFlag(c, rflag::kAutoTagCell))
    WriteId(c, c->tableDepth == 1 ? FormatText("tbl%d_r%d_c%d", d.number, row + 1, col + 1)
                                  : FormatText("n%dtbl%d_r%d_c%d", c->tableDepth, d.number, row + 1, col + 1));
  // Background image (HTML has no cell attribute for it: it goes into the style).
  std::string imageStyle;
  if (!HasFlag(c, rflag::kStandardFontTags)) CellBackgroundImage(t, cell, &imageStyle);
  // Borders.
  const RecordNode* pre = cell->cellSide() ? cell->cellSide()->preTable : t.preTable;
  const RecordNode* begin = cell->cellSide() ? cell->cellSide()->table : t.begin;
  const WORD beginFlags = WordAt(begin, 12);
  const bool special = (beginFlags & 0x000C) || (WordAt(pre, 32) & 0x0001);
  const char* line = (beginFlags & 0x0008) ? "ridge" : (beginFlags & 0x0004) ? "groove" : "solid";
  const std::string lineColour = (WordAt(pre, 32) & 0x0001)
                                     ? FormatText("#%02x%02x%02x", ByteAt(pre, 34), ByteAt(pre, 35), ByteAt(pre, 36))
                                     : "black";
  const std::string padding =
      d.cellPaddingH || d.cellPaddingV
          ? FormatText("padding: %6.4fin %6.4fin; ", d.cellPaddingV / 1440.0, d.cellPaddingH / 1440.0)
          : "";
  bool imageWritten = false;
  if (d.borderMode != -1 || d.tabbed) {
    if (special) {
      style += imageStyle;
      imageWritten = true;
      if (!padding.empty()) style += padding;
      if (leftWidth == 0) style += "border:none;";
      else if (d.tabbed && (CSS3Features(c) & kCSS3Rgba))
        style += "border:2px groove rgba(0,0,0,0.8);border-left:2px groove rgba(240,240,240,0.6);"
                 "border-top:2px groove rgba(240,240,240,0.6);";
      else if (d.tabbed) style += "border:2px groove black;";
      else style += FormatText("border:%dpx %s %s;", leftWidth, line, lineColour.c_str());
    } else if (HasFlag(c, rflag::kStandardFontTags)) {
      // A cell has no border attribute: the width goes into its style.
      style += leftWidth ? FormatText("border:%dpx solid black;", leftWidth) : "border:none;";
    } else {
      style += imageStyle;
      imageWritten = true;
      style += leftWidth ? FormatText("border:%dpx solid black;", leftWidth) : "border:none;";
    }
  } else if (HasFlag(c, rflag::kCSSBorders) && !sparse && !d.allBorderless && !Holds(other, "class=")) {
    Borders b = own;
    b.left = leftWidth;
    if (span == 1 && FindNeighbourCellBorder(c, cell, 0xF000, b.bottom, &other16, true) == 0) b.bottom = other16;
    if (special) {
      style += imageStyle;
      imageWritten = true;
      style += padding;
      auto side = [&](const char* name, WORD w) {
        style += w ? FormatText("%s: %dpx %s %s; ", name, w, line, lineColour.c_str()) : FormatText("%s: none; ", name);
      };
      if (b.top == b.left && b.left == b.right && b.right == b.bottom) side("border", b.top);
      else {
        side("border-top", b.top);
        side("border-left", b.left);
        side("border-right", b.right);
        side("border-bottom", b.bottom);
      }
      TrimRight(&style);
    } else {
      char key[24];
      if (b.top < 10 && b.right < 10 && b.bottom < 10 && b.left < 10)
        std::snprintf(key, sizeof key, "%d%d%d%d", b.top, b.right, b.bottom, b.left);
      else
        std::snprintf(key, sizeof key, "%d_%d_%d_%d", b.top, b.right, b.bottom, b.left);
      int found = -1;
      for (WORD i = 0; i < c->borderClassCount; ++i)
        if (std::strcmp(c->borderClassKeys[i], key) == 0) found = i;
      if (HasFlag(c, rflag::kMoveStylesInline) || classWritten) {
        // The rule's declarations, inline ("td.brdrKEY {decls").
        const int i = found >= 0 ? found : (c->borderClassCount ? 0 : -1);
        if (i >= 0 && c->borderClassTexts[i]) {
          const char* brace = std::strchr(c->borderClassTexts[i], '{');
          if (brace && brace[1]) {
            style += brace + 1;
            EndDeclaration(&style);
          }
        }
      } else {
        Write(c, FormatText(" class=\"brdr%s\"", key));
      }
    }
  }
  if (!imageWritten) style += imageStyle;
  // Alignment, colour, spans.
  if (!Holds(other, "align=") && !sparse && !HasFlag(c, rflag::kForceParagraphs)) {
    if (align == 1) Write(c, " align=\"right\"");
    else if (align == 2) Write(c, " align=\"justify\"");
    else if (align == 3) Write(c, " align=\"center\"");
  }
  if (!Holds(other, "bgcolor=") && !sparse) {
    std::string attribute;
    CellBackground(t, cell, &attribute, &style, false);
    Write(c, attribute);
  }
  if (col != 0 && flags != t.rowFlags && !Holds(other, "valign=") && !sparse)
    Write(c, FormatText(" valign=\"%s\"", (flags & 0x80) ? "bottom" : (flags & 0x20) ? "middle" : "top"));
  if (span > 1) Write(c, FormatText(" colspan=\"%d\"", span));
  const int rowSpan = alone ? 1 : RowSpan(cell);
  if (rowSpan > 1) {
    // Rows with no cell of their own are not written: the span covers those that are.
    int written = 0;
    for (int r = row; r < row + rowSpan; ++r)
      if (r < static_cast<int>(t.rowHasCell.size()) && t.rowHasCell[r]) ++written;
    if (written > 1) Write(c, FormatText(" rowspan=\"%d\"", written));
    d.resumeFlag = 1;
  }
  if (!special && !padding.empty() && !(d.borderMode != -1 || d.tabbed)) style += padding;
  const WORD minHeight = WordAt(pre, 20);
  if (minHeight && !Holds(other, "height=")) style += FormatText("height:%upx;", TwipsToPixels(minHeight * 95 / 100));
  TrimRight(&style);
  WriteStyle(c, &style);
  Write(c, ">");
  PushOpenTag(c, 0, header ? "</th>" : "</td>");
  t.cellOpen = true;
  d.cell = cell;
  d.emptyCell = 1;
  c->blockStart = 1;
}

// The table end: the element closed, the depth left.
void TableEnd(TableCall& t) {
  RenderContext* c = t.c;
  TableDepthState& d = DepthState(c);
  if (t.started) {
    CloseCell(t);
    if (!t.anyRow) {
      // A table needs a row: one with an empty cell stands for a table without cells.
      Write(c, "<tr><td></td></tr>");
    } else if (!t.anyBodyRow && t.groupsUsed) {
      // Head or foot rows alone (a chunk that ends after them): the table still needs a body.
      CloseInTable(c, "</tr>");
      CloseInTable(c, "</thead>");
      CloseInTable(c, "</tfoot>");
      Write(c, "<tbody><tr><td></td></tr></tbody>");
    }
    if (HasFlag(c, rflag::kFillEmptyTableCells) && d.trailingBreak) d.trailingBreak = 0;
    CloseDownTo(c, "</table>");
    if (d.wrapper) CloseDownTo(c, "</div>");
    d.wrapper = 0;
    d.cell = nullptr;
    d.resumeNode = nullptr;
    d.resumeFlag = 0;
    d.areaSpan = d.areaAt = nullptr;
    d.tabbed = d.caption = d.click = 0;
    if (c->tableDepth > 0) --c->tableDepth;
    DepthState(c).trailingBreak = 0;
  }
}

// The chunk being rendered starts after `record`.
bool BeforeChunk(RenderContext* c, const RecordNode* record) {
  const RecordNode* first = c->heap ? c->heap->chunkFirst : nullptr;
  return first && record && record->number < first->number;
}

// Whether the merged area of `cell` is broken (InBrokenArea), or a chunk edge cuts it: its
// origin and its span cell lie in different chunks. Such an area cannot be written merged (the span cell's content belongs to
// another chunk than the place it would stand at), so each of its cells a chunk holds stands at
// its own place, one row and one column wide; across the chunks of a pass every place of the
// table's grid then gets exactly one cell.
bool InCutArea(RenderContext* c, RecordNode* cell) {
  if (InBrokenArea(cell)) return true;
  RecordNode* span = AreaSpanOf(cell);
  RecordNode* origin = span ? OriginOfSpan(span) : nullptr;
  return origin && (BeforeChunk(c, origin) || !InRange(c, span));
}

// Opens the row (when a new one begins) and the cell `origin` (`span` its content's cell).
void OpenCell(TableCall& t, RecordNode* origin, RecordNode* span) {
  RenderContext* c = t.c;
  CloseCell(t);
  if (Row(origin) != t.openRow || !IsTagOpenAboveAny(c, 0, "</tr>", "</table>", nullptr, nullptr))
    StartRow(t, origin, span);
  StartCell(t, origin, span);
  t.openCell = span;
}

// The next cell of the merged area whose span cell is `span` after `at` (an area's cells in
// record order: its origin, the covered cells, the span cell last), or null.
RecordNode* NextAreaCell(RecordNode* at, RecordNode* span) {
  for (RecordNode* n = NextCellRecord(at); IsCellNode(n); n = NextCellRecord(n))
    if (n == span || (Covered(n) && AreaSpanOf(n) == span)) return n;
  return nullptr;
}

// The merged cell at `origin`'s place holds the text of every cell of its area, in record
// order: an edit may have put text into any of them (the origin is the cell a user names
// as the merged one), and a plain rendering shows them all. The content of the origin comes
// first; each cell record that ends a content leads to the next cell of the area.
void EnterArea(RenderContext* c, TableDepthState& d, RecordNode* origin, RecordNode* span) {
  if (span == origin) {
    c->currentNode = span->next;
    return;
  }
  d.areaSpan = span;
  d.areaAt = origin;
  c->currentNode = origin->next;
}

// At a cell record that ends a content: the next cell of the open merged area, when there is
// one (true: its content is next).
bool NextInArea(RenderContext* c, TableDepthState& d) {
  if (!d.areaSpan) return false;
  RecordNode* next = d.areaAt != d.areaSpan ? NextAreaCell(d.areaAt, d.areaSpan) : nullptr;
  if (!next) {
    d.areaSpan = d.areaAt = nullptr;
    return false;
  }
  d.areaAt = next;
  c->currentNode = next->next;
  return true;
}

// A cell record met by the table loop.
void CellRecord(TableCall& t) {
  RenderContext* c = t.c;
  TableDepthState& d = DepthState(c);
  if (NextInArea(c, d)) return;
  if (d.resumeFlag && d.resumeNode) {
    RecordNode* resume = d.resumeNode;
    d.resumeNode = nullptr;
    d.resumeFlag = 0;
    c->currentNode = resume;
    if (!IsCellNode(resume)) return;
  }
  RecordNode* cur = c->currentNode;
  t.noBeginYet = false;
  // The origin: the first cell from here that is written at its own place.
  while (!IsOrigin(cur) && !(t.started && InCutArea(c, cur))) {
    RecordNode* next = NextCellRecord(cur);
    if (!next) {
      c->currentNode = FindTableEndRecord(cur);
      if (!c->currentNode) c->currentNode = cur->next;
      return;
    }
    if (!IsCellNode(next)) {
      c->currentNode = next;
      return;
    }
    cur = next;
  }
  RecordNode* origin = cur;
  RecordNode* span = SpanCellOf(origin);
  if (!span) span = origin;
  if (!t.started) {
    // A cell of a table this chunk does not begin, rendered without its table
    // (EncapsulateTable=No): its content only.
    if (span != origin) {
      RecordNode* after = NextCellRecord(origin);
      d.resumeNode = after ? after : FindTableEndRecord(origin);
      d.resumeFlag = RowSpan(span) > 1;
    }
    EnterArea(c, d, origin, span);
    return;
  }
  if (InCutArea(c, origin)) span = origin;
  if (span != origin) {
    RecordNode* after = NextCellRecord(origin);
    d.resumeNode = after ? after : FindTableEndRecord(origin);
    d.resumeFlag = 0;
  }
  OpenCell(t, origin, span);
  EnterArea(c, d, origin, span);
}

// Content of a cell (or records around the table) through the main loop.
void Content(TableCall& t) {
  RenderContext* c = t.c;
  RecordNode* before = c->currentNode;
  STATUS s = ProcessXMLStream(c, t.nested ? t.nested : SIG_CD_TABLEBEGIN,
                              static_cast<WORD>(t.level + 1), 0);
  if (s) t.status = s;
  if (c->currentNode == before && before) c->currentNode = before->next;
}

// --- Chunks that begin or end inside a table -----------------------------------------------------
//
// A chunk may begin inside a table (at a cell, or in a cell's content) and end inside one. Its
// tables are written as the whole table would be (wrapper, attributes, borders, column group),
// with the rows and cells of the chunk's records only: a chunk that starts inside a cell opens
// the cell, its row and its table (and the tables around it), and a chunk that ends inside one
// closes them. In a pass over several chunks the tables a chunk ends inside stay open, with the
// state of their calls kept in the render heap, and the next chunk goes on inside them when it
// begins there; otherwise they are closed before it.

bool IsTableStartRecord(const RecordNode* n) {
  return n && (IsBeginSig(n->signature) || n->signature == SIG_CD_PRETABLEBEGIN ||
               (n->signature == SIG_CD_BEGIN && Begun(n) == SIG_CD_PRETABLEBEGIN));
}

// The begin records of the tables that hold `at`, innermost first (a table's own start and end
// records are not inside it).
std::vector<RecordNode*> EnclosingTables(RecordNode* at) {
  std::vector<RecordNode*> chain;
  int level = at && IsEndSig(at->signature) ? 1 : 0;
  for (RecordNode* n = at ? at->previous : nullptr; n; n = n->previous) {
    const WORD s = n->signature;
    if (IsEndSig(s)) {
      ++level;
    } else if (IsBeginSig(s)) {
      if (level > 0) {
        --level;
      } else {
        chain.push_back(n);
        if (chain.size() >= kMaxTableDepth) break;
      }
    }
  }
  return chain;
}

// The cell of its table whose content holds `record`, or null when `record` comes before the
// table's first cell.
RecordNode* CellHolding(RecordNode* record) {
  return CellBefore(record, [](const RecordNode*) { return true; });
}

// The pre-table record of the table begun at `begin`, or null.
RecordNode* PreTableOf(RecordNode* begin) {
  for (RecordNode* n = begin->previous; n; n = n->previous) {
    const WORD s = n->signature;
    if (s == SIG_CD_PRETABLEBEGIN) return n;
    if (s == SIG_CD_PABREFERENCE || IsTextSig(s) || IsCellSig(s) || IsEndSig(s) || IsBeginSig(s)) break;
  }
  return nullptr;
}

struct ResumePlan {
  std::vector<RecordNode*> chain;     // the tables that hold `at`, innermost first
  RecordNode* at = nullptr;           // the chunk's first record
};

std::vector<std::shared_ptr<void>>& OpenTables(RenderContext* c) { return Heap(c)->openTables; }
TableCall& Saved(const std::shared_ptr<void>& p) { return *static_cast<TableCall*>(p.get()); }

// The table call taken up from an earlier chunk, or a new table start; then the cell that holds
// the plan's record at this table's depth. False when the table is hidden (the current node is
// then after it).
STATUS RenderTable(RenderContext* c, WORD nested, WORD level, const ResumePlan* plan, size_t k);

bool Resume(TableCall& t, const ResumePlan& plan, size_t k) {
  RenderContext* c = t.c;
  RecordNode* begin = plan.chain[k];
  auto& open = OpenTables(c);
  auto kept = std::find_if(open.begin(), open.end(), [&](const auto& p) { return Saved(p).begin == begin; });
  if (kept != open.end()) {
    const TableCall call = t;
    t = Saved(*kept);
    open.erase(kept);
    t.c = c;
    t.nested = call.nested;
    t.level = call.level;
    t.status = NOERROR;
    // A merged area's way back belongs to the chunk that set it.
    DepthState(c).resumeNode = nullptr;
    DepthState(c).resumeFlag = 0;
    DepthState(c).areaSpan = DepthState(c).areaAt = nullptr;
  } else {
    if (RecordNode* pre = PreTableOf(begin)) PreTableRecord(t, pre);
    c->currentNode = begin;
    TableStart(t);
    t.partial = true;
    if (!t.started) return false;
  }
  c->openTable = open.empty() ? 0 : 1;
  if (k == 0 && IsCellNode(plan.at)) {
    c->currentNode = plan.at;
    return true;
  }
  RecordNode* holder = k == 0 ? plan.at : plan.chain[k - 1];
  if (RecordNode* cell = CellHolding(holder)) {
    // The cell's merged area begins before the chunk: the cell stands at its own place.
    if (!t.cellOpen || t.openCell != cell) OpenCell(t, cell, cell);
  }
  if (k == 0) {
    c->currentNode = plan.at;
    return true;
  }
  // A table inside the cell holds the record: a call of its own, as the cell's content.
  const STATUS st = RenderTable(c, SIG_CD_TABLEBEGIN, static_cast<WORD>(t.level + 1), &plan, k - 1);
  if (st) t.status = st;
  return true;
}

// Closes the innermost `count` tables an earlier chunk left open (all by default), innermost
// first.
void CloseOpenTables(RenderContext* c, size_t count = SIZE_MAX) {
  auto& open = OpenTables(c);
  for (; count > 0 && !open.empty(); --count) {
    const std::shared_ptr<void> p = open.front();
    open.erase(open.begin());
    TableCall t = Saved(p);
    t.c = c;
    TableEnd(t);
  }
  c->openTable = open.empty() ? 0 : 1;
  if (open.empty()) c->openRow = 0;
}

STATUS RenderTable(RenderContext* c, WORD nested, WORD level, const ResumePlan* plan, size_t k) {
  TableCall t;
  t.c = c;
  t.nested = nested;
  t.level = level;
  if (plan) {
    if (!Resume(t, *plan, k)) return t.status;
  } else if (c->currentNode && c->currentNode->signature == SIG_CD_BEGIN && Begun(c->currentNode) == SIG_CD_PRETABLEBEGIN) {
    t.wrapped = true;
    c->currentNode = c->currentNode->next;
  }
  while (t.status == NOERROR && !c->failStatus && c->currentNode && InRange(c, c->currentNode)) {
    RecordNode* n = c->currentNode;
    const WORD s = n->signature;
    switch (s) {
      case SIG_CD_TABLEBEGIN: case SIG_CD_NESTEDTABLEBEGIN:
        if (t.started) {
          // A table inside a cell: a call of its own.
          Content(t);
        } else {
          TableStart(t);
        }
        break;
      case SIG_CD_TABLECELL: case SIG_CD_NESTEDTABLECELL:
        CellRecord(t);
        break;
      case SIG_CD_TABLEEND: case SIG_CD_NESTEDTABLEEND: {
        TableDepthState& d = DepthState(c);
        // The span cell is the last of its area: a merged cell's text ends with the table.
        d.areaSpan = d.areaAt = nullptr;
        if (t.started && d.resumeFlag && d.resumeNode) {
          c->currentNode = d.resumeNode;
          d.resumeNode = nullptr;
          d.resumeFlag = 0;
          break;
        }
        TableEnd(t);
        c->currentNode = n->next;
        return t.status;
      }
      case SIG_CD_PRETABLEBEGIN:
        if (t.started) {
          Content(t);
        } else {
          PreTableRecord(t, n);
          c->currentNode = n->next;
        }
        break;
      case SIG_CD_BORDERINFO:
        if (!t.started) t.border = n;
        c->currentNode = n->next;
        break;
      case SIG_CD_IDNAME:
        if (t.noBeginYet) TakeTableAttributes(t, n, true);
        c->currentNode = n->next;
        break;
      case SIG_CD_LINK2: case SIG_CD_LINKEXPORT2: {
        STATUS st = ProcessXMLDoclink(c, nested, level, 1, 0);
        if (st) t.status = st;
        if (c->currentNode == n) c->currentNode = n->next;
        break;
      }
      case SIG_CD_HTMLBEGIN: {
        char value[16];
        if (OptionValue(c, "SkipPassthru=", value, sizeof value) && strcasecmp(value, "Yes") == 0) {
          c->currentNode = n->next;
        } else {
          STATUS st = ProcessXMLPassthru(c, nested);
          if (st) t.status = st;
          if (c->currentNode == n) c->currentNode = n->next;
        }
        break;
      }
      case SIG_CD_BEGIN:
        if (Begun(n) == SIG_CD_PRETABLEBEGIN && !t.started) {
          STATUS st = RenderTable(c, SIG_CD_PRETABLEBEGIN, static_cast<WORD>(level + 1), nullptr, 0);
          if (st) t.status = st;
          if (!c->currentNode) return t.status;
        } else {
          Content(t);
        }
        break;
      case SIG_CD_END:
        c->currentNode = n->next;
        if (t.wrapped && (!c->currentNode || Begun(n) == SIG_CD_PRETABLEBEGIN)) break;
        if (!t.started) return t.status;
        break;
      case SIG_CD_HTMLEND: case SIG_CD_STYLENAME: case SIG_CD_TABLEDATAEXTENSION:
      case SIG_CD_TABLELABEL: case SIG_CD_TABLECELL_IDNAME: case SIG_CD_TABLECELL_COLOR:
      case SIG_CD_CELLBACKGROUNDDATA: case SIG_CD_TABLECELL_HREF: case SIG_CD_TABLECELL_HREF2:
      case kDataFlagsRecord:
        c->currentNode = n->next;
        break;
      default:
        if (!t.started && t.noBeginYet && s != SIG_CD_PARAGRAPH && s != SIG_CD_PABREFERENCE &&
            !IsTextSig(s) && s != SIG_CD_PABDEFINITION) {
          c->currentNode = n->next;
        } else {
          Content(t);
        }
        break;
    }
    // Content that stopped on the end of the element this table sits in ends the call.
    if (t.started == false && nested && nested != SIG_CD_V4HOTSPOTBEGIN && level > 0 &&
        c->currentNode && c->currentNode->previous &&
        c->currentNode->previous->signature == SIG_CD_END &&
        IsClosingSignature(nested, Begun(c->currentNode->previous)) && s != SIG_CD_END)
      return t.status;
  }
  if (t.started) {
    if (c->keepTableOpen && t.status == NOERROR && !c->failStatus && c->currentNode &&
        !InRange(c, c->currentNode)) {
      // The chunk ends inside the table: the next chunk of the pass goes on inside it.
      OpenTables(c).push_back(std::make_shared<TableCall>(t));
      c->openTable = 1;
      c->openRow = t.openRow >= 0 ? 1 : 0;
    } else {
      TableEnd(t);
    }
  }
  return t.status;
}

}  // namespace

STATUS RenderTableElement(RenderContext* c, WORD nested, WORD level) {
  if (!c || !c->currentNode) return NOERROR;
  return RenderTable(c, nested, level, nullptr, 0);
}

bool RenderChunkStartInTable(RenderContext* c, bool continuing, STATUS* status) {
  *status = NOERROR;
  RenderHeap* heap = Heap(c);
  RecordNode* at = c->currentNode;
  heap->chunkFirst = at;
  if (!continuing) {
    // Left by another rendering on a cached context: its output is gone.
    heap->openTables.clear();
    c->openTable = c->openRow = 0;
  }
  if (!at || !InRange(c, at)) {
    CloseOpenTables(c);
    return false;
  }
  ResumePlan plan;
  auto& open = heap->openTables;
  bool consumed = false;
  while (true) {
    plan.at = at;
    plan.chain = EnclosingTables(at);
    // The open tables this chunk does not begin inside close first: they are kept innermost
    // first, and the chunk goes on inside the outermost ones it is inside.
    size_t keepFrom = open.size();
    while (keepFrom > 0 &&
           std::find(plan.chain.begin(), plan.chain.end(), Saved(open[keepFrom - 1]).begin) != plan.chain.end())
      --keepFrom;
    CloseOpenTables(c, keepFrom);
    // A table end the chunk begins with shows nothing: its table is closed, or was never
    // opened by this rendering.
    if (!IsEndSig(at->signature)) break;
    at = at->next;
    c->currentNode = at;
    consumed = true;
    if (!at || !InRange(c, at)) return true;
  }
  if (!open.empty()) {
    // The tables around the outermost one left open were not rebuilt when it opened (a chunk
    // that began at a table inside a cell shows that table alone): the chunk goes on inside it,
    // not in new copies of the tables around it.
    const auto outermost = std::find(plan.chain.begin(), plan.chain.end(), Saved(open.back()).begin);
    if (outermost != plan.chain.end()) plan.chain.erase(outermost + 1, plan.chain.end());
  }
  if (plan.chain.empty() || (open.empty() && !HasFlag(c, rflag::kEncapsulateTable))) return consumed;
  if (open.empty() && IsTableStartRecord(at)) {
    // A chunk that is a table inside a cell (or ends inside it) is that table alone.
    RecordNode* begin = at;
    while (begin && !IsBeginSig(begin->signature)) begin = begin->next;
    RecordNode* end = begin ? FindTableEndRecord(NextCellOrEndAfterBegin(begin)) : nullptr;
    if (!end || !InRange(c, end->next)) return consumed;
  }
  *status = RenderTable(c, 0, 1, &plan, plan.chain.size() - 1);
  return true;
}

void CloseTablesLeftOpen(RenderContext* c) {
  if (c && c->heap) CloseOpenTables(c);
  if (c) c->openTable = c->openRow = 0;
}


bool IsTableCellRecord(const RecordNode* n) { return IsCellNode(n); }

RecordNode* MergedAreaPlaceOf(RecordNode* cell) {
  if (!IsCellNode(cell) || InBrokenArea(cell)) return cell;
  RecordNode* span = AreaSpanOf(cell);
  return span ? span : cell;
}
