// MCP sharing: the watch that takes in an MCP client's edits, a refused grant and the configuration
// copied for a client, against a fake sender; the grants the worker receives through the workspace
// (the fake worker writes them down) and what an MCP client sees through the real worker.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include <QTimer>

#include "core/ipc_paths.hpp"
#include "core/text.hpp"
#include "fake_command_sender.hpp"
#include "fake_worker_fixture.hpp"
#include "workspace_fixture.hpp"

namespace kivo {
namespace {

// The permissions a shared document's grant carries, in the order the worker receives them; the
// wire test compares them as a whole list.
const std::vector<std::string> allPermissions = {"read", "modify", "export"};

// ---- The part alone, against a fake sender

using McpSharingTest = testing::PartTest<McpSharing>;

// What the watch decided, not when a busy machine let the test see it: a repeating one-second timer, and
// never more asks than seconds gone by (a late tick only slows it).
TEST_F(McpSharingTest, TheChangeWatchAsksOnceASecond) {
    testing::showDocument(parts_.state, 1);
    CommandResult listed;
    // Every listDocuments ask is answered with one summary for session s1, so each tick of the
    // watch gets an answer to take in.
    listed.documents = std::vector<DocumentSummary>{DocumentSummary{"s1", "a.pdf", 1, 1}};
    parts_.sender.answers[CommandMethod::listDocuments] = listed;
    const auto asked = [&] { return parts_.sender.sent(CommandMethod::listDocuments).size(); };
    // Asks made before the grant are left out, so the later counts hold only the watch's own asks.
    const std::size_t before = asked();
    const auto granted = std::chrono::steady_clock::now();
    part_.setMcpAccess(true);
    ASSERT_TRUE(part_.watchingExternalChanges());
    std::vector<QTimer*> watches;
    // Only active timers are kept, so exactly one match means the watch is the single timer
    // running among the part's children.
    for (QTimer* timer : part_.findChildren<QTimer*>()) {
        if (timer->isActive()) watches.push_back(timer);
    }
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0]->interval(), 1000);
    EXPECT_FALSE(watches[0]->isSingleShot());
    // Twenty is passed as the wait's limit. Three asks prove the timer repeats rather than firing
    // once.
    ASSERT_TRUE(waitUntil([&] { return asked() >= before + 3; }, 20));
    const std::chrono::duration<double> gone = std::chrono::steady_clock::now() - granted;
    // The cast truncates elapsed time: after 3.7 s, gone.count() gives 3, so at most 3 + 1 = 4
    // asks may have been made. A tick delayed by a busy machine only lowers the count.
    EXPECT_LE(asked() - before, static_cast<std::size_t>(gone.count()) + 1);
}

TEST_F(McpSharingTest, AGrantTheWorkerRefusesTurnsSharingOff) {
    testing::showDocument(parts_.state, 1);
    part_.setMcpAccess(true);
    EXPECT_TRUE(part_.watchingExternalChanges());
    // Enabling sharing sent a setGrants request. Failing it with the internal code must show the
    // worker's message and take back both the grant and the watch.
    ASSERT_TRUE(
        parts_.sender.fail(CommandMethod::setGrants, FailureCode::internal, "The grants could not be kept."));
    EXPECT_EQ(parts_.state.errorMessage(), "The grants could not be kept.");
    EXPECT_FALSE(part_.mcpAccessGranted());
    EXPECT_FALSE(part_.watchingExternalChanges());
}

// A new worker and another document both end sharing; the grants go out only when the worker does
// not hold them yet: a new worker is sent the approved paths, another document all the grants.
TEST_F(McpSharingTest, ANewWorkerOrAnotherDocumentTurnsSharingOff) {
    // grantsSent counts only the setGrants requests the restart or document change itself causes.
    // A restart with approved paths resends them; another document sends a grant only if it was
    // shared.
    const struct {
        const char* what;
        bool sharing;
        bool approved;
        bool anotherDocument;
        std::size_t grantsSent;
    } cases[] = {
        {"a new worker while sharing", true, false, false, 0},
        {"a new worker with approved paths", false, true, false, 1},
        {"a new worker while sharing, with approved paths", true, true, false, 1},
        {"another document while sharing", true, true, true, 1},
        {"another document, not shared", false, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture and part for each case keep approved paths and sent grants from leaking
        // into the next case.
        testing::PartFixture parts;
        McpSharing sharing(parts.state, parts.sender, parts.services);
        testing::showDocument(parts.state, 1);
        const std::vector<std::string> paths =
            c.approved ? std::vector<std::string>{"/srv/a"} : std::vector<std::string>{};
        if (c.approved) {
            // The fake dialog answers with /srv/a. Approving through it is how the part learns an
            // approved path.
            parts.dialogs->paths = {"/srv/a"};
            sharing.approveMcpPath(FileDialogs::PathKind::files);
        }
        sharing.setMcpAccess(c.sharing);
        // Counting here leaves out the grants already sent by approving and by setMcpAccess.
        const std::size_t before = parts.sender.sent(CommandMethod::setGrants).size();

        if (c.anotherDocument) {
            // documentReplaced reports whether sharing was on when the document changed.
            EXPECT_EQ(sharing.documentReplaced(), c.sharing);
        } else {
            sharing.workerRestarted();
            // A note is given only when a restart cut off sharing that was on.
            EXPECT_EQ(sharing.restartNote(),
                      c.sharing ? std::optional<std::string>("MCP access is off until you turn it on again.")
                                : std::nullopt);
        }
        EXPECT_FALSE(sharing.mcpAccessGranted());
        EXPECT_FALSE(sharing.watchingExternalChanges());
        const auto sent = parts.sender.sent(CommandMethod::setGrants);
        ASSERT_EQ(sent.size() - before, c.grantsSent);
        if (c.grantsSent == 0) continue;
        // The grant after the event holds no session and no permissions, only the approved paths.
        // The document's own path is dropped.
        EXPECT_EQ(sent.back().params.sessionIds, std::vector<std::string>{});
        EXPECT_EQ(sent.back().params.permissions, std::vector<std::string>{});
        EXPECT_EQ(sent.back().params.paths, paths);
    }
}

TEST_F(McpSharingTest, PutsTheConfigurationOnTheClipboardAndQuotesTheCommandLine) {
    struct Case {
        std::string path;
        std::string word;
    };
    // A plain path stays bare on the command line. A path with a space and an apostrophe is
    // single-quoted, with each ' written as '\'' in shell style, while the JSON holds the path
    // raw.
    for (const Case& c : std::vector<Case>{
             {"/opt/kivo/bin/kivo-pdf-mcp", "/opt/kivo/bin/kivo-pdf-mcp"},
             {"/home/ann/Kivo PDF/it's/kivo-pdf-mcp", "'/home/ann/Kivo PDF/it'\\''s/kivo-pdf-mcp'"}}) {
        parts_.host->connector = std::filesystem::path(c.path);
        part_.copyMcpSetup();
        EXPECT_EQ(parts_.clipboard->text,
                  "{\n  \"mcpServers\": {\n    \"kivo-pdf\": {\n      \"command\": \"" + c.path +
                      "\"\n    }\n  }\n}");
        EXPECT_EQ(parts_.state.status(),
                  "Copied MCP config for Claude Desktop or Cursor. Claude Code: claude mcp add --scope user "
                  "kivo-pdf -- " +
                      c.word);
    }
    // With no value set, the lookup falls back to the build's bin folder, so the copied text must
    // hold that path.
    parts_.host->connector.reset();  // the tests' own folder holds the real one
    part_.copyMcpSetup();
    EXPECT_NE(parts_.clipboard->text.find((std::filesystem::path(KIVO_BIN_DIR) / "kivo-pdf-mcp").string()),
              std::string::npos);

    // An engaged but empty value makes the lookup find nothing. Copying then fails with an error
    // and leaves the clipboard's earlier text.
    parts_.host->connector = std::optional<std::filesystem::path>();
    parts_.clipboard->text = "kept";
    part_.copyMcpSetup();
    EXPECT_EQ(parts_.state.errorMessage().value_or(""),
              "kivo-pdf-mcp was not found next to the editor. Build the project with scripts/build.sh, then "
              "copy the "
              "config again.");
    EXPECT_EQ(parts_.clipboard->text, "kept");

    // The earlier error is cleared so the next check sees only the error from this copy.
    parts_.state.setErrorMessage(std::nullopt);
    // A lone \xE9 byte is not valid UTF-8. Such a folder name cannot go into the JSON, so the copy
    // is refused and the clipboard again keeps its text.
    parts_.host->connector = std::filesystem::path("/home/ann/caf\xE9/kivo-pdf-mcp");
    part_.copyMcpSetup();
    EXPECT_EQ(parts_.state.errorMessage().value_or(""),
              "kivo-pdf-mcp lies in a folder whose name is not UTF-8, which an MCP client's configuration "
              "cannot hold. Move Kivo PDF to another folder, then copy the config again.");
    EXPECT_EQ(parts_.clipboard->text, "kept");
}

// ---- Through the workspace: the grants the fake worker writes down

class SharingWireTest : public FakeWorkerTest {
protected:
    void launch(std::map<std::string, std::string> extra = {}) {
        start(std::move(extra));
        // Grants are only logged by a live worker, so each test starts from a ready one.
        ASSERT_TRUE(ws().link().workerReady());
    }

    // The last grants the worker received, once `count` of them arrived.
    CommandParams grants(std::size_t count) {
        // The wait's result is ignored on purpose. The count check below reports too few or too
        // many grants, and an empty log gives default params.
        waitUntil([&] { return sent(CommandMethod::setGrants).size() >= count; });
        const auto received = sent(CommandMethod::setGrants);
        EXPECT_EQ(received.size(), count);
        return received.empty() ? CommandParams{} : received.back().params;
    }

    void open(const std::string& name) {
        ws().open(scratch_.docs() / name);
        // Only the status prefix is checked, because opening while sharing appends a sentence
        // after the name.
        ASSERT_TRUE(waitUntil([&] { return ws().status().starts_with("Opened " + name); })) << ws().status();
    }
};

TEST_F(SharingWireTest, EachChangeSendsTheWholeGrantStateAndSaveAsSendsTheNewPath) {
    launch();
    // The first grant holds only the two approved paths, since no document is open.
    workspace_->dialogs->paths = {"/srv/a", "/srv/b"};
    ws().sharing().approveMcpPath(FileDialogs::PathKind::files);
    EXPECT_EQ(workspace_->dialogs->messages.back(), "MCP may only read or write these approved paths.");
    EXPECT_EQ(ws().status(),
              "Approved 2 path(s). Turn on Allow MCP on this document to share the document itself.");
    CommandParams sent = grants(1);
    EXPECT_EQ(sent.sessionIds, std::vector<std::string>{});
    EXPECT_EQ(sent.permissions, std::vector<std::string>{});
    EXPECT_EQ(sent.paths, (std::vector<std::string>{"/srv/a", "/srv/b"}));

    ws().sharing().setMcpAccess(true);  // sharing with no document: permissions but no session, and no watch
    EXPECT_EQ(grants(2).sessionIds, std::vector<std::string>{});
    EXPECT_FALSE(ws().sharing().watchingExternalChanges());
    // Turns the flag off without sending anything. Opening the document then sends no grant, so
    // the third grant is the one from turning sharing on below.
    testing::arrange(ws().sharing(), "mcpAccessGranted", false);

    open("shared.pdf");
    // A failed assertion inside open() only leaves that helper, so the test has to stop here
    // itself.
    if (HasFatalFailure()) return;
    const std::string document = (scratch_.docs() / "shared.pdf").string();
    ws().sharing().setMcpAccess(true);
    sent = grants(3);
    // Now the grant names the open session, carries all permissions, and puts the document's path
    // after the approved ones.
    EXPECT_EQ(sent.sessionIds, std::vector<std::string>{*ws().sessionId()});
    EXPECT_EQ(sent.permissions, allPermissions);
    EXPECT_EQ(sent.paths, (std::vector<std::string>{"/srv/a", "/srv/b", document}));
    EXPECT_TRUE(ws().sharing().watchingExternalChanges());

    workspace_->dialogs->paths = {"/srv/b"};
    // Approving /srv/b again keeps the path list as it was, yet a fourth grant is still sent. The
    // status counts only the one path just chosen.
    ws().sharing().approveMcpPath(FileDialogs::PathKind::folders);
    EXPECT_EQ(ws().status(), "Approved 1 path(s) for MCP.");
    EXPECT_EQ(workspace_->dialogs->kinds,
              (std::vector{FileDialogs::PathKind::files, FileDialogs::PathKind::folders}));
    EXPECT_EQ(grants(4).paths, (std::vector<std::string>{"/srv/a", "/srv/b", document}));

    const std::string renamed = (scratch_.docs() / "renamed.pdf").string();
    workspace_->dialogs->savePdf = renamed;
    // Save As to a new path sends a grant with the renamed path in place of the old one.
    ws().saveAs();
    ASSERT_TRUE(waitUntil([&] { return ws().status() == "Saved"; })) << ws().errorMessage().value_or("");
    EXPECT_EQ(grants(5).paths, (std::vector<std::string>{"/srv/a", "/srv/b", renamed}));
    ws().save();  // the same path again: no new grants
    // Waiting for the saved phase lets any grant from this save reach the log; the later count of
    // six proves there was none.
    ASSERT_TRUE(waitUntil([&] { return rawValue(ws().savePhase()) == "saved"; }));

    // Opening another document while sharing ends the sharing. Its grant drops the session and the
    // old document's path.
    open("other.pdf");
    if (HasFatalFailure()) return;
    EXPECT_FALSE(ws().sharing().mcpAccessGranted());
    EXPECT_EQ(ws().status(),
              "Opened other.pdf. MCP access is per document; turn it on again to share this one.");
    sent = grants(6);
    EXPECT_EQ(sent.sessionIds, std::vector<std::string>{});
    EXPECT_EQ(sent.paths, (std::vector<std::string>{"/srv/a", "/srv/b"}));
    EXPECT_FALSE(ws().sharing().watchingExternalChanges());

    // A new worker holds no grants: the approved paths are sent to it again, the document is not.
    ws().sharing().setMcpAccess(true);
    // The seventh grant comes from turning sharing on again, so the grant the restart causes is
    // the eighth.
    grants(7);
    const qint64 pid = ws().link().workerProcessId();
    ::kill(static_cast<pid_t>(pid), SIGUSR1);
    // Success needs both a different process id and a ready worker, so the wait cannot end on the
    // old process.
    ASSERT_TRUE(waitUntil([&] { return ws().link().workerProcessId() != pid && ws().link().workerReady(); }));
    sent = grants(8);
    EXPECT_FALSE(ws().sharing().mcpAccessGranted());
    EXPECT_EQ(sent.sessionIds, std::vector<std::string>{});
    EXPECT_EQ(sent.permissions, std::vector<std::string>{});
    EXPECT_EQ(sent.paths, (std::vector<std::string>{"/srv/a", "/srv/b"}));
}

// ---- What an MCP client sees through the real worker

TEST(SharingTest, AnMCPClientSeesOnlyTheSharedDocumentAndItsEditIsTakenIn) {
    const testing::Scratch scratch;
    // The rest of the test depends on a real worker having started.
    const auto test = testing::launchedRealWorker(scratch);
    ASSERT_TRUE(test);
    Workspace& ws = **test;
    ws.open(testing::writeDocument(scratch, "shared.pdf", {testing::TestPage{}}));
    ASSERT_TRUE(waitUntil([&] { return ws.status() == "Opened shared.pdf"; })) << ws.status();

    // The MCP client connects on the mcp channel with the stored socket and token, separately from
    // the workspace's own link.
    const IPCToken ipc = loadIPCToken();
    CommandClient mcp(ipc.socket, ipc.token, CommandChannel::mcp);
    mcp.connect();
    // Gives an empty list when the answer fails or has no documents, recording the failure, so the
    // waits below keep polling.
    const auto listed = [&] {
        CommandRequest request;
        request.id = newUUIDString();
        request.method = CommandMethod::listDocuments;
        const CommandResponse response = mcp.send(request);
        EXPECT_TRUE(response.ok) << (response.error ? response.error->message : "");
        return response.result ? response.result->documents.value_or(std::vector<DocumentSummary>{})
                               : std::vector<DocumentSummary>{};
    };
    EXPECT_TRUE(listed().empty()) << "nothing is shared yet";

    ws.sharing().setMcpAccess(true);
    // Turning sharing on is asynchronous, so this polls until the worker lists the one document.
    ASSERT_TRUE(waitUntil([&] { return listed().size() == 1; }));
    const DocumentSummary shared = listed().front();
    EXPECT_EQ(shared.sessionId, ws.sessionId());

    CommandRequest note;
    note.id = newUUIDString();
    note.method = CommandMethod::addNote;
    note.params.sessionId = shared.sessionId;
    note.params.pageId = ws.selectedPageId();
    note.params.rect = PDFRect{100, 100, 124, 124};
    note.params.contents = "From the MCP client";
    // The note is built against the revision the client just listed, with a fresh operation id.
    note.expectedRevision = shared.revision;
    note.operationId = newUUIDString();
    const CommandResponse added = mcp.send(note);
    ASSERT_TRUE(added.ok) << (added.error ? added.error->message : "");
    // If the listed revision is 3, the client's note makes it 4, and the watch reports "revision
    // 4".
    const std::string expected = "Updated by an MCP client · revision " + std::to_string(shared.revision + 1);
    // The watch asks only once a second, so this wait gets 10 as its limit.
    ASSERT_TRUE(waitUntil([&] { return ws.status() == expected; }, 10)) << ws.status();
    ASSERT_EQ(ws.inspect()->annotations->size(), 1u);
    EXPECT_EQ(ws.inspect()->annotations->front().contents, "From the MCP client");

    ws.sharing().setMcpAccess(false);
    EXPECT_FALSE(ws.sharing().watchingExternalChanges());
    // Turning sharing off stops the watch at once; the worker's list empties only after the
    // revoking grant arrives.
    EXPECT_TRUE(waitUntil([&] { return listed().empty(); }));
}

}  // namespace
}  // namespace kivo
