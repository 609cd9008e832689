#include "clock.hpp"

#include "platform.hpp"

namespace zav {

Clock::time_point Clock::now() noexcept {
  return time_point(std::chrono::duration_cast<duration>(std::chrono::nanoseconds(platform::monotonicNanoseconds())));
}

int millisecondsLeft(Deadline deadline) {
  using std::chrono::milliseconds;
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::duration_cast<milliseconds>(left + milliseconds(1) - Clock::duration(1));
  return static_cast<int>(ms.count());
}

}  // namespace zav
