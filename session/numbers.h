// Numbers read from outside input (a page's lengths, a script's parameters, a property string's
// values) can be any double, NaN and the infinities included, and converting a double that an
// integer type cannot hold is undefined behaviour. Every such conversion goes through
// ClampedInteger: it checks NaN first (NaN fails every comparison, so a plain clamp lets it
// through), holds the value within [lo, hi], and only then converts.
#pragma once

#include <cmath>
#include <type_traits>

// `value` cut toward zero and held within [lo, hi]; NaN answers `ifNaN`. The infinities hold
// at the nearer bound. Callers that round first pass std::round(value) or std::lround's input:
// rounding keeps NaN and the infinities as they are.
template <typename Int>
constexpr Int ClampedInteger(double value, Int lo, Int hi, Int ifNaN) {
  static_assert(std::is_integral_v<Int>);
  if (std::isnan(value)) return ifNaN;
  if (!(value > static_cast<double>(lo))) return lo;
  if (!(value < static_cast<double>(hi))) return hi;
  return static_cast<Int>(value);
}

// The same with NaN answering the lower bound.
template <typename Int>
constexpr Int ClampedInteger(double value, Int lo, Int hi) {
  return ClampedInteger<Int>(value, lo, hi, lo);
}
