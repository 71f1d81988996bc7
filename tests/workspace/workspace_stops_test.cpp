// A stop of the fake worker: told in the notice, restarted up to the third stop within a minute, never
// after the sandbox failed, and the lost document brought back by the notice's button.

#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fake_worker_fixture.hpp"
#include "workspace_fixture.hpp"

namespace kivo {
namespace {

// Each case starts a fresh fake worker whose answer to SIGUSR1 is set by KIVO_FAKE_WORKER_USR1,
// stops it once, and checks the notice text; a limit given in the environment, such as 3000 MB or
// 2.5 seconds, reappears in the sentence.
TEST_F(FakeWorkerTest, EveryStopIsToldAndRestarted) {
    // The usr1 field is empty only for the SIGKILL case, and sharing grants MCP access before the
    // stop only in the exit:3 case, whose notice then adds that access is off.
    const struct {
        const char* usr1;
        int signal;
        std::map<std::string, std::string> environment;
        bool sharing;
        std::string notice;
    } cases[] = {
        {"exit:71",
         SIGUSR1,
         {{"KIVO_PDF_WORKER_MEMORY_HARD_LIMIT_MB", "3000"}},
         false,
         "The PDF worker stopped because a document took its memory past 3000 MB. Kivo PDF started it "
         "again."},
        {"exit:72",
         SIGUSR1,
         {{"KIVO_PDF_WORKER_STALL_LIMIT_S", "2.5"}},
         false,
         "The PDF worker stopped because a command made no progress for 2.5 seconds. Kivo PDF started it "
         "again."},
        {"exit:74",
         SIGUSR1,
         {},
         false,
         "The PDF worker stopped because the process that reaches your files for it ended. Kivo PDF started "
         "it again."},
        {"signal:11",
         SIGUSR1,
         {},
         false,
         "The PDF worker crashed (Segmentation fault). Kivo PDF started it again."},
        {"exit:3",
         SIGUSR1,
         {},
         true,
         "The PDF worker exited unexpectedly with status 3. Kivo PDF started it again. MCP access is off "
         "until you "
         "turn it on again."},
        {"",
         SIGKILL,
         {},
         false,
         "The PDF worker was killed (Killed). The system does this when memory runs out, and another program "
         "can "
         "too. Kivo PDF started it again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        // Dropping the old workspace first means each case begins with a new workspace and worker,
        // so its single stop is restarted.
        workspace_.reset();
        auto environment = c.environment;
        environment["KIVO_FAKE_WORKER_USR1"] = c.usr1;
        start(environment);
        ASSERT_TRUE(ws().link().workerReady());
        testing::arrange(ws().sharing(), "mcpAccessGranted", c.sharing);
        stopWorker(c.signal);
        EXPECT_EQ(noticeText(), c.notice);
        // A notice without the restart offer is the user's to dismiss, since the worker already
        // runs again.
        EXPECT_FALSE(ws().workerNotice()->offersRestart);
        EXPECT_EQ(ws().status(), "PDF worker restarted");
        EXPECT_TRUE(ws().link().workerReady());
        EXPECT_FALSE(ws().sharing().mcpAccessGranted());
    }
}

TEST_F(FakeWorkerTest, TheThirdStopWithinAMinuteIsNotRestartedAndTheButtonBringsTheDocumentBack) {
    auto& test = start();
    stopWorker();
    // The stops fall at 0, 30 and 50 seconds on the fake clock, so the third lies within one
    // minute of the first.
    test.clock->advance(30);
    stopWorker();
    EXPECT_TRUE(ws().link().workerReady());

    openDocument("a.pdf");
    CommandParams note;
    note.sessionId = ws().sessionId();
    note.pageId = "p2";
    // The note leaves unsaved changes and selecting p3 records the page to come back to; the
    // session id is kept before the stop clears it.
    ws().mutate(CommandMethod::addNote, note, "Note added");
    ASSERT_TRUE(waitUntil([&] { return rawValue(ws().savePhase()) == "unsaved"; }));
    ws().select("p3");
    const std::string lost = *ws().sessionId();

    test.clock->advance(20);
    stopWorker();
    // Only the start and end of the sentence are matched, leaving the MB figure between them
    // unchecked.
    const std::string cause = "The PDF worker stopped because a document took its memory past ";
    EXPECT_TRUE(noticeText().starts_with(cause)) << noticeText();
    EXPECT_TRUE(
        noticeText().ends_with(" MB. It stopped 3 times within a minute, so Kivo PDF stopped restarting it. "
                               "Unsaved changes stay in their "
                               "recovery checkpoint."))
        << noticeText();
    EXPECT_TRUE(ws().workerNotice()->offersRestart);
    EXPECT_EQ(ws().status(), "The PDF worker stopped");
    EXPECT_FALSE(ws().link().workerReady() || ws().sessionId() || ws().inspect());
    EXPECT_FALSE(ws().sharing().mcpEnabled()) << "no MCP client can reach a worker that is not running";
    // The document is kept to be brought back (at the page shown, below): its requests wait meanwhile.
    EXPECT_TRUE(testing::heldBack(ws(), lost));

    // Commands now say what to do.
    ws().checkpoints().refresh();
    EXPECT_EQ(ws().errorMessage().value_or(""),
              "The PDF worker is not running. Use Restart Worker in the inspector.");

    // Restarting from the notice reopens a.pdf from its file: the note had no recovery checkpoint
    // and is lost, while the page p3 and its jump text "3" come back and the held requests are
    // released.
    ws().restartWorker();
    ASSERT_TRUE(waitUntil([&] { return ws().status() == "Opened a.pdf again"; })) << ws().status();
    EXPECT_TRUE(ws().sharing().mcpEnabled());
    EXPECT_TRUE(
        noticeText().ends_with("Kivo PDF started it again and opened a.pdf from its file. Its unsaved "
                               "changes had no recovery checkpoint "
                               "and are lost."))
        << noticeText();
    EXPECT_EQ(ws().selectedPageId(), "p3");
    EXPECT_EQ(ws().pageJump(), "3");
    EXPECT_FALSE(testing::heldBack(ws(), lost));
}

// The sandbox stop offers the button at once, with no automatic restart even as the first stop,
// and a process id of 0 shows no worker is left running.
TEST_F(FakeWorkerTest, ASandboxStopIsNeverRestarted) {
    start({{"KIVO_FAKE_WORKER_USR1", "exit:73"}});
    testing::arrange(ws().sharing(), "mcpAccessGranted", true);
    stopWorker();
    EXPECT_EQ(noticeText(),
              "The PDF worker stopped because the system would not apply its sandbox, and it does not open "
              "documents without one.");
    EXPECT_TRUE(ws().workerNotice()->offersRestart);
    EXPECT_FALSE(ws().sharing().mcpAccessGranted() || ws().link().workerReady());
    EXPECT_EQ(ws().link().workerProcessId(), 0);
}

}  // namespace
}  // namespace kivo
