#include "engine/idle_probe.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace kivo {
namespace {

std::chrono::nanoseconds clockNow(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

IdleProbe::IdleProbe(std::chrono::nanoseconds work, std::chrono::nanoseconds patience)
    : work_(work), patience_(patience) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock wait(lock_);
    wake_.wait(wait, [this] { return started_; });
}

IdleProbe::~IdleProbe() {
    {
        const std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool IdleProbe::processorFree() {
    std::unique_lock wait(lock_);
    if (!idleClass_) return true;
    const std::uint64_t question = ++asked_;
    wake_.notify_all();
    return wake_.wait_for(wait, 2 * patience_, [&] { return answered_ == question; }) && free_;
}

void IdleProbe::run() {
    const sched_param none{};
    {
        const std::lock_guard guard(lock_);
        idleClass_ = ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) == 0;
        started_ = true;
    }
    wake_.notify_all();
    std::unique_lock wait(lock_);
    for (;;) {
        wake_.wait(wait, [this] { return stop_ || asked_ != answered_; });
        if (stop_) return;
        const std::uint64_t question = asked_;
        wait.unlock();
        const auto wallStart = clockNow(CLOCK_MONOTONIC);
        const auto ownStart = clockNow(CLOCK_THREAD_CPUTIME_ID);
        bool free = false;
        for (;;) {
            // A few microseconds between looks at the clocks.
            for (int spin = 0; spin < 2000; ++spin) asm volatile("" ::: "memory");
            if (clockNow(CLOCK_THREAD_CPUTIME_ID) - ownStart >= work_) {
                free = clockNow(CLOCK_MONOTONIC) - wallStart <= patience_;
                break;
            }
            if (clockNow(CLOCK_MONOTONIC) - wallStart > patience_) break;
        }
        wait.lock();
        free_ = free;
        answered_ = question;
        wake_.notify_all();
    }
}

}  // namespace kivo
