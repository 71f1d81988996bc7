#pragma once

// The processor time the calling thread has used: a busy machine that keeps the thread waiting adds nothing
// to it, so tests compare the work of two runs with it, never the time on the wall.

#include <time.h>

#include <chrono>

namespace kivo::testing {

// So far, to the moment (the scheduler's own count, which /proc shows only as of its last tick).
inline std::chrono::nanoseconds ownProcessorTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace kivo::testing
