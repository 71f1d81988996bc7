// Saving against the real worker: in place, under a new name, as a copy, and the question when the
// file changed on disk, with what each did to the files. Against the fake worker: a failed save stays
// with its document, and a typed value the document refuses does not stop a save.

#include <gtest/gtest.h>

#include "document_actions_fixture.hpp"
#include "fake_worker_fixture.hpp"
#include "workspace_fixture.hpp"

namespace kivo {
namespace {

TEST_F(DocumentActionsTest, SavesSavesAsCopiesAndAsksWhenTheFileChangedOnDisk) {
    open("report.pdf", 1);
    if (HasFatalFailure()) return;
    highlight();
    EXPECT_EQ(ws().saveLabel(), "Unsaved");
    ws().save();
    EXPECT_EQ(ws().saveLabel(), "Saving…");
    ASSERT_TRUE(finished("Saved")) << ws().errorMessage().value_or("");
    EXPECT_EQ(rawValue(ws().savePhase()), "saved");
    EXPECT_NE(testing::readFile(scratch_.docs() / "report.pdf").find("/Highlight"), std::string::npos);

    test_->dialogs->savePdf = scratch_.docs() / "copy.pdf";
    ws().saveCopy();
    ASSERT_TRUE(finished("Saved a copy")) << ws().errorMessage().value_or("");
    EXPECT_EQ(test_->dialogs->suggestedNames.back(), "Untitled copy.pdf");
    EXPECT_EQ(test_->dialogs->folders.back(), scratch_.docs()) << "the panel opens beside the document";
    EXPECT_TRUE(std::filesystem::exists(scratch_.docs() / "copy.pdf"));
    EXPECT_EQ(ws().inspect()->sourcePath, (scratch_.docs() / "report.pdf").string());

    test_->dialogs->savePdf = scratch_.docs() / "renamed.pdf";
    ws().saveAs();
    ASSERT_TRUE(finished("Saved")) << ws().errorMessage().value_or("");
    EXPECT_EQ(test_->dialogs->suggestedNames.back(), "report.pdf");
    EXPECT_EQ(ws().inspect()->sourcePath, (scratch_.docs() / "renamed.pdf").string());
    // The next Save As offers the name it was saved under.
    ws().saveAs();
    EXPECT_EQ(test_->dialogs->suggestedNames.back(), "renamed.pdf");

    // A folder typed that does not exist is refused with a sentence, and nothing is made or written.
    for (const bool copy : {false, true}) {
        test_->dialogs->savePdf = scratch_.docs() / "typo" / "renamed.pdf";
        copy ? ws().saveCopy() : ws().saveAs();
        ASSERT_TRUE(waitUntil([&] { return ws().errorMessage().has_value(); }));
        EXPECT_EQ(*ws().errorMessage(), "There is no folder " + (scratch_.docs() / "typo").string() +
                                            ", so nothing was saved. Choose a folder that exists.");
        EXPECT_FALSE(std::filesystem::exists(scratch_.docs() / "typo"));
        EXPECT_EQ(ws().saveLabel(), "Saved");
        EXPECT_EQ(ws().inspect()->sourcePath, (scratch_.docs() / "renamed.pdf").string());
        ws().setErrorMessage(std::nullopt);
    }

    // Someone else writes the file; the next save in place is refused and asks.
    testing::writeFile(scratch_.docs() / "renamed.pdf",
                       testing::makePdf({testing::TestPage{}, testing::TestPage{}}));
    highlight();
    ws().save();
    ASSERT_TRUE(waitUntil([&] { return ws().errorMessage().has_value(); }));
    EXPECT_EQ(test_->prompts->staleAsked, 1);
    EXPECT_EQ(*ws().errorMessage(), "Save cancelled because the file on disk changed.");
    // The person chose not to write: nothing failed, and the edits are still unsaved.
    EXPECT_EQ(ws().saveLabel(), "Unsaved");
    highlight();
    EXPECT_EQ(ws().saveLabel(), "Unsaved");
    // A Save As panel closed from the same question leaves it so too.
    test_->prompts->staleChoices = {Prompts::StaleFileChoice::saveAs};
    test_->dialogs->savePdf = std::nullopt;
    ws().save();
    ASSERT_TRUE(waitUntil([&] { return test_->prompts->staleAsked == 2; }));
    EXPECT_EQ(ws().saveLabel(), "Unsaved");

    test_->prompts->staleChoices = {Prompts::StaleFileChoice::overwrite};
    ws().save();
    ASSERT_TRUE(finished("Saved")) << ws().errorMessage().value_or("");
    EXPECT_EQ(test_->prompts->staleAsked, 3);
    EXPECT_EQ(ws().saveLabel(), "Saved");
    EXPECT_EQ(testing::readFile(scratch_.docs() / "renamed.pdf").find("/Count 2"), std::string::npos)
        << "the worker's document replaced the other program's file";
}

// A document whose name does not end in .pdf is saved over its own file, and Save As offers a name that
// ends so; a copy under a new name without it is refused with the sentence, and nothing is made.
TEST_F(DocumentActionsTest, ADocumentNamedWithoutPdfIsSavedOverItsFileAndANewNameEndsInPdf) {
    for (const char* name : {"scan.PDF", "invoice.pdf.bak", "attachment"}) {
        SCOPED_TRACE(name);
        open(name, 1);
        if (HasFatalFailure()) return;
        highlight();
        ws().save();
        ASSERT_TRUE(finished("Saved")) << ws().errorMessage().value_or("");
        EXPECT_NE(testing::readFile(scratch_.docs() / name).find("/Highlight"), std::string::npos);

        test_->dialogs->savePdf = std::nullopt;
        ws().saveAs();
        const std::string offered = test_->dialogs->suggestedNames.back();
        EXPECT_EQ(offered, name == std::string("scan.PDF") ? "scan.PDF" : name + std::string(".pdf"));

        const std::filesystem::path copy = scratch_.docs() / (name + std::string(" copy"));
        test_->dialogs->savePdf = copy;
        ws().saveCopy();
        ASSERT_TRUE(waitUntil([&] { return ws().errorMessage().has_value(); }));
        EXPECT_EQ(
            *ws().errorMessage(),
            "Kivo PDF saves under a new name only when it ends in .pdf (or .png for a page image); a "
            "document keeps a name of its own only while its file is still the one it was opened from.");
        EXPECT_FALSE(std::filesystem::exists(copy));
        ws().setErrorMessage(std::nullopt);
    }
}

TEST_F(FakeWorkerTest, ASaveFailureStaysWithItsDocument) {
    start({{"KIVO_FAKE_WORKER_SCRIPT", "save_document=error:write_failed:The file could not be written."}});
    openDocument("a.pdf");
    ws().save();
    ASSERT_TRUE(waitUntil([&] { return ws().errorMessage().has_value(); }));
    EXPECT_EQ(ws().saveLabel(), "Save failed");
    openDocument("b.pdf");
    EXPECT_EQ(rawValue(ws().savePhase()), "saved");
    EXPECT_EQ(ws().saveLabel(), "Saved");
}

// Values typed in the window go into the document before each save; one the document refuses (a
// read-only file's, here) is left out, and the save goes on and says so, whichever save was asked for.
TEST_F(FakeWorkerTest, ATypedValueTheDocumentRefusesNeitherStopsNorHidesASave) {
    const std::string refused =
        "This file is treated as read-only. Save a copy if you need an unsigned working file.";
    start({{"KIVO_FAKE_WORKER_SCRIPT", "fill_form=error:read_only:" + refused}});
    openDocument("a.pdf");
    const std::string notKept = " without the values typed for name, city: " + refused;
    struct Case {
        const char* name;
        void (Workspace::*save)();
        std::vector<std::pair<std::string, std::string>> typed;
        std::string status;
    };
    const Case cases[] = {
        {"save", &Workspace::save, {{"name", "Bea"}, {"city", "Paris"}}, "Saved" + notKept},
        {"save as", &Workspace::saveAs, {{"name", "Bea"}, {"city", "Paris"}}, "Saved" + notKept},
        {"save a copy", &Workspace::saveCopy, {{"name", "Bea"}, {"city", "Paris"}}, "Saved a copy" + notKept},
        {"one value",
         &Workspace::saveCopy,
         {{"name", "Bea"}},
         "Saved a copy without the value typed for name: " + refused},
        // What the last save could not keep is not said of the next.
        {"nothing typed", &Workspace::saveCopy, {}, "Saved a copy"},
    };
    std::size_t saves = 0;
    std::size_t fills = 0;
    for (const Case& c : cases) {
        ws().setStatus("");
        workspace_->dialogs->savePdf = scratch_.docs() / "b.pdf";
        ws().saveWithValues(c.typed, c.save);
        ++saves;
        fills += c.typed.size();
        EXPECT_TRUE(waitUntil([&] { return sent(CommandMethod::saveDocument).size() == saves; })) << c.name;
        EXPECT_TRUE(waitUntil([&] { return ws().status() == c.status; })) << c.name << ": " << ws().status();
        EXPECT_EQ(sent(CommandMethod::fillForm).size(), fills) << c.name;
        EXPECT_EQ(ws().errorMessage(), std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace kivo
