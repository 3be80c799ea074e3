// The cell family: SetCellBorders (2393), MergeCells (2405) with its read-only pre-pass (35),
// SplitCells (2406) and GetCellBorder (2407), per table cell inside the chunk.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/messages.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Cell record fields.
constexpr size_t kRow = 2, kColumn = 3, kLeft = 4, kRight = 6, kStyles = 10, kFlags = 11,
                 kWidths = 12, kRowSpan = 14, kColumnSpan = 15;
constexpr size_t kCellMinimum = 16;
constexpr BYTE kWidthsInUse = 0x02;
constexpr BYTE kCoveredLastRow = 0x04;
constexpr BYTE kCoveredAbove = 0x08;

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

struct CellState {
  BYTE cell[256];             // the cell being rewritten
  bool skipParagraph = false; // MergeCells: the merged cell's old paragraph start goes
  WORD firstLeft = 0;         // MergeCells: the first cell's left edge
  bool firstSeen = false;
};

CellState* State(ProcessingContext* c) { return static_cast<CellState*>(c->familyState); }

bool Serves(WORD code) {
  return code == action::kSetCellBorders || code == action::kMergeCells ||
         code == action::kMergeCellsPrepass ||
         code == action::kSplitCells || code == action::kGetCellBorder;
}

STATUS SetUp(ProcessingContext* c) {
  auto* st = new (std::nothrow) CellState();
  if (!st) return ERR_MEMORY;
  c->familyState = st;
  if (c->action == action::kMergeCells) FindHighestPABId(c);
  return 0;
}

void Release(ProcessingContext* c) {
  delete State(c);
  c->familyState = nullptr;
}

// The record's copy the handler may change (cells are at most 255 bytes: a byte length).
BYTE* Editable(RecordWork& w, ProcessingContext* c) {
  BYTE* cell = State(c)->cell;
  if (w.record != cell) {
    std::memcpy(cell, w.record, std::min<DWORD>(w.length, sizeof State(c)->cell));
    w.record = cell;
  }
  return cell;
}

// Writes the changed copy as the record (verbatim: the records around it were copied as they
// stood, so the writer keeps no table state to check it against).
STATUS EmitEdited(RecordWork& w, WORD s, ProcessingContext* c) {
  STATUS st = EmitSourceRecord(c, w.record, s, w.length);
  w.length = 0;
  return st;
}

STATUS SetBorders(RecordWork& w, WORD s, ProcessingContext* c) {
  const char* text = c->actionText1;
  if (!IsCell(s) || w.length < kCellMinimum || !text || std::strlen(text) < 4) return 0;
  BYTE* cell = Editable(w, c);
  // Characters in the order top, bottom, left, right; their places in the width word and the
  // style byte.
  static const int kWidthShift[4] = {8, 12, 0, 4};
  static const int kStyleShift[4] = {4, 6, 0, 2};
  const WORD old = ReadWordLE(cell, kWidths);
  WORD widths = 0;
  BYTE styles = cell[kStyles];
  for (int i = 0; i < 4; ++i) {
    const char ch = text[i];
    // A side left out ("N") keeps its width as well as its style.
    const WORD width = ch == 'N'                ? static_cast<WORD>((old >> kWidthShift[i]) & 0xF)
                       : ch >= '1' && ch <= '9' ? static_cast<WORD>(ch - '0')
                                                : 0;
    widths = static_cast<WORD>(widths | (width << kWidthShift[i]));
    if (ch == '0' || ch == '1' || ch == '2') {
      styles = static_cast<BYTE>(styles & ~(3 << kStyleShift[i]));
      styles = static_cast<BYTE>(styles | ((ch - '0') << kStyleShift[i]));
    }
  }
  WriteWordLE(cell, kWidths, widths);
  cell[kStyles] = styles;
  MarkModified(c);
  return EmitEdited(w, s, c);
}

STATUS Split(RecordWork& w, WORD s, ProcessingContext* c) {
  if (!IsCell(s) || w.length < kCellMinimum) return 0;
  BYTE* cell = Editable(w, c);
  cell[kFlags] = static_cast<BYTE>(cell[kFlags] & ~(kCoveredLastRow | kCoveredAbove));
  cell[kRowSpan] = 1;
  cell[kColumnSpan] = 1;
  MarkModified(c);
  return EmitEdited(w, s, c);
}

STATUS GetBorder(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone || !IsCell(s) || w.length < kCellMinimum) return 0;
  c->actionDone = 1;
  const BYTE* cell = w.record;
  int left, right, top, bottom;
  if (cell[kFlags] & kWidthsInUse) {
    const WORD widths = ReadWordLE(cell, kWidths);
    left = widths & 0xF, right = (widths >> 4) & 0xF, top = (widths >> 8) & 0xF,
    bottom = (widths >> 12) & 0xF;
  } else {
    const BYTE styles = cell[kStyles];
    left = styles & 3, right = (styles >> 2) & 3, top = (styles >> 4) & 3, bottom = (styles >> 6) & 3;
  }
  char text[64] = "";
  switch (c->actionArg1) {
    case 0: std::snprintf(text, sizeof text, "%d,%d,%d,%d", left, right, top, bottom); break;
    case 1: std::snprintf(text, sizeof text, "%d", left); break;
    case 2: std::snprintf(text, sizeof text, "%d", right); break;
    case 3: std::snprintf(text, sizeof text, "%d", top); break;
    case 4: std::snprintf(text, sizeof text, "%d", bottom); break;
    default: break;
  }
  std::strcpy(c->session->returnBuffer, text);
  c->session->returnLength = static_cast<WORD>(std::strlen(text));
  return 0;
}

// The horizontal inter-cell space of the table that holds the current cell (offset 8 of its
// table begin), looking back past nested tables.
WORD CellInset(ProcessingContext* c) {
  int depth = 0;
  for (const RecordNode* n = c->currentNode; n; n = PreviousLiveNode(n)) {
    if (n->signature == SIG_CD_TABLEEND || n->signature == SIG_CD_NESTEDTABLEEND) ++depth;
    if (n->signature == SIG_CD_TABLEBEGIN || n->signature == SIG_CD_NESTEDTABLEBEGIN) {
      if (depth == 0) return n->length >= 10 ? ReadWordLE(n->bytes, 8) : 0;
      --depth;
    }
  }
  return 0;
}

// A merge that cannot be done: its reason in the user's words, nothing written.
template <typename... Args>
STATUS RefuseMerge(ProcessingContext* c, const char* why, Args... args) {
  char reason[256];
  std::snprintf(reason, sizeof reason, why, args...);
  const TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  ShowUserMessageF(c->session, "Rich text item '%s': cells %u,%u to %u,%u cannot be merged: %s; nothing was changed",
                   item && item->itemName ? item->itemName : "", unsigned(c->actionArg1),
                   unsigned(c->actionArg2), unsigned(c->actionArg3), unsigned(c->actionArg4), reason);
  return ERR_FAILURE;
}

STATUS Merge(RecordWork& w, WORD s, ProcessingContext* c) {
  CellState* st = State(c);
  if (!IsCell(s)) {
    if (st->skipParagraph && s == SIG_CD_PABREFERENCE) {
      st->skipParagraph = false;
      w.length = 0;
    } else if (st->skipParagraph && s == SIG_CD_PARAGRAPH) {
      w.length = 0;
    }
    return 0;
  }
  st->skipParagraph = false;
  if (w.length < kCellMinimum) return 0;
  const DWORD top = c->actionArg1, left = c->actionArg2, bottom = c->actionArg3,
              right = c->actionArg4;
  const DWORD r = w.record[kRow] + 1u, col = w.record[kColumn] + 1u;
  if (r < top || r > bottom || col < left || col > right) return 0;
  if ((w.record[kFlags] & (kCoveredLastRow | kCoveredAbove)) || w.record[kRowSpan] > 1 ||
      w.record[kColumnSpan] > 1)
    return RefuseMerge(c, "the cell at row %u, column %u is part of a merged cell already; split the "
                          "cells first (split-cells)",
                       unsigned(r), unsigned(col));
  BYTE* cell = Editable(w, c);
  if (r < bottom)
    cell[kFlags] |= kCoveredAbove;
  else if (col < right)
    cell[kFlags] |= kCoveredLastRow;
  MarkModified(c);
  if (r == top && col == left) {
    st->firstLeft = ReadWordLE(cell, kLeft);
    st->firstSeen = true;
  }
  if (r != bottom || col != right) {
    cell[kRowSpan] = 1;
    cell[kColumnSpan] = 1;
    return EmitEdited(w, s, c);
  }
  // The last cell spans the rectangle and opens a paragraph as wide as the merged cell.
  if (!st->firstSeen)
    return RefuseMerge(c, "the chunk does not hold the rectangle's first cell (row %u, column %u)",
                       unsigned(top), unsigned(left));
  if (c->highestPabId >= 0xFFFF) {
    c->chunk->ExtendedCode = 20017;
    return ERR_BAD_ARG;
  }
  const WORD id = ++c->highestPabId;
  cell[kRowSpan] = static_cast<BYTE>(bottom - top + 1);
  cell[kColumnSpan] = static_cast<BYTE>(right - left + 1);
  c->actionDone = 1;
  st->skipParagraph = true;
  if (STATUS e = EmitSourceRecord(c, cell, s, w.length)) return e;
  w.length = 0;
  const WORD inset = CellInset(c);
  BYTE definition[kPabImageSize];
  // The definition in force for the cell's column: the one its paragraph reference names.
  const RecordNode* n = NextLiveNode(c->currentNode);
  while (n && n->signature != SIG_CD_PABREFERENCE && !IsCell(n->signature) &&
         n->signature != SIG_CD_TABLEEND && n->signature != SIG_CD_NESTEDTABLEEND)
    n = NextLiveNode(n);
  const WORD inForce = n && n->signature == SIG_CD_PABREFERENCE && n->length >= 4
                           ? ReadWordLE(n->bytes, 2)
                           : c->currentPabId;
  SelectParagraphDefinition(inForce, 1 | 2 | 4 | 8, c);
  std::memcpy(definition, c->selectedPabdef, kPabImageSize);
  WORD length = ReadWordLE(definition, 2);
  if (length < 70 || length > kPabImageSize) length = 70;
  WriteWordLE(definition, 0, SIG_CD_PABDEFINITION);
  WriteWordLE(definition, 2, length);
  WriteWordLE(definition, 4, id);
  const WORD edge = static_cast<WORD>(st->firstLeft + inset);
  WriteWordLE(definition, 14, edge);
  WriteWordLE(definition, 18, edge);
  const WORD rightEdge = ReadWordLE(cell, kRight);
  WriteWordLE(definition, 16, rightEdge > inset ? static_cast<WORD>(rightEdge - inset) : 0);
  BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 0, 0};
  WriteWordLE(reference, 2, id);
  if (STATUS e = EmitSourceRecord(c, c->paragraphRecord, SIG_CD_PARAGRAPH, 2)) return e;
  if (STATUS e = EmitSourceRecord(c, definition, SIG_CD_PABDEFINITION, length)) return e;
  return EmitSourceRecord(c, reference, SIG_CD_PABREFERENCE, 4);
}

// The merge's pre-pass: the left and right edges of the rectangle's first cell (rows and
// columns from 1 in the first two numbers) in the two answer values. Nothing changes.
STATUS NoteFirstCell(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone || !IsCell(s) || w.length < kCellMinimum) return 0;
  if (w.record[kRow] + 1u != c->actionArg1 || w.record[kColumn] + 1u != c->actionArg2) return 0;
  AnswerValue(c->session) = ReadWordLE(w.record, kLeft);
  AnswerValue2(c->session) = ReadWordLE(w.record, kRight);
  c->actionDone = 1;
  return 0;
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->action) {
    case action::kMergeCellsPrepass: return NoteFirstCell(w, s, c);
    case action::kSetCellBorders: return SetBorders(w, s, c);
    case action::kMergeCells: return Merge(w, s, c);
    case action::kSplitCells: return Split(w, s, c);
    default: return GetBorder(w, s, c);
  }
}

// A merge whose last cell was never met changes nothing.
STATUS Finish(ProcessingContext* c, STATUS status) {
  if (status == 0 && c->action == action::kMergeCells && !c->actionDone)
    return RefuseMerge(c, "the table holds no cell at row %u, column %u (the rectangle's last), or "
                          "the chunk does not reach it",
                       unsigned(c->actionArg3), unsigned(c->actionArg4));
  return status;
}

}  // namespace

extern const ActionFamily kCellFamily;
const ActionFamily kCellFamily = {Serves, SetUp, Record, Finish, Release};
