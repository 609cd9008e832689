// The clock that every deadline of a run is kept by.
#pragma once

#include <chrono>

namespace zav {

// CLOCK_MONOTONIC, read by the C library's clock_gettime(3), which on
// Linux answers from a page the kernel maps in rather than by a system
// call. The C++ library's steady_clock reads the same clock, but libc++
// does it out of line, in code that throws on failure, and that links the
// exception runtime into a program that never throws.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};
using Deadline = Clock::time_point;

// Milliseconds left before `deadline`, rounded up so that a wait never ends
// early and spins; 0 once it has passed.
int millisecondsLeft(Deadline deadline);

}  // namespace zav
