/*
 * Turns a status word into English text by searching a constant table, first for the exact word
 * and then for the word without its flag bits. A status found neither way is formatted into a
 * buffer that belongs to the calling thread. The copying call builds on the same look-up and cuts
 * the text to the caller's buffer, so both entry points give the same wording.
 */
#include "platform/status.h"

#include <cstdio>
#include <cstring>

namespace {

struct StatusEntry {
  STATUS code;
  const char* text;
};

// Searched from the top, so the first entry of a code wins. ERR_NOT_FOUND needs no entry of its
// own: it is also 1028, and the text of ERR_BAD_ARG covers both meanings.
constexpr StatusEntry kTexts[] = {
    {NOERROR, "No error"},
    {ERR_FAILURE, "Operation failed"},
    {ERR_NO_INPUT, "No input or no note"},
    {ERR_MEMORY, "Insufficient memory"},
    {ERR_RECORD_SHORT, "Record is cut short"},
    {ERR_LOCK_TIMEOUT, "Lock time limit exceeded"},
    {ERR_ITEM_NOT_FOUND, "Note item not found"},
    {ERR_STRUCTURE, "Rich text structure rule broken"},
    {ERR_BAD_ARG, "Invalid argument or entry not found"},
    {ERR_NOT_FIT, "Result does not fit in the buffer"},
    {ERR_GRAPHIC_REJECTED, "Graphic record cannot be converted"},
    {ERR_UNCHANGED, "Nothing was changed"},
    {ERR_END_OF_ENUM, "No more entries"},
    {ERR_DB_NOT_FOUND, "Database not found"},
    {ERR_NOTE_NOT_FOUND, "Note not found or deleted"},
    {ERR_NOT_SUPPORTED, "Not supported on this platform"},
    {ERR_SERVER, "Server not reachable"},
    {ERR_INVALID_DATA, "Invalid stored data"},
    {ERR_FORMULA_SYNTAX, "Formula syntax error"},
    {ERR_FORMULA_UNKNOWN, "Unknown function or keyword in formula"},
    {ERR_HANDLE, "Invalid or stale handle"},
    {ERR_NO_CHARSET, "Character set not available"},
    {ERR_FILE, "File system error"},
    {ERR_BUSY, "Database is busy"},
    {ERR_LOCKED, "Memory block is locked"},
    {ERR_CONFLICT, "The note was changed by someone else since it was opened"},
    {ERR_READONLY, "The database is read-only"},
    {ERR_PARTIAL_NOTE, "The note was opened with only some of its items and cannot be saved"},
    // Codes of the library above the platform that reach a status word as they are.
    {551, "The item is not connected to a note"},
    {1026, "Nothing to sort"},
    {14409, "HTML tables nested more than nine deep"},
    {20014, "The conversion or its formula failed"},
    {20016, "The target is not a table or a row"},
    {20017, "Invalid or missing argument"},
    {20020, "The chunk holds no target of that kind"},
    {20028, "No such item"},
    {20036, "An argument is missing"},
};

const char* Find(STATUS code) {
  for (const auto& e : kTexts)
    if (e.code == code) return e.text;
  // Null tells StatusText to try the next form of the code; it does not reach outside callers.
  return nullptr;
}

}  // namespace

const char* StatusText(STATUS status) {
  // One buffer per thread, so threads do not overwrite each other's text, but the next unknown
  // status on the same thread replaces it. The longest result, "Unknown error 16383", takes 20
  // bytes with its terminator.
  static thread_local char unknown[32];
  // The library's own codes from 16,384 up are whole numbers, not codes with flag bits.
  if (const char* t = Find(status)) return t;
  // 0x4404 (17412) is not in the table; without its flag it is 1028 and gets that text. Masking
  // first would break codes such as 20014, which would turn into 3630.
  STATUS code = ERR(status);
  if (const char* t = Find(code)) return t;
  std::snprintf(unknown, sizeof unknown, "Unknown error %u", unsigned(code));
  return unknown;
}

WORD OSLoadString(DHANDLE, STATUS status, char* buf, WORD size) {
  // Nothing is written here, not even a terminator.
  if (!buf || size == 0) return 0;
  const char* text = StatusText(status);
  size_t n = std::strlen(text);
  // The check above keeps size at 1 or more, so the subtraction cannot wrap. With size 8, "No
  // error" (8 characters) is cut to "No erro" plus the terminator; the answer is the cut length,
  // 7.
  if (n > size_t(size) - 1) n = size_t(size) - 1;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return static_cast<WORD>(n);
}
