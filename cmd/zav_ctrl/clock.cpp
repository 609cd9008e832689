#include "clock.hpp"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace zav {

Clock::time_point Clock::now() noexcept {
  timespec ts{};
  // Only a bad argument fails it; should it ever, the library's own read
  // gives the same clock.
  if (::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts) != 0) return std::chrono::steady_clock::now();
  return time_point(
      std::chrono::duration_cast<duration>(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

int millisecondsLeft(Deadline deadline) {
  using std::chrono::milliseconds;
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::duration_cast<milliseconds>(left + milliseconds(1) - Clock::duration(1));
  return static_cast<int>(ms.count());
}

}  // namespace zav
