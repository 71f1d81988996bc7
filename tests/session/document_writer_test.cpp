#include "session_test.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "outside_readers.hpp"
#include "rewritten_by.hpp"
#include "session/button_values.hpp"
#include "session/document_writer.hpp"
#include "session/form_dictionary.hpp"
#include "session/generated_appearances.hpp"
#include "session/page_tree.hpp"
#include "session/pdf_objects.hpp"
#include "session/written_numbers.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using DocumentWriterTest = SessionTest;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string textOf(const DocumentBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data().data()), bytes.data().size());
}

// A document whose whole writing is what `writing` gives, and which reads as any bytes when `reads`
// says so; it remembers the bytes it was asked about.
class WrittenDocument final : public DocumentWriter::Document {
public:
    std::function<DocumentBytes::Shared()> writing;
    bool reads = true;
    mutable std::vector<std::string> asked;
    mutable std::vector<DocumentWriter::Pages> proofs;

    DocumentBytes::Shared whole() const override { return writing(); }
    bool readsAsOpen(const DocumentBytes& bytes, DocumentWriter::Pages pages) const override {
        asked.push_back(textOf(bytes));
        proofs.push_back(pages);
        return reads;
    }
    DocumentBytes::Shared asOpened() const override {
        ++openedWrites;
        return opened ? opened() : nullptr;
    }
    const OpenedFile* openedObjects() const override {
        if (held && (!heldRead || heldRead->first != held)) heldRead.emplace(held, OpenedFile(held->data()));
        return heldRead ? &heldRead->second : nullptr;
    }

    // The document as opened, and the file it was opened from; none unless a case gives them.
    std::function<DocumentBytes::Shared()> opened;
    DocumentBytes::Shared held;
    mutable std::optional<std::pair<DocumentBytes::Shared, OpenedFile>> heldRead;
    mutable int openedWrites = 0;
};

// What the writer makes of a document's writing at a destination holding an older file. The file it
// writes is the very bytes proven to read as the document, as other readers need them: qpdf's check
// passes and a form lists its fields. A writing that fails or fails the proof, or a destination another
// user linked elsewhere, leaves the old file as it was and nothing beside it.
TEST_F(DocumentWriterTest, WhatIsWrittenIsWhatWasProvenAndSoundForOtherReaders) {
    if (!haveOutsideReaders()) GTEST_SKIP() << "needs qpdf and poppler";
    const auto bytesOf = [](std::string pdf) {
        return [pdf = std::move(pdf)] { return DocumentBytes::copied(pdf); };
    };
    const std::string looped = assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
    });
    const fs::path loopedFile = dir_.path() / "looped.pdf";
    writeFile(loopedFile, looped);
    ASSERT_NE(outsideView(loopedFile), "sound, 1 pages") << "the loop must be one other readers refuse";
    const std::string cannotOpen =
        "Kivo PDF could not write this document so that it opens again, so the file was left as it was.";
    struct Case {
        const char* name;
        std::function<DocumentBytes::Shared()> writing;
        bool reads;
        bool foreignLink;
        Thrown fails;
        // What the file written holds beside its header; nothing when no file is written.
        const char* holds;
        // The pages its proof reads alike: every one once the writer rewrote the page tree itself.
        DocumentWriter::Pages proof = DocumentWriter::Pages::changed;
    };
    const Case cases[] = {
        {"a plain document", bytesOf(makePdf()), true, false, {}, "/MediaBox"},
        {"a form without its list of fields",
         bytesOf(assemblePdf({
             "<< /Type /Catalog /Pages 2 0 R /AcroForm << /DA (/Helv 0 Tf 0 g) >> >>",
             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
         })),
         true,
         false,
         {},
         "/Fields"},
        {"a page tree listing its own node",
         bytesOf(looped),
         true,
         false,
         {},
         "/MediaBox",
         DocumentWriter::Pages::every},
        {"a highlight off its rectangle with the appearance PDFium made up",
         bytesOf(assemblePdf({
             "<< /Type /Catalog /Pages 2 0 R >>",
             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
             "<< /Type /Annot /Subtype /Highlight /Rect [676 719 854 676] /QuadPoints [141 719 207 719 141 "
             "695 207 695] /AP << /N 5 0 R >> /PDFIUM_HasGeneratedAP true >>",
             "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream",
         })),
         true,
         false,
         {},
         "/QuadPoints",
         DocumentWriter::Pages::every},
        {"a writing that does not read as the document", bytesOf(makePdf()), false, false,
         Thrown{FailureCode::exportFailed, cannotOpen}, nullptr},
        {"a closed document", []() -> DocumentBytes::Shared { throw session_detail::documentClosed(); }, true,
         false, Thrown{FailureCode::internal, "Document is closed."}, nullptr},
        {"a link of another user at the destination", bytesOf(makePdf()), true, true,
         Thrown{FailureCode::permissionDenied, ""}, nullptr},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreignLink && ::geteuid() != 0) continue;  // needs a link of another user
        const fs::path folder = dir_.path() / ("row-" + std::to_string(row++));
        fs::create_directory(folder);
        const fs::path out = folder / "out.pdf";
        const fs::path kept = c.foreignLink ? folder / "theirs.pdf" : out;
        writeFile(kept, "old");
        if (c.foreignLink) {
            fs::create_symlink(kept, out);
            ASSERT_EQ(::lchown(out.c_str(), 65534, 65534), 0);
        }
        const std::vector<std::string> before = namesIn(folder);
        WrittenDocument document;
        document.writing = c.writing;
        document.reads = c.reads;
        const DocumentWriter writer(document);

        const Thrown thrown = failureOf([&] { writer.write(out); });
        EXPECT_EQ(thrown.code, c.fails.code);
        if (!c.fails.message.empty()) {
            EXPECT_EQ(thrown.message, c.fails.message);
        }
        EXPECT_EQ(namesIn(folder), before);
        if (!c.holds) {
            EXPECT_EQ(readFile(kept), "old");
            continue;
        }
        const std::string written = readFile(out);
        ASSERT_FALSE(document.asked.empty());
        EXPECT_EQ(written, document.asked.back()) << "the file is not the bytes proven";
        EXPECT_EQ(document.proofs.back(), c.proof);
        EXPECT_EQ(outsideView(out), "sound, 1 pages");
        EXPECT_NE(written.find(c.holds), std::string::npos);
        EXPECT_EQ(textOf(*writer.proven()), written);
    }
}

// A link the file held without an appearance, to which PDFium gave one as its page loaded, is written as the
// file held it, read from the file itself: the write of the whole document as opened, which costs what the
// save does, is asked for only when the file cannot tell (it held an appearance of its own, or the link
// changed since), and then tells alike.
TEST_F(DocumentWriterTest, ALinkHeldWithoutAnAppearanceIsWrittenSoWithoutTheDocumentWrittenAsOpened) {
    if (!haveOutsideReaders()) GTEST_SKIP() << "needs qpdf and poppler";
    // PDFium writes the numbers of a file its own way.
    const auto file = [](const std::string& rect, const std::string& link) {
        return assemblePdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
             "<< /Type /Annot /Subtype /Link /Rect [" + rect + "] " + link + " >>",
             "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream"});
    };
    const std::string action = "/A << /S /URI /URI (https://example.org/) >>";
    const std::string written =
        file("10 10 200 30", action + " /AP << /N 5 0 R >> /PDFIUM_HasGeneratedAP true");
    // The file held, then the document as opened as PDFium writes it.
    struct Case {
        const char* name;
        std::string link;
        bool writtenAsOpened;
        // The file whose link is written, or none when it keeps PDFium's appearance.
        std::optional<std::string> linkOf;
    };
    const std::string drawnOver = action + " /AP << /D 5 0 R >>";
    const Case cases[] = {
        {"held without an appearance", action, false, file("10 10 200 30", action)},
        {"held with an appearance PDFium drew over", drawnOver, true, file("10 10 200 30", drawnOver)},
        {"changed since", "/A << /S /URI /URI (https://example.com/) >>", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrittenDocument document;
        document.writing = [&] { return DocumentBytes::copied(written); };
        document.held = DocumentBytes::copied(file("10.0 10 200 30", c.link));
        document.opened = [&] { return DocumentBytes::copied(file("10 10 200 30", c.link)); };
        const DocumentWriter writer(document);
        const fs::path out = dir_.path() / "out.pdf";
        writer.write(out);
        EXPECT_EQ(document.openedWrites, c.writtenAsOpened ? 1 : 0);
        EXPECT_EQ(outsideView(out), "sound, 1 pages");
        const std::string saved = readFile(out);
        const std::optional<PdfObjects::File> read = PdfObjects::File::index(bytesOf(saved));
        ASSERT_TRUE(read && read->object(4));
        const PdfObjects::Value link = read->object(4)->first;
        if (!c.linkOf) {
            EXPECT_NE(link.find("PDFIUM_HasGeneratedAP"), nullptr);
            continue;
        }
        const std::optional<PdfObjects::File> expected = PdfObjects::File::index(bytesOf(*c.linkOf));
        EXPECT_EQ(PdfObjects::serialise(link), PdfObjects::serialise(expected->object(4)->first));
    }
}

// The proof of a written file reads, beside the count, the pages an edit changed since the document was
// opened, an undone edit's too: a writing that lost or kept a note there is refused.
TEST_F(DocumentWriterTest, TheProofReadsThePagesEditsChanged) {
    const std::string pdf = makePdf({{612, 792}, {300, 400}, {200, 200}});
    const auto noted = [](Session& session, size_t page) {
        session.checkpoint();
        session.annotations().addNote(session.pages()[page].id, PDFRect{10, 10, 30, 30}, "note");
        session.refreshBacking({session.pages()[page].id});
        session.commitCheckpoint();
    };
    const auto session = open(pdf);
    const DocumentBytes::Shared asOpened = session->writer().proven();
    const DocumentBytes::Shared fewerPages = DocumentBytes::copied(makePdf({{612, 792}, {300, 400}}));
    noted(*session, 1);
    const DocumentBytes::Shared withNote = session->writer().proven();
    struct Case {
        const char* name;
        DocumentBytes::Shared written;
        bool undone;
        bool reads;
    };
    const Case cases[] = {
        {"the document as it stands", withNote, false, true},
        {"without the edited page's note", asOpened, false, false},
        {"with fewer pages", fewerPages, false, false},
        {"the edited page's note after its undo", withNote, true, false},
        {"the document after the undo", asOpened, true, true},
    };
    bool undone = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.undone && !undone) {
            session->undo();
            undone = true;
        }
        EXPECT_EQ(SessionProbe::writtenReadsAsOpen(*session, *c.written), c.reads);
    }
}

// What PDFium reads of a file it had to repair may hang on how the bytes are laid out, which a whole
// writing changes for every page: the proof then reads every page, and a writing that lost or gained an
// annotation on a page nobody edited is refused. Where the file reads as written, the pages an edit
// changed are what the proof reads, so the same writing passes there: the one difference is the repair.
TEST_F(DocumentWriterTest, ARepairedFilesProofReadsEveryPage) {
    const std::string intact = makePdf({{612, 792}, {300, 400}});
    // The cross-reference table is where its trailer says no table is: PDFium rebuilds it from the objects.
    std::string repaired = intact;
    const size_t start = repaired.rfind("startxref\n") + 10;
    repaired.replace(start, repaired.find('\n', start) - start, "9");
    const auto noted = [](Session& session, const std::vector<size_t>& pages) {
        for (const size_t page : pages) {
            session.checkpoint();
            session.annotations().addNote(session.pages()[page].id, PDFRect{10, 10, 30, 30}, "note");
            session.refreshBacking({session.pages()[page].id});
            session.commitCheckpoint();
        }
    };
    const struct {
        const char* name;
        const std::string& pdf;
        std::vector<size_t> writtenNoted;  // the pages holding a note in the writing proven
        bool reads;
    } cases[] = {
        {"repaired, as it stands", repaired, {0}, true},
        {"repaired, a note more on the page nobody edited", repaired, {0, 1}, false},
        {"intact, as it stands", intact, {0}, true},
        {"intact, a note more on the page nobody edited", intact, {0, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = open(c.pdf);
        const auto other = open(c.pdf, std::nullopt, "other.pdf");
        ASSERT_EQ(SessionProbe::writtenReadsAsOpen(*session, *DocumentBytes::copied(c.pdf)), true);
        noted(*session, {0});
        noted(*other, c.writtenNoted);
        const DocumentBytes::Shared written = other->writer().proven();
        EXPECT_EQ(SessionProbe::writtenReadsAsOpen(*session, *written), c.reads);
    }
}

// PDFium writes a number it holds past a billion as nine digits without a fraction, and reads a whole number
// only as far as 32 bits hold it. On a page nobody edited, the saved file reads the turn, and the strokes of
// ink whose appearance PDFium made up as the page was shown, as the session held them; or, where no writing
// reads so, the save is refused rather than handed out with that page turned otherwise.
TEST_F(DocumentWriterTest, APageNobodyEditedReadsAsHeldOrRefusesTheSave) {
    const struct {
        const char* number;  // the page's /Rotate, and where its ink's stroke starts across
        bool saved;
    } cases[] = {
        {"90.0", true},
        {"270", true},
        {"5000000000.0", true},
        {"-3000000000.5", true},
        {"30000000000000000000000000000000.0", true},
        {"2147483738.0", false},
    };
    // The turn of the second page and the points of its ink, as `document` reads them.
    const auto read = [](pdfium::FPDF_DOCUMENT document) {
        std::vector<float> held{static_cast<float>(pdfium::EPDF_GetPageRotationByIndex(document, 1))};
        const pdfium::ScopedPage page(pdfium::FPDF_LoadPage(document, 1));
        const pdfium::ScopedAnnotation ink(pdfium::FPDFPage_GetAnnot(page.get(), 0));
        std::vector<pdfium::FS_POINTF> points(pdfium::FPDFAnnot_GetInkListPath(ink.get(), 0, {}));
        pdfium::FPDFAnnot_GetInkListPath(ink.get(), 0, points);
        for (const pdfium::FS_POINTF& p : points) held.insert(held.end(), {p.x, p.y});
        return held;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto session = open(assemblePdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
            std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate ") + c.number +
                " /Annots [5 0 R] >>",
            std::string("<< /Type /Annot /Subtype /Ink /Rect [90 90 210 410] /InkList [[") + c.number +
                " 400 100 100 200 100]] >>",
        }));
        PageRender::tiles(session->readPage(session->pages()[1].id), 1.0, {}, true);
        session->checkpoint();
        session->annotations().addNote(session->pages()[0].id, PDFRect{10, 10, 30, 30}, "note");
        session->refreshBacking({session->pages()[0].id});
        session->commitCheckpoint();
        DocumentBytes::Shared written;
        try {
            written = session->writer().proven();
        } catch (const EngineFailure& failure) {
            EXPECT_EQ(failure.code, FailureCode::exportFailed);
        }
        ASSERT_EQ(written != nullptr, c.saved);
        if (!written) continue;
        const pdfium::Document again = pdfium::Document::load(written->data(), written, nullptr);
        ASSERT_TRUE(again);
        EXPECT_EQ(read(again.get()), read(SessionProbe::document(*session)));
    }
}

TEST_F(DocumentWriterTest, AtomicWriteLeavesOnlyTheDestination) {
    const auto session = open(makePdf({{612, 792}, {300, 400}}));
    session->annotations().addNote(session->pages()[1].id, PDFRect{10, 10, 30, 30}, "saved note");

    // A folder that does not exist yet is made.
    const fs::path out = dir_.path() / "new" / "deeper" / "out.pdf";
    session->writer().write(out);
    EXPECT_EQ(namesIn(out.parent_path()), std::vector<std::string>{"out.pdf"});

    const auto reopened = openFile(out);
    EXPECT_EQ(reopened->pages().size(), 2u);
    const auto census = SessionProbe::census(*reopened);
    ASSERT_EQ(census.items.size(), 1u);
    EXPECT_EQ(census.items[0].contents, "saved note");

    // Overwriting works and leaves nothing else either.
    session->writer().write(out);
    EXPECT_EQ(namesIn(out.parent_path()), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(openFile(out)->pages().size(), 2u);
}

// Another user who may write the folder races the save through the name of its temporary file:
// a link planted there before the file is made (the save would write the link's target), or
// swapped in after it is closed (the save's change of mode would land on the target). Neither may
// reach a file of the user's elsewhere.
TEST_F(DocumentWriterTest, ARaceInASharedFolderCannotReachAnotherFile) {
    const auto session = open(makePdf());
    const fs::path shared = dir_.path() / "shared";
    fs::create_directory(shared);
    const fs::path out = shared / "out.pdf";
    writeFile(out, "old");
    fs::permissions(out, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    const fs::path victim = dir_.path() / "private";
    writeFile(victim, "secret");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path predictable = shared / ".out.pdf.kivo-tmp";

    std::atomic<bool> stop{false};
    std::thread intruder([&] {
        for (int n = 0; !stop; ++n) {
            ::symlink(victim.c_str(), predictable.c_str());
            const fs::path spare = shared / ("spare-" + std::to_string(n % 4));
            ::unlink(spare.c_str());
            ::symlink(victim.c_str(), spare.c_str());
            ::rename(spare.c_str(), predictable.c_str());
        }
    });
    for (int i = 0; i < 100; ++i) {
        try {
            session->writer().write(out);
        } catch (const std::exception&) {
            // A save the intruder spoiled may fail; it must not do harm elsewhere.
        }
    }
    stop = true;
    intruder.join();
    EXPECT_EQ(readFile(victim), "secret");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(readFile(out).rfind("%PDF", 0), 0u);
}

// Saving over a file of someone else that this user may write must not leave a file of this user
// as open as the other user had made theirs.
TEST_F(DocumentWriterTest, OverwritingAnotherUsersFileKeepsItOwnerOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
    const auto session = open(makePdf());
    fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path shared = dir_.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    const fs::path theirs = shared / "theirs.pdf";
    writeFile(theirs, "old");
    fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);

    const uid_t nobody = 65534;
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(022);
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0) ::_exit(2);
        try {
            session->writer().write(theirs);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat written {};
    ASSERT_EQ(::stat(theirs.c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, nobody);
    EXPECT_EQ(written.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(theirs).rfind("%PDF", 0), 0u);
}

TEST_F(DocumentWriterTest, OverwritingKeepsPermissionsAndLinks) {
    const auto session = open(makePdf());
    const fs::path existing = dir_.path() / "existing.pdf";
    writeFile(existing, "old contents");
    fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    session->writer().write(existing);
    EXPECT_EQ(fs::status(existing).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(readFile(existing).rfind("%PDF", 0), 0u);

    // Saving through a link writes the file it points to and keeps the link.
    const fs::path target = dir_.path() / "target.pdf";
    const fs::path link = dir_.path() / "link.pdf";
    writeFile(target, "old");
    fs::create_symlink(target, link);
    session->writer().write(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target).rfind("%PDF", 0), 0u);
    EXPECT_FALSE(fs::exists(dir_.path() / ".link.pdf.kivo-tmp"));
    EXPECT_FALSE(fs::exists(dir_.path() / ".target.pdf.kivo-tmp"));
}

TEST_F(DocumentWriterTest, Failures) {
    const auto session = open(makePdf());
    writeFile(dir_.path() / "plain", "x");
    // The parent cannot be made: the file system's error, and nothing else written.
    EXPECT_THROW(session->writer().write(dir_.path() / "plain" / "out.pdf"), fs::filesystem_error);
    // The destination is a folder, or PDFium cannot write: the folder stays, no new file is left.
    fs::create_directory(dir_.path() / "folder.pdf");
    EXPECT_THROW(session->writer().write(dir_.path() / "folder.pdf"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir_.path() / "folder.pdf"));
    EXPECT_THROW(session->writer().write(dir_.path() / std::string(300, 'x')), fs::filesystem_error);
    EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"doc.pdf", "folder.pdf", "plain"}));

    session->teardownDocument();
    EXPECT_EQ(failureOf([&] { session->writer().write(dir_.path() / "closed.pdf"); }),
              EngineFailure(FailureCode::internal, "Document is closed."));
    EXPECT_FALSE(fs::exists(dir_.path() / "closed.pdf"));
    EXPECT_EQ(failureOf([&] { session->detachedCopy(); }),
              EngineFailure(FailureCode::internal, "Document is closed."));
}

// A save writes the document once and keeps that write when every object in it is referred to, or all
// but the tables of the file PDFium read, which its rewrite leaves out; the
// simple way always opens it and writes it again, which drops what nothing refers to. Both must give
// other readers the same file: the same objects (so nothing a deleted page or a removed annotation
// left behind stays), the same check, information and text.
// PDFium's whole save, and the same of those bytes opened again, which drops what they do not refer to.
DocumentBytes::Shared savedTwice(pdfium::FPDF_DOCUMENT document, const std::string* password) {
    DocumentBytes::Shared first = DocumentBytes::writing(document);
    const pdfium::Document again = pdfium::Document::load(first->data(), first, password);
    if (!again) return first;
    DocumentBytes::Shared second = DocumentBytes::writing(again.get());
    return second->count() < first->count() ? second : first;
}

// `opened`, the bytes the document was opened from, tell what its annotations held.
DocumentBytes::Shared writtenTheSimpleWay(pdfium::FPDF_DOCUMENT document, const DocumentBytes::Shared& opened,
                                          const std::string* password) {
    DocumentBytes::Shared second = savedTwice(document, password);
    const auto again = [&](const std::string& plain) {
        const DocumentBytes::Shared bytes = DocumentBytes::copied(plain);
        if (const pdfium::Document reopened = pdfium::Document::load(bytes->data(), bytes, password))
            second = savedTwice(reopened.get(), password);
    };
    // The objects as PDFium wrote them in the document as it was opened, or none; read in `held`.
    DocumentBytes::Shared held;
    const auto heldAsOpened = [&]() -> std::optional<PdfObjects::File> {
        const pdfium::Document original = pdfium::Document::load(opened->data(), opened, password);
        held = original ? DocumentBytes::writing(original.get()) : nullptr;
        return held ? PdfObjects::File::index(held->data()) : std::nullopt;
    };
    const auto step = [&](const auto& change) { return rewrittenBy(second->data(), change); };
    if (const std::optional<PdfObjects::File> before = heldAsOpened()) {
        if (auto kept = step([&](PdfObjects::File& file) { GeneratedAppearances::undone(file, *before); }))
            again(*kept);
    }
    if (auto plain = step([](PdfObjects::File& file) { GeneratedAppearances::dropped(file); })) again(*plain);
    if (const std::optional<PdfObjects::File> before = heldAsOpened()) {
        if (auto kept =
                step([&](PdfObjects::File& file) { GeneratedAppearances::widgetsAsHeld(file, *before); }))
            again(*kept);
    }
    if (auto exact = step([](PdfObjects::File& file) { WrittenNumbers::shortened(file); }))
        second = DocumentBytes::copied(*exact);
    if (auto kept = step([&](PdfObjects::File& file) {
            WrittenNumbers::keptPastWholeNumbers(file, OpenedFile(opened->data()));
        }))
        second = DocumentBytes::copied(*kept);
    DocumentBytes::Shared asOpened;
    std::optional<PdfObjects::File> asOpenedFile;
    const auto openedObjects = [&]() -> const PdfObjects::File* {
        const pdfium::Document original = pdfium::Document::load(opened->data(), opened, password);
        if (original) asOpened = DocumentBytes::writing(original.get());
        if (asOpened) asOpenedFile = PdfObjects::File::index(asOpened->data());
        return asOpenedFile ? &*asOpenedFile : nullptr;
    };
    if (auto agreeing = step([&](PdfObjects::File& file) { ButtonValues::agreeing(file, openedObjects); }))
        second = DocumentBytes::copied(*agreeing);
    if (auto sound = step([](PdfObjects::File& file) { FormDictionary::soundForOtherReaders(file); }))
        second = DocumentBytes::copied(*sound);
    if (auto sound = step([](PdfObjects::File& file) { PageTree::withoutLoops(file); }))
        second = DocumentBytes::copied(*sound);
    return second;
}

std::string qpdfWith(const std::optional<std::string>& password) {
    return password ? "qpdf --password='" + *password + "' " : "qpdf ";
}

// What qpdf and poppler make of a file: its check, its objects in use (where each starts aside), its
// information (its length aside) and its text.
std::vector<std::string> readBack(const fs::path& file, const std::optional<std::string>& password) {
    const std::string qpdf = qpdfWith(password);
    const auto run = [&](const std::string& program) {
        const ToolRun ran = runTool(program, file);
        return std::to_string(ran.status) + ": " + ran.output;
    };
    std::vector<std::string> seen = {
        run(qpdf + "--check"),
        std::regex_replace(run(qpdf + "--show-xref"), std::regex(R"(offset = \d+)"), "")};
    const std::string poppler = password ? " -upw '" + *password + "'" : "";
    seen.push_back(std::regex_replace(run("pdfinfo" + poppler), std::regex(R"(File size:.*)"), ""));
    runTool("pdftotext" + poppler, file);
    fs::path text = file;
    seen.push_back(readFile(text.replace_extension(".txt")));
    return seen;
}

TEST_F(DocumentWriterTest, WritingOnceReadsBackAsWritingTwice) {
    if (!haveOutsideReaders() || !haveTool("pdftotext") || corpus("pdflatex-4-pages.pdf").empty())
        GTEST_SKIP() << "needs qpdf, poppler and the samples";
    struct Edit {
        const char* name;
        // Answers false when the document has nothing to make the edit on.
        std::function<bool(Session&)> make;
    };
    const Edit edits[] = {
        {"as opened", [](Session&) { return true; }},
        {"every page loaded",
         [](Session& s) {
             for (const PageInfo& page : s.pages()) SessionProbe::loadedPageCensus(s, page.id);
             return true;
         }},
        {"the first page deleted",
         [](Session& s) { return s.pages().size() > 1 && !s.deletePages({s.pages()[0].id}).empty(); }},
        {"an annotation removed",
         [](Session& s) {
             const auto census = SessionProbe::census(s);
             return !census.items.empty() && !s.annotations().removeAnnotation(census.items[0].id).empty();
         }},
        {"a document merged",
         [](Session& s) { return !s.merge(DocumentBytes::read(corpus("pdflatex-4-pages.pdf"))).empty(); }},
    };
    const std::map<std::string, std::string> passwords = {{"libreoffice-writer-password.pdf", "openpassword"},
                                                          {"aes256-password-130-chars.pdf",
                                                           [] {
                                                               std::string p;
                                                               for (int i = 0; i < 5; ++i)
                                                                   p += "qwertyuiopasdfghjklzxcvbnm";
                                                               return p;
                                                           }()},
                                                          {"password-Hello-refused.pdf", "Hello"}};
    // Its field tree has 2^n paths: loading its page, or reading it with poppler, takes minutes.
    const std::vector<fs::path> documents =
        testing::everySampleAndReproducer({"field-tree-repeated-kids.pdf"});
    int once = 0;
    int leftoverTables = 0;  // written once, the tables of the file PDFium read left out by the rewrite
    int twice = 0;
    for (const fs::path& document : documents) {
        const auto known = passwords.find(document.filename().string());
        const std::optional<std::string> password =
            known == passwords.end() ? std::nullopt : std::optional(known->second);
        const int ownCheck = runTool(qpdfWith(password) + "--check", document).status;
        for (const Edit& edit : edits) {
            const std::string row = document.filename().string() + ", " + edit.name;
            std::unique_ptr<Session> session;
            try {
                session = openFile(document, password);
            } catch (const EngineFailure&) {
                continue;  // a reproducer of a refused open
            }
            session->checkpoint();
            try {
                if (!edit.make(*session)) continue;
                session->refreshBacking();
            } catch (const EngineFailure&) {
                continue;  // an edit this document refuses
            }
            session->commitCheckpoint();
            pdfium::FPDF_DOCUMENT handle = SessionProbe::document(*session);
            const DocumentBytes::Shared first = DocumentBytes::writing(handle);
            const auto written = PdfObjects::File::index(first->data());
            const auto left = written ? written->unreferenced() : std::nullopt;
            if (left && left->empty()) {
                ++once;
            } else if (left && std::all_of(left->begin(), left->end(),
                                           [&](uint32_t number) { return written->leftoverTable(number); })) {
                ++leftoverTables;
            } else {
                ++twice;
            }

            // Both are read at one path, so that the tools name the same file.
            const fs::path out = dir_.path() / "out.pdf";
            try {
                session->writer().write(out);
            } catch (const EngineFailure& refused) {
                // What is written of a file whose encryption PDFium did not read would open nowhere.
                EXPECT_EQ(document.filename(), "edited-state-unreadable.pdf")
                    << row << ": " << refused.what();
                continue;
            }
            const std::vector<std::string> seen = readBack(out, password);
            const DocumentBytes::Shared oracle =
                writtenTheSimpleWay(handle, DocumentBytes::read(document), SessionProbe::secret(*session));
            writeFile(out, std::string(reinterpret_cast<const char*>(oracle->pointer()),
                                       static_cast<size_t>(oracle->count())));
            EXPECT_EQ(seen, readBack(out, password)) << row;
            // qpdf answers 3 for warnings it read past; a reproducer may hold an error of its own.
            EXPECT_TRUE(seen[0].starts_with("0: ") || seen[0].starts_with("3: ") ||
                        seen[0].starts_with(std::to_string(ownCheck) + ": "))
                << row << ": " << seen[0];
        }
    }
    // Every way was taken, or the comparison proved nothing of one of them.
    EXPECT_GT(once, 0);
    EXPECT_GT(leftoverTables, 0);
    EXPECT_GT(twice, 0);
}

}  // namespace
}  // namespace kivo::testing
