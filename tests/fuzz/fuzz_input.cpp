/*
 * Cuts one fuzz input into bytes, words and strings, and turns value strings into note items.
 * Reads share one cursor, p_ and left_, which move together, so the order of calls decides what
 * each gets. Lengths are clamped to what is left, so a bad length shortens a piece instead of
 * failing.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolva_fuzz {

uint8_t Input::Byte() {
  if (!left_) return 0;
  --left_;
  return *p_++;
}

uint16_t Input::Word() {
  // Read in its own statement because the operands of | have no fixed order; 34 12 gives 0x1234, a
  // lone 34 gives 0x0034.
  uint16_t lo = Byte();
  return static_cast<uint16_t>(lo | (Byte() << 8));
}

std::string Input::Take(size_t n) {
  if (n > left_) n = left_;
  std::string s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  left_ -= n;
  return s;
}

std::string_view Input::RestView() {
  std::string_view s(reinterpret_cast<const char*>(p_), left_);
  p_ += left_;
  left_ = 0;
  return s;
}

// Take consumes the full count even when a NUL cuts the text: 03 'a' 00 'b' returns "a" and uses
// four bytes.
std::string Input::ShortText() { return UpToNul(Take(Byte())); }

std::string Input::TextToNul(bool* ended) {
  const void* nul = left_ ? std::memchr(p_, 0, left_) : nullptr;
  if (ended) *ended = nul != nullptr;
  if (!nul) return Rest();
  std::string s = Take(static_cast<const uint8_t*>(nul) - p_);
  Byte();
  return s;
}

std::vector<std::string> Input::Values(size_t most) {
  std::vector<std::string> values;
  while (left_ && values.size() < most) values.push_back(Take(Word()));
  return values;
}

std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

namespace {

// The value of the last item `name` of the note.
BLOCKID LastValue(NOTEHANDLE note, const char* name) {
  BLOCKID item{}, value{}, last{};
  DWORD length = 0;
  for (STATUS s = NSFItemInfo(note, name, MAXWORD, &item, nullptr, &value, &length);
       s == NOERROR; s = NSFItemInfoNext(note, item, name, MAXWORD, &item, nullptr, &value, &length))
    last = value;
  return last;
}

}  // namespace

NOTEHANDLE NoteWithValues(DBHANDLE db, const char* name, const std::vector<std::string>& values,
                          Stored how) {
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(db, &note) != NOERROR) {
    std::fprintf(stderr, "fuzz: no note\n");
    std::abort();
  }
  for (const std::string& v : values) {
    if (v.size() < 2) continue;
    // Without the uint8_t casts a signed char would extend its sign: 81 02 would give 0xFF81, not
    // 0x0281.
    const WORD own = static_cast<WORD>(static_cast<uint8_t>(v[0]) | (static_cast<uint8_t>(v[1]) << 8));
    const WORD type = how == Stored::kChecked ? own
                      : how == Stored::kDamaged ? WORD(TYPE_TEXT)
                                                : WORD(TYPE_COMPOSITE);
    if (NSFItemAppend(note, 0, name, MAXWORD, type, v.data() + 2, DWORD(v.size() - 2)) != NOERROR)
      continue;
    if (how != Stored::kDamaged) continue;
    // Looked up before the next append, while this value is still the last of its name.
    const BLOCKID last = LastValue(note, name);
    if (BYTE* p = static_cast<BYTE*>(OSLockBlockAddress(last))) std::memcpy(p, v.data(), 2);
    OSUnlockBlock(last);
  }
  return note;
}

}  // namespace tolva_fuzz
