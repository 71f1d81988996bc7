// What an idle worker gives back, against a fake engine: a fresh engine only where the engine holds more
// than its documents need by more than it may keep and nothing waits for it, and every open document's
// mapped bytes and the heaps' free pages each time it settles, after all else was let go.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/idle_memory.hpp"

namespace kivo {
namespace {

constexpr std::uint64_t megabyte = 1024 * 1024;
constexpr std::uint64_t started = 100 * megabyte;

// An engine whose memory is a number, that writes down what settling asked of it.
class FakeEngine final : public IdleMemory::Engine {
public:
    std::uint64_t memory = started;
    // What a fresh engine holds.
    std::uint64_t fresh = started;
    bool renewable = true;
    std::vector<std::string> open;
    std::vector<std::string> done;

    std::uint64_t memorySize() const override { return memory; }
    bool mayRenew() const override { return renewable; }
    void renew() override {
        memory = fresh;
        done.push_back("renew");
    }
    std::vector<std::string> documents() const override { return open; }
    void releaseResidentBytes(const std::string& document) override { done.push_back("release " + document); }
    void dropSpareBlocks() override { done.push_back("drop"); }
    void returnFreedMemory() override { done.push_back("trim"); }

    std::string journal() const {
        std::string said;
        for (const std::string& step : done) said += (said.empty() ? "" : ", ") + step;
        return said;
    }
};

TEST(IdleMemory, StartsAFreshEngineOnlyForMemoryItsDocumentsDoNotNeed) {
    const std::uint64_t keep = IdleMemory::reclaimable;
    const std::vector<std::string> three = {"a", "b", "c"};
    const std::string released = "release a, release b, release c, drop, trim";
    const struct {
        const char* what;
        CommandMethod method;
        std::uint64_t before;
        std::uint64_t now;
        std::vector<std::string> open;
        bool renewable;
        // What settling did; nothing where nothing was pending.
        std::string done;
    } cases[] = {
        {"a render that grows the engine by what it may keep", CommandMethod::renderPage, started,
         started + keep, three, true, released},
        {"a render that grows it a byte more", CommandMethod::renderPage, started, started + keep + 1, three,
         true, "renew, " + released},
        {"an open, which its document needs in any engine", CommandMethod::open, started, started + 2 * keep,
         three, true, released},
        {"a search after memory an open did not add", CommandMethod::search, started + megabyte,
         started + keep + megabyte, three, true, "renew, " + released},
        {"memory to give back while a command waits", CommandMethod::renderPage, started, started + 3 * keep,
         three, false, released},
        {"memory to give back with no document open",
         CommandMethod::close,
         started,
         started + 3 * keep,
         {},
         true,
         "renew, drop, trim"},
        {"nothing open and nothing to give back", CommandMethod::close, started, started, {}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEngine engine;
        engine.open = c.open;
        engine.memory = c.now;
        engine.renewable = c.renewable;
        IdleMemory memory;
        memory.start(started);
        memory.weigh(c.method, c.before, c.now, !c.open.empty());
        // The engine settles only what is pending.
        if (memory.pending()) memory.settle(engine);
        EXPECT_EQ(engine.journal(), c.done);
        EXPECT_FALSE(memory.pending());
    }
}

// After a fresh engine, what it held is what the documents need: growth is counted from there, and a
// renewal the engine did not allow is wanted again only when a command finds the memory still there.
TEST(IdleMemory, CountsFromWhatTheFreshEngineHeld) {
    FakeEngine engine;
    engine.open = {"a"};
    engine.fresh = started + 50 * megabyte;
    IdleMemory memory;
    memory.start(started);
    const struct {
        std::uint64_t now;
        bool renewable;
        std::vector<std::string> done;
    } steps[] = {
        {started + IdleMemory::reclaimable + 1, false, {"release a", "drop", "trim"}},
        {started + IdleMemory::reclaimable + 1, true, {"renew", "release a", "drop", "trim"}},
        // Past where the first engine started, short of what the fresh one may keep.
        {engine.fresh + IdleMemory::reclaimable, true, {"release a", "drop", "trim"}},
        {engine.fresh + IdleMemory::reclaimable + 1, true, {"renew", "release a", "drop", "trim"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.now / megabyte);
        engine.done.clear();
        engine.memory = step.now;
        engine.renewable = step.renewable;
        memory.weigh(CommandMethod::renderPage, step.now, step.now, true);
        ASSERT_TRUE(memory.pending());
        memory.settle(engine);
        EXPECT_EQ(engine.done, step.done);
    }
}

}  // namespace
}  // namespace kivo
