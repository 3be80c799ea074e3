/*
 * Runs a Notes formula on a note and turns the typed result into text, or hands back its raw
 * bytes. Formula text is compiled and started as a computation, unless the caller passes a
 * compiled formula or a running computation. The evaluation yields a memory handle whose first
 * word is the type; the bytes after it are converted by a switch on that type. Handles are
 * released in a fixed order: the result is unlocked, then freed, and only a computation started
 * here is stopped. Text and number results can also be stored in an item of the note.
 */
#include "session/formulatext.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/item.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "session/notesaccess.h"
#include "session/session.h"
#include "session/texts.h"

namespace {

constexpr WORD kDateTextMax = 80;
constexpr WORD kRangeTextMax = 163;

// Low byte first: the bytes 34 12 (hex) read as 0x1234.
WORD Word(const BYTE* p, size_t at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); }

// Appends whole pieces to dest[size) after what it holds; a piece that does not fit is left
// out and remembered.
class Out {
 public:
  // Writes the terminator at once, so dest must have room for at least one byte.
  Out(char* dest, size_t size) : dest_(dest), size_(size) { dest_[0] = 0; }
  // The extra 1 is the terminator: with size 4, "abc" fits and "abcd" does not. A refused piece
  // leaves the text as it was, but a shorter one could still be added later, so loops stop at the
  // first refusal to avoid gaps in a list.
  bool Add(std::string_view piece) {
    if (used_ + piece.size() + 1 > size_) {
      cut_ = true;
      return false;
    }
    std::memcpy(dest_ + used_, piece.data(), piece.size());
    used_ += piece.size();
    dest_[used_] = 0;
    return true;
  }
  size_t used() const { return used_; }
  bool cut() const { return cut_; }

 private:
  char* dest_;
  size_t size_;
  size_t used_ = 0;
  bool cut_ = false;
};

// %g keeps six significant digits, so 1234567 becomes "1.23457e+06". Items are given the double
// itself, not this text.
std::string Number(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", d);
  return text;
}

// The session hook gets the first try and is the only user of `code`; when it is not set or
// declines, the platform conversion runs with default formats.
std::string DateText(const TIMEDATE& td, WORD code) {
  char text[kDateTextMax + 84];
  WORD length = 0;
  if (gSessionHooks.formatIsoDate && gSessionHooks.formatIsoDate(&td, text, &length, code))
    return std::string(text, length);
  ConvertTIMEDATEToText(nullptr, nullptr, &td, text, kDateTextMax + 1, &length);
  return std::string(text, length);
}

// Ranges bypass the date hook, so the caller's date format has no effect on them.
std::string RangeText(const TIMEDATE_PAIR& pair) {
  char text[kRangeTextMax + 1];
  WORD length = 0;
  ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &length);
  return std::string(text, length);
}

// Copies byte by byte because values inside a result need not be aligned for their type.
template <typename T>
T Load(const BYTE* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

// `length` must be at least 2, or the unsigned subtraction below wraps; `size` must be at least 1.
// An error value is not recognised here and gives empty text, so callers that care test for it
// first.
STATUS WriteFormulaResult(LSXLsiSession* session, NOTEHANDLE note, const BYTE* value,
                          DWORD length, char* dest, size_t size, WORD dateFormat,
                          WORD translationMode, int rangeSeparator, const char* itemName) {
  WORD type = Word(value, 0);
  const BYTE* p = value + 2;
  DWORD n = length - 2;
  const char* separator = rangeSeparator ? "];[" : ";";
  bool item = itemName && *itemName;
  Out out(dest, size);
  switch (type) {
    case TYPE_TEXT: {
      // Capacity is passed as a WORD, so a larger buffer is capped instead of wrapping to a small
      // number.
      WORD room = static_cast<WORD>(size > MAXWORD ? MAXWORD : size);
      STATUS st = TranslateTextForOutput(session, reinterpret_cast<const char*>(p),
                                           static_cast<WORD>(n), dest, &room, translationMode);
      if (st) {
        dest[0] = 0;
        return ERR_NOT_FIT;
      }
      // The item receives the text as the formula produced it, before translation to the output
      // character set.
      if (item) NSFItemSetText(note, itemName, reinterpret_cast<const char*>(p), static_cast<WORD>(n));
      return NOERROR;
    }
    case TYPE_TEXT_LIST: {
      NLS_PINFO table = nullptr;
      WORD charset = session && session->globals
                         ? static_cast<WORD>(session->globals->outputCharsetTable)
                         : 0;
      // A character set that cannot be loaded is not an error: the list is converted with a null
      // table, and there is then nothing to unload.
      if (charset && NLS_load_charset(charset, &table) != NOERROR) table = nullptr;
      bool complete = false;
      TextListToTranslatedString(p, n, dest, separator, static_cast<WORD>(size > MAXWORD ? MAXWORD : size),
                                 table, session && session->globals ? session->globals->charsetInfo : nullptr,
                                 translationMode, &complete);
      if (table) NLS_unload_charset(table);
      return complete ? NOERROR : ERR_NOT_FIT;
    }
    case TYPE_NUMBER: {
      if (n < 8) return NOERROR;
      double d = Load<double>(p);
      if (!out.Add(Number(d))) return ERR_NOT_FIT;
      if (item) NSFItemSetNumber(note, itemName, &d);
      return NOERROR;
    }
    case TYPE_NUMBER_RANGE: {
      if (n < 4) return NOERROR;
      DWORD count = Word(p, 0);
      // A count larger than the data is cut down to the entries present: count 5 with n = 28 gives
      // (28 - 4) / 8 = 3.
      if (4 + 8ull * count > n) count = (n - 4) / 8;
      // Entries are appended one by one below, so the old item has to go first or its numbers
      // would stay in front of the new ones.
      if (item) NSFItemDelete(note, itemName, MAXWORD);
      for (DWORD i = 0; i < count; ++i) {
        double d = Load<double>(p + 4 + 8 * i);
        // Numbers are joined with a comma whatever `rangeSeparator` says. An entry that does not
        // fit ends the loop before it reaches the item, so text and item hold the same entries.
        if (!out.Add((i ? "," : "") + Number(d))) break;
        if (item) AppendNumberToItem(session, note, itemName, d, 1);
      }
      return out.cut() ? ERR_NOT_FIT : NOERROR;
    }
    case TYPE_TIME:
      if (n < 8) return NOERROR;
      return out.Add(DateText(Load<TIMEDATE>(p), dateFormat)) ? NOERROR : ERR_NOT_FIT;
    case TYPE_TIME_RANGE: {
      if (n < 4) return NOERROR;
      DWORD singles = Word(p, 0), ranges = Word(p, 2);
      // Unlike number lists, counts that exceed the data give empty text and success. One single
      // and one range need 4 + 8 + 16 = 28 bytes.
      if (4 + 8ull * singles + 16ull * ranges > n) return NOERROR;
      for (DWORD i = 0; i < singles && !out.cut(); ++i)
        out.Add((i ? ";" : "") + DateText(Load<TIMEDATE>(p + 4 + 8 * i), dateFormat));
      // Ranges are stored after all the singles. The separator is written only when some text
      // precedes, so a result without singles does not start with one.
      for (DWORD i = 0; i < ranges && !out.cut(); ++i)
        out.Add((out.used() ? separator : "") +
                RangeText(Load<TIMEDATE_PAIR>(p + 4 + 8 * singles + 16 * i)));
      return out.cut() ? ERR_NOT_FIT : NOERROR;
    }
    default:
      return NOERROR;  // any other type: the empty text
  }
}

namespace {

// Compiles `formula` (unless `compiled`) and starts a computation with it.
STATUS StartComputation(const char* formula, WORD formulaLength, int compiled, HCOMPUTE* h) {
  // A length of 0 selects the overload that takes no length.
  if (compiled)
    return formulaLength ? NSFComputeStart(0, formula, formulaLength, h)
                         : NSFComputeStart(0, formula, h);
  FORMULAHANDLE compiledFormula = 0;
  WORD compiledLength = 0;
  STATUS compileStatus = NOERROR;
  STATUS st = NSFFormulaCompile(nullptr, 0, formula, formulaLength, &compiledFormula,
                                &compiledLength, &compileStatus, nullptr, nullptr, nullptr,
                                nullptr);
  if (st) return st;
  const void* bytes = OSLockObject(compiledFormula);
  st = bytes ? NSFComputeStart(0, bytes, compiledLength, h) : ERR_HANDLE;
  OSUnlockObject(compiledFormula);
  OSMemFree(compiledFormula);
  return st;
}

// The status an error value stands for.
STATUS ErrorValueStatus(const BYTE* value, DWORD length) {
  // A missing or zero code becomes ERR_FAILURE, so an error value is never reported as success.
  return length >= 4 && Word(value, 2) ? Word(value, 2) : ERR_FAILURE;
}

}  // namespace

STATUS EvaluateFormulaToText(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                             WORD formulaLength, HCOMPUTE compute, WORD* dataType, char* dest,
                             WORD destSize, int append, WORD dateFormat, int compiled,
                             WORD translationMode, int rangeSeparator, const char* itemName) {
  if (!note || !dest || destSize == 0) return ERR_BAD_ARG;
  HCOMPUTE h = compute;
  if (!h) {
    if (!formula) return ERR_BAD_ARG;
    if (STATUS st = StartComputation(formula, formulaLength, compiled, &h)) return st;
  }

  DHANDLE result = 0;
  DWORD resultLength = 0;
  STATUS st = NSFComputeEvaluate(h, note, &result, &resultLength, nullptr, nullptr, nullptr);
  const BYTE* value = !st && result ? static_cast<const BYTE*>(OSLockObject(result)) : nullptr;
  // Fewer than 2 bytes cannot hold the type word, and the later `resultLength - 2` relies on this
  // check.
  if (!st && (!value || resultLength < 2)) st = ERR_FAILURE;
  if (!st) {
    WORD type = Word(value, 0);
    if (dataType) *dataType = type;
    if (type == TYPE_ERROR) {
      // The evaluation failed: its own status, nothing written.
      st = ErrorValueStatus(value, resultLength);
    } else {
      // If no terminator is found within destSize, position equals destSize and the call ends in
      // ERR_NOT_FIT without touching dest.
      size_t position = append ? strnlen(dest, destSize) : 0;
      if (position < destSize) dest[position] = 0;
      // The raw payload size is tested before conversion, whatever the text's length. With
      // destSize 20 and 12 characters already there, an 8-byte number is refused (12 + 8 >= 20);
      // with 11 it goes on.
      if (position >= destSize || position + (resultLength - 2) >= destSize) {
        st = ERR_NOT_FIT;
      } else {
        st = WriteFormulaResult(session, note, value, resultLength, dest + position,
                         destSize - position, dateFormat, translationMode, rangeSeparator,
                         itemName);
      }
    }
  }
  if (value) OSUnlockObject(result);
  if (result) OSMemFree(result);
  // A computation passed in by the caller stays running, so it can be used for further notes.
  if (!compute) NSFComputeStop(h);
  return st;
}

STATUS EvaluateFormulaAsText(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                             WORD formulaLength, HCOMPUTE compute, WORD* dataType, char* dest,
                             WORD destSize, int append, WORD dateFormat, int compiled) {
  return EvaluateFormulaToText(session, note, formula, formulaLength, compute, dataType, dest,
                               destSize, append, dateFormat, compiled, 0, 0, nullptr);
}

STATUS EvaluateFormulaValue(NOTEHANDLE note, const char* formula, WORD formulaLength,
                            std::string* value) {
  // Cleared before the argument check, so every failure leaves an empty value.
  if (value) value->clear();
  if (!note || !formula || !value) return ERR_BAD_ARG;
  HCOMPUTE h = 0;
  if (STATUS st = StartComputation(formula, formulaLength, 0, &h)) return st;
  DHANDLE result = 0;
  DWORD resultLength = 0;
  STATUS st = NSFComputeEvaluate(h, note, &result, &resultLength, nullptr, nullptr, nullptr);
  const BYTE* bytes = !st && result ? static_cast<const BYTE*>(OSLockObject(result)) : nullptr;
  if (!st && (!bytes || resultLength < 2)) st = ERR_FAILURE;
  if (!st && Word(bytes, 0) == TYPE_ERROR) st = ErrorValueStatus(bytes, resultLength);
  // The copy keeps the type word and may contain zero bytes, so use its size: a number takes 2 + 8
  // = 10 bytes. It must be made before the result is unlocked and freed.
  if (!st) value->assign(reinterpret_cast<const char*>(bytes), resultLength);
  if (bytes) OSUnlockObject(result);
  if (result) OSMemFree(result);
  NSFComputeStop(h);
  return st;
}
