// Recovery checkpoints across two workers on the command line: the first leaves checkpoints of
// its edited documents behind, the second lists, restores and discards them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "worker_tests.hpp"

namespace kivo {
namespace {

CommandRequest withRecovery(CommandMethod method, std::optional<std::string> recoveryId,
                            CommandChannel channel = CommandChannel::ui) {
    return makeRequest(method, {.recoveryId = std::move(recoveryId)}, channel);
}

std::vector<RecoveryInfo> recoveries(DocumentWorker& worker) {
    const auto listed = worker.send(makeRequest(CommandMethod::listRecovery));
    EXPECT_TRUE(listed.ok) << outcome(listed);
    return listed.result.value_or(CommandResult{}).recoveries.value_or(std::vector<RecoveryInfo>{});
}

TEST(WorkerRecovery, ALaterWorkerRestoresAndDiscardsCheckpoints) {
    testing::TempDir dir;
    const fs::path recoveryRoot = dir.path() / "support" / "recovery";
    struct Document {
        const char* name;
        fs::path file;
        bool edited;
        std::string sessionId{};
    };
    std::vector<Document> documents{{"kept", dir.path() / "kept.pdf", true},
                                    {"modified", dir.path() / "modified.pdf", true},
                                    {"deleted", dir.path() / "deleted.pdf", true},
                                    {"clean", dir.path() / "clean.pdf", false}};
    {
        DocumentWorker first(WorkerMode::stdio, dir.path());
        for (Document& document : documents) {
            testing::writeFile(document.file, testing::makePdf({testing::TestPage{}, testing::TestPage{}}));
            const auto opened = first.open(document.file);
            document.sessionId = *opened.result->sessionId;
            if (!document.edited) continue;
            auto highlight =
                makeRequest(CommandMethod::addHighlight, {.sessionId = document.sessionId,
                                                          .pageId = opened.result->pages->at(1).id,
                                                          .rect = PDFRect{72, 72, 200, 120}});
            ASSERT_TRUE(first.send(highlight).ok);
        }
        const auto listed = recoveries(first);
        ASSERT_EQ(listed.size(), 3u);
        for (const RecoveryInfo& info : listed) {
            EXPECT_TRUE(info.dirty);
            EXPECT_EQ(info.revision, 2);
            EXPECT_EQ(info.pageCount, 2);
        }
        EXPECT_EQ(first.stop(), 0);
    }
    testing::writeFile(documents[1].file,
                       testing::makePdf({testing::TestPage{100, 100, "Changed elsewhere"}}));
    fs::remove(documents[2].file);

    DocumentWorker second(WorkerMode::stdio, dir.path());
    EXPECT_EQ(recoveries(second).size(), 3u);

    const std::string changedWarning = "The original file changed. Recovery opened as a copy.";
    struct Restore {
        std::size_t document;
        std::optional<std::string> sourcePath;
        bool warned;
    };
    const Restore restores[] = {
        {0, documents[0].file.string(), false},
        {1, std::nullopt, true},
        {2, documents[2].file.string(), false},
    };
    std::vector<std::string> restored;
    for (const Restore& r : restores) {
        const Document& document = documents[r.document];
        const auto response = second.send(withRecovery(CommandMethod::restoreRecovery, document.sessionId));
        ASSERT_TRUE(response.ok) << document.name << ": " << outcome(response);
        const CommandResult& result = *response.result;
        EXPECT_NE(result.sessionId, document.sessionId) << document.name;
        EXPECT_EQ(result.revision, 1) << document.name;
        EXPECT_EQ(result.saveState, "unsaved") << document.name;
        EXPECT_EQ(result.annotations->size(), 1u) << document.name;
        EXPECT_EQ(result.sourcePath, r.sourcePath) << document.name;
        const auto& warnings = *result.warnings;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), changedWarning), r.warned ? 1 : 0)
            << document.name;
        EXPECT_FALSE(fs::exists(recoveryRoot / document.sessionId)) << document.name;
        EXPECT_TRUE(fs::exists(recoveryRoot / *result.sessionId / "checkpoint.pdf")) << document.name;
        restored.push_back(*result.sessionId);
    }
    auto saveDetached = makeRequest(CommandMethod::saveDocument, {.sessionId = restored[1]});
    EXPECT_EQ(outcome(second.send(saveDetached)),
              "invalid_argument: Save As is required for a document without a path.");

    const std::string badId = "invalid_argument: A recoveryId is the id of a session.";
    struct Case {
        const char* name;
        CommandRequest request;
        std::string expected;
    };
    const Case cases[] = {
        {"restore without an id", withRecovery(CommandMethod::restoreRecovery, std::nullopt),
         "invalid_argument: restore_recovery requires recoveryId."},
        {"restore an empty id", withRecovery(CommandMethod::restoreRecovery, ""), badId},
        {"restore a path", withRecovery(CommandMethod::restoreRecovery, "../" + restored[0]), badId},
        {"restore an id without a folder",
         withRecovery(CommandMethod::restoreRecovery, documents[3].sessionId),
         "not_found: No recovery checkpoint matches that id."},
        {"discard without an id", withRecovery(CommandMethod::discardRecovery, std::nullopt),
         "invalid_argument: discard_recovery requires recoveryId."},
        {"discard an id without a folder",
         withRecovery(CommandMethod::discardRecovery, documents[3].sessionId), "ok"},
        {"discard", withRecovery(CommandMethod::discardRecovery, restored[0]), "ok"},
        {"MCP may not list", withRecovery(CommandMethod::listRecovery, std::nullopt, CommandChannel::mcp),
         "unauthorized: MCP cannot call list_recovery."},
        {"MCP may not discard",
         withRecovery(CommandMethod::discardRecovery, restored[1], CommandChannel::mcp),
         "unauthorized: MCP cannot call discard_recovery."},
    };
    for (const Case& c : cases) {
        const auto response = second.send(c.request);
        EXPECT_EQ(outcome(response), c.expected) << c.name;
        if (response.ok) {
            EXPECT_EQ(response.result, CommandResult{}) << c.name;
        }
    }
    const auto left = recoveries(second);
    std::vector<std::string> ids;
    for (const RecoveryInfo& info : left) ids.push_back(info.recoveryId);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected{restored[1], restored[2]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

// A copy of `file` that a worker saved after restoring it from the checkpoint of another worker killed
// after a highlight on page 1; the copy is not there when a step failed, with the test failure.
fs::path copyRestoredAfterAKill(const testing::TempDir& dir, const fs::path& file) {
    std::string sessionId;
    {
        DocumentWorker first(WorkerMode::stdio, dir.path());
        const auto opened = first.open(file);
        EXPECT_TRUE(opened.ok) << outcome(opened);
        if (!opened.ok) return {};
        sessionId = *opened.result->sessionId;
        const auto highlighted =
            first.send(makeRequest(CommandMethod::addHighlight, {.sessionId = sessionId,
                                                                 .pageId = opened.result->pages->at(0).id,
                                                                 .rect = PDFRect{10, 10, 40, 30}}));
        EXPECT_TRUE(highlighted.ok) << outcome(highlighted);
        first.kill();
    }
    DocumentWorker second(WorkerMode::stdio, dir.path());
    const auto restored = second.send(withRecovery(CommandMethod::restoreRecovery, sessionId));
    EXPECT_TRUE(restored.ok) << outcome(restored);
    if (!restored.ok) return {};
    const fs::path copy = dir.path() / "copy.pdf";
    EXPECT_EQ(outcome(second.send(saveCopyRequest(restored.result->sessionId, copy))), "ok");
    return copy;
}

// After a crash, a text box nobody edited keeps its words in what the restored document saves, as it does
// had the worker lived: the checkpoint holds the appearance PDFium made up for it (a font it does not
// name), the file it came from, unchanged, the box as it was.
TEST(WorkerRecovery, ARestoredDocumentKeepsTheAnnotationsNobodyEditedAsTheFileHeldThem) {
    const fs::path sample = testing::repro("freetext-without-appearance.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    if (!testing::haveTool("pdftotext")) GTEST_SKIP() << "poppler's pdftotext is not installed";
    testing::TempDir dir;
    const fs::path file = dir.path() / "boxes.pdf";
    fs::copy_file(sample, file);
    const auto words = [](const fs::path& pdf) { return testing::popplerText(pdf, 1, 0, 0, 10000, 10000); };
    const std::string held = words(file);
    ASSERT_NE(held.find("line 3"), std::string::npos) << held;

    const fs::path copy = copyRestoredAfterAKill(dir, file);
    EXPECT_EQ(words(copy), held);
}

// An AES-256 file whose owner password is empty, opened with none, keeps its passwords in what the
// restored document saves: its checkpoint holds the entries the engine opens with no password, the file
// its own.
TEST(WorkerRecovery, ARestoredDocumentKeepsThePasswordsOfItsFile) {
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    testing::TempDir dir;
    const fs::path plain = dir.path() / "plain.pdf", file = dir.path() / "locked.pdf";
    testing::writeFile(plain, testing::makePdf());
    const testing::ToolRun made =
        testing::runTool("qpdf --encrypt USER '' 256 --allow-insecure -- " + plain.string(), file);
    ASSERT_EQ(made.status, 0) << made.output;

    const fs::path copy = copyRestoredAfterAKill(dir, file);
    for (const char* password : {"USER", ""}) {
        const testing::ToolRun check =
            testing::runTool(std::string("qpdf --password=") + password + " --check", copy);
        EXPECT_EQ(check.status, 0) << password << ": " << check.output;
    }
}

// Only the worker writes a checkpoint's description, as a file of its own; anything else in its place
// (a FIFO, a link, more than a description can hold) was put there by something else. Every start of the
// editor lists the checkpoints, so the list passes over such an entry rather than wait on it or read it
// without end, a restore of it fails, and the worker goes on answering, the sound checkpoint beside
// them listed and restored as ever.
TEST(WorkerRecovery, OnlyAFileOfTheWorkersOwnIsReadAsADescription) {
    testing::TempDir dir;
    const fs::path root = dir.path() / "support" / "recovery";
    std::string sound;
    {
        DocumentWorker first(WorkerMode::stdio, dir.path());
        testing::writeFile(dir.path() / "kept.pdf", testing::makePdf({testing::TestPage{}}));
        const auto opened = first.open(dir.path() / "kept.pdf");
        sound = *opened.result->sessionId;
        auto highlight = makeRequest(CommandMethod::addHighlight, {.sessionId = sound,
                                                                   .pageId = opened.result->pages->front().id,
                                                                   .rect = PDFRect{72, 72, 200, 120}});
        ASSERT_TRUE(first.send(highlight).ok);
        EXPECT_EQ(first.stop(), 0);
    }
    const fs::path description = root / sound / "meta.json";
    const std::string written = testing::readFile(description);
    struct Planted {
        const char* name;
        std::string id;
        std::function<void(const fs::path&)> plant;
    };
    const Planted planted[] = {
        {"a FIFO", "0A1B2C3D-0000-4000-8000-00000000F1F0",
         [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to the sound description", "0A1B2C3D-0000-4000-8000-0000000011CC",
         [&](const fs::path& at) { fs::create_symlink(description, at); }},
        {"a description padded past any the worker writes", "0A1B2C3D-0000-4000-8000-00000000B16F",
         [&](const fs::path& at) { testing::writeFile(at, std::string(1 << 20, ' ') + written); }},
    };
    for (const Planted& p : planted) {
        fs::create_directories(root / p.id);
        fs::copy_file(root / sound / "checkpoint.pdf", root / p.id / "checkpoint.pdf");
        p.plant(root / p.id / "meta.json");
    }

    DocumentWorker second(WorkerMode::stdio, dir.path());
    const auto listed = recoveries(second);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().recoveryId, sound);
    for (const Planted& p : planted) {
        const std::string restored = outcome(second.send(withRecovery(CommandMethod::restoreRecovery, p.id)));
        EXPECT_TRUE(restored.starts_with("file: ")) << p.name << ": " << restored;
    }
    EXPECT_EQ(outcome(second.send(withRecovery(CommandMethod::restoreRecovery, sound))), "ok");
}

}  // namespace
}  // namespace kivo
