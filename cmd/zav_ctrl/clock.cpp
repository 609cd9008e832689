#include "clock.hpp"

namespace zav {

int millisecondsLeft(Deadline deadline) {
  using std::chrono::milliseconds;
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::duration_cast<milliseconds>(left + milliseconds(1) - Clock::duration(1));
  return static_cast<int>(ms.count());
}

}  // namespace zav
