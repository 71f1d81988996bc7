/*
 * Tests how a Session loads a PDF: page measures and fresh 36-character page ids with no lowercase
 * letters, form type, read-only state and warnings, load failures, cancellation and memory limits,
 * rebinding, lookup of pages by id and teardown, and password-protected samples. Each test opens
 * its session through the SessionTest fixture, which writes the PDF into the test's temporary
 * folder and holds the PDFium lock for the whole test. SessionProbe reaches state the engine
 * itself never asks for, such as warnings, form type, the source stamp and bind. Where progress,
 * cancellation or limits matter, a RunningCommand::Activation must be in scope around the call so
 * its loops report to that command.
 */
#include "session_test.hpp"

#include <set>
#include <span>
#include <utility>

#include "session/fingerprint.hpp"
#include "session/running_command.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using SessionLoading = SessionTest;

// A fresh session gives each page its index, size and zero rotation, plus an id that is distinct
// within the session. The session itself starts at revision 1, saved, editable, with no form and
// no warnings, and its stamp records the byte size of the file as it lies on disk.
TEST_F(SessionLoading, PagesGetFreshIdsAndTheirMeasures) {
    const auto session = open(makePdf({{612, 792}, {300, 400}, {200.5, 100}}));
    ASSERT_EQ(session->pages().size(), 3u);
    std::set<std::string> ids;
    const double sizes[3][2] = {{612, 792}, {300, 400}, {200.5, 100}};
    for (size_t i = 0; i < 3; ++i) {
        const PageInfo& page = session->pages()[i];
        EXPECT_EQ(page.index, static_cast<std::int64_t>(i));
        EXPECT_DOUBLE_EQ(page.width, sizes[i][0]);
        EXPECT_DOUBLE_EQ(page.height, sizes[i][1]);
        EXPECT_EQ(page.rotation, 0);
        EXPECT_EQ(page.id.size(), 36u);
        // The lambda compares the id with an uppercased copy of itself, so they are equal only
        // when the id has no lowercase letters; digits and hyphens pass through toupper unchanged.
        EXPECT_EQ(page.id, [&] {
            std::string upper = page.id;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            return upper;
        }());
        ids.insert(page.id);
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(session->id().size(), 36u);
    EXPECT_EQ(session->revision(), 1);
    EXPECT_FALSE(session->readOnly());
    EXPECT_EQ(SessionProbe::formType(*session), "none");
    EXPECT_TRUE(SessionProbe::warnings(*session).empty());
    EXPECT_TRUE(session->isSaved());
    EXPECT_EQ(session->sourcePath(), (dir_.path() / "doc.pdf").string());
    // The fingerprint is taken of the same file on disk, so a session opened from unchanged bytes
    // must match it exactly.
    EXPECT_EQ(session->sourceFingerprint(), RecoveryStore::fingerprint(dir_.path() / "doc.pdf"));
    EXPECT_EQ(SessionProbe::stamp(*session).size(),
              static_cast<std::int64_t>(fs::file_size(dir_.path() / "doc.pdf")));

    // Another session of the same file gets ids of its own.
    const auto other = open(makePdf({{612, 792}, {300, 400}, {200.5, 100}}), std::nullopt, "again.pdf");
    // The second file is written as "again.pdf" so the first session's doc.pdf is left untouched
    // on disk.
    EXPECT_NE(other->pages()[0].id, session->pages()[0].id);
    EXPECT_NE(other->id(), session->id());
}

// A file someone replaces while it is read or loaded is not the document that was opened: a save over
// it would lose their version, so it counts as changed from the start.
TEST_F(SessionLoading, AFileReplacedWhileItLoadsHasChanged) {
    const fs::path path = dir_.path() / "doc.pdf";
    const std::string opened = makePdf({{612, 792}, {300, 400}});
    // The opened bytes go to disk before loading, so these two pages are what the session reads.
    writeFile(path, opened);
    bool replaced = false;
    // Measuring the pages reports progress once the bytes are read.
    RunningCommand command("o", CommandChannel::ui, ResourceLimits::unlimited(), [&](const CommandProgress&) {
        // std::exchange hands back false only on the first progress report, so the file is
        // replaced exactly once; later reports find true and do nothing.
        if (!std::exchange(replaced, true)) writeFile(path, makePdf({{612, 792, "Their own version"}}));
    });
    std::unique_ptr<Session> session;
    {
        // The activation ties the load's progress reports to `command` for this scope only.
        RunningCommand::Activation active(command);
        session = openFile(path);
    }
    ASSERT_TRUE(replaced);
    // The session keeps the two pages it read, not the one page of the version written over it.
    EXPECT_EQ(session->pages().size(), 2u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(opened.data());
    // The fingerprint is of the bytes that were opened rather than of the file now on disk, which
    // is why the session then reports a change on disk.
    EXPECT_EQ(session->sourceFingerprint(), RecoveryStore::fingerprint(std::span(bytes, opened.size())));
    EXPECT_TRUE(session->sourceChangedOnDisk());
}

// Each bad input must fail with exactly this code and message. An empty file and plain text share
// one failure, while a well-formed catalog whose page tree has no kids gets a message of its own.
TEST_F(SessionLoading, LoadErrors) {
    struct Case {
        const char* name;
        std::string pdf;
        EngineFailure expected;
    };
    const EngineFailure notPdf(FailureCode::unsupported, "This file is not a supported PDF.");
    const Case cases[] = {
        {"empty file", "", notPdf},
        {"not a PDF", "hello, this is text", notPdf},
        {"no pages",
         assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}),
         EngineFailure(FailureCode::unsupported, "This file has no pages.")},
    };
    for (const Case& c : cases) {
        // failureOf runs the lambda and returns what it threw, compared as a whole against the
        // expected failure.
        EXPECT_EQ(failureOf([&] { open(c.pdf); }), c.expected) << c.name;
    }
}

TEST_F(SessionLoading, FormTypesSignaturesAndScripts) {
    const std::string xfa = assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(template) 4 0 R] >> /NeedsRendering "
        "true >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Length 0 >>\nstream\n\nendstream",
    });
    const std::string signedPdf = makeSignedPdf();
    const std::string script = assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (total) /Rect [72 700 300 724] /P 3 0 R "
        "/AA << /V << /S /JavaScript /JS (event.rc = true;) >> >> >>",
    });
    // A widget the form's field list leaves out is a field, scripts and all, once its page is loaded.
    const std::string unlistedScript = assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [72 700 300 724] /P 3 0 R >>",
        "<< /FT /Tx /T (total) /Kids [4 0 R] /AA << /K << /S /JavaScript /JS (event.rc = true;) >> >> >>",
    });
    const std::string documentScript = assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R /Names << /JavaScript << /Names [(hello) 4 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /S /JavaScript /JS (app.alert\\(1\\);) >>",
    });
    struct Case {
        const char* name;
        std::string pdf;
        std::string formType;
        bool readOnly;
        std::vector<std::string> warnings;
    };
    // Only the signed file opens read-only. A document-level script warns about scripts while the
    // form type stays "none", since the file has no AcroForm.
    const Case cases[] = {
        {"plain", makePdf(), "none", false, {}},
        {"acroform", makeFormPdf(), "acroform", false, {}},
        {"xfa", xfa, "xfa", false, {SessionWarnings::xfa}},
        {"signed", signedPdf, "acroform", true, {SessionWarnings::signedFile}},
        {"widget script", script, "acroform", false, {SessionWarnings::scripts}},
        {"unlisted widget script", unlistedScript, "acroform", false, {SessionWarnings::scripts}},
        {"document script", documentScript, "none", false, {SessionWarnings::scripts}},
    };
    for (const Case& c : cases) {
        const auto session = open(c.pdf);
        EXPECT_EQ(SessionProbe::formType(*session), c.formType) << c.name;
        EXPECT_EQ(session->readOnly(), c.readOnly) << c.name;
        EXPECT_EQ(SessionProbe::warnings(*session), c.warnings) << c.name;
    }

    // Rebinding appends the XFA sentence again each time, the scripts sentence only once.
    const auto xfaSession = open(xfa);
    // Passing the current pages with measured set rebinds the same bytes; the XFA warning is
    // appended a second time rather than replaced.
    SessionProbe::bind(*xfaSession, xfaSession->backingBytes(), std::nullopt, xfaSession->pages(), true);
    EXPECT_EQ(SessionProbe::warnings(*xfaSession),
              (std::vector<std::string>{SessionWarnings::xfa, SessionWarnings::xfa}));
    const auto scriptSession = open(script);
    // Binding twice more still leaves one scripts warning, so that warning is not duplicated.
    SessionProbe::bind(*scriptSession, scriptSession->backingBytes(), std::nullopt, std::nullopt, false);
    SessionProbe::bind(*scriptSession, scriptSession->backingBytes(), std::nullopt, std::nullopt, false);
    EXPECT_EQ(SessionProbe::warnings(*scriptSession), std::vector<std::string>{SessionWarnings::scripts});
}

TEST_F(SessionLoading, LongLoopsStopForCancelAndMemory) {
    const std::string pdf = makePdf({{612, 792}, {612, 792}});
    ResourceLimits tight;
    // A soft limit of zero bytes is exceeded by any footprint once the footprint is measured.
    tight.memorySoftBytes = 0;
    RunningCommand cancelled("c", CommandChannel::ui, ResourceLimits::unlimited(), nullptr);
    // Cancel is requested before activation, so the first check in the loading loop already finds
    // it.
    cancelled.requestCancel();
    {
        RunningCommand::Activation active(cancelled);
        EXPECT_EQ(failureOf([&] { open(pdf); }).code, FailureCode::cancelled);
    }
    // This session is opened outside any activation, so neither the cancel nor the tight limit
    // touches its load.
    const auto session = open(pdf);
    RunningCommand overMemory("m", CommandChannel::ui, tight, nullptr);
    RunningCommand::Activation active(overMemory);
    // Listing fields loops over the pages and measures memory, tripping the zero-byte limit.
    EXPECT_EQ(failureOf([&] { session->listFields(); }).code, FailureCode::resourceLimit);
    // The footprint is measured at most every 100 ms, so a second loop right after runs through.
    EXPECT_EQ(failureOf([&] { session->refreshPageMetrics(); }), Thrown{});
    // Work on one page has no steps and runs to its end.
    EXPECT_EQ(session->text().extract(session->pages()[0].id).text, "Hello PDF");
}

TEST_F(SessionLoading, RebindKeepsOrMeasuresPages) {
    const auto session = open(makePdf({{612, 792}, {300, 400}, {200, 100}}));
    const std::vector<PageInfo> before = session->pages();

    // A list of the right length with `measured` is taken as it stands.
    std::vector<PageInfo> vouched = before;
    // A width no real page has shows the list was taken without measuring it again.
    vouched[1].width = 1;
    SessionProbe::bind(*session, session->backingBytes(), std::nullopt, vouched, true);
    EXPECT_EQ(session->pages(), vouched);

    // A list of the wrong length is measured again, its ids kept position by position.
    SessionProbe::bind(*session, session->backingBytes(), std::nullopt, std::vector<PageInfo>{{"A"}, {"B"}},
                       true);
    // Two ids for three pages is the wrong length, so the document is measured again: the first
    // two ids stay, and sizes come from the pages themselves, not from the list.
    ASSERT_EQ(session->pages().size(), 3u);
    EXPECT_EQ(session->pages()[0].id, "A");
    EXPECT_EQ(session->pages()[1].id, "B");
    // The third page has no id in the given list, so it gets a new one unlike its earlier id.
    EXPECT_NE(session->pages()[2].id, before[2].id);
    EXPECT_DOUBLE_EQ(session->pages()[1].width, 300);
}

TEST_F(SessionLoading, PagesByIdAndTeardown) {
    const auto session = open(makePdf({{612, 792}, {300, 400}}));
    const std::string second = session->pages()[1].id;
    {
        // The page is scoped so it is closed before the teardown below.
        OpenPage page = session->loadPage(second);
        EXPECT_FLOAT_EQ(pdfium::FPDF_GetPageWidthF(page.get()), 300);
    }
    EXPECT_EQ(failureOf([&] { session->loadPage("nope"); }),
              EngineFailure(FailureCode::invalidPage, "Unknown page id."));

    const DocumentBytes::Shared backing = session->backingBytes();
    session->teardownDocument();
    session->teardownDocument();  // harmless
    EXPECT_FALSE(session->isOpen());
    // Teardown empties the loaded bytes but keeps the same shared backing bytes.
    EXPECT_EQ(SessionProbe::loadedBytes(*session), DocumentBytes::empty());
    EXPECT_EQ(session->backingBytes(), backing);
    // After teardown even a known id fails as internal with "Document is closed." rather than as
    // an unknown page.
    EXPECT_EQ(failureOf([&] { session->loadPage(second); }),
              EngineFailure(FailureCode::internal, "Document is closed."));
}

TEST_F(SessionLoading, PasswordSample) {
    const fs::path path = corpus("libreoffice-writer-password.pdf");
    // corpus answers an empty path when the sample folder is absent.
    if (path.empty()) GTEST_SKIP() << "sample folder absent";
    const Thrown needed{FailureCode::passwordRequired,
                        "This PDF needs a password. The password is not logged."};
    struct Case {
        const char* name;
        std::optional<std::string> password;
        bool opens;
    };
    const Case cases[] = {
        {"no password", std::nullopt, false},
        {"empty password", std::string(), false},
        {"wrong password", std::string("wrong"), false},
        {"user password", std::string("openpassword"), true},
    };
    for (const Case& c : cases) {
        const Thrown failure = failureOf([&] { openFile(path, c.password); });
        EXPECT_EQ(failure, c.opens ? Thrown{} : needed) << c.name;
        // No failure message may carry the right password, whichever case produced it.
        EXPECT_EQ(std::string(failure.message).find("openpassword"), std::string::npos);
    }

    // Undo and redo open the snapshots with the same password, without being given it again.
    const auto session = openFile(path, std::string("openpassword"));
    const std::vector<PageInfo> pages = session->pages();
    // Checkpoint, edit, refresh of the backing bytes and commit, in this order, record one undo
    // step whose snapshot is the encrypted file.
    session->checkpoint();
    session->annotations().addNote(pages[0].id, PDFRect{10, 10, 30, 30}, "secret");
    session->refreshBacking();
    session->commitCheckpoint();
    session->undo();
    // Page lists compare equal only with the same ids, so undo keeps the ids it had before the
    // edit.
    EXPECT_EQ(session->pages(), pages);
    session->redoLast();
    // Redo has to reopen the encrypted snapshot with the kept password for the session to stay
    // open.
    EXPECT_TRUE(session->isOpen());
}

TEST_F(SessionLoading, SamplesOpenWithStablePageIds) {
    struct Case {
        const char* name;
        size_t pages;
        const char* formType;
    };
    const Case cases[] = {
        {"pdflatex-4-pages.pdf", 4, "none"},
        {"multicolumn.pdf", 3, "none"},
        {"habibi.pdf", 1, "none"},
        {"pdflatex-forms.pdf", 1, "acroform"},
        {"libreoffice-form.pdf", 1, "acroform"},
        {"annotated.pdf", 1, nullptr},
    };
    // The whole test is skipped only when the first sample is missing; any other missing sample is
    // passed over on its own line below.
    if (corpus("pdflatex-4-pages.pdf").empty()) GTEST_SKIP() << "sample folder absent";
    for (const Case& c : cases) {
        const auto session = openSample(c.name);
        if (!session) continue;
        EXPECT_EQ(session->pages().size(), c.pages) << c.name;
        // A null form type, as for annotated.pdf, skips that check.
        if (c.formType) {
            EXPECT_EQ(SessionProbe::formType(*session), c.formType) << c.name;
        }
        const auto ids = pageIds(*session);
        // Rebinding with the session's own pages and measured false must still give back the same
        // ids, position by position.
        SessionProbe::bind(*session, session->backingBytes(), std::nullopt, session->pages(), false);
        EXPECT_EQ(pageIds(*session), ids) << c.name;
    }
}

}  // namespace
}  // namespace kivo::testing
