// The clock that every deadline of a run is kept by.
#pragma once

#include <chrono>

namespace zav {

// clock_gettime(CLOCK_MONOTONIC), as the library reads it. Read by its
// system call instead, which spares the first read's fault on the kernel's
// clock page, a run measured 0.997x (0.995-1.001), within the noise.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Milliseconds left before `deadline`, rounded up so that a wait never ends
// early and spins; 0 once it has passed.
int millisecondsLeft(Deadline deadline);

}  // namespace zav
