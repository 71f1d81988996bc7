// The probe reading ahead asks before each page, beside a thread that takes the only processor it may
// run on: it must never find that processor free, however often it is asked.

#include "engine/idle_probe.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>

namespace kivo {
namespace {

TEST(IdleProbe, FindsNoProcessorFreeBesideAThreadThatTakesIt) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // Both threads started from here inherit the one processor.
    std::atomic<bool> stop{false};
    std::thread taker([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {}
    });
    {
        IdleProbe probe;
        for (int question = 0; question < 5; ++question)
            EXPECT_FALSE(probe.processorFree()) << "question " << question;
    }
    stop = true;
    taker.join();
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace
}  // namespace kivo
