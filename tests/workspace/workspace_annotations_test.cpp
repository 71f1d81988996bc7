// The annotation actions: what each sends (against the fake worker, which writes down every
// request) and what each does to a real document (against the real worker).

#include <gtest/gtest.h>

#include <QImage>

#include "fake_worker_fixture.hpp"
#include "workspace_fixture.hpp"

namespace kivo {
namespace {

// Every test here begins with the fake worker running and a document open, so that *ws().inspect()
// and ws().sessionId() have values to read.
class AnnotationWireTest : public FakeWorkerTest {
protected:
    void SetUp() override {
        start();
        openDocument();
    }
};

// Each case drives one action through act, waits for its status, and then passes the parameters of
// the single new request of its method to check. The guards after the table then show that several
// calls send nothing at all.
TEST_F(AnnotationWireTest, EachActionSendsItsRectangleTextAndRevision) {
    struct Case {
        std::string name;
        std::function<void(Workspace&)> act;
        CommandMethod method;
        std::string status;
        std::function<void(const CommandParams&)> check;
    };
    // The selected text is set through testing::arrange, so the action reads exactly this text
    // rather than whatever the fake worker would return for the area.
    const auto withSelection = [](Workspace& ws, PDFRect rect, std::string text) {
        ws.selectArea(rect);
        testing::arrange(ws, "selectedText", std::string(std::move(text)));
    };
    // Puts annotation n1 on page p1, at {10, 10, 50, 30} with contents "Old", into the inspected
    // document and selects it, so that a nudge has something to act on.
    const auto withAnnotation = [](Workspace& ws) {
        CommandResult document = *ws.inspect();
        document.annotations = std::vector<AnnotationInfo>{{"n1", "note", "p1", {10, 10, 50, 30}, "Old"}};
        testing::arrange(ws, "inspect", std::optional<CommandResult>(document));
        testing::arrange(ws, "selectedAnnotationId", std::optional<std::string>("n1"));
    };
    const std::vector<Case> cases = {
        {"a click with the note tool",
         [](Workspace& ws) {
             // A click is a 2 by 2 rectangle centred on (100, 200); check expects a 24-point note
             // square around that centre, from 100 - 12 = 88 to 100 + 12 = 112 across and from 188
             // to 212 up.
             ws.chooseTool(EditorTool::note);
             ws.applyTool({99, 199, 101, 201}, {});
         },
         CommandMethod::addNote, "Note added",
         [](const CommandParams& p) {
             // The centre of {99, 199, 101, 201} is (100, 200), and 12 either side gives {88, 188,
             // 112, 212}.
             EXPECT_EQ(p.rect, (PDFRect{88, 188, 112, 212}));
             EXPECT_EQ(p.contents, "Note");
         }},
        {"a note with no selection", [](Workspace& ws) { ws.addNoteAtSelection(); }, CommandMethod::addNote,
         "Note added",
         [](const CommandParams& p) {
             // With nothing selected the note is a 24-point square whose top-left corner sits at
             // (72, 720).
             EXPECT_EQ(p.rect, (PDFRect{72, 696, 96, 720}));
         }},
        {"a note at a selection",
         [&](Workspace& ws) {
             withSelection(ws, {100, 300, 400, 320}, "");
             ws.addNoteAtSelection();
         },
         CommandMethod::addNote, "Note added",
         [](const CommandParams& p) {
             // The square hangs from the selection's top-left corner: left 100 and top 320, so its
             // right is 100 + 24 = 124 and its bottom is 320 - 24 = 296.
             EXPECT_EQ(p.rect, (PDFRect{100, 296, 124, 320}));
         }},
        {"a highlight of a selection without text",
         [&](Workspace& ws) {
             withSelection(ws, {100, 300, 400, 320}, "");
             ws.highlightSelection();
         },
         CommandMethod::addHighlight, "Highlight added",
         [](const CommandParams& p) {
             // With no selected text, the highlight covers the selection rectangle unchanged and
             // its contents fall back to "Highlight".
             EXPECT_EQ(p.rect, (PDFRect{100, 300, 400, 320}));
             EXPECT_EQ(p.contents, "Highlight");
             EXPECT_EQ(p.pageId, "p1");
         }},
        {"an underline",
         [&](Workspace& ws) {
             withSelection(ws, {100, 300, 400, 320}, "words");
             ws.underlineSelectionWithInk();
         },
         CommandMethod::addInk, "Ink added",
         [](const CommandParams& p) {
             // The underline is a two-point ink stroke from the selection's left edge to its right
             // edge, one point below its bottom (300 - 1 = 299). It is sent with no rectangle and
             // with the contents "Ink", even though "words" was selected.
             EXPECT_EQ(p.points, (std::vector<PDFPoint>{{100, 299}, {400, 299}}));
             EXPECT_EQ(p.contents, "Ink");
             EXPECT_EQ(p.rect, std::nullopt);
         }},
        {"a resize to the right",
         [&](Workspace& ws) {
             withAnnotation(ws);
             // The third argument true resizes the annotation instead of moving it.
             ws.nudgeSelection(4, 0, true);
         },
         CommandMethod::updateAnnotation, "Annotation updated",
         [](const CommandParams& p) {
             // A resize moves only the right edge, 50 + 4 = 54. No contents are sent, so the
             // note's text "Old" is left as it is.
             EXPECT_EQ(p.rect, (PDFRect{10, 10, 54, 30}));
             EXPECT_EQ(p.annotationId, "n1");
             EXPECT_EQ(p.contents, std::nullopt);
         }},
        {"a move to the right",
         [&](Workspace& ws) {
             withAnnotation(ws);
             ws.nudgeSelection(4, 0, false);
         },
         CommandMethod::updateAnnotation, "Annotation updated",
         [](const CommandParams& p) {
             // A move shifts both edges, 10 + 4 = 14 and 50 + 4 = 54, and leaves the height alone.
             EXPECT_EQ(p.rect, (PDFRect{14, 10, 54, 30}));
         }},
        {"a move up on a page turned a quarter, up on screen",
         [&](Workspace& ws) {
             withAnnotation(ws);
             CommandResult document = *ws.inspect();
             // With rotation 1 the page is drawn a quarter turn round, so a step up on the screen
             // becomes a step along the page's x axis.
             document.pages->front().rotation = 1;
             testing::arrange(ws, "inspect", std::optional<CommandResult>(document));
             ws.nudgeSelection(0, 4, false);
         },
         CommandMethod::updateAnnotation, "Annotation updated",
         [](const CommandParams& p) {
             // Four up on the screen becomes four toward the page's left edge: 10 - 4 = 6 and 50 -
             // 4 = 46.
             EXPECT_EQ(p.rect, (PDFRect{6, 10, 46, 30}));
         }},
        {"a text box without a selection on a page turned a quarter, wide across the screen",
         [&](Workspace& ws) {
             CommandResult document = *ws.inspect();
             PageInfo& page = document.pages->front();
             // Swapping the sizes before the quarter turn makes the page show wider than it is
             // tall.
             std::swap(page.width, page.height);
             page.rotation = 1;
             testing::arrange(ws, "inspect", std::optional<CommandResult>(document));
             // The fake prompt's one queued answer becomes the overlay's contents.
             workspace_->prompts->texts = {"Approved"};
             ws.promptText(ws.overlayRect(200, 40));
         },
         CommandMethod::addContent, "Text overlay added",
         [](const CommandParams& p) {
             // 200 across the screen and 40 down it, an inch in from its top left: 200 up the page.
             ASSERT_TRUE(p.rect);
             EXPECT_NEAR(p.rect->left, 72, 1e-9);
             EXPECT_NEAR(p.rect->bottom, 72, 1e-9);
             EXPECT_NEAR(p.rect->right, 112, 1e-9);
             EXPECT_NEAR(p.rect->top, 272, 1e-9);
             EXPECT_EQ(p.contents, "Approved");
         }},
    };
    // Each case reads the revision and the request count before it acts, so its check sees only
    // what that one action sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t revision = *ws().inspect()->revision;
        const std::size_t before = sent(c.method).size();
        // Clearing the status matters because three cases end in the same "Note added"; without it
        // the wait would pass at once on the previous case's status.
        ws().setStatus("");
        c.act(ws());
        ASSERT_TRUE(waitUntil([&] { return ws().status() == c.status; })) << ws().status();
        const auto requests = sent(c.method);
        ASSERT_EQ(requests.size(), before + 1);
        // A change goes with the revision the workspace held before the action.
        EXPECT_EQ(requests.back().expectedRevision, revision);
        EXPECT_TRUE(requests.back().operationId);
        EXPECT_EQ(requests.back().params.sessionId, ws().sessionId());
        c.check(requests.back().params);
    }

    // Guards that send nothing.
    const std::size_t inks = sent(CommandMethod::addInk).size();
    const std::size_t overlays = sent(CommandMethod::addContent).size();
    // A stroke of a single point is kept and not sent: it stays in inkPoints, and the addInk count
    // checked at the end stays the same.
    ws().drawInk({{1, 1}});
    ws().chooseTool(EditorTool::ink);
    ws().applyTool({1, 1, 1, 1}, {{1, 1}});
    EXPECT_EQ(ws().inkPoints().size(), 1u);
    // An empty answer to the text prompt adds no overlay.
    workspace_->prompts->texts = {""};
    ws().promptText({1, 2, 3, 4});
    // A highlight drag over this small area sends nothing; the final check allows only the
    // highlight sent by the table.
    ws().chooseTool(EditorTool::highlight);
    ws().applyTool({10, 10, 15, 15}, {});
    ws().selectArea(std::nullopt);
    ws().highlightSelection();
    EXPECT_EQ(ws().status(), "Select text first, for example with Select Next Line.");
    // An id that no annotation in the document carries is treated as no selection at all.
    testing::arrange(ws(), "selectedAnnotationId", std::optional<std::string>("gone"));
    ws().nudgeSelection(4, 4, false);
    EXPECT_EQ(ws().status(), "Select an annotation first, for example with Select Next Annotation.");
    // An annotation still selected on a page no longer shown is out of reach of the keys and commands.
    const std::size_t updates = sent(CommandMethod::updateAnnotation).size();
    CommandResult elsewhere = *ws().inspect();
    elsewhere.annotations = std::vector<AnnotationInfo>{{"n2", "note", "p2", {10, 10, 50, 30}, "Elsewhere"}};
    testing::arrange(ws(), "inspect", std::optional<CommandResult>(elsewhere));
    testing::arrange(ws(), "selectedAnnotationId", std::optional<std::string>("n2"));
    // The status is cleared so that the message checked below can only have come from the calls
    // that follow.
    ws().setStatus("");
    ws().deleteSelectedAnnotation();
    ws().updateSelectedContents("Changed");
    workspace_->prompts->texts = {"Changed"};
    ws().promptSelectedContents();
    ws().nudgeSelection(0, 4, false);
    EXPECT_EQ(ws().status(), "Select an annotation first, for example with Select Next Annotation.");
    // The out-of-reach selection is not dropped, only ignored.
    EXPECT_EQ(ws().selectedAnnotationId(), "n2");
    // Waiting for the undo's status gives any request the calls above might have sent time to
    // reach the log before the counts below are read.
    ws().history(CommandMethod::undo, "Undo");
    ASSERT_TRUE(waitUntil([&] { return ws().status() == "Undo"; }));
    EXPECT_EQ(sent(CommandMethod::removeAnnotation).size(), 0u);
    EXPECT_EQ(sent(CommandMethod::updateAnnotation).size(), updates);
    // The queued "Changed" is still there, so promptSelectedContents never opened the prompt.
    EXPECT_EQ(workspace_->prompts->texts.size(), 1u) << "nothing was asked";
    EXPECT_EQ(sent(CommandMethod::addInk).size(), inks);
    EXPECT_EQ(sent(CommandMethod::addContent).size(), overlays);
    EXPECT_TRUE(sent(CommandMethod::addHighlight).size() == 1u);
}

// The box a drag or a selection gave for an overlay shows where it goes while the prompt or the picture
// panel is open, and is gone once they are answered, whatever the answer; an empty Add says that nothing
// was added. A picture keeps its proportions inside the box.
TEST_F(AnnotationWireTest, APlacedOverlayLeavesNoBoxBehindAndAPictureKeepsItsProportions) {
    // The box is 200 wide and 100 high.
    const PDFRect box{100, 200, 300, 300};
    const auto picture = scratch_.docs() / "wide.png";
    // The picture is 40 by 30. Fitted into the box it is limited by the height, so it is 100 high
    // and 100 × 40 / 30 ≈ 133.33 wide, centred at 100 + (200 - 133.33) / 2 ≈ 133.33 to 266.67.
    QImage wide(40, 30, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(QString::fromStdString(picture.string()), "PNG"));
    const struct {
        const char* name;
        EditorTool tool;
        std::optional<std::string> typed;
        std::optional<std::filesystem::path> chosen;
        std::string status;
        std::optional<PDFRect> sent;
    } cases[] = {
        {"text, cancelled", EditorTool::text, std::nullopt, std::nullopt, "", std::nullopt},
        {"text, an empty Add", EditorTool::text, "", std::nullopt,
         "No text overlay added: there was no text to add.", std::nullopt},
        {"text, added", EditorTool::text, "Two\nlines", std::nullopt, "Text overlay added", box},
        {"a picture, cancelled", EditorTool::image, std::nullopt, std::nullopt, "", std::nullopt},
        {"a picture, placed", EditorTool::image, std::nullopt, picture, "Image overlay added",
         PDFRect{133.33333333333334, 200, 266.66666666666669, 300}},
        {"a signature, placed", EditorTool::signature, std::nullopt, picture, "Visual signature added",
         PDFRect{133.33333333333334, 200, 266.66666666666669, 300}},
        {"a note", EditorTool::note, std::nullopt, std::nullopt, "Note added", box},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every tool but the note sends addContent.
        const CommandMethod method =
            c.tool == EditorTool::note ? CommandMethod::addNote : CommandMethod::addContent;
        const std::size_t before = sent(method).size();
        // A nullopt answer from the fake prompt, like a nullopt image from the fake dialog, counts
        // as a cancel.
        workspace_->prompts->texts = {c.typed};
        workspace_->dialogs->image = c.chosen;
        ws().setStatus("");
        ws().chooseTool(c.tool);
        // As the canvas does it: the drag's rectangle is the selection until the drag ends.
        ws().selectArea(box);
        ws().applyTool(box, {});
        // The fake prompt and dialog answer inside applyTool, so the box is gone as soon as
        // applyTool returns.
        EXPECT_EQ(ws().selection(), std::nullopt);
        // For the cancelled cases the expected status is the cleared one, so this wait passes at
        // once.
        ASSERT_TRUE(waitUntil([&] { return ws().status() == c.status; })) << ws().status();
        const auto requests = sent(method);
        // A request is sent only in the cases that expect a rectangle.
        ASSERT_EQ(requests.size(), before + (c.sent ? 1 : 0));
        if (!c.sent) continue;
        const PDFRect& rect = *requests.back().params.rect;
        EXPECT_NEAR(rect.left, c.sent->left, 1e-9);
        EXPECT_NEAR(rect.bottom, c.sent->bottom, 1e-9);
        EXPECT_NEAR(rect.right, c.sent->right, 1e-9);
        EXPECT_NEAR(rect.top, c.sent->top, 1e-9);
        // The contents are compared only where text was typed.
        if (c.typed) {
            EXPECT_EQ(requests.back().params.contents, c.typed);
        }
    }
}

// ---- Against the real worker

class AnnotationTest : public ::testing::Test {
protected:
    // Gives each test its own folders and environment, and the real worker's documents are written
    // into them.
    testing::Scratch scratch_;
};

TEST_F(AnnotationTest, EveryToolAndAnnotationCommandChangesTheDocument) {
    // The result is null, with a failure already added, when the worker starts neither with its
    // sandbox on nor off.
    const auto test = testing::launchedRealWorker(scratch_);
    ASSERT_TRUE(test);
    Workspace& ws = **test;
    ws.open(testing::writeDocument(scratch_, "notes.pdf", {testing::TestPage{}}));
    ASSERT_TRUE(waitUntil([&] { return ws.status() == "Opened notes.pdf"; })) << ws.status();
    // The characters come with the page's render.
    ASSERT_TRUE(waitUntil([&] { return !ws.shownPage().pageChars().empty(); }));
    // An absent list of annotations counts as zero.
    const auto count = [&] { return ws.inspect()->annotations ? ws.inspect()->annotations->size() : 0u; };
    // Stops waiting as soon as an error appears and then reports false, so a failing command ends
    // the wait early rather than letting it run out.
    const auto done = [&](const std::string& status) {
        return waitUntil([&] { return ws.status() == status || ws.errorMessage(); }) && ws.status() == status;
    };

    // "Hello PDF" is drawn at (72, 692) in 24 points. An earlier selection elsewhere must not
    // become the highlight's text.
    testing::arrange(ws, "selectedText", std::string("an older selection"));
    // The highlight's contents must come from the characters under the dragged area, not from the
    // arranged older selection.
    ws.chooseTool(EditorTool::highlight);
    ws.applyTool({60, 680, 300, 730}, {});
    ASSERT_TRUE(done("Highlight added")) << ws.errorMessage().value_or("");
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(ws.inspect()->annotations->back().contents, "Hello PDF");

    ws.chooseTool(EditorTool::note);
    // A one-point click is enough for a note.
    ws.applyTool({400, 400, 401, 401}, {});
    ASSERT_TRUE(done("Note added")) << ws.errorMessage().value_or("");

    test->prompts->texts = {"Overlay words"};
    ws.chooseTool(EditorTool::text);
    ws.applyTool({72, 500, 272, 540}, {});
    ASSERT_TRUE(done("Text overlay added")) << ws.errorMessage().value_or("");
    EXPECT_EQ(test->prompts->asked.back().title, "Text overlay");
    EXPECT_EQ(test->prompts->asked.back().detail,
              "This draws on top of the page. It is not redaction or text replacement.");

    ws.chooseTool(EditorTool::ink);
    ws.drawInk({{100, 100}, {150, 120}, {200, 100}});
    ws.applyTool({100, 100, 200, 120}, ws.inkPoints());
    ASSERT_TRUE(done("Ink added")) << ws.errorMessage().value_or("");
    // Sending the stroke empties the ink points.
    EXPECT_TRUE(ws.inkPoints().empty());

    // The image step runs only when the corpus holds the picture, and the expected count below
    // depends on this.
    const auto image = testing::corpus("smile.png");
    if (!image.empty()) {
        std::filesystem::copy_file(image, scratch_.docs() / "smile.png");
        test->dialogs->image = scratch_.docs() / "smile.png";
        ws.chooseTool(EditorTool::image);
        ws.applyTool({300, 100, 400, 200}, {});
        ASSERT_TRUE(done("Image overlay added")) << ws.errorMessage().value_or("");
    }
    const std::size_t added = count();
    EXPECT_EQ(added, image.empty() ? 4u : 5u);

    // Stepping forward from no selection selects the first annotation, and the status says "1 of"
    // the total.
    ws.selectAdjacentAnnotation(1);
    ASSERT_TRUE(ws.selectedAnnotationId());
    EXPECT_TRUE(ws.status().ends_with("selected, 1 of " + std::to_string(added))) << ws.status();
    const std::string chosen = *ws.selectedAnnotationId();
    // selection() holds the selected annotation's rectangle, which is the rectangle the move below
    // shifts.
    const PDFRect before = ws.selection().value();
    ws.nudgeSelection(4, 0, false);
    ASSERT_TRUE(done("Annotation updated")) << ws.errorMessage().value_or("");
    EXPECT_EQ(ws.selectedAnnotationId(), chosen) << "the moved annotation stays selected";
    EXPECT_NEAR(ws.selection()->left, before.left + 4, 0.01);

    test->prompts->texts = {"Check the total"};
    // The contents are asked for first, and the request is then sent.
    ws.promptSelectedContents();
    // The status is cleared after the call because the move above already left "Annotation
    // updated" in it.
    ws.setStatus("");
    ASSERT_TRUE(done("Annotation updated")) << ws.errorMessage().value_or("");
    ws.selectAnnotation(chosen);
    // Stepping by zero leaves the selection where it is and announces it again, now with its new
    // contents.
    ws.selectAdjacentAnnotation(0);
    EXPECT_NE(ws.status().find(": Check the total selected"), std::string::npos) << ws.status();

    ws.deleteSelectedAnnotation();
    // The selection is cleared right away, before the worker confirms the removal.
    EXPECT_FALSE(ws.selectedAnnotationId());
    ASSERT_TRUE(done("Annotation removed")) << ws.errorMessage().value_or("");
    EXPECT_EQ(count(), added - 1);
}

}  // namespace
}  // namespace kivo
