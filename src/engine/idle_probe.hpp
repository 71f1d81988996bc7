#pragma once

// Whether a processor has time that nothing else on the machine wants. A thread of the idle scheduling
// class, which the kernel runs only where no other thread asks for the processor, spins for `work` of
// its own time: where a processor is free it gets that time about as fast as the clock runs; beside
// anything else that runs, it gets a sliver, and the answer is no once `patience` has passed. Reading
// ahead asks before each page, so that a busy machine sees none of it, while each page itself is read at
// the worker's own priority: a command that waits for the engine never waits on a starved thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kivo {

class IdleProbe {
public:
    // The thread starts here, with the processors the caller may run on; its class is set once,
    // which an unprivileged thread may always do.
    explicit IdleProbe(std::chrono::nanoseconds work = std::chrono::milliseconds(6),
                       std::chrono::nanoseconds patience = std::chrono::milliseconds(8));
    ~IdleProbe();
    IdleProbe(const IdleProbe&) = delete;
    IdleProbe& operator=(const IdleProbe&) = delete;

    // Waits for the answer, twice `patience` at most: a thread the machine gives no time at all does not
    // answer, which is a no too. Where the idle class cannot be had the answer is always yes, as spinning
    // at the caller's priority would take the very time it asks about.
    bool processorFree();

private:
    void run();

    const std::chrono::nanoseconds work_;
    const std::chrono::nanoseconds patience_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Each question has its number, so that an answer too late for one is not taken for the next.
    std::uint64_t asked_ = 0;
    std::uint64_t answered_ = 0;
    bool free_ = false;
    bool stop_ = false;
    bool idleClass_ = false;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace kivo
