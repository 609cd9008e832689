#include "clock.hpp"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace zav {

namespace {

// The call must write a timespec of this program's width: a 32-bit machine
// whose time_t is 64 bits wide has a call of its own for that.
constexpr long clockCall() {
#ifdef SYS_clock_gettime64
  if (sizeof(timespec::tv_sec) > sizeof(long)) return SYS_clock_gettime64;
#endif
  return SYS_clock_gettime;
}

}  // namespace

Clock::time_point Clock::now() noexcept {
  timespec ts{};
  // Only a bad argument fails it; should it ever, the library's own read
  // gives the same clock.
  if (::syscall(clockCall(), CLOCK_MONOTONIC, &ts) != 0) return std::chrono::steady_clock::now();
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
