// The user's own changes in quick succession: each goes with the revision the one before it
// produced, against the real worker, while a revision moved by someone else still conflicts.

#include <gtest/gtest.h>

#include <QObject>

#include "workspace/own_revisions.hpp"
#include "workspace_fixture.hpp"

namespace kivo {
namespace {

TEST(OwnRevisionsTest, ForwardsOnlyOverRevisionsOurOwnChangesProduced) {
    struct Step {
        std::string session;
        std::int64_t sent;
        std::int64_t produced;
    };
    struct Case {
        std::string name;
        std::vector<Step> recorded;
        std::string session;
        std::int64_t expected;
        std::int64_t sent;
    };
    // Each step records a sent revision and the revision it produced. forward follows these links
    // within one session, e.g. 11→12→13→14 takes 11 to 14. A gap (12 then 13→14), another session,
    // or an expected revision outside the chain leaves the value unchanged. A produced value going
    // backwards (12→3) drops the chain.
    const std::vector<Case> cases = {
        {"nothing recorded", {}, "a", 11, 11},
        {"one change ahead", {{"a", 11, 12}}, "a", 11, 12},
        {"three changes ahead, made against the first",
         {{"a", 11, 12}, {"a", 12, 13}, {"a", 13, 14}},
         "a",
         11,
         14},
        {"made after the first was adopted", {{"a", 11, 12}, {"a", 12, 13}}, "a", 12, 13},
        {"a save leaves the revision", {{"a", 11, 12}, {"a", 12, 12}}, "a", 11, 12},
        {"another document", {{"a", 11, 12}}, "b", 11, 11},
        {"someone else moved it past our chain", {{"a", 11, 12}}, "a", 13, 13},
        {"older than the chain", {{"a", 11, 12}}, "a", 10, 10},
        {"someone else moved it between our changes", {{"a", 11, 12}, {"a", 13, 14}}, "a", 11, 11},
        {"the chain after someone else's change", {{"a", 11, 12}, {"a", 13, 14}}, "a", 13, 14},
        {"an answer going backwards forgets", {{"a", 11, 12}, {"a", 12, 3}}, "a", 11, 11},
    };
    for (const Case& c : cases) {
        OwnRevisions chain;
        for (const Step& step : c.recorded) chain.record(step.session, step.sent, step.produced);
        EXPECT_EQ(chain.forward(c.session, c.expected), c.sent) << c.name;
        // Once cleared, nothing is recorded, so forward must return the expected revision as
        // given.
        chain.clear();
        EXPECT_EQ(chain.forward(c.session, c.expected), c.expected) << c.name << ", cleared";
    }
}

class QuickEditsTest : public testing::LaunchedWorkspaceTest {
protected:
    void SetUp() override {
        LaunchedWorkspaceTest::SetUp();
        if (HasFatalFailure()) return;
        // The handler captures a copy of the shared vector and the workspace pointer, so it writes
        // to live memory even if it fires after the fixture is gone.
        QObject::connect(&ws(), &WorkspaceState::errorMessageChanged, [errors = errors_, workspace = &ws()] {
            if (workspace->errorMessage()) errors->push_back(*workspace->errorMessage());
        });
        ws().open(testing::writeDocument(scratch_, "quick.pdf", {testing::TestPage{}}));
        ASSERT_TRUE(waitUntil([&] { return ws().status() == "Opened quick.pdf"; })) << ws().status();
    }

    std::size_t notes() const {
        const auto& annotations = test_->workspace->inspect()->annotations;
        // Gives zero when the record has no annotation list yet.
        return annotations ? annotations->size() : 0;
    }

    // Every error shown, in order; shared with the signal's handler, which may outlive the test.
    std::shared_ptr<std::vector<std::string>> errors_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(QuickEditsTest, BurstsOfNotesNudgesAndSavesAllApply) {
    constexpr int burst = 20;
    for (int i = 0; i < burst; ++i) {
        // Each note gets its own 24-point square, 10 points further right than the last, all sent
        // without waiting for answers.
        ws().selectArea(PDFRect{100.0 + 10 * i, 400, 124.0 + 10 * i, 424});
        ws().addNoteAtSelection();
    }
    // An error also ends the wait, so a conflict fails at the count check below instead of timing
    // out.
    ASSERT_TRUE(waitUntil([&] { return notes() == burst || !errors_->empty(); }));
    EXPECT_EQ(notes(), static_cast<std::size_t>(burst));

    // Arrow keys on a selected note: every step moves it on from where the one before left it.
    const std::string chosen = ws().inspect()->annotations->front().id;
    ws().selectAnnotation(chosen);
    const PDFRect before = ws().inspect()->annotations->front().rect;
    for (int i = 0; i < burst; ++i) {
        // A change of its text among the steps leaves where the next step starts.
        if (i == burst / 2) ws().updateSelectedContents("Moved");
        // Twenty steps of 4 points should move the note's left edge by 80 if each step starts
        // where the last one ended.
        ws().nudgeSelection(4, 0, false);
    }
    const auto left = [&] {
        for (const AnnotationInfo& annotation : *ws().inspect()->annotations) {
            if (annotation.id == chosen) return annotation.rect.left;
        }
        return -1.0;
    };
    ASSERT_TRUE(waitUntil([&] { return left() >= before.left + 4 * burst - 0.01 || !errors_->empty(); }));
    // Waiting until the link is idle ensures no step is still on its way when the final position
    // is checked.
    ASSERT_TRUE(waitUntil([&] { return ws().status() == "Annotation updated" && !ws().link().activity(); }));
    EXPECT_NEAR(left(), before.left + 4 * burst, 0.01);

    // Save pressed right after each edit.
    for (int i = 0; i < burst / 2; ++i) {
        ws().selectArea(PDFRect{100.0 + 10 * i, 200, 124.0 + 10 * i, 224});
        ws().addNoteAtSelection();
        ws().save();
    }
    ASSERT_TRUE(waitUntil(
        [&] { return (notes() == burst * 3 / 2 && ws().status() == "Saved") || !errors_->empty(); }));
    EXPECT_EQ(rawValue(ws().savePhase()), "saved");
    // value_or(true) makes a missing dirty flag count as unsaved, so the check fails.
    EXPECT_FALSE(ws().inspect()->dirty.value_or(true));
    // front() is only evaluated to build the message when the list is not empty.
    EXPECT_TRUE(errors_->empty()) << errors_->front();
}

}  // namespace
}  // namespace kivo
