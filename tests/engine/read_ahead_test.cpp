// The reading-ahead thread against a fake clock, whose waits pass at once and are written down: when it
// takes a turn, how long it waits before one, and how it backs off while the turns find the engine busy.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "engine/read_ahead.hpp"

namespace kivo {
namespace {

using std::chrono::milliseconds;

// Every wait times out at once, unless a command ends during it (the scripted `during`, by wait).
class FakeClock final : public ReadAhead::Clock {
public:
    std::vector<milliseconds>& waits;
    std::map<std::size_t, std::function<void()>> during;

    explicit FakeClock(std::vector<milliseconds>& waited) : waits(waited) {}

    bool wait(std::condition_variable&, std::unique_lock<std::mutex>& held, milliseconds time,
              const std::function<bool()>& done) override {
        waits.push_back(time);
        if (const auto found = during.find(waits.size()); found != during.end()) {
            held.unlock();
            found->second();
            held.lock();
        }
        return done();
    }
};

// Turns, each found busy or not by the test's script, after some of which a command ends; the test waits
// for a count of them.
class Turns {
public:
    explicit Turns(std::vector<bool> busy, std::vector<std::size_t> commandAfter = {},
                   std::function<void()> command = nullptr)
        : busy_(std::move(busy)), commandAfter_(std::move(commandAfter)), command_(std::move(command)) {}

    ReadAhead::Turn turn() {
        return [this] {
            std::lock_guard guard(lock_);
            const bool busy = taken_ < busy_.size() && busy_[taken_];
            ++taken_;
            if (std::find(commandAfter_.begin(), commandAfter_.end(), taken_) != commandAfter_.end())
                command_();
            changed_.notify_all();
            return !busy;
        };
    }
    // False once the thread has taken no more than `count` turns for a minute: it is stuck.
    bool waitFor(std::size_t count) {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, std::chrono::minutes(1), [&] { return taken_ >= count; });
    }
    std::size_t taken() {
        std::lock_guard guard(lock_);
        return taken_;
    }

private:
    std::vector<bool> busy_;
    std::vector<std::size_t> commandAfter_;
    std::function<void()> command_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t taken_ = 0;
};

TEST(ReadAhead, WaitsForQuietThenBacksOffWhileTheEngineIsBusy) {
    const milliseconds quiet = ReadAhead::quietTime;
    const struct {
        const char* what;
        std::vector<bool> busy;
        // Commands that end during the waits so numbered (from 1), and after the turns so numbered.
        std::vector<std::size_t> commandsDuring;
        std::vector<std::size_t> commandsAfter;
        std::vector<milliseconds> waits;
    } cases[] = {
        {"a turn that works", {false}, {}, {}, {quiet}},
        {"commands that keep coming", {false}, {1, 2}, {}, {quiet, quiet, quiet}},
        {"an engine busy for a while",
         {true, true, true, true, true, true, true, false},
         {},
         {},
         {quiet, quiet, 2 * quiet, quiet, 4 * quiet, quiet, 8 * quiet, quiet, 16 * quiet, quiet, 32 * quiet,
          quiet, 32 * quiet, quiet}},
        {"a command in the quiet after a busy turn",
         {true, true, false},
         {2},
         {},
         {quiet, quiet, quiet, 2 * quiet, quiet}},
        {"a busy engine again after a turn that worked",
         {true, true, false, true, true, false},
         {},
         {3},
         {quiet, quiet, 2 * quiet, quiet, quiet, quiet, 2 * quiet, quiet}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<milliseconds> waits;
        auto clock = std::make_unique<FakeClock>(waits);
        FakeClock& fake = *clock;
        ReadAhead reader(std::move(clock));
        for (const std::size_t at : c.commandsDuring)
            fake.during[at] = [&reader] { reader.commandEnded(false); };
        Turns turns(c.busy, c.commandsAfter, [&reader] { reader.commandEnded(false); });
        reader.start(turns.turn());
        reader.add("a");
        ASSERT_TRUE(reader.pending());
        reader.commandEnded(false);
        ASSERT_TRUE(turns.waitFor(c.busy.size()));
        reader.stop();
        // The last turn worked: the thread slept until stopped, taking no other.
        EXPECT_EQ(turns.taken(), c.busy.size());
        EXPECT_EQ(waits, c.waits);
    }
}

// An idle worker's thread is woken by a command's end only while there is something to do: a document
// left, or memory to settle.
TEST(ReadAhead, ACommandsEndWakesTheThreadOnlyWithWorkLeft) {
    std::vector<milliseconds> waits;
    ReadAhead reader(std::make_unique<FakeClock>(waits));
    Turns turns({false, false, false});
    reader.start(turns.turn());
    reader.commandEnded(true);
    ASSERT_TRUE(turns.waitFor(1));
    reader.add("a");
    reader.commandEnded(false);
    ASSERT_TRUE(turns.waitFor(2));
    // The turn read everything.
    reader.documents().clear();
    reader.noteLeft();
    EXPECT_FALSE(reader.pending());
    reader.commandEnded(false);
    reader.commandEnded(true);
    ASSERT_TRUE(turns.waitFor(3));
    reader.stop();
    EXPECT_EQ(turns.taken(), 3u);
    EXPECT_EQ(waits, std::vector<milliseconds>(3, ReadAhead::quietTime));
}

}  // namespace
}  // namespace kivo
