// Editing through the worker, in both of its modes: every edit is one change of one revision,
// a failed edit changes nothing, undo and redo keep the saved state right, and MCP changes are
// deduplicated by operation id.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "worker_tests.hpp"

namespace kivo {
namespace {

using Ids = std::vector<std::string>;

// Each test below runs twice, once per WorkerMode from the instantiation at the end. The members
// it uses without declaring them (worker, dir, pdf, session, pages, on, start) come from
// testing::OpenedDocument.
class WorkerEdits : public ::testing::TestWithParam<WorkerMode>, protected testing::OpenedDocument {
protected:
    // Starts a worker in the mode under test before each test body, so no test can see another
    // test's sessions, history or files.
    void SetUp() override { start(GetParam()); }

    // A refused inspect fails the test but does not stop it. The empty CommandResult it then
    // returns makes the caller's comparison fail, where an empty optional would be dereferenced
    // instead.
    CommandResult inspect(const std::string& sessionId = {}) {
        const auto response = worker->send(on(CommandMethod::inspect, {.sessionId = sessionId}));
        EXPECT_TRUE(response.ok) << outcome(response);
        return response.result.value_or(CommandResult{});
    }

    // Returns the outcome as one string: "ok", or "code: message". A test compares it with "ok",
    // and a refusal prints its own reason in the failure.
    std::string save(const std::string& sessionId = {}) {
        return outcome(worker->send(on(CommandMethod::saveDocument, {.sessionId = sessionId})));
    }
};

// Runs fourteen edits in a row, each building on the state the one before left. Every edit must
// add exactly one revision, name the pages it touched, and leave the document unsaved. The form
// and the third session then show that each session keeps its own revision count.
TEST_P(WorkerEdits, EachEditIsOneRevisionAndNamesItsPages) {
    // A real image, for the signature case to place.
    const fs::path png = dir.path() / "stamp.png";
    testing::writeFile(png, testing::tinyPng());
    const fs::path formPdf = dir.path() / "form.pdf";
    testing::writeFile(formPdf, testing::makeFillFormPdf());
    // The form is a session of its own, used only by the fill after the loop. Its revision is
    // counted apart from the main document's.
    const std::string form = *worker->open(formPdf).result->sessionId;
    // A second session over the same file `pdf`. merge_documents appends it to the main session,
    // and the last check shows the merge did not change it.
    const std::string other = *worker->open(pdf).result->sessionId;

    const PDFRect rect{72, 72, 200, 120};
    // Stays empty until the first case answers. The check in the loop then takes the highlight's
    // id from that answer, for update_annotation and remove_annotation to name.
    std::string annotationId;  // the highlight, once added
    // The result of the case just answered. `merged` reads the page list from it.
    std::optional<CommandResult> last;
    // Takes the last two page ids of `last`. Once `last` holds the merge's answer, these are the
    // pages the other session added. This assumes the other document has two pages, as `pages` of
    // the same file has.
    const auto merged = [&] {
        Ids ids;
        for (const PageInfo& page : *last->pages) ids.push_back(page.id);
        return Ids(ids.end() - 2, ids.end());  // the other document's two pages, appended
    };
    // `build` and `affected` are functions, not values, so they are evaluated when the case runs.
    // Then annotationId and `last` hold what the earlier cases gave them.
    struct Case {
        const char* name;
        std::function<CommandRequest()> build;
        std::function<Ids()> affected;
    };
    using M = CommandMethod;
    // The two pages swapped. organize_pages reports both pages, in their new order. delete_pages,
    // which removes the appended pages, reports the two that remain. undo of the in-place
    // extraction gives both pages back, in this order.
    const Ids reordered{pages[1], pages[0]};
    // Order matters here. The highlight must come first, so the later cases have its id. update
    // and remove name that id. delete_pages builds its request while `last` is still the merge's
    // answer, so it deletes exactly the appended pages. undo and redo then reverse and repeat the
    // in-place extraction, which kept only pages[0].
    const Case cases[] = {
        {"add_highlight", [&] { return on(M::addHighlight, {.pageId = pages[0], .rect = rect}); },
         [&] { return Ids{pages[0]}; }},
        {"add_note", [&] { return on(M::addNote, {.pageId = pages[1], .rect = rect}); },
         [&] { return Ids{pages[1]}; }},
        {"add_ink",
         [&] {
             // Three points: one ink stroke with a turn in it.
             return on(M::addInk, {.pageId = pages[0],
                                   .points = std::vector<PDFPoint>{{80, 80}, {120, 140}, {160, 90}}});
         },
         [&] { return Ids{pages[0]}; }},
        {"add_content text",
         [&] { return on(M::addContent, {.pageId = pages[1], .rect = rect, .contents = "Boxed words"}); },
         [&] { return Ids{pages[1]}; }},
        {"add_content signature",
         [&] {
             // A signature is placed from an image file, here the tiny PNG written above.
             return on(M::addContent,
                       {.pageId = pages[0], .rect = rect, .kind = "signature", .imagePath = png.string()});
         },
         [&] { return Ids{pages[0]}; }},
        {"update_annotation",
         [&] { return on(M::updateAnnotation, {.contents = "Changed", .annotationId = annotationId}); },
         [&] { return Ids{pages[0]}; }},
        {"remove_annotation", [&] { return on(M::removeAnnotation, {.annotationId = annotationId}); },
         [&] { return Ids{pages[0]}; }},
        {"organize_pages", [&] { return on(M::organizePages, {.pageIds = reordered}); },
         [&] { return reordered; }},
        {"rotate_pages", [&] { return on(M::rotatePages, {.pageIds = Ids{pages[0]}}); },
         [&] { return Ids{pages[0]}; }},
        {"merge_documents",
         [&] {
             // The main session comes first, so the other session's pages are appended after its
             // own.
             return on(M::mergeDocuments, {.sessionIds = Ids{session, other}});
         },
         merged},
        {"delete_pages", [&] { return on(M::deletePages, {.pageIds = merged()}); },
         [&] { return reordered; }},
        {"extract_pages in place", [&] { return on(M::extractPages, {.pageIds = Ids{pages[0]}}); },
         [&] { return Ids{pages[0]}; }},
        {"undo", [&] { return on(M::undo); }, [&] { return reordered; }},
        {"redo", [&] { return on(M::redo); }, [&] { return Ids{pages[0]}; }},
    };
    // The document opens at revision 1. Each case must raise it by exactly one, undo and redo
    // included: an undo is a new revision, not a step back. Fourteen cases end at revision 15.
    std::int64_t revision = 1;
    for (const Case& c : cases) {
        const auto response = worker->send(c.build());
        ASSERT_TRUE(response.ok) << c.name << ": " << outcome(response);
        last = response.result;
        const Ids expected = c.affected();
        EXPECT_EQ(last->revision, ++revision) << c.name;
        // Compared in order: organize_pages and undo list the pages in their new order.
        EXPECT_EQ(last->affectedPages, expected) << c.name;
        EXPECT_EQ(last->saveState, "unsaved") << c.name;
        // This is true only after the first case, the highlight. The assertion that it is the one
        // annotation also shows the document opened with none.
        if (annotationId.empty()) {
            ASSERT_EQ(last->annotations->size(), 1u);
            // A highlight sent without contents gets this default text.
            EXPECT_EQ(last->annotations->at(0).contents, "Highlight");  // the default
            annotationId = last->annotations->at(0).id;
        }
    }
    // The rotation is counted in quarter turns. rotate_pages turned pages[0] once. The in-place
    // extraction kept that page, and the undo and redo brought it back with its turn, so it still
    // reads one quarter.
    EXPECT_EQ(last->pages->at(0).rotation, 1);

    // The form session has not changed yet, so its fill is revision 2, and it names the form's
    // first page as affected.
    auto fill = on(CommandMethod::fillForm, {.sessionId = form, .fieldName = "name", .value = "Grace"});
    const auto filled = worker->send(fill);
    ASSERT_TRUE(filled.ok) << outcome(filled);
    EXPECT_EQ(filled.result->revision, 2);
    EXPECT_EQ(filled.result->affectedPages, Ids{filled.result->pages->at(0).id});
    EXPECT_EQ(inspect(other).revision, 1);  // merging read it without changing it
}

// Sends eleven edits that must each be refused with a given code. After each one, what inspect
// shows of the document it named must equal what it showed before any of them. At the end, neither
// file on disk has changed and no recovery has been written.
TEST_P(WorkerEdits, AFailedEditChangesNothing) {
    const fs::path formPdf = dir.path() / "form.pdf";
    testing::writeFile(formPdf, testing::makeFillFormPdf());
    const std::string form = *worker->open(formPdf).result->sessionId;
    const std::string other = *worker->open(pdf).result->sessionId;
    // Text bytes under a .png name, so the image is read and cannot be decoded.
    const fs::path notAnImage = dir.path() / "picture.png";
    testing::writeFile(notAnImage, "not a picture at all");
    const PDFRect rect{72, 72, 200, 120};

    // A stamp of kind "image" made from those text bytes.
    auto stamp = on(CommandMethod::addContent,
                    {.pageId = pages[0], .rect = rect, .kind = "image", .imagePath = notAnImage.string()});
    const fs::path picture = dir.path() / "off-the-page.png";
    testing::writeFile(picture, testing::tinyPng());
    // The same stamp with a real picture, placed in a rectangle starting at (5000, 5000).
    auto offThePage = stamp;
    offThePage.params.imagePath = picture.string();
    offThePage.params.rect = PDFRect{5000, 5000, 5100, 5100};
    // Both fills name fields by the names makeFillFormPdf gives them, and both are sent to the
    // form session.
    auto locked = on(CommandMethod::fillForm, {.sessionId = form, .fieldName = "locked", .value = "x"});
    auto tooLong = locked;
    tooLong.params.fieldName = "short";
    tooLong.params.value = "abcdef";
    // The first of the two session ids exists and the second does not, so the refusal must come
    // before anything is merged.
    auto mergeUnknown = on(CommandMethod::mergeDocuments, {.sessionIds = Ids{other, "NO-SUCH-SESSION"}});
    // Every page of the document. A document left with no pages is refused.
    auto deleteAll = on(CommandMethod::deletePages, {.pageIds = pages});
    // addContent with a rectangle but no text and no kind.
    auto emptyText = on(CommandMethod::addContent, {.pageId = pages[0], .rect = rect});
    // The same request with kind "Image". Kinds are matched exactly, so the capital letter makes
    // it unknown.
    auto capitalKind = emptyText;
    capitalKind.params.kind = "Image";
    // One page id given twice in one rotation.
    auto twice = on(CommandMethod::rotatePages, {.pageIds = Ids{pages[1], pages[1]}});

    struct Case {
        const char* name;
        CommandRequest request;
        std::string code;
    };
    // The two history cases come last. Every refusal before them leaves the history empty, so undo
    // and redo find nothing. A refusal that did change the document would show up here too.
    const Case cases[] = {
        {"stamp of an unreadable image", stamp, "invalid_argument"},
        {"picture wholly off the page", offThePage, "invalid_argument"},
        {"fill of a read-only field", locked, "read_only"},
        {"fill the field cuts short", tooLong, "form_failed"},
        {"merge with an unknown second document", mergeUnknown, "not_found"},
        {"delete every page", deleteAll, "invalid_argument"},
        {"text box without text", emptyText, "invalid_argument"},
        {"kind with a capital", capitalKind, "invalid_argument"},
        {"one page twice", twice, "invalid_argument"},
        {"undo with no history", on(CommandMethod::undo), "empty_history"},
        {"redo with no history", on(CommandMethod::redo), "empty_history"},
    };
    // What a client can see of each document, and the files on disk, before any refusal.
    const std::string docFile = testing::readFile(pdf);
    // The file bytes are compared after the loop, so a refusal that wrote to disk would be caught.
    const std::string formFile = testing::readFile(formPdf);
    // Holds only the main and form sessions. `.at` would throw for any other id, so every case
    // must name one of these two sessions.
    std::map<std::string, CommandResult> before{{session, inspect(session)}, {form, inspect(form)}};
    for (const Case& c : cases) {
        const auto response = worker->send(c.request);
        // A success is written as "ok", so a case that was wrongly accepted fails with its name
        // and its outcome.
        EXPECT_EQ(response.ok ? std::string("ok") : response.error->code, c.code)
            << c.name << ": " << outcome(response);
        // The whole result is compared, revision, save state, pages and annotations, not only the
        // revision.
        CommandResult state = inspect(*c.request.params.sessionId);
        EXPECT_EQ(state, before.at(*c.request.params.sessionId)) << c.name;
    }
    // Each snapshot comes from a document that was opened and never edited.
    EXPECT_EQ(before.at(session).revision, 1);
    EXPECT_EQ(before.at(form).saveState, "saved");
    EXPECT_EQ(testing::readFile(pdf), docFile);
    EXPECT_EQ(testing::readFile(formPdf), formFile);
    // A refusal must not leave a recovery entry behind.
    const auto recoveries = worker->send(makeRequest(CommandMethod::listRecovery));
    EXPECT_TRUE(recoveries.result->recoveries->empty());
}

// Shows that saveState follows the file on disk, not the last command. A redo that brings back
// exactly what was saved reads as "saved", and once the undone state has been saved, the redo
// reads as "unsaved".
TEST_P(WorkerEdits, UndoAndRedoAcrossASaveKeepTheSavedStateRight) {
    // The contents are a searchable word, so the file's bytes show whether the highlight was
    // written.
    auto highlight = on(CommandMethod::addHighlight,
                        {.pageId = pages[0], .rect = PDFRect{72, 72, 200, 120}, .contents = "remember me"});
    ASSERT_TRUE(worker->send(highlight).ok);
    // A save with no destination writes back into `pdf` itself.
    ASSERT_EQ(save(), "ok");
    const std::string edited = testing::readFile(pdf);
    EXPECT_NE(edited.find("remember me"), std::string::npos);
    EXPECT_EQ(inspect().revision, 2);  // a save keeps the revision

    struct Step {
        CommandMethod method;
        std::int64_t revision;
        std::string saveState;
        std::size_t annotations;
    };
    // Revision 2 is the highlight. Each undo and redo adds one. The redo's state equals what the
    // file holds, so it reads "saved" again.
    const Step steps[] = {
        {CommandMethod::undo, 3, "unsaved", 0},
        {CommandMethod::redo, 4, "saved", 1},
        {CommandMethod::undo, 5, "unsaved", 0},
    };
    for (const Step& step : steps) {
        const auto response = worker->send(on(step.method));
        ASSERT_TRUE(response.ok) << outcome(response);
        EXPECT_EQ(response.result->revision, step.revision);
        EXPECT_EQ(response.result->saveState, step.saveState);
        EXPECT_EQ(response.result->annotations->size(), step.annotations);
        // Undo and redo report every page of the document as affected.
        EXPECT_EQ(response.result->affectedPages, pages);
    }
    EXPECT_EQ(testing::readFile(pdf), edited);  // undo never writes the file
    // Saves the undone state, so the file loses the highlight's words.
    ASSERT_EQ(save(), "ok");
    EXPECT_EQ(testing::readFile(pdf).find("remember me"), std::string::npos);
    const auto redone = worker->send(on(CommandMethod::redo));
    EXPECT_EQ(redone.result->saveState, "unsaved");  // the file now holds the undone state
}

// Runs the checks an MCP change must pass, in order: a revision, a non-empty operation id, a
// current revision. An operation id repeated with the same request is answered again without being
// applied a second time. The same id with a different request is refused.
TEST_P(WorkerEdits, MCPChangesNeedARevisionAndAnOperationAndAreAppliedOnce) {
    // Grants the main session read and modify permission for MCP commands, so the refusals below
    // come from the checks on revision and operation, not from the grants.
    auto grants = makeRequest(CommandMethod::setGrants,
                              {.sessionIds = Ids{session}, .permissions = Ids{"read", "modify"}});
    ASSERT_TRUE(worker->send(grants).ok);

    // Builds the same highlight on the MCP channel. The revision and the operation can be left out
    // one at a time.
    const auto mcpHighlight = [&](std::optional<std::int64_t> revision, std::optional<std::string> operation,
                                  const std::string& page) {
        auto r = on(CommandMethod::addHighlight);
        r.channel = CommandChannel::mcp;
        r.params.pageId = page;
        r.params.rect = PDFRect{72, 72, 200, 120};
        r.expectedRevision = revision;
        r.operationId = std::move(operation);
        return r;
    };
    struct Case {
        const char* name;
        CommandRequest request;
        std::string expected;
        std::int64_t revisionAfter;
    };
    // The first four cases are refused, so the document stays at revision 1. "applied" raises it
    // to 2. Its repeat must not raise it. The conflict leaves it at 2. op-2, sent against revision
    // 2, raises it to 3.
    const Case cases[] = {
        {"no revision", mcpHighlight(std::nullopt, "op-1", pages[0]),
         "invalid_argument: MCP mutations require expectedRevision.", 1},
        {"no operation", mcpHighlight(1, std::nullopt, pages[0]),
         "invalid_argument: MCP mutations require operationId for deduplication.", 1},
        {"empty operation", mcpHighlight(1, "", pages[0]),
         "invalid_argument: MCP mutations require operationId for deduplication.", 1},
        {"stale revision", mcpHighlight(0, "op-1", pages[0]),
         "stale_revision: Document is at revision 1, not 0.", 1},
        {"applied", mcpHighlight(1, "op-1", pages[0]), "ok", 2},
        {"repeated: answered again, not applied", mcpHighlight(1, "op-1", pages[0]), "ok", 2},
        {"same operation, other page", mcpHighlight(1, "op-1", pages[1]),
         "operation_conflict: That operationId was already used for a different request. Use a new "
         "operationId for a "
         "new change.",
         2},
        {"next change", mcpHighlight(2, "op-2", pages[1]), "ok", 3},
    };
    // The first successful answer. The repeated case must be given back the same result, not a
    // fresh one.
    std::optional<CommandResult> first;
    for (const Case& c : cases) {
        const auto response = worker->send(c.request);
        EXPECT_EQ(outcome(response), c.expected) << c.name;
        // Only the first successful answer is kept. The repeated case is also ok, but it finds
        // `first` already set and is compared with it.
        if (response.ok && !first) first = response.result;
        // The case is found by its name.
        if (std::string(c.name).starts_with("repeated")) {
            EXPECT_EQ(response.result, first) << c.name;
        }
        // The document is read after every case, so a refusal that still changed it shows up at
        // once.
        EXPECT_EQ(inspect().revision, c.revisionAfter) << c.name;
    }
    // Two highlights: op-1 applied once, and op-2.
    EXPECT_EQ(inspect().annotations->size(), 2u);
}

// Each test is named by its mode, for example the stdio and socket variants.
INSTANTIATE_TEST_SUITE_P(BothModes, WorkerEdits, ::testing::Values(WorkerMode::stdio, WorkerMode::socket),
                         [](const auto& info) { return testing::modeName(info.param); });

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// Pages whose /Rotate is not a quarter turn, or whose /Type is not /Page, read the same turn in the
// live session, after a turn of another page and of their own, and in the same document saved and
// opened again; none reads as no turn at all (-1), and a turn PDFium does not make is refused.
TEST(WorkerRotation, ABadRotateReadsTheSameTurnLiveAndSaved) {
    // Page 2's /Rotate, put on the page or, with `inherited`, on the Pages node above both pages.
    // `type` lets page 2 drop its /Type or carry the wrong one.
    struct Case {
        const char* rotate;  // page 2's /Rotate, or its parent's with `inherited`
        bool inherited = false;
        const char* type = "/Type /Page";  // page 2's own type entry
    };
    // Values that are not multiples of 90, out of range, too large for an int, of the wrong type,
    // or indirect. "5 0 R" points at object 5, which holds the number 90.
    const Case cases[] = {{"45"},        {"-90"},           {"450"},           {"90.5"},
                          {"1e10"},      {"null"},          {"/Ninety"},       {"5 0 R"},
                          {"270", true}, {"-450", true},    {"-2147483648"},   {"-99999999999"},
                          {"(90)"},      {"45", false, ""}, {"90", false, ""}, {"90", false, "/Type /Pages"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        // Only one of `own` and `parent` holds the entry, so page 2 has exactly one /Rotate, on
        // itself or on its parent.
        const std::string own = c.inherited ? "" : std::string(" /Rotate ") + c.rotate;
        const std::string parent = c.inherited ? std::string(" /Rotate ") + c.rotate : "";
        const std::string content = "BT /F1 24 Tf 72 700 Td (Turned) Tj ET";
        // A fresh directory and worker for each case, so no copy or session carries over.
        testing::TempDir dir;
        const fs::path file = dir.path() / "doc.pdf";
        // Objects from 1: catalog, Pages node, page 1, page 2, the number 90, the content stream
        // both pages share, and the font.
        testing::writeFile(
            file,
            testing::assemblePdf(
                {"<< /Type /Catalog /Pages 2 0 R >>",
                 "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792]" + parent + " >>",
                 "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
                 std::string("<< ") + c.type +
                     " /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >>" + own + " >>",
                 "90",
                 "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
        // A stdio worker that lives only as long as this case.
        DocumentWorker worker(WorkerMode::stdio, dir.path());
        const auto opened = worker.open(file);
        ASSERT_TRUE(opened.ok) << outcome(opened);
        const std::string session = *opened.result->sessionId;
        const auto inspectOf = [](const std::string& id) {
            return makeRequest(CommandMethod::inspect, {.sessionId = id});
        };
        // Page 2's turn, in quarter turns. An answer with no pages gives an empty list, and
        // `.at(1)` then throws.
        const auto turnOf = [](const CommandResult& r) {
            return r.pages.value_or(std::vector<PageInfo>{}).at(1).rotation;
        };
        // Saves a copy and opens it again in the same worker, so the turn is read the way a new
        // session reads it.
        const auto savedTurn = [&](const char* name) {
            auto copy = saveCopyRequest(session, dir.path() / name);
            EXPECT_TRUE(worker.send(copy).ok);
            const auto again = worker.open(dir.path() / name);
            EXPECT_TRUE(again.ok) << outcome(again);
            return turnOf(again.result.value_or(CommandResult{}));
        };
        // Turns the page at `index` by 90 degrees, using the ids the first open gave.
        const auto turnPage = [&](int index) {
            auto r = makeRequest(CommandMethod::rotatePages,
                                 {.sessionId = session,
                                  .pageIds = Ids{opened.result->pages->at(static_cast<size_t>(index)).id},
                                  .rotation = 90});
            return worker.send(r);
        };
        // A quarter count from 0 to 3: a bad /Rotate must read as one of the four turns, never as
        // -1.
        const std::int64_t first = turnOf(*opened.result);
        EXPECT_GE(first, 0);
        EXPECT_LE(first, 3);
        EXPECT_EQ(first, savedTurn("as-opened.pdf")) << "as opened, and saved";
        // Turns page 1. Page 2's turn must not move, either in the answer or in a saved copy.
        const auto other = turnPage(0);
        ASSERT_TRUE(other.ok) << outcome(other);
        EXPECT_EQ(turnOf(*other.result), first) << "after the other page turned";
        EXPECT_EQ(savedTurn("other-turned.pdf"), first) << "after the other page turned, saved";
        // Turns page 2 itself. If it is accepted, the turn goes up by one modulo 4, so 3 becomes
        // 0. If it is refused, it must be "unsupported" and leave the turn as it was.
        const auto itself = turnPage(1);
        const std::int64_t turned = itself.ok ? (first + 1) % 4 : first;
        EXPECT_TRUE(itself.ok || itself.error->code == "unsupported") << outcome(itself);
        // A refusal carries no result, so the turn is read from a fresh inspect instead.
        EXPECT_EQ(turnOf(itself.ok ? *itself.result : *worker.send(inspectOf(session)).result), turned)
            << "own turn";
        EXPECT_EQ(savedTurn("own-turned.pdf"), turned) << "after its own turn, saved";
    }
}

// A page tree may list one page object at several places; pdfinfo takes each place for a page of its
// own, and so does a turn: only the pages turned turn, in the session, in a saved copy and in pages
// extracted from it, from whatever turn each inherited.
TEST(WorkerRotation, ATurnOfAPageTheTreeListsTwiceTurnsThatPageAlone) {
    // Needs pdfinfo, which testing::popplerRotations reads the saved and extracted files with.
    if (!testing::haveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
    const std::string content = "BT /F1 24 Tf 72 700 Td (Twice) Tj ET";
    // Pages 1 and 2 are object 3, which inherits a quarter turn from its parent, page 3 is object 4.
    const std::string inherited = testing::assemblePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R] /Count 3 /MediaBox [0 0 612 792] /Rotate 90 >>",
         "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
         "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    // `turned` and `extracted` are page indexes from 0. `after` is in degrees, as pdfinfo reports
    // them.
    const struct {
        const char* name;
        fs::path file;
        std::vector<int> turned;     // the pages turned by a quarter, from 0
        std::vector<int> after;      // every page's turn in degrees
        std::vector<int> extracted;  // pages extracted, from 0
    } cases[] = {
        {"the second place", testing::repro("rotation-after-turn.pdf"), {1}, {0, 90, 0}, {2, 0}},
        {"the first place", testing::repro("rotation-after-turn.pdf"), {0}, {90, 0, 0}, {1, 2}},
        {"both places", testing::repro("rotation-after-turn.pdf"), {0, 1}, {90, 90, 0}, {1, 0}},
        {"a place that inherits its turn", {}, {0}, {180, 90, 90}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        fs::path file = c.file;
        if (file.empty()) {
            file = dir.path() / "inherited.pdf";
            testing::writeFile(file, inherited);
        }
        // GTEST_SKIP ends the whole test, so the built-in case is skipped with the reproducers.
        if (!fs::exists(file)) GTEST_SKIP() << "the reproducer documents are absent";
        DocumentWorker worker(WorkerMode::stdio, dir.path());
        const CommandResponse opened = worker.open(file);
        ASSERT_TRUE(opened.ok) << outcome(opened);
        const std::vector<PageInfo> pages = *opened.result->pages;
        std::vector<int> before;
        // The worker reports quarter turns, so each is multiplied by 90 to compare with pdfinfo's
        // degrees: 1 becomes 90.
        for (const PageInfo& page : pages) before.push_back(static_cast<int>(page.rotation) * 90);
        EXPECT_EQ(before, testing::popplerRotations(file)) << "as opened";

        // The page list starts out empty, so the loop below can append to the optional.
        auto turn = makeRequest(CommandMethod::rotatePages,
                                {.sessionId = *opened.result->sessionId, .pageIds = Ids{}});
        for (const int index : c.turned)
            turn.params.pageIds->push_back(pages.at(static_cast<size_t>(index)).id);
        turn.params.rotation = 90;
        const CommandResponse turned = worker.send(turn);
        ASSERT_TRUE(turned.ok) << outcome(turned);
        std::vector<int> live;
        for (const PageInfo& page : *turned.result->pages)
            live.push_back(static_cast<int>(page.rotation) * 90);
        EXPECT_EQ(live, c.after) << "in the session";

        auto copy = saveCopyRequest(turn.params.sessionId, dir.path() / "copy.pdf");
        ASSERT_EQ(outcome(worker.send(copy)), "ok");
        EXPECT_EQ(testing::popplerRotations(dir.path() / "copy.pdf"), c.after) << "saved";

        // The extraction goes to a file of its own. `expected` takes each extracted page's turn
        // from `after`, in the order given: for "the second place", pages 2 and 0 give {0, 0}.
        auto extract =
            makeRequest(CommandMethod::extractPages, {.sessionId = turn.params.sessionId, .pageIds = Ids{}});
        std::vector<int> expected;
        for (const int index : c.extracted) {
            extract.params.pageIds->push_back(pages.at(static_cast<size_t>(index)).id);
            expected.push_back(c.after.at(static_cast<size_t>(index)));
        }
        extract.params.destination = (dir.path() / "extract.pdf").string();
        ASSERT_EQ(outcome(worker.send(extract)), "ok");
        EXPECT_EQ(testing::popplerRotations(dir.path() / "extract.pdf"), expected) << "extracted";

        // One undo must bring every page back to the turn it had when opened. The copy and the
        // extraction, which went to other files, leave the session's turns as they were.
        auto undo = makeRequest(CommandMethod::undo, {.sessionId = turn.params.sessionId});
        const CommandResponse undone = worker.send(undo);
        ASSERT_TRUE(undone.ok) << outcome(undone);
        std::vector<int> back;
        for (const PageInfo& page : *undone.result->pages)
            back.push_back(static_cast<int>(page.rotation) * 90);
        EXPECT_EQ(back, before) << "undone";
    }
}

// Pages that take their turn from a node of the page tree keep it when a reorder places them under
// another node: the session reports each page's own turn, and pdfinfo reads the same in a saved copy.
TEST(WorkerRotation, AReorderKeepsTheTurnEachPageInherited) {
    // The reproducer is expected to have at least 16 pages, with pages 11 to 15 turned 90 degrees.
    // The assertions stop the test if it does not.
    if (!testing::haveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
    const fs::path file = testing::repro("rotation-inherited-from-pages-node.pdf");
    if (file.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    testing::TempDir dir;
    DocumentWorker worker(WorkerMode::stdio, dir.path());
    const CommandResponse opened = worker.open(file);
    ASSERT_TRUE(opened.ok) << outcome(opened);
    const auto turnsOf = [](const std::vector<PageInfo>& pages) {
        std::vector<int> turns;
        for (const PageInfo& page : pages) turns.push_back(static_cast<int>(page.rotation) * 90);
        return turns;
    };
    const std::vector<PageInfo> pages = *opened.result->pages;
    const std::vector<int> before = turnsOf(pages);
    ASSERT_EQ(before, testing::popplerRotations(file));
    ASSERT_GE(before.size(), 16u);
    for (size_t i = 10; i < 15; ++i) ASSERT_EQ(before[i], 90) << "page " << i + 1;

    // The last page first.
    auto organize = makeRequest(CommandMethod::organizePages,
                                {.sessionId = *opened.result->sessionId, .pageIds = Ids{pages.back().id}});
    // The last page first, then every other page in its old order. Each page keeps the turn it
    // had.
    std::vector<int> expected{before.back()};
    for (size_t i = 0; i + 1 < pages.size(); ++i) {
        organize.params.pageIds->push_back(pages[i].id);
        expected.push_back(before[i]);
    }
    const CommandResponse organized = worker.send(organize);
    ASSERT_TRUE(organized.ok) << outcome(organized);
    EXPECT_EQ(turnsOf(*organized.result->pages), expected) << "in the session";

    // pdfinfo must read the same order of turns from a saved copy as the session reports.
    auto copy = saveCopyRequest(organize.params.sessionId, dir.path() / "copy.pdf");
    ASSERT_EQ(outcome(worker.send(copy)), "ok");
    EXPECT_EQ(testing::popplerRotations(dir.path() / "copy.pdf"), expected) << "saved";
}

// The quadrilaterals of every highlight of the file as qpdf reads them, each as the rectangle it spans.
std::vector<PDFRect> highlightQuads(const fs::path& file) {
    std::vector<PDFRect> quads;
    for (const std::string& entry : testing::qpdfAnnotationDictionaries(file)) {
        const auto dictionary = nlohmann::json::parse(entry.substr(entry.find(' ') + 1), nullptr, false);
        if (!dictionary.is_object() || dictionary.value("/Subtype", std::string()) != "/Highlight") continue;
        const nlohmann::json points = dictionary.value("/QuadPoints", nlohmann::json::array());
        // Eight numbers per quadrilateral, four x,y pairs. A trailing group of fewer than eight is
        // ignored.
        for (std::size_t at = 0; at + 8 <= points.size(); at += 8) {
            // Starts from the first corner, then widens to every corner. For example, 10,20 50,20
            // 10,30 50,30 gives left 10, bottom 20, right 50, top 30.
            PDFRect quad{points[at].get<double>(), points[at + 1].get<double>(), points[at].get<double>(),
                         points[at + 1].get<double>()};
            for (std::size_t k = at; k < at + 8; k += 2) {
                quad.left = std::min(quad.left, points[k].get<double>());
                quad.right = std::max(quad.right, points[k].get<double>());
                quad.bottom = std::min(quad.bottom, points[k + 1].get<double>());
                quad.top = std::max(quad.top, points[k + 1].get<double>());
            }
            quads.push_back(quad);
        }
    }
    return quads;
}

// The marks a page shows are the list its page object names, and a file may give one list to many pages,
// or list one page object at several places. A mark added to or removed from such a page would be on or
// off every page showing the list: it is refused with a sentence naming them, while a page with a list of
// its own takes every kind, and a change to a mark the pages share is made. The pages stay known by
// themselves as they move, and a page whose partners are deleted takes marks until an undo brings them
// back. A saved copy, read by qpdf, holds every other page's marks as the file had them.
TEST(WorkerAnnotations, AMarkOnAPageSharingItsListIsRefusedAndChangesNoOtherPage) {
    // Needs qpdf to read the annotations and page lists of the files.
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is absent";
    const std::string content = "BT /F1 24 Tf 72 700 Td (Shared) Tj ET";
    const std::string stream =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // The /NM entry gives the mark a name of its own, so it can be found apart from the marks the
    // test adds.
    const std::string square =
        "<< /Type /Annot /Subtype /Square /Rect [300 300 360 360] /C [1 0 0] /NM (square) >>";
    // Every page shares the content stream (object 3) and the font (object 4). Only its /Annots
    // entry differs.
    const auto page = [](const std::string& annots) {
        return "<< /Type /Page /Parent 2 0 R /Contents 3 0 R /Resources << /Font << /F1 4 0 R >> >> "
               "/Annots " +
               annots + " >>";
    };
    // `shared` pages naming list 5 (holding `listed`), then a page with a list of its own.
    const auto sharedList = [&](int shared, const std::string& listed) {
        std::string kids;
        for (int i = 0; i < shared + 1; ++i) kids += std::to_string(8 + i) + " 0 R ";
        std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                                std::to_string(shared + 1) + " /MediaBox [0 0 612 792] >>",
                                            stream,
                                            font,
                                            listed,
                                            square,
                                            square};
        // These pages name the list object itself, not a list of their own, so they all show one
        // list.
        for (int i = 0; i < shared; ++i) objects.push_back(page("5 0 R"));
        objects.push_back(page("[7 0 R]"));
        return testing::assemblePdf(objects);
    };
    // Pages 1 and 2 are object 5, which lists object 6; page 3 lists object 7.
    const std::string twice =
        testing::assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [5 0 R 5 0 R 8 0 R] /Count 3 /MediaBox [0 0 612 792] >>",
                              stream, font, page("[6 0 R]"), square, square, page("[7 0 R]")});
    // A half-open range: range(0, 40) is 0 to 39.
    const auto range = [](int from, int to) {
        std::vector<int> pages;
        for (int i = from; i < to; ++i) pages.push_back(i);
        return pages;
    };
    const struct {
        const char* name;
        std::string bytes;  // or a reproducer
        fs::path file;
        std::vector<int> sharing;  // the pages showing one list, from 0; the mark goes on the last
        int own;                   // a page with a list of its own
        bool marked;               // whether the list holds a mark to change and remove
    } shapes[] = {
        {"a list shared by two pages", sharedList(2, "[6 0 R]"), {}, {0, 1}, 2, true},
        {"a list shared by 40 pages", sharedList(40, "[6 0 R]"), {}, range(0, 40), 40, true},
        {"an empty list shared by five pages", sharedList(5, "[]"), {}, range(0, 5), 5, false},
        {"one page object at two places", twice, {}, {0, 1}, 2, true},
        {"the reproducer sharing a list", {}, testing::repro("two-fields-one-name.pdf"), {2, 3}, 0, true},
        {"the reproducer listing a page twice",
         {},
         testing::repro("rotation-after-turn.pdf"),
         {0, 1},
         2,
         false},
    };
    const PDFRect rect{100, 100, 220, 160};
    using Build = std::function<void(CommandRequest&)>;
    // Five kinds of mark. Each lambda sets the method and its fields with the comma operator. The
    // picture's image path is filled in by `mark`.
    const std::pair<const char*, Build> marks[] = {
        {"highlight",
         [&](CommandRequest& r) { r.method = CommandMethod::addHighlight, r.params.rect = rect; }},
        {"note", [&](CommandRequest& r) { r.method = CommandMethod::addNote, r.params.rect = rect; }},
        {"text box",
         [&](CommandRequest& r) {
             r.method = CommandMethod::addContent, r.params.rect = rect, r.params.contents = "Boxed";
         }},
        {"ink",
         [&](CommandRequest& r) {
             r.method = CommandMethod::addInk,
             r.params.points = std::vector<PDFPoint>{{110, 110}, {200, 150}};
         }},
        {"picture",
         [&](CommandRequest& r) {
             r.method = CommandMethod::addContent, r.params.rect = rect, r.params.kind = "image";
         }},
    };
    // Only the code, so refusals compare without their sentence.
    const auto refusal = [](const CommandResponse& r) { return r.ok ? "ok" : r.error->code; };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        testing::TempDir dir;
        fs::path file = s.file;
        if (file.empty()) {
            file = dir.path() / "shape.pdf";
            testing::writeFile(file, s.bytes);
        }
        if (!fs::exists(file)) GTEST_SKIP() << "the reproducer documents are absent";
        const fs::path png = dir.path() / "picture.png";
        testing::writeFile(png, testing::tinyPng());
        DocumentWorker worker(WorkerMode::stdio, dir.path());
        const CommandResponse opened = worker.open(file);
        ASSERT_TRUE(opened.ok) << outcome(opened);
        const std::string session = *opened.result->sessionId;
        std::vector<std::string> ids;
        for (const PageInfo& p : *opened.result->pages) ids.push_back(p.id);
        // The mark goes on the last page that shares the list. The first sharing page is the one
        // the sentence must name.
        const std::string& marked = ids.at(static_cast<size_t>(s.sharing.back()));
        const auto request = [&](CommandMethod method) {
            auto r = makeRequest(method);
            r.params.sessionId = session;
            return r;
        };
        // Every request starts as a note on the page, and `build` then sets the kind it tests.
        const auto mark = [&](const Build& build, const std::string& pageId) {
            auto r = request(CommandMethod::addNote);
            r.params.pageId = pageId;
            build(r);
            if (r.params.kind == "image") r.params.imagePath = png.string();
            return worker.send(r);
        };
        // The sentence names this page, and the first of the others, by where they stand now.
        const auto named = [&](const CommandResponse& r, int at, int other) {
            const std::string expected = "Page " + std::to_string(at + 1) + " shares its marks with page";
            return !r.ok && r.error->message.starts_with(expected) &&
                   r.error->message.find(" " + std::to_string(other + 1)) != std::string::npos;
        };
        const int first = s.sharing.front();
        // Each of the five kinds is refused on the shared page and accepted on the page with its
        // own list, so that page ends with five more marks.
        for (const auto& [kind, build] : marks) {
            const CommandResponse refused = mark(build, marked);
            EXPECT_EQ(refusal(refused), "unsupported") << kind;
            EXPECT_TRUE(named(refused, s.sharing.back(), first)) << kind << ": " << outcome(refused);
            EXPECT_EQ(outcome(mark(build, ids.at(static_cast<size_t>(s.own)))), "ok") << kind << ", own list";
        }
        // "#0" after the page id names the first mark on that page. Removing it would take it off
        // every sharing page, so it is refused. A change to it is made.
        if (s.marked) {
            auto remove = request(CommandMethod::removeAnnotation);
            remove.params.annotationId = marked + "#0";
            EXPECT_EQ(refusal(worker.send(remove)), "unsupported") << "a removal";
            auto change = request(CommandMethod::updateAnnotation);
            change.params.annotationId = marked + "#0";
            change.params.contents = "Changed on every page showing it";
            EXPECT_EQ(outcome(worker.send(change)), "ok") << "a change to a mark the pages share";
        }
        auto copy = request(CommandMethod::saveDocument);
        copy.params.saveMode = "saveCopy";
        copy.params.destination = (dir.path() / "copy.pdf").string();
        ASSERT_EQ(outcome(worker.send(copy)), "ok");
        // Every page but the one with a list of its own holds its marks as the file had them; that one
        // holds one more of each kind.
        std::vector<std::string> expected, saved;
        // Entries are expected to start with the page number and a colon. The page with its own
        // list is counted apart, and every other page's entries must match the original file's in
        // order.
        long ownBefore = 0, ownAfter = 0;
        const std::string ownPage = std::to_string(s.own + 1) + ":";
        for (const std::string& a : testing::qpdfAnnotations(file))
            a.starts_with(ownPage) ? void(++ownBefore) : expected.push_back(a);
        for (const std::string& a : testing::qpdfAnnotations(dir.path() / "copy.pdf"))
            a.starts_with(ownPage) ? void(++ownAfter) : saved.push_back(a);
        EXPECT_EQ(saved, expected);
        EXPECT_EQ(ownAfter, ownBefore + static_cast<long>(std::size(marks)));

        // Reversed, the pages are still known by themselves, under their new numbers.
        auto reverse = request(CommandMethod::organizePages);
        reverse.params.pageIds = std::vector<std::string>(ids.rbegin(), ids.rend());
        ASSERT_EQ(outcome(worker.send(reverse)), "ok");
        const int count = static_cast<int>(ids.size());
        // marks[1] is the note. It is still refused, and the sentence names the new numbers.
        const CommandResponse moved = mark(marks[1].second, marked);
        EXPECT_TRUE(
            named(moved, count - 1 - s.sharing.back(), count - 1 - s.sharing.at(s.sharing.size() - 2)))
            << outcome(moved);
        // With every other page showing its list deleted, the page takes a mark of its own; an undo brings
        // them back, and the refusal with them.
        auto remove = request(CommandMethod::deletePages);
        remove.params.pageIds = std::vector<std::string>();
        for (const int other : s.sharing)
            if (other != s.sharing.back())
                remove.params.pageIds->push_back(ids.at(static_cast<size_t>(other)));
        ASSERT_EQ(outcome(worker.send(remove)), "ok");
        EXPECT_EQ(outcome(mark(marks[1].second, marked)), "ok") << "alone";
        // The first undo takes back the note, the second the deletion. The partners return, and
        // with them the refusal.
        ASSERT_EQ(outcome(worker.send(request(CommandMethod::undo))), "ok");
        ASSERT_EQ(outcome(worker.send(request(CommandMethod::undo))), "ok");
        EXPECT_EQ(refusal(mark(marks[1].second, marked)), "unsupported") << "after the undo";
    }
}

// Highlights dragged over a page set in two columns, read back by qpdf and pdftotext from a copy the worker
// saved: a drag over two lines of each column marks each line's text inside the drag, so no quadrilateral
// crosses the gutter into the other column; a drag 1.3 points tall in the gap between two lines marks the
// nearer line, its whole height and the words the drag spans.
TEST(WorkerHighlights, EachLineIsMarkedWhereTheDragTookItsText) {
    // Runs only when the sample documents are present.
    const fs::path sample = testing::corpus("multicolumn.pdf");
    if (sample.empty()) GTEST_SKIP() << "the sample documents are absent";
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf and pdfinfo are needed to read the saved file";
    testing::TempDir dir;
    DocumentWorker worker(WorkerMode::stdio, dir.path());
    const fs::path file = dir.path() / "columns.pdf";
    // Works on a copy, so the sample itself is never changed.
    fs::copy_file(sample, file);
    const CommandResponse opened = worker.open(file);
    const PageInfo page = opened.result->pages->at(0);
    // As pdftotext measures the page: from its top. The left column ends at 300.65, the right one starts at
    // 310.6; the left column's lines run from 307.0 to 315.9 and from 319.0 to 327.8.
    const auto fromTop = [&](double left, double top, double right, double bottom) {
        return PDFRect{left, page.height - bottom, right, page.height - top};
    };
    const struct {
        const char* what;
        PDFRect drag;
        std::size_t lines;
        std::string text;  // what pdftotext reads in the first quadrilateral
    } cases[] = {
        {"two lines of each column", fromTop(150, 305, 450, 330), 4, ""},
        {"in the gap between two lines, nearer the upper", fromTop(145, 316.2, 188, 317.5), 1, "purus elit,"},
    };
    // Numbers each case's copy, so the first copy is not overwritten.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto highlight =
            makeRequest(CommandMethod::addHighlight,
                        {.sessionId = opened.result->sessionId, .pageId = page.id, .rect = c.drag});
        ASSERT_EQ(outcome(worker.send(highlight)), "ok");
        auto copy = saveCopyRequest(opened.result->sessionId,
                                    (dir.path() / ("copy-" + std::to_string(++round) + ".pdf")));
        ASSERT_EQ(outcome(worker.send(copy)), "ok");
        // Each copy holds one drag's highlight alone.
        auto undo = makeRequest(CommandMethod::undo, {.sessionId = opened.result->sessionId});
        ASSERT_EQ(outcome(worker.send(undo)), "ok");
        // The copy is read after the undo. It was saved before, so it still holds this drag's
        // highlight.
        const std::vector<PDFRect> quads = highlightQuads(*copy.params.destination);
        ASSERT_EQ(quads.size(), c.lines);
        for (const PDFRect& quad : quads) {
            const std::string spans = std::to_string(quad.left) + " to " + std::to_string(quad.right) + ", " +
                                      std::to_string(quad.bottom) + " to " + std::to_string(quad.top);
            // The left column ends at 300.65 and the right one starts at 310.6, so each
            // quadrilateral must lie wholly on one side of the gutter.
            EXPECT_TRUE(quad.right <= 301 || quad.left >= 310) << "crosses the gutter: " << spans;
            // Up to 6 points past either side of the drag is allowed, for the edges of the words
            // it spans.
            EXPECT_TRUE(quad.left >= c.drag.left - 6 && quad.right <= c.drag.right + 6)
                << "past the drag: " << spans;
            // The lines are about 8.8 points tall. A quadrilateral that thin or more shows the
            // 1.3-point drag took the whole height of its line.
            EXPECT_GE(quad.top - quad.bottom, 6) << "thinner than a line: " << spans;
        }
        if (c.text.empty()) continue;
        const PDFRect& first = quads.front();
        // pdftotext reads page 1 in a box given from the top: x, y, width and height, taken from
        // the first quadrilateral.
        EXPECT_EQ(testing::popplerText(*copy.params.destination, 1, first.left, page.height - first.top,
                                       first.right - first.left, first.top - first.bottom),
                  c.text);
    }
}

}  // namespace
}  // namespace kivo
