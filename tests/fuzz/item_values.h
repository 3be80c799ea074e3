// What the fuzz targets over rich-text items read back: the values of an item of a note (type
// word first), and whether the structural checker's problems are only those an input alone
// can cause (records kept in the header form and with the pad byte they were stored with), and
// whether input values were sound before any call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "support/cd_checker.h"

namespace tolva_fuzz {

inline std::vector<std::vector<uint8_t>> ItemValues(NOTEHANDLE note, const char* name) {
  std::vector<std::vector<uint8_t>> out;
  const WORD length = static_cast<WORD>(std::char_traits<char>::length(name));
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD len = 0;
  for (STATUS s = NSFItemInfo(note, name, length, &item, &type, &value, &len); s == NOERROR;
       s = NSFItemInfoNext(note, item, name, length, &item, &type, &value, &len)) {
    const BYTE* p = static_cast<const BYTE*>(OSLockBlockAddress(value));
    if (p) out.emplace_back(p, p + len);
    OSUnlockBlock(value);
  }
  return out;
}

// Records an alteration leaves as they were stored keep their header form and the byte after
// an odd length, and a value it leaves alone keeps a missing last pad byte or a single stray
// byte after its last record (the loader takes all four as Notes writes them): from an input
// that had them, such problems are the input's, not the library's.
inline bool OnlyKeptForms(const std::vector<std::string>& problems) {
  static const char* const kKept[] = {"header on a record that takes", "pad byte after odd length",
                                      "without its pad byte", "1 stray byte after the last record"};
  for (const std::string& p : problems)
    if (std::none_of(std::begin(kKept), std::end(kKept),
                     [&](const char* kept) { return p.find(kept) != std::string::npos; }))
      return false;
  return true;
}

// True when every value of two bytes or more (the ones a note stores) passes the structural
// checker as it came in.
inline bool ValuesSound(const std::vector<std::string>& values) {
  for (const std::string& v : values)
    if (v.size() >= 2 &&
        !tolva_test::CheckCompositeValue(reinterpret_cast<const uint8_t*>(v.data()), v.size()).empty())
      return false;
  return true;
}

}  // namespace tolva_fuzz
