// The open documents' checkpoint logs against fake files: one log a document while it is open, and a
// discard that goes through the open document's log, or straight to the files of a closed one.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/checkpoint_logs.hpp"

namespace kivo {
namespace {

// Files that write down, in one journal, when they are made and removed.
class JournalFiles final : public RecoveryStore::Files {
public:
    JournalFiles(std::string id, std::vector<std::string>& journal) : id_(std::move(id)), journal_(journal) {
        journal_.push_back("files " + id_);
    }
    void prepare() override {}
    std::uint64_t replaceBytes(std::span<const std::uint8_t>) override { return 0; }
    void replaceDescription(std::string_view) override {}
    std::unique_ptr<InPlace> openInPlace(std::uint64_t, std::int64_t) override { return nullptr; }
    void remove() override { journal_.push_back("remove " + id_); }

private:
    std::string id_;
    std::vector<std::string>& journal_;
};

TEST(CheckpointLogs, KeepsOneLogADocumentAndDiscardsThroughIt) {
    std::vector<std::string> journal;
    CheckpointLogs logs(
        [&journal](const std::string& id) { return std::make_unique<JournalFiles>(id, journal); });
    const CheckpointLog* first = &logs.of("a");
    const struct {
        const char* what;
        void (*step)(CheckpointLogs&);
        std::vector<std::string> journal;
    } steps[] = {
        {"the same document's log again", [](CheckpointLogs& l) { l.of("a"); }, {}},
        {"another document's", [](CheckpointLogs& l) { l.of("b"); }, {"files b"}},
        {"a discard of an open document's", [](CheckpointLogs& l) { l.discard("a"); }, {"remove a"}},
        {"its log after the discard", [](CheckpointLogs& l) { l.of("a"); }, {}},
        {"a discard of a closed one's", [](CheckpointLogs& l) { l.discard("c"); }, {"files c", "remove c"}},
        {"a discard once it closed",
         [](CheckpointLogs& l) {
             l.forget("b");
             l.discard("b");
         },
         {"files b", "remove b"}},
        {"its log once it opened again", [](CheckpointLogs& l) { l.of("b"); }, {"files b"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        journal.clear();
        step.step(logs);
        EXPECT_EQ(journal, step.journal);
    }
    EXPECT_EQ(&logs.of("a"), first);
}

}  // namespace
}  // namespace kivo
