/*
 * Tests notes against formulas and rewrites text in place with values from a chunk or a note. A
 * formula given as text passes through the macro expansion before it is compiled and run; its
 * result is judged by the same reader that serves a computation the caller has already started.
 * Both rewriting passes copy the text to a string, scan it left to right, splice a value over each
 * match and write the string back within the caller's capacity. No state is kept here between
 * calls.
 */
#include "export/formulas.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "export/texts.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "session/caches.h"

namespace exporter {

namespace {

constexpr size_t kMacroLength = 10;  // "@ChunkStr(" and "@ChunkNum("
constexpr size_t kMacroParameterMax = 63;
constexpr size_t kReferenceMax = 63;
// With the terminator this makes a buffer of 65342 bytes, whose size still fits the WORD the item
// calls take.
constexpr WORD kItemTextMax = 65341;

bool Escaped(WORD format) { return !(format & (8 | 4)); }

// The number a computation gives on a note: 1 for nonzero, 0 for zero, any other type or a
// failure.
int NumericResult(HCOMPUTE compute, NOTEHANDLE note) {
  DHANDLE result = 0;
  DWORD length = 0;
  if (NSFComputeEvaluate(compute, note, &result, &length, nullptr, nullptr, nullptr) != NOERROR)
    return 0;
  int answer = 0;
  if (const BYTE* v = result ? static_cast<const BYTE*>(OSLockObject(result)) : nullptr) {
    const WORD type = length >= 2 ? static_cast<WORD>(v[0] | (v[1] << 8)) : 0;
    double number = 0;
    // A number is the two type bytes and an 8-byte double, hence 10 bytes. A list has two WORD
    // counts between them, so its first number starts at byte 6 and needs 14; the first count must
    // be above 0, or there is no number to read.
    if (type == TYPE_NUMBER && length >= 10) {
      std::memcpy(&number, v + 2, 8);
      answer = number != 0;
    } else if (type == TYPE_NUMBER_RANGE && length >= 14 && (v[2] | (v[3] << 8)) > 0) {
      std::memcpy(&number, v + 6, 8);
      answer = number != 0;
    }
    OSUnlockObject(result);
  }
  if (result) OSMemFree(result);
  return answer;
}

// The room a value has in place of text[at, at + removed) within `capacity` (terminator
// included).
size_t Room(const std::string& text, size_t removed, size_t capacity) {
  // `removed` must not exceed the text's size, or the subtraction wraps. Example: 19 bytes with 15
  // removed and a capacity of 511 leave 4, so 511 - 4 - 1 = 506 bytes are free for the value.
  const size_t rest = text.size() - removed;
  return capacity > rest + 1 ? capacity - rest - 1 : 0;
}

// Puts `value` (cut to its room) in place of text[at, at + removed). Answers the end of the
// value.
size_t Splice(std::string& text, size_t at, size_t removed, std::string value, size_t capacity) {
  const size_t room = Room(text, removed, capacity);
  if (value.size() > room) value.resize(room);
  text.erase(at, removed);
  text.insert(at, value);
  // The scans go on from here, so an inserted value is never searched for macros or references of
  // its own.
  return at + value.size();
}

// `capacity` must be at least 1. Both callers ensure it: they return early when the length reaches
// the capacity, which a capacity of 0 does at once.
void Store(const std::string& from, char* text, WORD capacity) {
  const size_t n = from.size() < capacity ? from.size() : capacity - 1u;
  std::memcpy(text, from.data(), n);
  text[n] = 0;
}

// Compares plain ranges, independent of the locale: an accented letter or an underscore ends a
// reference name, so "$$First_Name" looks up "$$First" and keeps "_Name".
bool IsAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

int EvaluateCompiledFormula(void*, NOTEHANDLE note, HCOMPUTE compute) {
  if (!note || !compute) return 0;
  return NumericResult(compute, note);
}

int EvaluateNumericFormula(LSXLsiSession* session, TolvaRTChunk* chunk, NOTEHANDLE note,
                           const char* formula, WORD format, int plain, WORD spare) {
  if (!chunk || !note) return 0;
  if (!formula || !*formula) return 1;
  char work[512];
  // A longer formula is cut here, not refused. The rest of `work` is left for the macro values,
  // which may bring the text to 510 bytes.
  const size_t n = strnlen(formula, 255);
  std::memcpy(work, formula, n);
  work[n] = 0;
  const WORD length = ExpandChunkMacros(session, chunk, note, work, 511, format, plain, spare);
  if (length == 0) return 1;
  FORMULAHANDLE compiled = 0;
  WORD compiledLength = 0;
  STATUS compileStatus = NOERROR;
  if (NSFFormulaCompile(nullptr, 0, work, length, &compiled, &compiledLength, &compileStatus,
                        nullptr, nullptr, nullptr, nullptr) != NOERROR)
    return 0;
  HCOMPUTE compute = 0;
  const void* bytes = OSLockObject(compiled);
  const STATUS started = bytes ? NSFComputeStart(0, bytes, compiledLength, &compute) : ERR_HANDLE;
  OSUnlockObject(compiled);
  OSMemFree(compiled);
  if (started != NOERROR) return 0;
  const int answer = NumericResult(compute, note);
  NSFComputeStop(compute);
  return answer;
}

WORD ExpandChunkMacros(LSXLsiSession*, TolvaRTChunk* chunk, NOTEHANDLE note, char* text,
                       WORD capacity, WORD format, int plain, WORD) {
  if (!text) return 0;
  const size_t length = strnlen(text, capacity);
  // Text without a terminator inside the capacity is left untouched and answered as `capacity`.
  // Without a note the macros also stay as they are.
  if (length >= capacity || !note) return static_cast<WORD>(length);
  std::string s(text, length);
  // 11 is the shortest whole macro, "@ChunkStr()". In "@ChunkNum(Size) > 3" the parameter starts
  // at 10, the parenthesis is at 14, and 15 bytes are replaced.
  for (size_t i = 0; i + 11 <= s.size();) {
    const bool isText = strncasecmp(s.c_str() + i, "@ChunkStr(", kMacroLength) == 0;
    const bool isNumber = !isText && strncasecmp(s.c_str() + i, "@ChunkNum(", kMacroLength) == 0;
    if (!isText && !isNumber) {
      ++i;
      continue;
    }
    const size_t open = i + kMacroLength;
    const size_t close = s.find(')', open);
    // A macro without its closing parenthesis is left as it stands, and so is the rest.
    if (close == std::string::npos) break;
    // Only the name looked up is cut to 63 characters; the macro is still replaced up to its
    // parenthesis.
    const std::string parameter = s.substr(open, std::min(close - open, kMacroParameterMax));
    std::string value;
    const size_t room = Room(s, close + 1 - i, capacity);
    if (isText) {
      char buffer[200] = "";
      if (chunk) chunk->GetPropertyText(parameter.c_str(), buffer, sizeof buffer, nullptr, ",");
      const std::string raw(buffer, strnlen(buffer, sizeof buffer));
      // Quoted, escaped whole or not at all, within the room.
      const size_t inner = room >= 2 ? room - 2 : 0;
      value = "\"" + (Escaped(format) ? EscapeInsertedValue(raw, plain != 0, inner) : raw.substr(0, inner)) +
              "\"";
      if (room < 2) value.clear();
    } else {
      value = NumberText(chunk ? chunk->GetPropertyNumber(parameter.c_str()) : 0);
    }
    i = Splice(s, i, close + 1 - i, value, capacity);
  }
  Store(s, text, capacity);
  return static_cast<WORD>(strnlen(text, capacity));
}

WORD SubstituteItemReferences(LSXLsiSession*, NOTEHANDLE note, char* text, WORD capacity,
                              WORD format, int plain) {
  if (!text) return 0;
  const size_t length = strnlen(text, capacity);
  if (length >= capacity || !note) return static_cast<WORD>(length);
  std::string s(text, length);
  std::string buffer(kItemTextMax + 1, '\0');
  for (size_t i = 0; i + 2 <= s.size();) {
    if (s[i] != '$' || s[i + 1] != '$') {
      ++i;
      continue;
    }
    size_t end = i + 2;
    while (end < s.size() && end - i < kReferenceMax && IsAsciiAlnum(s[end])) ++end;
    // Moving on by one character lets "$$$Name" keep its first "$" and match "$$Name" from the
    // second.
    if (end == i + 2) {
      ++i;
      continue;
    }
    const std::string reference = s.substr(i, end - i);
    std::string value;
    bool found = false;
    WORD type = 0;
    if (NSFItemInfo(note, reference.c_str(), static_cast<WORD>(reference.size()), nullptr, &type,
                    nullptr, nullptr) == NOERROR &&
        (type == TYPE_TEXT || type == TYPE_TEXT_LIST)) {
      const WORD n = NSFItemGetText(note, reference.c_str(), buffer.data(),
                                    static_cast<WORD>(buffer.size()));
      value.assign(buffer.data(), n);
      // The final length is counted up to the first NUL, so one left inside the value would cut
      // off all the text after it.
      for (char& c : value)
        if (c == 0) c = '\n';
      // An empty "$$Name" item counts as not found, and the item "Name" gets its turn. A text
      // found here goes in unescaped, whatever the format.
      found = n > 0;
    }
    if (!found) {
      const std::string plainName = reference.substr(2);
      const WORD n = NSFItemConvertToText(note, plainName.c_str(), buffer.data(),
                                          static_cast<WORD>(buffer.size()), ';');
      if (n > 0) {
        const std::string raw(buffer.data(), n);
        // The escaping is given the room itself, because Splice cuts by bytes and could split an
        // escape sequence.
        value = Escaped(format) ? EscapeInsertedValue(raw, plain != 0, Room(s, end - i, capacity)) : raw;
        found = true;
      }
    }
    i = Splice(s, i, end - i, found ? value : std::string(), capacity);
  }
  Store(s, text, capacity);
  return static_cast<WORD>(strnlen(text, capacity));
}

WORD StoreActOnText(TolvaCollection* collection, const char* text, WORD length) {
  // Without a session or any text nothing is stored, and the answer is the same 0.
  if (collection && collection->session && text && length)
    collection->session->CopyToCachedStuff(length, kActOnTextCache, text, 0);
  return 0;
}

}  // namespace exporter
