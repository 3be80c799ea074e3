// Outside numbers held within an integer range before they are converted: NaN, the infinities,
// values past either bound and bounds at the limits of the type.
#include "session/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(Numbers, ClampedIntegerHoldsEveryDoubleWithinTheRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int expected;
  };
  const Case cases[] = {
      {0.0, 0},      {12.9, 12},      {-12.9, -12},    {100.0, 100},   {100.5, 100},
      {-100.0, -100}, {1e308, 100},   {-1e308, -100},  {kInf, 100},    {-kInf, -100},
      {kNaN, 7},     {-kNaN, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClampedInteger<int>(c.value, -100, 100, 7), c.expected) << c.value;
  }
  EXPECT_EQ(ClampedInteger<int>(kNaN, -100, 100), -100);
}

TEST(Numbers, ClampedIntegerAtTheLimitsOfTheType) {
  // The bounds of a 64-bit type are not exact doubles: the comparison must still keep the
  // conversion inside the type.
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(ClampedInteger<int64_t>(9.3e18, kMin, kMax), kMax);
  EXPECT_EQ(ClampedInteger<int64_t>(-9.3e18, kMin, kMax), kMin);
  EXPECT_EQ(ClampedInteger<uint16_t>(65535.9, 0, 65535), 65535);
  EXPECT_EQ(ClampedInteger<uint16_t>(-0.5, 0, 65535), 0);
  EXPECT_EQ(ClampedInteger<uint8_t>(std::numeric_limits<double>::infinity(), 0, 255), 255);
}

}  // namespace
