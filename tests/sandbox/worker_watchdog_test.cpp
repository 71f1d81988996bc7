/*
 * Tests the worker watchdog. It ends the worker with status 71 when the memory footprint passes a
 * hard limit, and with 72 when a busy command shows no progress past a stall limit. Once the
 * command has been quiet past three quarters of that limit, it first tries to interrupt the
 * command alone. The decision functions memoryStop, stallStop, interruptDue and check are tested
 * directly with injected values. Sources bundles the footprint, progress and interrupt callbacks
 * that the watchdog reads, and engine() wires them to EngineProgress and the process's own
 * footprint. The thread tests start the real watchdog in a child, find its thread by name and
 * check the exit status and the stderr line.
 */
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "child_process.hpp"
#include "sandbox/worker_watchdog.hpp"

namespace kivo {
namespace {

using testing::inChild;
using testing::writeAll;
// Used as a stall limit, infinity means no stall limit: it gives neither an interrupt nor a stop.
constexpr double infinity = std::numeric_limits<double>::infinity();
// How long a child waits for the watchdog to end it: it ends far sooner, and a loaded machine may leave
// the watchdog's thread unscheduled for seconds.
constexpr auto patience = std::chrono::seconds(60);

// Sets only the hard memory limit and the stall limit; every other field keeps its ResourceLimits
// default.
ResourceLimits limits(std::uint64_t hardBytes, double stallSeconds) {
    ResourceLimits result;
    result.memoryHardBytes = hardBytes;
    result.stallSeconds = stallSeconds;
    return result;
}

TEST(WatchdogDecision, MemoryRule) {
    // A footprint equal to the limit is no stop; one byte over is. The message gives whole MB
    // rounded down: 1,572,864 bytes is 1.5 MiB and prints 1 MB, and 8 GiB prints 8192.
    const std::uint64_t eightGiB = 8'589'934'592;
    const struct {
        std::uint64_t hard;
        std::uint64_t footprint;
        const char* reason;  // nullptr: no stop
    } cases[] = {
        {eightGiB, eightGiB, nullptr},
        {eightGiB, eightGiB + 1, "its memory went past the hard limit of 8192 MB"},
        {1'572'864, 1'572'865, "its memory went past the hard limit of 1 MB"},
        {0, 1, "its memory went past the hard limit of 0 MB"},
        {0, 0, nullptr},  // an unreadable footprint counts as 0
        {ResourceLimits::noLimitBytes, ResourceLimits::noLimitBytes, nullptr},
    };
    for (const auto& c : cases) {
        const auto stop = WorkerWatchdog::memoryStop(limits(c.hard, infinity), c.footprint);
        if (c.reason == nullptr) {
            EXPECT_FALSE(stop) << c.hard << " " << c.footprint;
        } else {
            ASSERT_TRUE(stop) << c.hard << " " << c.footprint;
            // A Stop compares as exit status plus reason; 71 marks the memory rule.
            EXPECT_EQ(*stop, (WorkerWatchdog::Stop{71, c.reason}));
        }
    }
}

TEST(WatchdogDecision, StallRule) {
    const struct {
        double stall;
        bool busy;
        double quiet;
        const char* reason;
        bool interrupt;  // the command alone is stopped first, at three quarters of the limit
    } cases[] = {
        {60, false, 1e9, nullptr, false},  // idle is never a stall
        {60, true, 45, nullptr, false},    // strictly longer only
        {60, true, 45.001, nullptr, true},
        {60, true, 60, nullptr, true},
        {60, true, 60.001, "a command showed no progress for 60.0 s", true},
        {2.5, true, 3, "a command showed no progress for 2.5 s", true},
        {infinity, true, 1e300, nullptr, false},
        {60, true, std::nan(""), nullptr, false},
    };
    for (const auto& c : cases) {
        // Both rules are checked on every case: the interrupt fires strictly past 0.75 × stall (45
        // s of 60 no, 45.001 yes), and the stop fires strictly past the stall limit itself (60 no,
        // 60.001 yes). A NaN quiet time gives neither.
        EXPECT_EQ(
            WorkerWatchdog::interruptDue(limits(ResourceLimits::noLimitBytes, c.stall), {c.busy, c.quiet}),
            c.interrupt)
            << c.stall << " " << c.quiet;
        const auto stop =
            WorkerWatchdog::stallStop(limits(ResourceLimits::noLimitBytes, c.stall), {c.busy, c.quiet});
        if (c.reason == nullptr) {
            EXPECT_FALSE(stop) << c.stall << " " << c.quiet;
        } else {
            ASSERT_TRUE(stop) << c.stall << " " << c.quiet;
            // 72 marks the stall rule, and its reason prints the limit through formatSeconds, so
            // 60 appears as "60.0".
            EXPECT_EQ(*stop, (WorkerWatchdog::Stop{72, c.reason}));
        }
    }
}

// Prints the shortest digits and adds ".0" to a whole number, so 60 becomes "60.0". Exponent form,
// as with 1e20, gets no mark.
TEST(WatchdogDecision, SecondsPrintShortestWithAWholeNumberMark) {
    EXPECT_EQ(WorkerWatchdog::formatSeconds(60), "60.0");
    EXPECT_EQ(WorkerWatchdog::formatSeconds(2.5), "2.5");
    EXPECT_EQ(WorkerWatchdog::formatSeconds(0.1), "0.1");
    EXPECT_EQ(WorkerWatchdog::formatSeconds(0.05), "0.05");
    EXPECT_EQ(WorkerWatchdog::formatSeconds(1e20), "1e+20");
}

TEST(WatchdogDecision, MemoryComesFirstAndProgressIsReadOnlyAfterIt) {
    std::atomic<int> progressReads{0};
    WorkerWatchdog::Sources sources{[] { return std::uint64_t{2048}; },
                                    [&] {
                                        ++progressReads;
                                        return ProgressSnapshot{true, 1000};
                                    }};
    // Footprint 2048 is over 1024, so check stops on memory without calling the progress source at
    // all.
    const auto both = WorkerWatchdog::check(limits(1024, 1), sources);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->status, 71);
    EXPECT_EQ(progressReads, 0);

    // With no memory limit, progress is read once: busy and quiet for 1000 s against a limit of 1
    // s gives 72.
    const auto stallOnly = WorkerWatchdog::check(limits(ResourceLimits::noLimitBytes, 1), sources);
    ASSERT_TRUE(stallOnly);
    EXPECT_EQ(stallOnly->status, 72);
    EXPECT_EQ(progressReads, 1);

    // Footprint 2048 is under 4096 and there is no stall limit, so nothing stops.
    EXPECT_FALSE(WorkerWatchdog::check(limits(4096, infinity), sources));
}

TEST(WatchdogDecision, NeededOnlyWithAHardLimitOrAFiniteStallLimit) {
    // needed is false when neither rule could ever fire: no hard limit, and a stall limit that is
    // infinite or NaN.
    EXPECT_FALSE(WorkerWatchdog::needed(ResourceLimits::unlimited()));
    EXPECT_FALSE(WorkerWatchdog::needed(limits(ResourceLimits::noLimitBytes, std::nan(""))));
    EXPECT_TRUE(WorkerWatchdog::needed(limits(ResourceLimits::noLimitBytes, 60)));
    EXPECT_TRUE(WorkerWatchdog::needed(limits(1024, infinity)));
}

TEST(WatchdogEngineSources, ReadTheEnginesProgressClockAndFootprint) {
    // The footprint of a running process is never 0, and busy follows the last mark on the shared
    // EngineProgress.
    const auto sources = WorkerWatchdog::Sources::engine();
    EXPECT_GT(sources.footprint(), 0u);
    EngineProgress::shared().mark(true);
    EXPECT_TRUE(sources.progress().busy);
    EngineProgress::shared().mark(false);
    EXPECT_FALSE(sources.progress().busy);
}

// Reads the comm name of every thread of this process and skips the dot entries; the watchdog's
// thread carries threadName.
bool watchdogThreadExists() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        found = found || name == WorkerWatchdog::threadName;
    }
    ::closedir(tasks);
    return found;
}

TEST(WatchdogThread, StartsNothingWithoutLimits) {
    const auto outcome = inChild([](int) {
        // start answers whether it started a thread. With unlimited limits it must answer false,
        // and no thread may appear within 50 ms.
        const bool started = WorkerWatchdog::start(ResourceLimits::unlimited(), {});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return started || watchdogThreadExists() ? 1 : 0;
    });
    EXPECT_EQ(outcome.exitStatus, 0);
}

TEST(WatchdogThread, EndsTheProcessWith71WhenMemoryPassesTheHardLimit) {
    const auto outcome = inChild(
        [](int) {
            // Progress is left null and the stall limit is infinite, so only the memory rule can
            // end the child: 1,048,577 bytes is one byte over 1 MB.
            WorkerWatchdog::start(limits(1'048'576, infinity),
                                  {[] { return std::uint64_t{1'048'577}; }, nullptr});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Status 2 shows a start that made no thread, instead of waiting out the full
            // patience.
            if (!watchdogThreadExists()) return 2;
            // The child is not expected to wake from this: the watchdog exits it with 71 first,
            // and returning 0 would fail the test.
            std::this_thread::sleep_for(patience);
            return 0;
        },
        /*reportIsStderr=*/true);
    EXPECT_EQ(outcome.exitStatus, 71);
    // The reason reaches stderr after the fixed "kivo-pdf-worker: stopping, because " prefix.
    EXPECT_EQ(outcome.report,
              "kivo-pdf-worker: stopping, because its memory went past the hard limit of 1 MB\n");
}

TEST(WatchdogThread, EndsTheProcessWith72WhenABusyCommandStalls) {
    const auto outcome = inChild(
        [](int) {
            // A quiet time of 0.2 s is past the 0.05 s limit at the first look. No interrupt
            // source is given, and the process ends with 72.
            WorkerWatchdog::start(limits(ResourceLimits::noLimitBytes, 0.05),
                                  {nullptr, [] {
                                       return ProgressSnapshot{true, 0.2};
                                   }});
            std::this_thread::sleep_for(patience);
            return 0;
        },
        /*reportIsStderr=*/true);
    EXPECT_EQ(outcome.exitStatus, 72);
    EXPECT_EQ(outcome.report, "kivo-pdf-worker: stopping, because a command showed no progress for 0.05 s\n");
}

TEST(WatchdogThread, StopsABusyEngineThatStopsMakingProgress) {
    const auto outcome = inChild(
        [](int) {
            // start is given no sources here, so the marks on EngineProgress::shared() are what
            // the watchdog reads.
            EngineProgress::shared().mark(true);
            WorkerWatchdog::start(limits(ResourceLimits::noLimitBytes, 0.2));
            // Steps for a while, then hangs inside "one long call".
            for (int i = 0; i < 8; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EngineProgress::shared().mark(true);
            }
            std::this_thread::sleep_for(patience);
            return 0;
        },
        /*reportIsStderr=*/true);
    EXPECT_EQ(outcome.exitStatus, 72);
    EXPECT_EQ(outcome.report, "kivo-pdf-worker: stopping, because a command showed no progress for 0.2 s\n");
}

// A command quiet past three quarters of the limit is stopped on its own; once that stop lands (the
// command shows progress again) the worker goes on. The clock is the test's.
TEST(WatchdogThread, StopsTheQuietCommandAloneWhenThatStopLands) {
    const auto outcome = inChild([](int report) {
        static std::atomic<double> quiet{0.2};  // between 0.1875 and the stall limit of 0.25
        static std::atomic<int> looks{0};
        static std::atomic<int> looksAtStop{-1};
        // Counts every look the watchdog takes, so the loop below can tell when three more have
        // passed after the interrupt.
        WorkerWatchdog::Sources sources{.progress = [] {
            ++looks;
            return ProgressSnapshot{true, quiet.load()};
        }};
        sources.interrupt = [report](double quietSeconds) {
            // exchange(0) resets quiet as if the command had made progress again, so only the
            // first call records and reports. quietSeconds is the threshold 0.1875 (three quarters
            // of 0.25), not the reported 0.2, and to_string prints it with six decimals.
            if (quiet.exchange(0) != 0) {
                looksAtStop = looks.load();
                writeAll(report, "interrupted after " + std::to_string(quietSeconds));
            }
            return true;
        };
        WorkerWatchdog::start(limits(ResourceLimits::noLimitBytes, 0.25), std::move(sources));
        // The worker goes on if the watchdog looks three more times after the stop without ending it;
        // a busy machine only makes that wait longer.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Stops waiting after three looks past the interrupt, or after 60 s. A stall stop in the
        // meantime would end the child with 72.
        while (std::chrono::steady_clock::now() < giveUp &&
               (looksAtStop.load() < 0 || looks.load() < looksAtStop.load() + 3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    });
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.report, "interrupted after 0.187500");
}

TEST(WatchdogThread, NeverStopsAnIdleEngineForStalling) {
    const auto outcome = inChild([](int) {
        // Marked idle, so even a 0.05 s stall limit over 400 ms never fires.
        EngineProgress::shared().mark(false);
        WorkerWatchdog::start(limits(ResourceLimits::noLimitBytes, 0.05));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return 0;
    });
    EXPECT_EQ(outcome.exitStatus, 0);
}

TEST(WatchdogThread, LeavesACommandThatKeepsSteppingAlone) {
    const auto outcome = inChild([](int) {
        const auto begun = std::chrono::steady_clock::now();
        WorkerWatchdog::start(
            limits(ResourceLimits::noLimitBytes, 0.3),
            {nullptr, [begun] {
                 // Steps every 0.2 s: never quiet for longer than that.
                 const double elapsed =
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
                 // fmod keeps the quiet time in [0, 0.2), below both the 0.3 s limit and its 0.225
                 // s interrupt threshold, so nothing fires.
                 return ProgressSnapshot{true, std::fmod(elapsed, 0.2)};
             }});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return 0;
    });
    EXPECT_EQ(outcome.exitStatus, 0);
}

}  // namespace
}  // namespace kivo
