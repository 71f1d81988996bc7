/*
 * Tests how a running command reports progress and stops itself. runAs makes the command current,
 * runs the lambda and returns the failure code the run ended with, or nothing if it finished.
 * RunningCommand::step sends a progress line through the command's Report callback and then checks
 * for a cancel or the soft memory limit. The later tests cover sections that hold a cancel back,
 * the engine's busy and quiet clock while a command is active, and the process memory footprint.
 */
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/descriptor.hpp"
#include "pdfium/module.hpp"
#include "session/running_command.hpp"
#include "running_as.hpp"

namespace kivo {
namespace {

using testing::runAs;

// Keeps every line the command reports, in order. report() captures this, so the recorder must
// outlive any command given its callback.
struct Recorder {
    std::vector<CommandProgress> lines;
    RunningCommand::Report report() {
        return [this](const CommandProgress& line) { lines.push_back(line); };
    }
};

TEST(RunningCommandProgress, ThrottlesRepeatsOfOnePhase) {
    Recorder recorder;
    RunningCommand command("r1", CommandChannel::ui, ResourceLimits::unlimited(), recorder.report());
    runAs(command, [] {
        // Ten quick repeats of one phase give one line, the first (0 of 10); the other nine fall
        // inside the throttle.
        for (int i = 0; i < 10; ++i) RunningCommand::step(CommandPhase::searching, i, 10);
    });
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(recorder.lines[0], (CommandProgress{"progress", "r1", CommandPhase::searching, 0, 10}));

    // A change of phase is always sent, and so is a repeat once the throttle has passed.
    runAs(command, [] {
        RunningCommand::step(CommandPhase::readingFields, 0, 3);
        RunningCommand::step(CommandPhase::searching, 1, 3);
        RunningCommand::step(CommandPhase::searching, 2, 3);
        // 110 ms passes the throttle, so step 3 goes out. That gives readingFields (new phase),
        // searching 1 (new phase again), searching 3 after the sleep, and searching 2 dropped:
        // four lines in all.
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        RunningCommand::step(CommandPhase::searching, 3, 3);
    });
    ASSERT_EQ(recorder.lines.size(), 4u);
    EXPECT_EQ(recorder.lines[1].phase, CommandPhase::readingFields);
    EXPECT_EQ(recorder.lines[2].completed, 1);
    EXPECT_EQ(recorder.lines[3].completed, 3);
}

TEST(RunningCommandProgress, StepWithoutCurrentCommandDoesNothing) {
    ASSERT_EQ(RunningCommand::current(), nullptr);
    // With no command active, a step has nothing to report to or stop.
    EXPECT_NO_THROW(RunningCommand::step(CommandPhase::searching, 0, 1));
}

TEST(RunningCommandStep, CancelAndMemoryRules) {
    // Each case runs one step on a fresh command. expected is the code runAs returns, or nullopt
    // when the step lets the run finish.
    struct Case {
        const char* name;
        std::uint64_t softLimit;
        bool cancelled;
        bool withReport;
        CommandPhase phase;
        std::optional<FailureCode> expected;
    };
    // A soft limit that never triggers, unlike 0, which any footprint exceeds.
    const std::uint64_t none = ResourceLimits::noLimitBytes;
    const Case cases[] = {
        {"nothing asked", none, false, true, CommandPhase::searching, std::nullopt},
        {"cancelled", none, true, true, CommandPhase::searching, FailureCode::cancelled},
        {"cancelled without progress lines", none, true, false, CommandPhase::loadingPages,
         FailureCode::cancelled},
        {"cancel is checked at the start step", none, true, true, CommandPhase::started,
         FailureCode::cancelled},
        {"soft limit of zero", 0, false, true, CommandPhase::readingFields, FailureCode::resourceLimit},
        {"soft limit of zero without progress lines", 0, false, false, CommandPhase::readingFields,
         FailureCode::resourceLimit},
        {"memory is not checked at the start step", 0, false, true, CommandPhase::started, std::nullopt},
        {"cancel wins over memory", 0, true, true, CommandPhase::searching, FailureCode::cancelled},
        {"a generous soft limit", 1ull << 50, false, true, CommandPhase::searching, std::nullopt},
    };
    for (const Case& c : cases) {
        ResourceLimits limits;
        limits.memorySoftBytes = c.softLimit;
        Recorder recorder;
        // A null callback means no progress lines, yet cancel and memory rules still stop the run.
        RunningCommand command("id", CommandChannel::cli, limits, c.withReport ? recorder.report() : nullptr);
        // The cancel is set before the run, so the very first step must see it.
        if (c.cancelled) command.requestCancel();
        EXPECT_EQ(runAs(command, [&] { RunningCommand::step(c.phase, 0, 1); }), c.expected) << c.name;
        // Progress goes out before the command stops.
        EXPECT_EQ(recorder.lines.size(), c.withReport ? 1u : 0u) << c.name;
    }
}

// Either kind of section, alone or inside the other, holds a cancel back until the outermost ends; only
// an uncancellable one, with no uninterruptible one around it, lets the watchdog's deadline in.
TEST(RunningCommandStep, SectionsDeferCancelAndOnlyAnUncancellableOneLetsTheDeadlineIn) {
    enum class Kind { uninterruptible, uncancellable };
    struct Row {
        const char* name;
        Kind outer;
        Kind nested;
        bool deadlineInNested;
    };
    const Row rows[] = {
        {"uninterruptible in uninterruptible", Kind::uninterruptible, Kind::uninterruptible, false},
        {"uncancellable in uncancellable", Kind::uncancellable, Kind::uncancellable, true},
        {"uninterruptible in uncancellable", Kind::uncancellable, Kind::uninterruptible, false},
        {"uncancellable in uninterruptible", Kind::uninterruptible, Kind::uncancellable, false},
    };
    // Holds exactly one of the two guards, so each row picks the kind at run time. Leaving the
    // scope destroys the guard and ends the section.
    struct Section {
        explicit Section(Kind kind) {
            if (kind == Kind::uninterruptible) {
                uninterruptible.emplace();
            } else {
                uncancellable.emplace();
            }
        }
        std::optional<RunningCommand::Uninterruptible> uninterruptible;
        std::optional<RunningCommand::Uncancellable> uncancellable;
    };
    for (const Row& row : rows) {
        Recorder recorder;
        RunningCommand command("r", CommandChannel::ui, ResourceLimits::unlimited(), recorder.report());
        int finished = 0;
        // Starts true, so a row expecting false passes only if interruptIfQuiet really returned
        // false.
        bool deadlineAsked = true;
        const std::optional<FailureCode> code = runAs(command, [&] {
            {
                Section section(row.outer);
                {
                    Section nested(row.nested);
                    // Cancelled inside both sections; the step that follows must neither throw nor
                    // withhold its progress line.
                    command.requestCancel();
                    RunningCommand::step(CommandPhase::readingAnnotations, 0, 2);
                    // A quiet threshold of 0 means any quiet time counts, so the result shows only
                    // whether the sections allow the deadline.
                    deadlineAsked = RunningCommand::interruptIfQuiet(0);
                    // Cleared so that the run ends on the cancel alone, not on the interrupt just
                    // asked for.
                    pdfium::module::clearInterrupt();
                }
                // Still inside the outer section, so this step is still held back and finished
                // reaches 1. The step after the outer section ends stops the run before the second
                // increment.
                RunningCommand::step(CommandPhase::readingAnnotations, 1, 2);
                ++finished;
            }
            RunningCommand::step(CommandPhase::searching, 0, 1);
            ++finished;
        });
        EXPECT_EQ(code, FailureCode::cancelled) << row.name;
        EXPECT_EQ(finished, 1) << row.name;
        EXPECT_EQ(deadlineAsked, row.deadlineInNested) << row.name;
        EXPECT_FALSE(recorder.lines.empty()) << row.name;  // progress still went out inside the section
    }
    // Without a current command a section is harmless.
    EXPECT_NO_THROW(RunningCommand::Uninterruptible{});
    EXPECT_NO_THROW(RunningCommand::Uncancellable{});
}

TEST(EngineProgressClock, BusyWhileACommandRuns) {
    RunningCommand command("p", CommandChannel::ui, ResourceLimits::unlimited(), nullptr);
    {
        RunningCommand::Activation active(command);
        EXPECT_EQ(RunningCommand::current(), &command);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(EngineProgress::shared().snapshot().busy);
        // 25 ms rather than 30 allows for timer granularity.
        EXPECT_GE(EngineProgress::shared().snapshot().quietSeconds, 0.025);
        // Progress resets the quiet time: it counts from the step, so it is no longer than the time since
        // just before it, however long a busy machine took between the two.
        const auto beforeStep = std::chrono::steady_clock::now();
        RunningCommand::step(CommandPhase::searching, 0, 1);
        const double quiet = EngineProgress::shared().snapshot().quietSeconds;
        // The quiet time counts from the step, so it cannot exceed the time measured from just
        // before the step to now.
        EXPECT_LE(quiet,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - beforeStep).count());
    }
    EXPECT_EQ(RunningCommand::current(), nullptr);
    EXPECT_FALSE(EngineProgress::shared().snapshot().busy);
}

TEST(ProcessMemoryFootprint, IsMeasurable) {
    // This process has dirtied some anonymous memory, so the footprint cannot be zero.
    std::vector<char> block(8 << 20, 1);
    // The volatile read keeps the block from being optimised away.
    volatile char touched = block.back();
    (void)touched;
    // Half the block allows for pages the measure counts differently, while still ruling out zero.
    EXPECT_GT(ProcessMemory::footprint(), block.size() / 2);

    // Pages of a memory-backed file count too: only swap could take them, like anonymous ones.
    const std::size_t length = 16 << 20;
    // A memfd is backed by memory only; ftruncate gives it 16 MiB, and memset dirties every page
    // so all of them are resident.
    const Descriptor file(::memfd_create("footprint", MFD_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(length)), 0);
    const std::uint64_t before = ProcessMemory::footprint();
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::memset(mapped, 1, length);
    // Half the length again allows for measurement slack; unmapping afterwards releases the pages.
    EXPECT_GT(ProcessMemory::footprint(), before + length / 2);
    ::munmap(mapped, length);
}

}  // namespace
}  // namespace kivo
