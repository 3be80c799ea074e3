// The table property family: TableFitToWindow read (33) and set (34), CellColor read (38) and
// SetCellColor (2394), RowLabel read (41) and set (42), ChangeTable (2413) and
// GetTableProperties (2414), per record inside the chunk. Changed records are written as they
// stand (the records around them were copied verbatim, so the writer keeps no table state to
// check them against); new ones (row labels, colour records, row timers) the same way.
#include "engine/table_props.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/families.h"
#include "item/fonts.h"
#include "platform/status.h"
#include "records/build_table.h"
#include "records/describe.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/fonts.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

namespace code {
constexpr WORD kFitRead = action::kFitToWindow, kFitSet = action::kFitToWindow + 1,
               kCellColorRead = action::kCellColor, kRowLabelRead = action::kRowLabel,
               kRowLabelSet = action::kSetRowLabel, kSetCellColor = action::kSetCellColor,
               kChangeTable = action::kChangeTable,
               kGetTableProperties = action::kGetTableProperties;
}

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

// Cell record fields.
constexpr size_t kCellLeft = 4, kCellRight = 6, kCellFraction = 8, kCellFlags = 11,
                 kCellColorIndex = 16, kCellMinimum = 18;
constexpr BYTE kCellHasColor = 0x01;
// The row tab label record: 140 bytes, the label from offset 4, at most 127 characters.
constexpr WORD kLabelSize = 140;
constexpr size_t kLabelText = 4, kLabelMax = 127;
// The row-cycle (timer) record of an animated table.
constexpr BYTE kTimerSize = 14;
// Table begin flag: fit to window. Pre-table flags: fit to window (1) and its forced form (0x40).
constexpr WORD kBeginFit = 0x0001;
constexpr DWORD kPreFit = 0x01, kPreForced = 0x40;
constexpr size_t kLevels = 11;
// The table's HTML attributes in its property list (TableHTMLId .. TableHTMLName).
constexpr WORD kTableHtmlFirst = 19, kTableHtmlLast = 24;

bool Serves(WORD c) {
  return c == code::kFitRead || c == code::kFitSet || c == code::kCellColorRead ||
         c == code::kRowLabelRead || c == code::kRowLabelSet || c == code::kSetCellColor ||
         c == code::kChangeTable || c == code::kGetTableProperties;
}

struct TablePropsState {
  // TableFitToWindow set: per table level, whether its cells are laid out again and the right
  // edge of the last cell laid out.
  bool recompute[kLevels] = {};
  WORD lastRight[kLevels] = {};
  // RowLabel set and SetCellColor: the table level the chunk began at, whether a row of it
  // is open (a cell seen since its label or colour was written).
  int32_t chunkNesting = 0;
  bool rowOpen = false;
  bool cellSeen = false;
  // CellColor read: the first cell has been met, and then the next one (its colour record,
  // if any, lies between them).
  bool firstCell = false, pastFirstCell = false;
  // GetTableProperties.
  TableDescribeState describe;
  std::string answer;
  std::vector<BYTE> work;
  char label[kLabelMax + 1] = {};
};

TablePropsState* State(ProcessingContext* c) {
  return static_cast<TablePropsState*>(c->familyState);
}

size_t Level(int32_t nesting) {
  return static_cast<size_t>(std::clamp<int32_t>(nesting, 0, kLevels - 1));
}

STATUS SetUp(ProcessingContext* c) {
  auto* st = new (std::nothrow) TablePropsState();
  if (!st) return ERR_MEMORY;
  c->familyState = st;
  if (c->action == code::kRowLabelSet) {
    // At most 127 characters, the length given by the caller when shorter.
    const char* text = c->actionText1 ? c->actionText1 : "";
    size_t n = std::min<size_t>(std::strlen(text), kLabelMax);
    if (c->actionArg2 < n) n = c->actionArg2;
    std::memcpy(st->label, text, n);
    st->label[n] = 0;
  }
  return 0;
}

void Release(ProcessingContext* c) {
  delete State(c);
  c->familyState = nullptr;
}

// Writes a changed copy in the record's place.
STATUS EmitInPlace(RecordWork& w, const BYTE* bytes, WORD s, DWORD length, ProcessingContext* c) {
  STATUS st = EmitSourceRecord(c, bytes, s, length);
  w.length = 0;
  MarkModified(c);
  return st;
}

// A copy of the record the handler may change, in the family's work block (`size` bytes at
// least, zero-filled past the record).
BYTE* WorkCopy(const RecordWork& w, size_t size, ProcessingContext* c) {
  std::vector<BYTE>& work = State(c)->work;
  work.assign(std::max<size_t>(size, w.length), 0);
  std::memcpy(work.data(), w.record, w.length);
  return work.data();
}

// --- TableFitToWindow -----------------------------------------------------------------------

STATUS FitRead(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone || s != SIG_CD_TABLEBEGIN || w.length < 14) return 0;
  std::strcpy(AnswerText(c->session, 1), ReadWordLE(w.record, 12) & kBeginFit ? "TRUE" : "FALSE");
  c->actionDone = 1;
  return 0;
}

STATUS FitSet(RecordWork& w, WORD s, ProcessingContext* c) {
  TablePropsState* st = State(c);
  TolvaRTItem* item = c->chunk->item;
  const bool force = item->state && item->state->ForceToWindow;
  const bool on = c->actionArg2 != 0;
  if (s == SIG_CD_PRETABLEBEGIN && w.length >= 8) {
    BYTE* r = WorkCopy(w, w.length, c);
    DWORD flags = ReadDwordLE(r, 4) & ~(kPreFit | kPreForced);
    if (on) flags |= kPreFit | (force ? kPreForced : 0);
    WriteDwordLE(r, 4, flags);
    return EmitInPlace(w, r, s, w.length, c);
  }
  if (IsTableBegin(s) && w.length >= 14) {
    st->recompute[Level(c->tableNesting)] = force;
    BYTE* r = WorkCopy(w, w.length, c);
    WORD flags = static_cast<WORD>(ReadWordLE(r, 12) & ~kBeginFit);
    if (on) flags |= kBeginFit;
    WriteWordLE(r, 12, flags);
    return EmitInPlace(w, r, s, w.length, c);
  }
  if (IsCell(s) && w.length >= kCellFraction + 2 && st->recompute[Level(c->tableNesting)]) {
    const size_t level = Level(c->tableNesting);
    BYTE* r = WorkCopy(w, w.length, c);
    const DWORD tableWidth = item->DefaultTableWidth ? item->DefaultTableWidth : 8640;
    const DWORD width = static_cast<DWORD>(ReadWordLE(r, kCellFraction)) * tableWidth / 28800;
    DWORD left = r[3] == 0 ? ReadWordLE(r, kCellLeft) : st->lastRight[level];
    const WORD right = static_cast<WORD>(std::min<DWORD>(left + width, 0xFFFF));
    WriteWordLE(r, kCellLeft, static_cast<WORD>(left));
    WriteWordLE(r, kCellRight, right);
    st->lastRight[level] = right;
    return EmitInPlace(w, r, s, w.length, c);
  }
  if (IsTableEnd(s)) st->recompute[Level(c->tableNesting + 1)] = false;
  return 0;
}

// --- CellColor and SetCellColor ---------------------------------------------------------------

STATUS CellColorRead(RecordWork& w, WORD s, ProcessingContext* c) {
  TablePropsState* st = State(c);
  if (st->pastFirstCell) return 0;
  if (IsCell(s)) {
    if (st->firstCell) {
      st->pastFirstCell = true;  // a later cell's colour is not the first cell's
      return 0;
    }
    st->firstCell = true;
    c->actionDone = 1;
    if (w.length >= kCellMinimum && (w.record[kCellFlags] & kCellHasColor))
      CellColorIndex(c->session) = ReadWordLE(w.record, kCellColorIndex);
    return 0;
  }
  if (IsTableEnd(s) && st->firstCell) {
    st->pastFirstCell = true;
    return 0;
  }
  if (s == SIG_CD_TABLECELL_COLOR && st->firstCell && w.length >= 7) {
    CellColorValue(c->session) = w.record[4] | (w.record[5] << 8) | (w.record[6] << 16);
    st->pastFirstCell = true;
  }
  return 0;
}

// An RGB colour is in use when the session holds a colour value and no palette index for it.
bool RgbInUse(ProcessingContext* c) {
  return CellColorValue(c->session) != 0 && CellColorIndex(c->session) == 0;
}

STATUS EmitCellColor(WORD flags, ProcessingContext* c) {
  const DWORD rgb = CellColorValue(c->session);
  BYTE record[8] = {static_cast<BYTE>(SIG_CD_TABLECELL_COLOR), 8};
  WriteWordLE(record, 2, flags ? flags : 1);
  record[4] = static_cast<BYTE>(rgb & 0xFF);
  record[5] = static_cast<BYTE>((rgb >> 8) & 0xFF);
  record[6] = static_cast<BYTE>((rgb >> 16) & 0xFF);
  MarkModified(c);
  return EmitSourceRecord(c, record, SIG_CD_TABLECELL_COLOR, sizeof record);
}

// Each cell of the chunk takes the colour index and its background flag; with an RGB colour,
// each cell of the chunk's table ends with one colour record (its own rewritten, or a new one
// before the next cell, the table end or after the chunk). A palette colour drops the colour
// records. actionDone: the open cell has its colour record.
STATUS SetCellColor(RecordWork& w, WORD s, ProcessingContext* c) {
  TablePropsState* st = State(c);
  const bool rgb = RgbInUse(c);
  const bool ours = c->tableNesting == st->chunkNesting;
  if (IsCell(s) && w.length >= kCellMinimum) {
    if (!ours) return 0;
    if (rgb && st->rowOpen && !c->actionDone)
      if (STATUS e = EmitCellColor(0, c)) return e;
    st->rowOpen = true;
    c->actionDone = rgb ? 0 : 1;
    BYTE* r = WorkCopy(w, w.length, c);
    WriteWordLE(r, kCellColorIndex, CellColorIndex(c->session));
    r[kCellFlags] |= kCellHasColor;
    return EmitInPlace(w, r, s, w.length, c);
  }
  if (s == SIG_CD_TABLECELL_COLOR && w.length >= 8 && ours) {
    if (!rgb || c->actionDone) {  // a palette colour, or a second record for one cell
      w.length = 0;
      MarkModified(c);
      return 0;
    }
    c->actionDone = 1;
    BYTE* r = WorkCopy(w, w.length, c);
    const DWORD value = CellColorValue(c->session);
    r[4] = static_cast<BYTE>(value & 0xFF);
    r[5] = static_cast<BYTE>((value >> 8) & 0xFF);
    r[6] = static_cast<BYTE>((value >> 16) & 0xFF);
    r[7] = 0;
    WriteWordLE(r, 2, static_cast<WORD>(c->actionArg1 ? c->actionArg1 : 1));
    return EmitInPlace(w, r, s, w.length, c);
  }
  if (IsTableEnd(s) && c->tableNesting + 1 == st->chunkNesting) {
    if (rgb && st->rowOpen && !c->actionDone)
      if (STATUS e = EmitCellColor(static_cast<WORD>(c->actionArg1), c)) return e;
    st->rowOpen = false;
    c->actionDone = 1;
  }
  return 0;
}

// --- RowLabel --------------------------------------------------------------------------------

STATUS RowLabelRead(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone || s != SIG_CD_TABLELABEL || w.length <= kLabelText) return 0;
  const char* text = reinterpret_cast<const char*>(w.record) + kLabelText;
  const size_t n = strnlen(text, std::min<size_t>(w.length - kLabelText, kSessionTextSlotSize - 1));
  std::memcpy(AnswerText(c->session, 1), text, n);
  AnswerText(c->session, 1)[n] = 0;
  c->actionDone = 1;
  return 0;
}

STATUS EmitRowLabel(ProcessingContext* c) {
  BYTE record[kLabelSize] = {};
  WriteWordLE(record, 0, SIG_CD_TABLELABEL);
  WriteWordLE(record, 2, kLabelSize);
  std::memcpy(record + kLabelText, State(c)->label, std::strlen(State(c)->label));
  c->actionDone = 1;
  MarkModified(c);
  return EmitSourceRecord(c, record, SIG_CD_TABLELABEL, kLabelSize);
}

// Every row of the chunk's table gets the label: its own label record rewritten, else a new
// one after its first cell (before its second cell, or before the next row or the table end
// when it has one cell). Rows of nested tables are left alone.
STATUS RowLabelSet(RecordWork& w, WORD s, ProcessingContext* c) {
  TablePropsState* st = State(c);
  const bool ours = c->tableNesting == st->chunkNesting;
  if (s == SIG_CD_TABLELABEL && ours && st->rowOpen && !c->actionDone) {
    BYTE* r = WorkCopy(w, kLabelSize, c);
    std::memset(r + kLabelText, 0, std::max<size_t>(w.length, kLabelSize) - kLabelText);
    std::memcpy(r + kLabelText, st->label, std::strlen(st->label));
    c->actionDone = 1;
    return EmitInPlace(w, r, s, std::max<DWORD>(w.length, kLabelSize), c);
  }
  if (IsCell(s) && ours && w.length > 3) {
    const BYTE column = w.record[3];
    if (column == 0) {
      if (st->rowOpen && !c->actionDone)
        if (STATUS e = EmitRowLabel(c)) return e;
      st->rowOpen = true;
      c->actionDone = 0;
    } else if (column == 1 && st->rowOpen && !c->actionDone) {
      return EmitRowLabel(c);
    }
    return 0;
  }
  if (IsTableEnd(s) && c->tableNesting + 1 == st->chunkNesting) {
    if (st->rowOpen && !c->actionDone)
      if (STATUS e = EmitRowLabel(c)) return e;
    st->rowOpen = false;
  }
  return 0;
}

// --- ChangeTable ------------------------------------------------------------------------------

STATUS ChangeTable(RecordWork& w, WORD s, ProcessingContext* c) {
  const char* props = c->actionText1 ? c->actionText1 : "";
  if (s == SIG_CD_PRETABLEBEGIN && w.length >= 8) {
    // Room for a table name up to 4,094 bytes past the fixed part.
    BYTE* r = WorkCopy(w, std::max<size_t>(144, w.length + 50) + 4096, c);
    if (STATUS e = ParseRowDisplay(c->session, c, s, r, props, 0)) return e;
    const DWORD length = std::max<DWORD>(ReadWordLE(r, 2), 8);
    WriteWordLE(r, 2, static_cast<WORD>(length));
    return EmitInPlace(w, r, s, length, c);
  }
  if (IsTableBegin(s) && w.length >= 14) {
    BYTE* r = WorkCopy(w, std::max<size_t>(14, w.length), c);
    if (STATUS e = ParseRowDisplay(c->session, c, s, r, props, 0)) return e;
    const WORD signature = c->tableNesting > 1 ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
    r[0] = static_cast<BYTE>(signature);
    return EmitInPlace(w, r, signature, w.length, c);
  }
  char value[kSessionTextSlotSize];
  const bool cycle = GetPropertyValue(props, "RowCycleMilliseconds=", value) != 0;
  if (s == SIG_CD_TIMERINFO && cycle && w.length >= 6) {
    BYTE* r = WorkCopy(w, w.length, c);
    WriteDwordLE(r, 2, static_cast<DWORD>(std::strtoul(value, nullptr, 10)));
    return EmitInPlace(w, r, s, w.length, c);
  }
  if (IsTableEnd(s) && cycle) {
    const RecordNode* one = c->currentNode ? PreviousLiveNode(c->currentNode) : nullptr;
    const RecordNode* two = one ? PreviousLiveNode(one) : nullptr;
    if ((one && one->signature == SIG_CD_TIMERINFO) || (two && two->signature == SIG_CD_TIMERINFO))
      return 0;
    BYTE timer[kTimerSize] = {static_cast<BYTE>(SIG_CD_TIMERINFO), kTimerSize};
    WriteDwordLE(timer, 2, static_cast<DWORD>(std::strtoul(value, nullptr, 10)));
    MarkModified(c);
    return EmitSourceRecord(c, timer, SIG_CD_TIMERINFO, kTimerSize);
  }
  return 0;
}

STATUS GetTableProperties(RecordWork& w, WORD s, ProcessingContext* c) {
  TablePropsState* st = State(c);
  return DescribeTableRecord(w.record, s, w.length, static_cast<WORD>(c->actionArg1),
                             c->actionArg2 ? 1 : 0, &st->describe, &st->answer, c);
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->action) {
    case code::kFitRead: return FitRead(w, s, c);
    case code::kFitSet: return FitSet(w, s, c);
    case code::kCellColorRead: return CellColorRead(w, s, c);
    case code::kSetCellColor: return SetCellColor(w, s, c);
    case code::kRowLabelRead: return RowLabelRead(w, s, c);
    case code::kRowLabelSet: return RowLabelSet(w, s, c);
    case code::kChangeTable: return ChangeTable(w, s, c);
    case code::kGetTableProperties: return GetTableProperties(w, s, c);
    default: return 0;
  }
}

// GetTableProperties appends its answer to the session's return text.
STATUS Finish(ProcessingContext* c, STATUS status) {
  TablePropsState* st = State(c);
  if (c->action != code::kGetTableProperties || !st || st->answer.empty()) return status;
  AppendReturnText(c->session, st->answer, false);
  return status;
}

}  // namespace

void AppendReturnText(LSXLsiSession* s, const std::string& text, bool replace) {
  const size_t have = replace ? 0
                      : s->returnLength ? s->returnLength
                                        : strnlen(s->returnBuffer, kSessionReturnBufferSize);
  const size_t n = std::min(text.size(), kSessionReturnBufferSize - 1 - have);
  std::memcpy(s->returnBuffer + have, text.data(), n);
  s->returnBuffer[have + n] = 0;
  s->returnLength = static_cast<WORD>(have + n);
}

STATUS DescribeTableRecord(const BYTE* r, WORD s, DWORD length, WORD index, int valueOnly,
                           TableDescribeState* d, std::string* out, ProcessingContext* c) {
  switch (s) {
    case SIG_CD_PRETABLEBEGIN:
      return d->styleDone ? 0 : DescribeTableDisplay(r, length, out, index, d->done, valueOnly);
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      if (d->styleDone) return 0;
      d->styleDone = true;
      return DescribeTableStyle(r, length, out, index, d->done, valueOnly);
    case SIG_CD_TIMERINFO:
      return DescribeRowCycle(r, length, out, index, d->done, valueOnly);
    case SIG_CD_TABLEDATAEXTENSION: {
      if (d->styleDone) return 0;
      ItemFaceLookup faces(c->chunk->item);
      return DescribeTableTabs(r, length, out, index, d->done, valueOnly, &faces);
    }
    case SIG_CD_IDNAME: {
      if (c->beginDepth < 1 || c->beginTypes[c->beginDepth] != SIG_CD_PRETABLEBEGIN) return 0;
      if (index != kTablePropertiesAll && (index < kTableHtmlFirst || index > kTableHtmlLast))
        return 0;
      char text[kSessionTextSlotSize] = "";
      if (FormatHTMLAttributes(r, text, sizeof text, "Table", index, kTableHtmlFirst,
                               kTablePropertiesAll,
                               d->htmlDone, valueOnly != 0) == 0)
        out->append(text);
      return 0;
    }
    default:
      return 0;
  }
}

STATUS TablePropsChunkStart(ProcessingContext* c) {
  TablePropsState* st = State(c);
  if (!st) return 0;
  st->chunkNesting = c->tableNesting;
  st->rowOpen = false;
  c->actionDone = 0;
  return 0;
}

STATUS TablePropsChunkEnd(ProcessingContext* c) {
  TablePropsState* st = State(c);
  if (!st || !st->rowOpen || c->actionDone) return 0;
  st->rowOpen = false;
  if (c->action == code::kRowLabelSet) return EmitRowLabel(c);
  if (c->action == code::kSetCellColor && RgbInUse(c)) {
    c->actionDone = 1;
    return EmitCellColor(0, c);
  }
  return 0;
}

extern const ActionFamily kTablePropsFamily;
const ActionFamily kTablePropsFamily = {Serves, SetUp, Record, Finish, Release};
