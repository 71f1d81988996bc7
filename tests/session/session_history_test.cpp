#include "session_test.hpp"

#include <regex>

#include "engine/recovery_store.hpp"
#include "outside_readers.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using SessionHistory = SessionTest;

// One committed edit as the engine makes it: checkpoint, change, refresh, commit.
void edit(Session& session, const std::string& contents) {
    session.checkpoint();
    session.annotations().addNote(session.pages()[0].id, PDFRect{10, 10, 30, 30}, contents);
    session.refreshBacking();
    session.commitCheckpoint();
}

size_t noteCount(Session& session) {
    size_t notes = 0;
    for (const AnnotationInfo& item : SessionProbe::census(session).items) notes += item.kind == "note";
    return notes;
}

TEST_F(SessionHistory, GenerationsAndSavedState) {
    const auto session = open(makePdf());
    EXPECT_TRUE(session->isSaved());
    EXPECT_EQ(failureOf([&] { session->undo(); }),
              EngineFailure(FailureCode::emptyHistory, "Nothing to undo."));
    EXPECT_EQ(failureOf([&] { session->redoLast(); }),
              EngineFailure(FailureCode::emptyHistory, "Nothing to redo."));

    edit(*session, "one");
    EXPECT_EQ(SessionProbe::history(*session).generation(), 1);
    EXPECT_FALSE(session->isSaved());
    EXPECT_EQ(noteCount(*session), 1u);

    // Saved now; undo leaves the saved state, redo returns to it.
    session->markSaved();
    EXPECT_TRUE(session->isSaved());
    session->undo();
    EXPECT_EQ(SessionProbe::history(*session).generation(), 0);
    EXPECT_FALSE(session->isSaved());
    EXPECT_EQ(noteCount(*session), 0u);
    EXPECT_EQ(SessionProbe::history(*session).redoStack().size(), 1u);
    session->redoLast();
    EXPECT_EQ(SessionProbe::history(*session).generation(), 1);
    EXPECT_TRUE(session->isSaved());
    EXPECT_EQ(noteCount(*session), 1u);

    // Undo then a new edit: the redo history is gone and generations are never reused.
    session->undo();
    edit(*session, "two");
    EXPECT_EQ(SessionProbe::history(*session).generation(), 2);
    EXPECT_TRUE(SessionProbe::history(*session).redoStack().empty());
    EXPECT_EQ(failureOf([&] { session->redoLast(); }),
              EngineFailure(FailureCode::emptyHistory, "Nothing to redo."));
}

TEST_F(SessionHistory, PageIdsSurviveUndoAndRedo) {
    const auto session = open(makePdf({{612, 792}, {300, 400}}));
    const auto ids = pageIds(*session);
    edit(*session, "x");
    session->undo();
    EXPECT_EQ(pageIds(*session), ids);
    session->redoLast();
    EXPECT_EQ(pageIds(*session), ids);
}

TEST_F(SessionHistory, RollbackRestoresTheDocument) {
    const auto session = open(makePdf());
    session->rollbackCheckpoint();  // nothing to roll back: no change
    EXPECT_TRUE(session->isOpen());

    edit(*session, "kept");
    const std::int64_t generation = SessionProbe::history(*session).generation();
    session->checkpoint();
    session->annotations().addNote(session->pages()[0].id, PDFRect{40, 40, 60, 60}, "dropped");
    session->rollbackCheckpoint();
    EXPECT_EQ(noteCount(*session), 1u);
    EXPECT_EQ(SessionProbe::history(*session).generation(), generation);
    EXPECT_EQ(SessionProbe::history(*session).undoStack().size(), 1u);

    // A commit without a checkpoint still clears redo and advances the generation.
    session->undo();
    session->commitCheckpoint();
    EXPECT_TRUE(SessionProbe::history(*session).redoStack().empty());
    EXPECT_EQ(SessionProbe::history(*session).generation(), generation + 1);
}

// A state that does not open again (bytes PDFium wrote but refuses, a memory stop) fails the step
// and leaves everything as it was: the document open with its edits, the generation, both
// stacks, the page ids, the bytes and the warnings.
TEST_F(SessionHistory, AStateThatDoesNotOpenChangesNothing) {
    struct Case {
        const char* name;
        int undosFirst;     // steps back before the step that fails
        bool back;          // the step that fails is an undo (else a redo)
        bool rollback;      // the step is a rollback of a change in progress
        size_t notesAfter;  // what the document shows after the failed step
        FailureCode code;
    };
    const Case cases[] = {
        {"undo of a damaged state", 0, true, false, 2, FailureCode::unsupported},
        {"redo of a damaged state", 1, false, false, 1, FailureCode::unsupported},
        {"rollback to a damaged state", 0, true, true, 3, FailureCode::unsupported},
    };
    writeFile(dir_.path() / "garbage.pdf", "%PDF-1.7\nthese bytes are no document\n");
    const DocumentBytes::Shared garbage = DocumentBytes::read(dir_.path() / "garbage.pdf");
    for (const Case& c : cases) {
        const auto session = open(makePdf());
        edit(*session, "one");
        edit(*session, "two");
        for (int i = 0; i < c.undosFirst; ++i) session->undo();
        if (c.rollback) {
            session->checkpoint();
            session->annotations().addNote(session->pages()[0].id, PDFRect{40, 40, 60, 60}, "three");
        }
        const UndoHistory& history = SessionProbe::history(*session);
        const std::int64_t generation = history.generation();
        const size_t undos = history.undoStack().size();
        const size_t redos = history.redoStack().size();
        const auto ids = pageIds(*session);
        const DocumentBytes::Shared bytes = session->backingBytes();
        SessionProbe::replaceNext(*session, c.back, garbage);

        if (c.rollback) {
            session->rollbackCheckpoint();
        } else {
            const Thrown failure = failureOf([&] { c.back ? session->undo() : session->redoLast(); });
            EXPECT_EQ(failure.code, c.code) << c.name << ": " << failure.message;
        }
        ASSERT_TRUE(session->isOpen()) << c.name;
        EXPECT_EQ(noteCount(*session), c.notesAfter) << c.name;
        EXPECT_EQ(history.generation(), generation) << c.name;
        EXPECT_EQ(history.undoStack().size(), undos) << c.name;
        EXPECT_EQ(history.redoStack().size(), redos) << c.name;
        EXPECT_EQ(pageIds(*session), ids) << c.name;
        EXPECT_EQ(session->backingBytes(), bytes) << c.name;
        EXPECT_TRUE(SessionProbe::warnings(*session).empty()) << c.name;
        EXPECT_NE(session->text().extract(session->pages()[0].id).text.find("Hello PDF"), std::string::npos)
            << c.name;
    }
}

std::string textOf(const DocumentBytes::Shared& bytes) {
    return {reinterpret_cast<const char*>(bytes->pointer()), static_cast<size_t>(bytes->count())};
}

size_t occurrences(const std::string& text, std::string_view word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// An edit keeps the bytes it started from and appends only what changed; undo and redo return to
// exactly the bytes of each state, and the document a user saves is still written whole.
TEST_F(SessionHistory, EditsAppendToTheBytesTheyStartFromAndUndoRedoReturnThemExactly) {
    const auto session = open(makePdf({{612, 792}, {300, 400}}));
    const std::string loaded = textOf(session->backingBytes());
    edit(*session, "one");
    const std::string one = textOf(session->backingBytes());
    edit(*session, "two");
    const std::string two = textOf(session->backingBytes());
    for (const std::string* state : {&one, &two}) {
        ASSERT_GT(state->size(), loaded.size());
        EXPECT_EQ(state->substr(0, loaded.size()), loaded);
    }

    struct Step {
        bool back;
        const std::string* bytes;
        std::int64_t generation;
        size_t notes;
    };
    const Step steps[] = {
        {true, &one, 1, 1}, {true, &loaded, 0, 0}, {false, &one, 1, 1}, {false, &two, 2, 2}};
    for (const Step& step : steps) {
        step.back ? session->undo() : session->redoLast();
        EXPECT_EQ(textOf(session->backingBytes()), *step.bytes) << step.generation;
        EXPECT_EQ(SessionProbe::history(*session).generation(), step.generation);
        EXPECT_EQ(noteCount(*session), step.notes);
    }
    // An edit after an undo appends to the state the undo returned to.
    session->undo();
    edit(*session, "three");
    EXPECT_EQ(textOf(session->backingBytes()).substr(0, one.size()), one);

    const fs::path saved = dir_.path() / "saved.pdf";
    session->writer().write(saved);
    EXPECT_EQ(occurrences(readFile(saved), "startxref"), 1u);
    EXPECT_EQ(occurrences(textOf(session->backingBytes()), "startxref"), 3u);
}

// A state kept as appended bytes reads as the same document as one written whole: the same
// census, fields and text, on the samples with annotations, forms, several pages and a password.
TEST_F(SessionHistory, AppendedStatesReadAsTheWholeDocument) {
    if (corpus("annotated.pdf").empty()) GTEST_SKIP() << "sample folder absent";
    const std::pair<const char*, std::optional<std::string>> samples[] = {
        {"annotated.pdf", std::nullopt},
        {"pdflatex-forms.pdf", std::nullopt},
        {"libreoffice-form.pdf", std::nullopt},
        {"pdflatex-4-pages.pdf", std::nullopt},
        {"libreoffice-writer-password.pdf", "openpassword"},
        {"geotopo.pdf", std::nullopt},
    };
    for (const auto& [name, password] : samples) {
        const auto session = openSample(name, password);
        edit(*session, "appended");
        // The state before the edit, reopened by an undo and a redo, opens with the same password.
        session->undo();
        session->redoLast();
        const fs::path whole = dir_.path() / "whole.pdf";
        session->writer().write(whole);
        const DocumentBytes::Shared appended = session->backingBytes();
        const fs::path appendedPath = dir_.path() / "appended.pdf";
        writeFile(appendedPath, textOf(appended));
        const auto fromAppended = openFile(appendedPath, password);
        const auto fromWhole = openFile(whole, password);
        const PageCensusCache::Census a = SessionProbe::census(*fromAppended);
        const PageCensusCache::Census b = SessionProbe::census(*fromWhole);
        ASSERT_EQ(a.items.size(), b.items.size()) << name;
        // An unnamed annotation's id begins with its page's id, which each opening makes anew.
        const auto ownId = [](const AnnotationInfo& item) {
            return item.id.starts_with(item.pageId) ? item.id.substr(item.pageId.size()) : item.id;
        };
        for (size_t i = 0; i < a.items.size(); ++i) {
            EXPECT_EQ(ownId(a.items[i]), ownId(b.items[i])) << name;
            EXPECT_EQ(a.items[i].kind, b.items[i].kind) << name;
            EXPECT_EQ(a.items[i].contents, b.items[i].contents) << name;
        }
        EXPECT_EQ(a.fields.size(), b.fields.size()) << name;
        EXPECT_EQ(fromAppended->listFields().size(), fromWhole->listFields().size()) << name;
        ASSERT_EQ(fromAppended->pages().size(), fromWhole->pages().size()) << name;
        for (size_t i = 0; i < fromWhole->pages().size(); ++i) {
            EXPECT_EQ(fromAppended->text().extract(fromAppended->pages()[i].id).text,
                      fromWhole->text().extract(fromWhole->pages()[i].id).text)
                << name << " page " << i + 1;
        }
        EXPECT_EQ(noteCount(*fromAppended), noteCount(*session)) << name;
        // Hits name pages by id, which each opening makes anew; the rest must match.
        const auto hits = [](const Session& s) {
            std::vector<SearchHit> found = s.text().search("e", std::nullopt);
            for (SearchHit& hit : found) {
                const auto& pages = s.pages();
                const auto page = std::find_if(pages.begin(), pages.end(),
                                               [&](const PageInfo& p) { return p.id == hit.pageId; });
                hit.pageId = std::to_string(page - pages.begin());
            }
            return found;
        };
        EXPECT_EQ(hits(*fromAppended), hits(*fromWhole)) << name;
    }
}

TEST_F(SessionHistory, WarningsAreNeitherLostNorDoubled) {
    const std::string xfa = assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(template) 4 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Length 0 >>\nstream\n\nendstream",
    });
    const auto session = open(xfa);
    ASSERT_EQ(SessionProbe::warnings(*session), std::vector<std::string>{SessionWarnings::xfa});
    edit(*session, "a");
    edit(*session, "b");
    session->undo();
    session->undo();
    session->redoLast();
    session->checkpoint();
    session->rollbackCheckpoint();
    EXPECT_EQ(SessionProbe::warnings(*session), std::vector<std::string>{SessionWarnings::xfa});
}

// PDFium writes every object it has read into an appended revision; opening reads every page's entry.
// The first edit after opening a long document appends the page it changed, not every page again.
TEST_F(SessionHistory, TheFirstEditAfterOpeningAppendsOnlyThePageItChanged) {
    constexpr int count = 300;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int i = 0; i < count; ++i) kids += std::to_string(i + 3) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    for (int i = 0; i < count; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const auto session = open(assemblePdf(objects));
    ASSERT_EQ(session->pages().size(), static_cast<size_t>(count));
    SessionProbe::census(*session);
    const std::size_t opened = textOf(session->backingBytes()).size();
    edit(*session, "first");
    const std::string appended = textOf(session->backingBytes()).substr(opened);
    ASSERT_FALSE(appended.empty());
    const std::regex page(R"(/Type\s*/Page(?![A-Za-z0-9#]))");
    const auto pages =
        std::distance(std::sregex_iterator(appended.begin(), appended.end(), page), std::sregex_iterator());
    EXPECT_EQ(pages, 1) << appended.size() << " bytes appended";
}

// PDFium appends to a file whose objects sit in object streams a revision whose table is a stream too,
// without a /Type. Each edit of such a file appends its change to the bytes it was opened from, as on any
// other file, a text box with the fonts it is drawn in; and a copy saved of the last shows each box in its
// fonts to qpdf, and reads as sound to qpdf and poppler.
TEST_F(SessionHistory, AFileWhoseTableIsAStreamTakesEachEditAsAnAppend) {
    if (!haveOutsideReaders()) GTEST_SKIP() << "needs qpdf and poppler";
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    for (const char* words : {"First page", "Second page"}) {
        const std::string content = std::string("BT /F1 24 Tf 72 700 Td (") + words + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(objects.size() + 2) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    const std::string greek = "\u0395\u03b3\u03ba\u03c1\u03af\u03b8\u03b7\u03ba\u03b5";
    const std::vector<std::pair<const char*, std::function<void(Session&)>>> edits = {
        {"a note",
         [](Session& s) {
             s.annotations().addNote(s.pages()[0].id, PDFRect{10, 10, 30, 30}, "n");
         }},
        {"a text box",
         [](Session& s) {
             s.annotations().addTextBox(s.pages()[0].id, PDFRect{72, 500, 300, 540}, "One", 12);
         }},
        {"a box in another script",
         [&](Session& s) {
             s.annotations().addTextBox(s.pages()[1].id, PDFRect{72, 500, 300, 540}, greek, 12);
         }},
        {"a highlight",
         [](Session& s) {
             s.annotations().addHighlight(s.pages()[1].id, PDFRect{72, 690, 200, 720}, "h");
         }},
    };
    for (const bool deflated : {false, true}) {
        const auto session = open(assemblePackedPdf(objects, deflated));
        const std::string loaded = textOf(session->backingBytes());
        for (const auto& [name, edit] : edits) {
            session->checkpoint();
            edit(*session);
            session->refreshBacking({session->pages()[0].id, session->pages()[1].id});
            session->commitCheckpoint();
            const std::string state = textOf(session->backingBytes());
            ASSERT_GT(state.size(), loaded.size()) << name;
            EXPECT_EQ(state.substr(0, loaded.size()), loaded) << name << (deflated ? ", deflated" : "");
        }
        const fs::path copy = dir_.path() / "copy.pdf";
        session->writer().write(copy);
        EXPECT_EQ(outsideView(copy), "sound, 2 pages");
        const std::vector<TextBoxAsRead> boxes = qpdfTextBoxes(copy);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].drawn, std::vector<std::string>{"One"});
        EXPECT_EQ(boxes[0].font, "/Helvetica /WinAnsiEncoding");
        EXPECT_EQ(boxes[1].drawn, std::vector<std::string>{greek});
        EXPECT_EQ(boxes[1].font, "/DejaVuSans /Identity-H embedded with ToUnicode");
        fs::remove(copy);
    }
}

// Binding bytes again takes a shortcut when they needed no amendment before; its oracle is a fresh
// session opening the same bytes, which amends them from scratch. Bytes bound twice, and the states an
// undo and a redo return to, are loaded exactly as such a session loads them: files whose objects sit
// past their trailer's /Size and whose boxes' appearances disagree are amended, plain ones are not.
TEST_F(SessionHistory, BytesBoundAgainAreLoadedAsAFreshOpenLoadsThem) {
    const fs::path samples[] = {repro("size-named-objects-bug847420.pdf"),
                                repro("checkbox-appearance-state.pdf"), corpus("annotated.pdf"),
                                corpus("pdflatex-forms.pdf")};
    int tried = 0;
    for (const fs::path& sample : samples) {
        if (sample.empty()) continue;
        ++tried;
        SCOPED_TRACE(sample.filename().string());
        const auto loadedAsFresh = [&](Session& session, const std::string& step) {
            const fs::path path = dir_.path() / "fresh.pdf";
            writeFile(path, textOf(SessionProbe::backing(session)));
            const auto fresh = openFile(path);
            // Compared whole, not printed: a differing document would fill the log.
            EXPECT_TRUE(textOf(SessionProbe::loadedBytes(session)) ==
                        textOf(SessionProbe::loadedBytes(*fresh)))
                << step;
        };
        const auto session = openFile(sample);
        const DocumentBytes::Shared original = DocumentBytes::copied(readFile(sample));
        for (const char* step : {"bound", "bound again"}) {
            SessionProbe::bind(*session, original, std::nullopt, std::nullopt, false);
            loadedAsFresh(*session, step);
        }
        edit(*session, "one");
        edit(*session, "two");
        session->undo();
        loadedAsFresh(*session, "first undo");
        session->undo();
        loadedAsFresh(*session, "second undo");
        session->redoLast();
        loadedAsFresh(*session, "redo");
        session->undo();
        loadedAsFresh(*session, "undo after the redo");
    }
    if (tried == 0) GTEST_SKIP() << "sample folders absent";
}

TEST_F(SessionHistory, RecoveryAdoption) {
    struct Case {
        const char* name;
        bool originalChanged;
        bool dirty;
        std::optional<std::string> metaPath;
        std::optional<std::string> sourcePath;
        bool saved;
        bool warned;
    };
    const Case cases[] = {
        {"original changed", true, false, "/docs/a.pdf", std::nullopt, false, true},
        {"dirty checkpoint", false, true, "/docs/a.pdf", "/docs/a.pdf", false, false},
        {"clean checkpoint of a file", false, false, "/docs/a.pdf", "/docs/a.pdf", true, false},
        {"checkpoint of a document without a file", false, false, std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        const auto session = open(makePdf());
        edit(*session, "recovered");
        RecoveryMeta meta;
        meta.recoveryId = session->id();
        meta.sourcePath = c.metaPath;
        meta.sourceFingerprint = c.metaPath ? std::optional<std::string>("ab12") : std::nullopt;
        meta.dirty = c.dirty;
        const auto mtime = SessionProbe::stamp(*session).mtime();
        session->applyRecovery(meta, c.originalChanged);
        EXPECT_EQ(session->sourcePath(), c.sourcePath) << c.name;
        EXPECT_EQ(session->sourceFingerprint(), c.originalChanged ? std::nullopt : meta.sourceFingerprint)
            << c.name;
        EXPECT_EQ(session->isSaved(), c.saved) << c.name;
        EXPECT_EQ(SessionProbe::stamp(*session).mtime(), mtime) << c.name;
        const std::vector<std::string> expected =
            c.warned ? std::vector<std::string>{SessionWarnings::recoveryCopy} : std::vector<std::string>{};
        EXPECT_EQ(SessionProbe::warnings(*session), expected) << c.name;
        // The recovery warning outlives undo and redo.
        session->undo();
        session->redoLast();
        EXPECT_EQ(SessionProbe::warnings(*session), expected) << c.name;
    }
}

TEST_F(SessionHistory, FortyEditsKeepTheNewestThirtyTwo) {
    const auto session = open(makePdf());
    for (int i = 0; i < 40; ++i) edit(*session, std::to_string(i));
    ASSERT_EQ(SessionProbe::history(*session).undoStack().size(), 32u);
    EXPECT_EQ(SessionProbe::history(*session).undoStack().front().generation, 8);
    EXPECT_EQ(SessionProbe::history(*session).undoStack().back().generation, 39);
    EXPECT_EQ(SessionProbe::history(*session).generation(), 40);
}

}  // namespace
}  // namespace kivo::testing
