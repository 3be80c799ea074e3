// A 64-bit FNV-1a digest of a sequence of texts and numbers, for tests that check a whole table
// of answers against one value taken once.
#pragma once

#include <cstdint>
#include <string>

namespace tolva_test {

class Digest {
 public:
  // A null text counts as "(null)"; each text is closed by a byte no text holds.
  void Mix(const char* text) {
    for (const char* p = text ? text : "(null)"; *p; ++p)
      value_ = (value_ ^ static_cast<uint8_t>(*p)) * kPrime;
    value_ = (value_ ^ 0xFF) * kPrime;
  }
  void Mix(uint64_t n) { Mix(std::to_string(n).c_str()); }
  uint64_t value() const { return value_; }

 private:
  static constexpr uint64_t kPrime = 1099511628211ull;
  uint64_t value_ = 1469598103934665603ull;
};

}  // namespace tolva_test
