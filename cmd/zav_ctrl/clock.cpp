#include "clock.hpp"

#include <time.h>

namespace zav {

Clock::time_point Clock::now() noexcept {
  // CLOCK_MONOTONIC exists wherever POSIX's monotonic clock option does,
  // which every system this builds for has; it cannot fail with a valid
  // address.
  timespec t{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &t);
  return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

int millisecondsLeft(Deadline deadline) {
  using std::chrono::milliseconds;
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::duration_cast<milliseconds>(left + milliseconds(1) - Clock::duration(1));
  return static_cast<int>(ms.count());
}

}  // namespace zav
