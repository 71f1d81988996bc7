// The probe reading ahead asks before each stretch of pages, while threads of the machine take every
// processor the worker may run on: it must never find one free, however often it is asked.

#include "engine/idle_probe.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kivo {
namespace {

TEST(IdleProbe, FindsNoProcessorFreeWhileThreadsTakeEveryOne) {
    ASSERT_TRUE(IdleProbe::runnableThreads().has_value()) << "/proc/stat gives no count of runnable threads";
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> takers;
    for (int i = 0; i < CPU_COUNT(&allowed); ++i) {
        takers.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {}
        });
    }
    const IdleProbe probe;
    for (int question = 0; question < 5; ++question)
        EXPECT_FALSE(probe.processorFree()) << "question " << question;
    stop = true;
    for (std::thread& taker : takers) taker.join();
}

}  // namespace
}  // namespace kivo
