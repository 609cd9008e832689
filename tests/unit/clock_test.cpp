// The deadlines' clock is the library's monotonic clock, whatever the width
// of the machine's time_t and of the call that reads it.
#include <gtest/gtest.h>

#include <chrono>

#include "clock.hpp"

namespace zav {
namespace {

TEST(Clock, ReadsTheSameClockAsTheLibrary) {
  // A call of the wrong width reads a timespec of another layout: seconds
  // and nanoseconds mixed up, far from the library's own reading.
  const auto before = std::chrono::steady_clock::now();
  const Clock::time_point now = Clock::now();
  const auto after = std::chrono::steady_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace zav
