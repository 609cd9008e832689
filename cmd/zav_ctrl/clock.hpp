// The clock that every deadline of a run is kept by.
#pragma once

#include <chrono>

namespace zav {

// The monotonic clock of std::chrono::steady_clock, read as the platform
// reads it most cheaply (platform.cpp).
struct Clock {
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  static time_point now() noexcept;
};
using Deadline = Clock::time_point;

// Milliseconds left before `deadline`, rounded up so that a wait never ends
// early and spins; 0 once it has passed.
int millisecondsLeft(Deadline deadline);

}  // namespace zav
