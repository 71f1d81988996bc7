#include "engine/checkpoint_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

#include "core/ipc_paths.hpp"
#include "scoped_env.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

RecoveryMeta meta(const std::string& id, std::int64_t revision) {
    return RecoveryMeta{id, "/tmp/a.pdf", "abc", revision, 3, "", true};
}

// One checkpoint folder in memory: its file, whose identity changes whenever it is replaced, its
// description, and a journal of what was done to them. A test plants failures and outside changes.
struct FakeFolder {
    std::string bytes;
    std::uint64_t file = 0;
    std::string description;
    bool prepared = false;
    bool failWrite = false;
    bool failCut = false;
    std::uint64_t nextFile = 100;
    std::string journal;

    void note(const std::string& what) { journal += (journal.empty() ? "" : ", ") + what; }

    // What a restore reads, by RecoveryStore::load's rule: the length the description names, where it
    // names one for this very file.
    std::string restored() const {
        if (description.empty()) return "(nothing)";
        const RecoveryMeta named = RecoveryStore::decodeMeta(description);
        if (named.length && named.file == file && *named.length < static_cast<std::int64_t>(bytes.size()))
            return bytes.substr(0, static_cast<std::size_t>(*named.length));
        return bytes;
    }
};

class FakeFiles final : public RecoveryStore::Files {
public:
    explicit FakeFiles(FakeFolder& folder) : folder_(folder) {}

    void prepare() override { folder_.prepared = true; }

    std::uint64_t replaceBytes(std::span<const std::uint8_t> bytes) override {
        folder_.bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        folder_.file = ++folder_.nextFile;
        folder_.note("whole " + std::to_string(bytes.size()));
        return folder_.file;
    }

    void replaceDescription(std::string_view json) override {
        folder_.description = json;
        folder_.note("named " + std::to_string(RecoveryStore::decodeMeta(json).length.value_or(-1)));
    }

    std::unique_ptr<InPlace> openInPlace(std::uint64_t file, std::int64_t size) override {
        if (file != folder_.file || size != static_cast<std::int64_t>(folder_.bytes.size())) return nullptr;
        return std::make_unique<Open>(folder_);
    }

    void remove() override {
        FakeFolder gone;
        gone.nextFile = folder_.nextFile;
        gone.journal = std::move(folder_.journal);
        folder_ = std::move(gone);
        folder_.note("removed");
    }

private:
    struct Open final : InPlace {
        explicit Open(FakeFolder& folder) : folder(folder) {}

        void writeAt(std::span<const std::uint8_t> bytes, std::int64_t offset) override {
            const std::string at = "at " + std::to_string(offset) + "+" + std::to_string(bytes.size());
            if (std::exchange(folder.failWrite, false)) {
                folder.bytes.append("torn");
                folder.note(at + " failed");
                throw fs::filesystem_error("planted", std::make_error_code(std::errc::no_space_on_device));
            }
            folder.bytes.resize(static_cast<std::size_t>(offset));
            folder.bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            folder.note(at);
        }

        bool cut(std::int64_t length) noexcept override {
            if (std::exchange(folder.failCut, false)) {
                folder.note("cut failed");
                return false;
            }
            folder.bytes.resize(static_cast<std::size_t>(length));
            folder.note("cut " + std::to_string(length));
            return true;
        }

        FakeFolder& folder;
    };

    FakeFolder& folder_;
};

// What the log does to the files for each write, and what a restore then reads: it changes the file
// in place only where it holds what the log last wrote there, names bytes written ahead without
// writing them again only for those very bytes, and after anything it cannot account for writes the
// checkpoint whole. The bytes are made up: the log reads no PDF in them, only the form's flag.
TEST(CheckpointLog, WritesInPlaceOnlyWhereItKnowsWhatTheFileHolds) {
    const std::string id = "0A1B2C3D-0000-4000-8000-00000000FA6E";
    const std::string base = "%PDF-1.4 " + std::string(200, 'b');  // 209 bytes
    FakeFolder folder;
    CheckpointLog log(id, std::make_unique<FakeFiles>(folder));
    // The states of the history, kept alive as a session's history keeps them.
    std::map<std::string, DocumentBytes::Shared> states;
    std::int64_t revision = 0;
    const auto state = [&](const std::string& suffix) {
        auto& kept = states[suffix];
        if (!kept) kept = DocumentBytes::copied(base + suffix);
        return kept;
    };
    const auto write = [&](const std::string& suffix) { log.write({state(suffix), meta(id, ++revision)}); };
    const auto ahead = [&](const std::string& suffix) { log.writeAhead(state(suffix)); };
    const auto failing = [&](const std::function<void()>& step) {
        EXPECT_THROW(step(), fs::filesystem_error);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string journal;
        std::string restored;  // after `base`
    };
    const Step steps[] = {
        {"nothing is added ahead of a first write", [&] { ahead(" 1"); }, "", "(nothing)"},
        {"the first write", [&] { write(""); }, "whole 209, named 209", ""},
        {"an edit goes on at the end", [&] { write(" 1"); }, "at 209+2, named 211", " 1"},
        {"bytes written ahead", [&] { ahead(" 1 2"); }, "at 211+2", " 1"},
        {"named without writing them again", [&] { write(" 1 2"); }, "named 213", " 1 2"},
        {"an undo is named, then cut", [&] { write(" 1"); }, "named 211, cut 211", " 1"},
        {"a redo goes on again", [&] { write(" 1 2"); }, "at 211+2, named 213", " 1 2"},
        {"ahead for bytes that then fail to open", [&] { ahead(" 1 2 3"); }, "at 213+2", " 1 2"},
        {"other bytes of that length", [&] { write(" 1 2 x"); }, "whole 215, named 215", " 1 2 x"},
        {"a write that fails",
         [&] {
             folder.failWrite = true;
             failing([&] { write(" 1 2 x 4"); });
         },
         "at 215+2 failed", " 1 2 x"},
        {"after it, whole", [&] { write(" 1 2 x 4"); }, "whole 217, named 217", " 1 2 x 4"},
        {"a cut that fails",
         [&] {
             folder.failCut = true;
             write(" 1 2 x");
         },
         "named 215, cut failed", " 1 2 x"},
        {"after it, whole", [&] { write(" 1 2 x 4"); }, "whole 217, named 217", " 1 2 x 4"},
        {"the file replaced from outside", [&] { ++folder.file; }, "", " 1 2 x 4"},
        {"after it, whole", [&] { write(" 1 2 x 4 5"); }, "whole 219, named 219", " 1 2 x 4 5"},
        {"the state on disk let go", [&] { states.erase(" 1 2 x 4 5"); }, "", " 1 2 x 4 5"},
        {"after it, whole", [&] { write(" 1 2 x 4 5 6"); }, "whole 221, named 221", " 1 2 x 4 5 6"},
        {"a form that asks readers for appearances stands whole under its own name",
         [&] { write(" 1 2 x 4 5 6 /KivoAppearances true"); }, "whole 243, named 243",
         " 1 2 x 4 5 6 /NeedAppearances true"},
        {"after it, whole", [&] { write(" 1 2 x 4 5 6 /KivoAppearances true 7"); }, "whole 245, named 245",
         " 1 2 x 4 5 6 /NeedAppearances true 7"},
        {"discarded", [&] { log.discard(); }, "removed", "(nothing)"},
        {"after it, whole", [&] { write(""); }, "whole 209, named 209", ""},
        {"a change written beside it, then handed on",
         [&] {
             log.writeAheadAside(state(" 1"));
             log.writeAside({state(" 1"), meta(id, ++revision)});
             CheckpointLog::await(log.handOn());
             EXPECT_FALSE(log.settle()) << "a change handed on is not the next one's to put back";
         },
         "at 209+2, named 211", " 1"},
        {"a change written beside it, then settled",
         [&] {
             log.writeAside({state(" 1 2"), meta(id, ++revision)});
             EXPECT_TRUE(log.settle());
             EXPECT_FALSE(log.settle());
         },
         "at 211+2, named 213", " 1 2"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        folder.journal.clear();
        step.act();
        EXPECT_EQ(folder.journal, step.journal);
        EXPECT_EQ(folder.restored(), step.restored == "(nothing)" ? step.restored : base + step.restored);
    }
    EXPECT_TRUE(folder.prepared);
}

// Bytes written ahead of their description are never what a restore reads until the description
// names them, are named without being written twice only for those very bytes, and never stand for
// other bytes of the same length; a checkpoint so written stays the same file, changed in place.
TEST(CheckpointLog, BytesWrittenAheadCountOnlyOnceNamed) {
    const testing::TempDir dir;
    const testing::ScopedEnv support(IPCPaths::supportDirectoryVariable, dir.path().string());
    const std::string id = "0A1B2C3D-0000-4000-8000-00000000AEAD";
    CheckpointLog log(id);
    const auto state = [&](const std::string& text) { return DocumentBytes::copied(text); };
    const auto read = [&] {
        const DocumentBytes::Shared& got = RecoveryStore::load(id).bytes;
        return std::string(reinterpret_cast<const char*>(got->pointer()), got->count());
    };
    const auto file = [&] {
        struct stat status {};
        EXPECT_EQ(::stat((RecoveryStore::folder(id) / "checkpoint.pdf").c_str(), &status), 0);
        return status.st_ino;
    };
    const std::string body = "%PDF-1.4 " + std::string(200, 'b');
    const DocumentBytes::Shared first = state(body);
    log.write({first, meta(id, 1)});
    const auto inode = file();

    const DocumentBytes::Shared second = state(body + " one edit");
    log.writeAhead(second);
    EXPECT_EQ(read(), body) << "named before its description";
    log.write({second, meta(id, 2)});
    EXPECT_EQ(read(), body + " one edit");
    EXPECT_EQ(file(), inode) << "not changed in place";

    // Written ahead, then left for other bytes of the same length, as when the edit's bytes fail to open.
    log.writeAhead(state(body + " one edit and two"));
    const DocumentBytes::Shared other = state(body + " one edit and 2!!");
    log.write({other, meta(id, 3)});
    EXPECT_EQ(read(), body + " one edit and 2!!");

    // Written ahead for a change that is then rolled back: the state before is written again (whole, as
    // the file now holds more than it names), and the next change goes on in place.
    const DocumentBytes::Shared again = state(body + " one edit and 2!! then 3");
    log.writeAhead(again);
    log.write({other, meta(id, 4)});
    EXPECT_EQ(read(), body + " one edit and 2!!");
    const auto rewritten = file();
    log.writeAhead(again);
    log.write({again, meta(id, 5)});
    EXPECT_EQ(read(), body + " one edit and 2!! then 3");
    EXPECT_EQ(file(), rewritten) << "not changed in place";
}

}  // namespace
}  // namespace kivo
