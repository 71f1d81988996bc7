/*
 * Tests the report that inspectResult gives for a session: ids, revision, pages, save and history
 * state, source changes, warnings, and the census of annotations, fields, subtypes and metadata.
 * The census is cached per revision, so tests raise the revision with setRevision before they
 * inspect whenever they need the census read again. A RunningCommand progress callback counts how
 * many census walks take place. The file also checks page width, height and crop box after a
 * rotation, and in how they are reported at open.
 */
#include "session_test.hpp"

#include <thread>

#include "session/running_command.hpp"

namespace kivo::testing {
namespace {

using SessionInspect = SessionTest;

// A fresh two-page document reports revision 1, saved and clean, with nothing to undo or redo; the
// lists are present but empty, and text and affectedPages are absent.
TEST_F(SessionInspect, FreshAndEditedDocument) {
    const auto session = open(makePdf({{612, 792}, {300, 400}}));
    CommandResult fresh = session->inspectResult();
    EXPECT_EQ(fresh.sessionId, session->id());
    EXPECT_EQ(fresh.revision, 1);
    EXPECT_EQ(fresh.pageCount, 2);
    EXPECT_EQ(fresh.pages, session->pages());
    EXPECT_EQ(fresh.formType, "none");
    EXPECT_EQ(fresh.readOnly, false);
    EXPECT_EQ(fresh.saveState, "saved");
    EXPECT_EQ(fresh.dirty, false);
    EXPECT_EQ(fresh.undoAvailable, false);
    EXPECT_EQ(fresh.redoAvailable, false);
    EXPECT_EQ(fresh.sourcePath, (dir_.path() / "doc.pdf").string());
    EXPECT_EQ(fresh.sourceChanged, false);
    EXPECT_EQ(fresh.warnings, std::vector<std::string>{});
    EXPECT_EQ(fresh.fields, std::vector<FormFieldInfo>{});
    EXPECT_EQ(fresh.annotations, std::vector<AnnotationInfo>{});
    EXPECT_EQ(fresh.annotationSubtypes, (std::map<std::string, std::map<std::string, std::int64_t>>{}));
    EXPECT_FALSE(fresh.text.has_value());
    EXPECT_FALSE(fresh.affectedPages.has_value());

    // One edit as the engine makes it, with the revision it raises.
    session->checkpoint();
    session->annotations().addNote(session->pages()[1].id, PDFRect{10, 10, 20, 20}, "n");
    session->refreshBacking();
    session->commitCheckpoint();
    // Committing alone does not raise the reported revision; the test sets it to 2 itself, as the
    // engine does after an edit.
    session->setRevision(2);
    const CommandResult edited = session->inspectResult();
    EXPECT_EQ(edited.revision, 2);
    EXPECT_EQ(edited.saveState, "unsaved");
    EXPECT_EQ(edited.dirty, true);
    EXPECT_EQ(edited.undoAvailable, true);
    EXPECT_EQ(edited.redoAvailable, false);
    ASSERT_EQ(edited.annotations->size(), 1u);
    // The subtype map is keyed by page id, then by PDF subtype; the added note counts as "Text".
    EXPECT_EQ(edited.annotationSubtypes->at(session->pages()[1].id).at("Text"), 1);

    // A copy has no source: no path, and never a change.
    const CommandResult copy = session->detachedCopy()->inspectResult();
    EXPECT_FALSE(copy.sourcePath.has_value());
    EXPECT_EQ(copy.sourceChanged, false);
}

// Overwriting doc.pdf on disk after opening shows up as sourceChanged and a warning in the result,
// while the session's own warning list stays empty.
TEST_F(SessionInspect, ChangedSourceFileIsReportedInTheResultOnly) {
    const auto session = open(makePdf());
    writeFile(dir_.path() / "doc.pdf", makePdf({{612, 792, "Changed by someone else"}}));
    const CommandResult result = session->inspectResult();
    EXPECT_EQ(result.sourceChanged, true);
    EXPECT_EQ(result.warnings, std::vector<std::string>{SessionWarnings::sourceChanged});
    EXPECT_TRUE(SessionProbe::warnings(*session).empty());
}

TEST_F(SessionInspect, CensusOfAnnotationsAndMetadata) {
    const auto session = open(makeAnnotatedPdf());
    const std::string first = session->pages()[0].id;
    const CommandResult result = session->inspectResult();

    std::vector<std::pair<std::string, std::string>> listed;
    // Unnamed annotations get the page id plus "#" and an index, while "H-1" keeps its own name.
    // The listed kinds match the subtype counts without the popup and the link: two highlights,
    // one note and three stamps (signature, logo and image).
    for (const AnnotationInfo& item : *result.annotations) listed.emplace_back(item.id, item.kind);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{first + "#0", "highlight"},
                                                                        {"H-1", "highlight"},
                                                                        {first + "#3", "note"},
                                                                        {first + "#4", "signature"},
                                                                        {first + "#5", "logo"},
                                                                        {first + "#6", "image"}}));
    const AnnotationInfo& highlight = result.annotations->at(0);
    EXPECT_EQ(highlight.rect, (PDFRect{100, 680, 200, 700}));
    EXPECT_EQ(highlight.contents, "first");
    EXPECT_EQ(highlight.pageId, first);

    // Every annotation is counted, the popup and the link too; the empty page has no entry.
    EXPECT_EQ(*result.annotationSubtypes,
              (std::map<std::string, std::map<std::string, std::int64_t>>{
                  {first, {{"Highlight", 2}, {"Popup", 1}, {"Text", 1}, {"Stamp", 3}, {"Link", 1}}}}));
    // The empty title is left out.
    EXPECT_EQ(*result.metadata, (std::map<std::string, std::string>{{"Author", "Ada"}}));
}

TEST_F(SessionInspect, CensusIsCachedPerRevision) {
    const auto session = open(makeAnnotatedPdf());
    int walks = 0;
    // The callback counts a walk each time the readingAnnotations phase reports zero completed,
    // which is when a census starts reading.
    RunningCommand command("i", CommandChannel::ui, ResourceLimits::unlimited(),
                           [&](const CommandProgress& line) {
                               if (line.phase == CommandPhase::readingAnnotations && line.completed == 0)
                                   ++walks;
                           });
    RunningCommand::Activation active(command);
    session->inspectResult();
    // The sleep lets the second inspection's progress pass the throttle. Without it, walks could
    // stay at 1 even if the cache were bypassed.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));  // past the progress throttle
    session->inspectResult();
    EXPECT_EQ(walks, 1);
    // A new revision invalidates the cached census, so walks goes from 1 to 2.
    session->setRevision(session->revision() + 1);
    session->inspectResult();
    EXPECT_EQ(walks, 2);

    // An inspection is not cut short by a cancel; a census the engine asks for itself is.
    session->setRevision(session->revision() + 1);
    // With a cancel requested, inspectResult still returns all six annotations, but readContent, a
    // census the engine requests, fails with cancelled.
    command.requestCancel();
    EXPECT_EQ(session->inspectResult().annotations->size(), 6u);
    EXPECT_EQ(failureOf([&] { SessionProbe::readContent(*session); }).code, FailureCode::cancelled);
}

// The census reads a page again only after something changed it; every kind of change shows in
// the next revision's census, the untouched pages' entries unchanged.
TEST_F(SessionInspect, CensusOfANewRevisionSeesEveryChange) {
    const auto session = open(makePdf({{612, 792}, {300, 400}, {200, 100}}));
    const auto page = [&](int i) { return session->pages()[static_cast<size_t>(i)].id; };
    // Each call raises the revision first, so inspectResult reads a new census instead of
    // returning the cached one.
    const auto census = [&] {
        session->setRevision(session->revision() + 1);
        return session->inspectResult();
    };
    session->annotations().addNote(page(0), PDFRect{10, 10, 20, 20}, "first");
    CommandResult result = census();
    ASSERT_EQ(result.annotations->size(), 1u);
    session->annotations().addHighlight(page(2), PDFRect{10, 10, 50, 20}, "third");
    result = census();
    ASSERT_EQ(result.annotations->size(), 2u);
    EXPECT_EQ(result.annotations->at(1).pageId, page(2));
    session->annotations().updateAnnotation(result.annotations->at(0).id, std::nullopt,
                                            std::string("changed"));
    EXPECT_EQ(census().annotations->at(0).contents, "changed");
    // result still holds the census from before the update, so index 1 is the highlight on the
    // third page.
    session->annotations().removeAnnotation(result.annotations->at(1).id);
    EXPECT_EQ(census().annotations->size(), 1u);
    session->annotations().addTextBox(page(1), PDFRect{10, 10, 100, 40}, "box", 12);
    result = census();
    EXPECT_EQ(result.annotationSubtypes->at(page(1)).at("FreeText"), 1);
    // page(i) reads the current order. After the reorder, page(1) is still the page holding the
    // text box, so deleting it leaves only the note.
    session->reorder({page(2), page(1), page(0)});
    result = census();
    ASSERT_EQ(result.annotations->size(), 2u);
    EXPECT_EQ(result.annotations->at(0).contents, "box");
    session->deletePages({page(1)});
    EXPECT_EQ(census().annotations->size(), 1u);
}

TEST_F(SessionInspect, CensusSeesAFilledFieldOnEveryPageOfIt) {
    const auto session = open(makeSpreadFormPdf());
    session->inspectResult();
    // fillField returns two entries here because the field spans more than one page. Every
    // "spread" widget in the next census must show the new value.
    EXPECT_EQ(session->fillField("spread", "filled").size(), 2u);
    session->setRevision(session->revision() + 1);
    const CommandResult result = session->inspectResult();
    int widgets = 0;
    for (const FormFieldInfo& field : result.fields.value()) {
        if (field.name != "spread") continue;
        ++widgets;
        EXPECT_EQ(field.value, "filled") << field.pageId;
    }
    EXPECT_GE(widgets, 1);
}

// Undo, redo and a rollback bring back the census of the state they return to.
TEST_F(SessionInspect, HistoryStepsBringBackTheirCensus) {
    const auto session = open(makePdf({{612, 792}, {300, 400}}));
    const std::string second = session->pages()[1].id;
    const auto annotations = [&] {
        session->setRevision(session->revision() + 1);
        return session->inspectResult().annotations->size();
    };
    EXPECT_EQ(annotations(), 0u);
    session->checkpoint();
    session->annotations().addNote(second, PDFRect{10, 10, 20, 20}, "kept");
    session->refreshBacking();
    session->commitCheckpoint();
    EXPECT_EQ(annotations(), 1u);
    session->checkpoint();
    session->annotations().addNote(second, PDFRect{30, 30, 40, 40}, "rolled back");
    // The note that is not yet committed already shows in a census (2), and the rollback then
    // removes it (1).
    EXPECT_EQ(annotations(), 2u);
    session->rollbackCheckpoint();
    EXPECT_EQ(annotations(), 1u);
    // Undo returns to the census with no annotations and redo returns to one, as each state is
    // restored whole.
    session->undo();
    EXPECT_EQ(annotations(), 0u);
    session->redoLast();
    EXPECT_EQ(annotations(), 1u);
}

TEST_F(SessionInspect, PageMetricsAfterRotation) {
    const auto session = open(makePdf({{612, 792}, {300, 400}}));
    const auto ids = pageIds(*session);
    {
        OpenPage page = session->loadPage(ids[1]);
        // Rotation 1 is a quarter turn in PDFium's units. The block ends the OpenPage before the
        // metrics are measured again.
        pdfium::FPDFPage_SetRotation(page.get(), 1);
    }
    // The second page's 300 by 400 becomes 400 by 300 with rotation 1, while the page ids and the
    // first page stay unchanged.
    session->refreshPageMetrics();
    EXPECT_EQ(session->pages()[1].rotation, 1);
    EXPECT_DOUBLE_EQ(session->pages()[1].width, 400);
    EXPECT_DOUBLE_EQ(session->pages()[1].height, 300);
    EXPECT_EQ(pageIds(*session), ids);
    EXPECT_EQ(session->pages()[0].rotation, 0);

    // Once the document is torn down, refreshPageMetrics fails as internal with "Document is
    // closed."
    session->teardownDocument();
    EXPECT_EQ(failureOf([&] { session->refreshPageMetrics(); }),
              EngineFailure(FailureCode::internal, "Document is closed."));
}

TEST_F(SessionInspect, PagesCarryTheirCropBoxOnlyWhereItIsNotTheDefault) {
    struct Case {
        const char* name;
        TestPage page;
        double width;
        double height;
        std::optional<PDFRect> box;
    };
    // Builds a TestPage with a rotation in degrees, the media box's lower-left corner, and an
    // optional four-number crop box.
    const auto page = [](int rotation, double left, double bottom, std::vector<double> crop) {
        TestPage made;
        made.rotation = rotation;
        made.mediaLeft = left;
        made.mediaBottom = bottom;
        made.cropBox = std::move(crop);
        return made;
    };
    // box is set only where the visible area differs from a media box at the origin. A crop of
    // 50,60,400,700 gives 350 by 640, swapped to 640 by 350 when turned 270. A crop beyond the
    // media is clipped to 0,100,612,792, giving 612 by 692. A crop written backwards is
    // normalized.
    const Case cases[] = {
        {"plain", page(0, 0, 0, {}), 612, 792, std::nullopt},
        {"turned, at the origin", page(90, 0, 0, {}), 792, 612, std::nullopt},
        {"turned upside down", page(180, 0, 0, {}), 612, 792, std::nullopt},
        {"cropped", page(0, 0, 0, {50, 60, 400, 700}), 350, 640, PDFRect{50, 60, 400, 700}},
        {"cropped and turned", page(270, 0, 0, {50, 60, 400, 700}), 640, 350, PDFRect{50, 60, 400, 700}},
        {"media away from the origin", page(0, 10, 20, {}), 612, 792, PDFRect{10, 20, 622, 812}},
        {"crop beyond the media", page(0, 0, 0, {-50, 100, 700, 900}), 612, 692, PDFRect{0, 100, 612, 792}},
        {"crop written backwards", page(0, 0, 0, {400, 700, 50, 60}), 350, 640, PDFRect{50, 60, 400, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = open(makePdf({c.page}));
        const PageInfo opened = session->pages().front();
        EXPECT_DOUBLE_EQ(opened.width, c.width);
        EXPECT_DOUBLE_EQ(opened.height, c.height);
        EXPECT_EQ(opened.box, c.box);
        // Measured from the loaded page, the same.
        session->refreshPageMetrics();
        EXPECT_EQ(session->pages().front(), opened);
    }
}

}  // namespace
}  // namespace kivo::testing
