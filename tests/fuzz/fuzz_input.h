// The reader every libFuzzer target splits its input with: little-endian bytes and words, texts
// led by their length, texts ended by a NUL, and the rich-text values (a WORD length, then that
// many bytes, type word first) that the targets over items store in a note.
// Built into each target by scripts/fuzz and scripts/fuzz-html (tests/fuzz/fuzz_input.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notes.h"

namespace tolva_fuzz {

// Reads the input a piece at a time; past the end everything reads as 0 or as empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  size_t left() const { return left_; }
  const uint8_t* data() const { return p_; }
  uint8_t Byte();
  uint16_t Word();
  // Up to n bytes.
  std::string Take(size_t n);
  std::string Rest() { return Take(left_); }
  // The rest without a copy; the input is used up.
  std::string_view RestView();
  // A length byte and up to that many bytes, cut at the first NUL among them.
  std::string ShortText();
  // The bytes up to the first NUL (dropped) or to the end; `ended` tells which.
  std::string TextToNul(bool* ended = nullptr);
  // Up to `most` values, each a WORD length and up to that many bytes.
  std::vector<std::string> Values(size_t most = 8);

 private:
  const uint8_t* p_;
  size_t left_;
};

// `text` up to its first NUL.
std::string UpToNul(const std::string& text);

// How NoteWithValues stores each value (of two bytes or more; shorter ones are skipped).
enum class Stored {
  // With the input's type word, as the store checks and takes it (refused values are dropped).
  kChecked,
  // With the input's type word, damage included: stored as text, then given the type word in
  // place, as a damaged value read from disk would arrive.
  kDamaged,
  // As a composite value, whatever its type word says.
  kComposite,
};

// A new note of `db` with the values as items `name`, in order; the process ends when the note
// cannot be created.
NOTEHANDLE NoteWithValues(DBHANDLE db, const char* name, const std::vector<std::string>& values,
                          Stored how);

}  // namespace tolva_fuzz
