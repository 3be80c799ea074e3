// The chunk's table methods: AppendTable / InsertTable and AppendRow / InsertRow prepare the
// session's table work area and cell texts, then run one engine pass.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "chunk/chunk.h"
#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/definition.h"
#include "engine/kinds.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kExtendedNotTableOrRow = 20016;
// Texts beyond the twentieth are ignored, for table columns and for row cells alike.
constexpr int kCellTexts = 20;

// The session's cell texts for one call: owned copies, released on every way out.
struct CellTexts {
  LSXLsiSession* session;
  // The session holds bare pointers into these strings, so this object must live until the engine
  // pass has returned.
  std::string copies[kCellTexts];
  // Clearing the slots first keeps a text from an earlier call out of this one. The session's
  // globals are used unchecked, so callers test them before building this.
  explicit CellTexts(LSXLsiSession* s) : session(s) {
    for (auto& text : session->globals->tableTexts) text = nullptr;
  }
  void Set(int i, std::string text) {
    copies[i] = std::move(text);
    // The pointer is taken after the move, because a short string keeps its characters inside the
    // object and they change address with it.
    session->globals->tableTexts[i] = copies[i].data();
  }
  // The body runs before the copies are destroyed, so the session never points at released text.
  ~CellTexts() {
    for (auto& text : session->globals->tableTexts) text = nullptr;
  }
};

}  // namespace

// Puts equal column widths into the session, overrides them from each column's "Width=" property,
// then hands over to AppendPreparedTable. The cell texts stay alive until that call returns.
WORD TolvaRTChunk::AppendTableInternal(WORD rows, WORD columns, int fit, const char* properties,
                                       const char* const* columnTexts, int textCount, DWORD mode) {
  // Counts out of range are refused with their own status, which ExtendedCode repeats.
  if (rows < 1 || rows > kTableMaxRows || columns < 1 || columns > kTableMaxColumns)
    return Status = ExtendedCode = kExtendedBadArgument;
  if (!session || !session->globals || !item) return ERR_BAD_ARG;
  const char* props = properties ? properties : "";
  char value[kSessionTextSlotSize];
  long multiplier = 96;
  if (GetPropertyValue(props, "PixelMultiplier=", value)) {
    multiplier = std::atol(value);
    // Pixels per inch; a value outside 1 to 999 falls back to 96.
    if (multiplier <= 0 || multiplier > 999) multiplier = 96;
  }
  const WORD tableWidth = item->DefaultTableWidth ? item->DefaultTableWidth : 9360;
  // Widths are in twips, 1440 to the inch, and the division drops the remainder: 9360 over 7
  // columns gives 1337 each. The total is therefore set separately.
  SetTableColumns(session, columns, static_cast<WORD>(tableWidth / columns));
  SetTableTotalWidth(session, tableWidth);
  CellTexts cells(session);
  for (int c = 0; c < columns && c < kCellTexts && c < textCount; ++c) {
    if (!columnTexts || !columnTexts[c]) continue;
    // A copy, since a width attribute may be appended while the caller's text stays unchanged.
    std::string text = columnTexts[c];
    if (GetPropertyValue(columnTexts[c], "Width=", value)) {
      // A value with "px" is read as pixels, else one with a percent sign as a share of the table
      // width, else as inches.
      const bool pixels = std::strstr(value, "px") != nullptr;
      const bool percent = std::strchr(value, '%') != nullptr;
      // A width that reads as no number ("nan", "inf", "wide") gives the column no width.
      char* end = nullptr;
      const double read = std::strtod(value, &end);
      const bool given = end != value && std::isfinite(read);
      const double inches = given ? std::fabs(read) : 0;
      // The cap comes before the cast because converting a double too large for a long is
      // undefined. The cast drops fractions, so "33.5%" counts as 33.
      const long number = static_cast<long>(std::min(inches, 1e9));
      double twips = 0;
      char extra[96];
      if (given && pixels) {
        std::snprintf(extra, sizeof extra, " CellHTMLOther=\"width='%ld'\"", number);
        text += extra;
        // "192px" at 96 pixels per inch gives 192 / 96 * 1440 = 2880 twips. The cast to double
        // keeps the division from truncating.
        twips = static_cast<double>(number) / multiplier * 1440;
      } else if (given && percent) {
        std::snprintf(extra, sizeof extra, " CellHTMLOther=\"width='%ld%%'\"", number);
        text += extra;
        // "25%" of a 9360 twip table gives 2340.
        twips = static_cast<double>(tableWidth) * number / 100;
      } else if (given) {
        twips = inches * 1440;
      }
      // The width must fit a WORD; for a result outside the range the column's width is not
      // overridden.
      if (twips > 0 && twips < 65535) SetTableColumnWidth(session, c, static_cast<WORD>(twips));
      // The sign is a flag, not part of the size: "-2" sets 2880 twips and marks the column as
      // fitting.
      SetTableColumnFits(session, c, given && read < 0);
    }
    cells.Set(c, std::move(text));
  }
  return AppendPreparedTable(this, rows, columns, fit, props, mode);
}

// Expects the column widths and cell texts to be in the session already. It checks its arguments
// itself, runs the table pass and then clears that work area, so a caller must prepare it again
// for each table.
WORD AppendPreparedTable(TolvaRTChunk* chunk, WORD rows, WORD columns, int fit,
                         const char* properties, DWORD mode) {
  LSXLsiSession* session = chunk->session;
  if (rows < 1 || rows > kTableMaxRows || columns < 1 || columns > kTableMaxColumns) {
    chunk->ExtendedCode = kExtendedBadArgument;
    return chunk->Status = ERR_BAD_ARG;
  }
  if (!session || !session->globals || !chunk->item) return ERR_BAD_ARG;
  const char* props = properties ? properties : "";
  char value[kSessionTextSlotSize];
  TableFitToWindow = fit ? 1 : 0;
  TableHideWhen = 0;
  AnswerText(session, 2)[0] = 0;
  session->returnBuffer[0] = 0;
  session->returnLength = 0;
  chunk->Status = 0;
  // An empty formula counts as none. A compiled one travels to the pass in the session's return
  // buffer, with TableHideWhen telling that it is there.
  if (GetPropertyValue(props, "HideFormula=", value) && value[0]) {
    FORMULAHANDLE handle = 0;
    WORD length = 0;
    STATUS compileStatus = 0;
    if (NSFFormulaCompile(nullptr, 0, value, static_cast<WORD>(std::strlen(value)), &handle,
                          &length, &compileStatus, nullptr, nullptr, nullptr, nullptr)) {
      // A formula that does not compile leaves Status set, which skips the table pass below but
      // not the clearing after it.
      chunk->ExtendedCode = kExtendedBadArgument;
      chunk->Status = ERR_FAILURE;
    } else {
      std::memcpy(session->returnBuffer, OSLockObject(handle), length);
      session->returnLength = length;
      OSUnlockObject(handle);
      OSMemFree(handle);
      TableHideWhen = 1;
    }
  }
  // 1 appends and 0 inserts; it is put back to 1 after the pass so that an insert does not carry
  // over to later calls.
  chunk->AppendMode = mode;
  if (chunk->Status == 0)
    chunk->AlterRichText(action::kAppendTable, columns, rows, 0, 0, props, nullptr, nullptr,
                         nullptr);
  chunk->AppendMode = 1;
  TableHideWhen = 0;
  TableFitToWindow = 0;
  // The work area is shared by the session, so widths, texts and formula length are dropped
  // whether or not the pass ran.
  SetTableColumns(session, 0, 0);
  for (auto& text : session->globals->tableTexts) text = nullptr;
  session->returnLength = 0;
  return chunk->Status;
}

WORD TolvaRTChunk::AppendTable(WORD rows, WORD columns, int fit, const char* properties,
                               const char* const* columnTexts, int textCount) {
  return AppendTableInternal(rows, columns, fit, properties, columnTexts, textCount, 1);
}
WORD TolvaRTChunk::InsertTable(WORD rows, WORD columns, int fit, const char* properties,
                               const char* const* columnTexts, int textCount) {
  return AppendTableInternal(rows, columns, fit, properties, columnTexts, textCount, 0);
}

// Works in two passes: the first finds the position and leaves it in the session's answer values,
// the second adds the row there.
WORD TolvaRTChunk::AppendRowInternal(int flag, WORD row, const char* const* cellTexts,
                                     int cellCount, DWORD mode) {
  if (!session || !session->globals) return ERR_BAD_ARG;
  for (int i = 1; i <= 6; ++i) CleanupEventRetString(static_cast<WORD>(i));
  char sub[32] = "";
  const chunkdef_info* element = state ? LastChunkElement(state->DefinitionChain) : nullptr;
  // Without a definition the check passes; otherwise the last element must be a Contains one.
  if (element && element->relation != kRelationContains) {
    return Status = ExtendedCode = kExtendedNotTableOrRow;
  }
  if (LastTargetKind == kKindTable) {
    // Row 0 means the first row. When the target is itself a row, no sub-target is built and the
    // row argument has no effect.
    std::snprintf(sub, sizeof sub, "Row %u", row ? row : 1u);
  } else if (LastTargetKind != kKindRow) {
    return Status = ExtendedCode = kExtendedNotTableOrRow;
  }
  CellTexts cells(session);
  // Texts are used only when flag is 0; a null or empty one leaves its slot null.
  if (flag == 0 && cellTexts)
    for (int c = 0; c < kCellTexts && c < cellCount; ++c)
      if (cellTexts[c] && *cellTexts[c]) cells.Set(c, cellTexts[c]);
  // Zeroed so that an answer left by an earlier call is not taken for a position.
  AnswerValue(session) = 0;
  AnswerValue2(session) = 0;
  AlterRichText(action::kPosition, 0, 0, 0, 0, nullptr, nullptr, sub[0] ? sub : nullptr, nullptr);
  // Whether a position was found is judged by the first answer, not by the status of the position
  // pass.
  Status = 0;
  const DWORD first = AnswerValue(session), last = AnswerValue2(session);
  if (first) {
    AppendMode = mode;
    AlterRichText(action::kAppendRow, first, last, static_cast<DWORD>(flag), 0, nullptr, nullptr,
                  nullptr, nullptr);
    AppendMode = 1;
  }
  return Status;
}

WORD TolvaRTChunk::AppendRow(int flag, WORD row, const char* const* cells, int cellCount) {
  return AppendRowInternal(flag, row, cells, cellCount, 1);
}
WORD TolvaRTChunk::InsertRow(int flag, WORD row, const char* const* cells, int cellCount) {
  return AppendRowInternal(flag, row, cells, cellCount, 0);
}
