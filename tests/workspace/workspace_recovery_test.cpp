// The lost document brought back after a stop, and a checkpoint restored, against the fake worker and
// the real one.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "fake_worker_fixture.hpp"
#include "real_worker_fixture.hpp"
#include "workspace_fixture.hpp"

namespace kivo {
namespace {

// A restore that fails because the worker stops again is not retried: the worker comes back, but
// the document is given up and its checkpoint is kept.
TEST_F(FakeWorkerTest, AWorkerThatStopsWhileRestoringIsRestartedOnceAndTheDocumentGivenUp) {
    // The script makes the fake worker exit with status 72 when it is asked to restore a
    // checkpoint, so the restore after the restart ends in a second stop; s1 is the only
    // checkpoint listed.
    start({{"KIVO_FAKE_WORKER_RECOVERIES", "s1"}, {"KIVO_FAKE_WORKER_SCRIPT", "restore_recovery=exit:72"}});
    openDocument("a.pdf");
    stopWorker();
    ASSERT_TRUE(waitUntil([&] { return ws().status() == "Could not open a.pdf again"; })) << ws().status();
    EXPECT_EQ(noticeText(),
              "The PDF worker stopped because a command made no progress for 60 seconds. Kivo PDF started it "
              "again, "
              "but could not open a.pdf: the PDF worker stopped again while opening it.");
    EXPECT_TRUE(ws().link().workerReady());
    // Only one restore is sent, even though the worker stopped during it.
    EXPECT_EQ(sent(CommandMethod::restoreRecovery).size(), 1u);
    // The fake worker's log must hold exactly three lines starting with "argv ". Together with the
    // single restore above, this pins down how many times the worker came back.
    EXPECT_EQ(testing::fakeLog(scratch_.log(), "argv ").size(), 3u);
    // The checkpoint stays and is offered.
    ASSERT_TRUE(waitUntil([&] { return ws().checkpoints().showRecovery(); }));
    // The checkpoint offered is s1, the id given through KIVO_FAKE_WORKER_RECOVERIES.
    EXPECT_EQ(ws().checkpoints().recoveries().at(0).recoveryId, "s1");
}

TEST_F(FakeWorkerTest, ACancelledRestoreGivesUpAndOffersTheCheckpoint) {
    start({{"KIVO_FAKE_WORKER_RECOVERIES", "s1"},
           {"KIVO_FAKE_WORKER_SCRIPT",
            "restore_recovery=error:cancelled:The command was cancelled. Nothing changed."}});
    openDocument("a.pdf");
    // The lost session's id is taken before the stop so it can be checked afterwards. The
    // dereference needs a document to be open here.
    const std::string lost = *ws().sessionId();
    stopWorker();
    ASSERT_TRUE(waitUntil([&] { return ws().checkpoints().showRecovery(); }));
    EXPECT_TRUE(noticeText().ends_with(
        "Kivo PDF started it again, but could not open a.pdf: the restore was cancelled."))
        << noticeText();
    EXPECT_EQ(ws().status(), "Could not open a.pdf again");
    // After a cancelled restore, nothing is held back for the lost session.
    EXPECT_FALSE(testing::heldBack(ws(), lost));
}

TEST_F(FakeWorkerTest, ADocumentOpenedWhileTheLostOneIsOnItsWayStaysOpen) {
    // Listing the checkpoints after the restart sleeps for 300, which leaves time for another
    // document to be opened during that wait.
    start({{"KIVO_FAKE_WORKER_RECOVERIES", "s1"}, {"KIVO_FAKE_WORKER_SCRIPT", "list_recovery=sleep:300"}});
    openDocument("a.pdf");
    const std::string lost = *ws().sessionId();
    const qint64 first = ws().link().workerProcessId();
    ::kill(static_cast<pid_t>(first), SIGUSR1);
    ASSERT_TRUE(waitUntil(
        [&] { return ws().link().workerProcessId() != first && ws().link().workerProcessId() != 0; }));
    // The restore is sent only after this open, whose answer ends the wait for the lost document.
    openDocument("b.pdf");
    ASSERT_TRUE(waitUntil([&] { return sent(CommandMethod::restoreRecovery).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return sent(CommandMethod::close).size() == 1; }));
    EXPECT_EQ(sent(CommandMethod::close)[0].params.sessionId, "r2") << "the restored copy is closed, unseen";
    EXPECT_EQ(ws().status(), "Opened b.pdf");
    // The document on show is still b.pdf, not the restored copy of a.pdf.
    EXPECT_EQ(ws().inspect()->sourcePath, (scratch_.docs() / "b.pdf").string());
    EXPECT_FALSE(testing::heldBack(ws(), lost));
}

TEST_F(FakeWorkerTest, ALostEncryptedDocumentAsksForItsPasswordAgain) {
    auto& test = start();
    test.prompts->passwords = {"secret"};
    openDocument("locked.pdf");
    // Emptying the record drops the prompt from the first open, so the counts below cover only the
    // reopen after the stop.
    test.prompts->asked.clear();
    // The first answer is wrong, and the second, nullopt, closes the prompt without a password.
    // That is why the notice ends with "no password was entered".
    test.prompts->passwords = {"wrong", std::nullopt};
    stopWorker();
    ASSERT_TRUE(waitUntil([&] { return ws().status() == "Could not open locked.pdf again"; }))
        << ws().status();
    ASSERT_EQ(test.prompts->asked.size(), 2u);
    EXPECT_EQ(test.prompts->asked[0].title, "Password required");
    EXPECT_EQ(test.prompts->asked[1].title, "That password did not open locked.pdf");
    EXPECT_EQ(test.prompts->asked[1].detail,
              "Enter the password for locked.pdf to open it again after the PDF worker stopped. The password "
              "is not "
              "stored or logged.");
    EXPECT_TRUE(noticeText().ends_with("could not open locked.pdf: no password was entered."))
        << noticeText();
}

TEST_F(FakeWorkerTest, AnEncryptedCheckpointOpensWithThePasswordAndReplacesTheOpenDocument) {
    auto& test = start({{"KIVO_FAKE_WORKER_RECOVERIES", "locked-1"}});
    // The checkpoint locked-1 is offered at launch, before any document is open.
    ASSERT_TRUE(waitUntil([&] { return ws().checkpoints().showRecovery(); }));
    openDocument("a.pdf");
    const auto opened = ws().sessionId();
    // The first password fails and the second opens the checkpoint, so two prompts are expected.
    test.prompts->passwords = {"wrong", "secret"};
    ws().restoreRecovery("locked-1");
    ASSERT_TRUE(waitUntil([&] { return ws().status() == "Restored unsaved work"; })) << ws().status();
    EXPECT_EQ(test.prompts->asked.size(), 2u);
    EXPECT_EQ(test.prompts->asked.at(0).title, "Password required");
    EXPECT_EQ(test.prompts->asked.at(1).title, "That password did not open this PDF");
    EXPECT_EQ(test.prompts->asked.at(1).detail,
              "This PDF is encrypted. The password is not stored or logged.");
    // Once restored, the checkpoint is no longer offered.
    EXPECT_FALSE(ws().checkpoints().showRecovery());
    ASSERT_TRUE(waitUntil([&] { return sent(CommandMethod::close).size() == 1; }));
    // The restored checkpoint replaces a.pdf, so the only close sent is for a.pdf's session.
    EXPECT_EQ(sent(CommandMethod::close)[0].params.sessionId, opened);
}

TEST_F(RealWorkerTest, AKilledWorkerIsRestartedAndTheDocumentRestoredAtItsPage) {
    const auto test = launched();
    ASSERT_TRUE(test);
    Workspace& ws = **test;
    ws.open(document("notes.pdf", {testing::TestPage{}, testing::TestPage{}, testing::TestPage{}}));
    ASSERT_TRUE(waitUntil([&] { return ws.status() == "Opened notes.pdf"; })) << ws.status();
    const std::string third = ws.inspect()->pages->at(2).id;
    ws.select(third);
    highlight(ws, third);
    // A fatal failure inside highlight ends only that helper, so the test returns here itself.
    if (HasFatalFailure()) return;
    const auto killed = ws.sessionId();

    ::kill(static_cast<pid_t>(ws.link().workerProcessId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return ws.status() == "Opened notes.pdf again"; })) << ws.status();
    EXPECT_EQ(
        ws.workerNotice()->message,
        "The PDF worker was killed (Killed). The system does this when memory runs out, and another program "
        "can too. Kivo PDF started it again and restored notes.pdf from its last recovery checkpoint. Undo "
        "history from before the stop is gone.");
    EXPECT_FALSE(ws.workerNotice()->offersRestart);
    EXPECT_NE(ws.sessionId(), killed);
    // The page jump shows the 1-based number "3" for the page at index 2, the third page selected
    // before the kill.
    EXPECT_EQ(ws.pageJump(), "3");
    EXPECT_EQ(ws.currentPage()->index, 2);
    EXPECT_EQ(ws.inspect()->annotations->size(), 1u) << "the highlight came back with the checkpoint";
    EXPECT_TRUE(ws.link().workerReady());

    // Another document is no document the stop touched: the notice keeps the stop, and names no file.
    ws.open(document("contract.pdf", {testing::TestPage{}}));
    ASSERT_TRUE(waitUntil([&] { return ws.status() == "Opened contract.pdf"; })) << ws.status();
    ASSERT_TRUE(ws.workerNotice());
    EXPECT_EQ(ws.workerNotice()->message,
              "The PDF worker was killed (Killed). The system does this when memory runs out, and another "
              "program can too. Kivo PDF started it again.");
}

}  // namespace
}  // namespace kivo
