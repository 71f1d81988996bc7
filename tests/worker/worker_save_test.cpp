// Saving, exporting and extracting pages into a file through the worker's socket: the three
// save modes, the guard against overwriting a file changed by another program, signed files,
// and files that are replaced whole, never truncated. (Path grants for MCP are the engine's
// tests.)

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "worker_tests.hpp"

namespace kivo {
namespace {

using Ids = std::vector<std::string>;

class WorkerSaving : public ::testing::Test, protected testing::OpenedDocument {
protected:
    void SetUp() override { start(WorkerMode::socket); }

    // Builds a saveDocument request. The mode stays optional so a request with no saveMode can be
    // sent. The destination is set only when one is given. force is copied as it is, so nullopt
    // leaves it unset rather than false.
    CommandRequest save(std::optional<std::string> mode, std::optional<fs::path> destination = std::nullopt,
                        std::optional<bool> force = std::nullopt) {
        auto r = on(CommandMethod::saveDocument, {.saveMode = std::move(mode)});
        if (destination) r.params.destination = destination->string();
        r.params.force = force;
        return r;
    }

    // Builds an export request to `destination`. The guard steps below point it at the document's
    // own file.
    CommandRequest exported(const fs::path& destination) {
        return on(CommandMethod::exportDocument, {.destination = destination.string()});
    }

    // Extracts only the second page, pages[1], so the document the base opens must have at least
    // two pages.
    CommandRequest extracted(const fs::path& destination) {
        return on(CommandMethod::extractPages,
                  {.pageIds = std::vector<std::string>{pages[1]}, .destination = destination.string()});
    }

    // Adds a highlight on the first page. With the default, sessionId is left empty, and the
    // signed and damaged tests later overwrite it with their own session.
    CommandRequest highlight(const std::string& sessionId = {}) {
        return on(CommandMethod::addHighlight,
                  {.sessionId = sessionId, .pageId = pages[0], .rect = PDFRect{72, 72, 200, 120}});
    }

    // Looks for a recovery checkpoint named after this session under support/recovery in the
    // temporary folder. The step table expects one exactly while the document is unsaved.
    bool hasCheckpoint() const { return fs::exists(dir.path() / "support" / "recovery" / session); }
};

// Runs one table of steps, in order, against a single open document. Each row depends on the rows
// before it: the guard rows only refuse because changeOnDisk ran before "save over a file changed
// elsewhere" and nothing has saved successfully since. Reordering the rows changes what each one
// should expect.
TEST_F(WorkerSaving, SaveModesAndTheOutsideChangeGuard) {
    const fs::path copy = dir.path() / "copy.pdf";
    const fs::path renamed = dir.path() / "new folder" / "renamed.pdf";
    // This refusal must come back from every write aimed at the document's own file once that file
    // changed on disk: Save, Save As, Save a Copy, export and extract alike.
    const std::string changed =
        "source_changed: The file on disk has changed. Save As, or pass force to overwrite.";
    // Rewrites the document's own file behind the worker's back, with different content.
    const auto changeOnDisk = [&] {
        testing::writeFile(pdf, testing::makePdf({testing::TestPage{200, 200, "Written elsewhere"}}));
    };
    const fs::path other = dir.path() / "other.pdf";
    const std::string elsewhere = testing::makePdf({testing::TestPage{200, 200, "Renamed elsewhere"}});
    // Changes renamed.pdf after the document has moved to it. The final Save As to other.pdf must
    // then leave this content untouched.
    const auto changeRenamed = [&] { testing::writeFile(renamed, elsewhere); };
    // One row of the table. `before` is an optional action taken before sending. `expected` is the
    // outcome string. saveState, checkpoint and sourcePath are what inspect and the recovery
    // folder must show after the request.
    struct Step {
        const char* name;
        std::function<void()> before;
        CommandRequest request;
        std::string expected;
        std::string saveState;
        bool checkpoint;
        fs::path sourcePath;
    };
    const Step steps[] = {
        {"edit", nullptr, highlight(), "ok", "unsaved", true, pdf},
        {"save", nullptr, save(std::nullopt), "ok", "saved", false, pdf},
        {"edit after a save", nullptr, highlight(), "ok", "unsaved", true, pdf},
        {"save a copy keeps the document dirty", nullptr, save("saveCopy", copy), "ok", "unsaved", true, pdf},
        {"save over a file changed elsewhere", changeOnDisk, save("save"), changed, "unsaved", true, pdf},
        {"save as also guards the document's own file", nullptr, save("saveAs", pdf), changed, "unsaved",
         true, pdf},
        {"so does a copy over it", nullptr, save("saveCopy", pdf), changed, "unsaved", true, pdf},
        {"and an export over it", nullptr, exported(pdf), changed, "unsaved", true, pdf},
        {"and pages extracted over it", nullptr, extracted(pdf), changed, "unsaved", true, pdf},
        {"save as needs a destination", nullptr, save("saveAs"),
         "invalid_argument: saveAs requires destination.", "unsaved", true, pdf},
        {"save a copy needs a destination", nullptr, save("saveCopy"),
         "invalid_argument: saveCopy requires destination.", "unsaved", true, pdf},
        {"modes compare exactly", nullptr, save("SaveAs", renamed),
         "invalid_argument: saveMode must be save, saveAs, or saveCopy.", "unsaved", true, pdf},
        {"force overwrites", nullptr, save("save", std::nullopt, true), "ok", "saved", false, pdf},
        {"edit once more", nullptr, highlight(), "ok", "unsaved", true, pdf},
        {"save as moves the document", nullptr, save("saveAs", renamed), "ok", "saved", false, renamed},
        {"edit after the move", nullptr, highlight(), "ok", "unsaved", true, renamed},
        {"save as to another file keeps the one changed elsewhere", changeRenamed, save("saveAs", other),
         "ok", "saved", false, other},
    };
    // The revision that inspect should report. The first highlight must move it to 2. It then
    // rises once per successful edit: 1, 2, 3, 4, 5 across the four highlight rows, while every
    // save row and every refusal leaves it where it is.
    std::int64_t revision = 1;
    for (const Step& step : steps) {
        if (step.before) step.before();
        auto request = step.request;
        request.expectedRevision = revision;  // a save never moves the revision
        const auto response = worker->send(request);
        EXPECT_EQ(outcome(response), step.expected) << step.name;
        // Only successful non-save commands move the revision, so expectedRevision stays current
        // for the next row even after refused or save requests.
        if (response.ok && request.method != CommandMethod::saveDocument) ++revision;
        // Inspects after every row, failed ones included, so a refusal is also checked for leaving
        // state, path and checkpoint as they were.
        const auto state = worker->send(on(CommandMethod::inspect)).result.value();
        EXPECT_EQ(state.revision, revision) << step.name;
        EXPECT_EQ(state.saveState, step.saveState) << step.name;
        EXPECT_EQ(state.sourcePath, step.sourcePath.string()) << step.name;
        EXPECT_EQ(hasCheckpoint(), step.checkpoint) << step.name;
    }
    EXPECT_EQ(testing::readFile(renamed), elsewhere) << "a Save As elsewhere wrote over the changed file";
    // Every write left one whole file and no hidden sibling behind.
    for (const fs::path& written : {pdf, copy, other}) {
        const auto opened = worker->open(written);
        // Each written file must open with both of the document's pages. Extraction is the only
        // command that writes fewer.
        EXPECT_EQ(opened.result->pageCount, 2) << written;
        EXPECT_FALSE(fs::exists(written.parent_path() / ("." + written.filename().string() + ".kivo-tmp")));
    }
    // other.pdf carries all four highlights: from "edit", "edit after a save", "edit once more"
    // and "edit after the move". Every save kept the edits made before it.
    EXPECT_EQ(worker->open(other).result->annotations->size(), 4u);
}

// A signed file opens read-only. Editing it is refused with one message, and Save and Save As with
// another. Save a Copy and export succeed, each with two warnings. The session stays read-only at
// the signed file's path throughout.
TEST_F(WorkerSaving, ASignedFileStaysReadOnlyAndItsCopiesAreUnsigned) {
    const fs::path signedPdf = dir.path() / "signed.pdf";
    testing::writeFile(signedPdf, testing::makeSignedPdf());
    const auto opened = worker->open(signedPdf);
    ASSERT_EQ(opened.result->readOnly, true);
    // onSigned moves requests built by the fixture's helpers from the fixture's session to this
    // one.
    const std::string signedSession = *opened.result->sessionId;
    const std::string readOnlyEdit =
        "read_only: This file is treated as read-only. Save a copy if you need an unsigned working file.";
    const std::string readOnlySave =
        "read_only: Signed files stay read-only. Use Save a Copy for an unsigned working file.";

    const auto onSigned = [&](CommandRequest r) {
        r.params.sessionId = signedSession;
        return r;
    };
    auto edit = onSigned(highlight());
    edit.params.pageId.reset();  // read-only is refused before the parameters are looked at
    // This local shadows the fixture's exported helper for the rest of the test, so the request is
    // built with `on` and given a destination by hand.
    auto exported = onSigned(on(CommandMethod::exportDocument));
    exported.params.destination = (dir.path() / "exported.pdf").string();
    struct Case {
        const char* name;
        CommandRequest request;
        std::string expected;
    };
    // as.pdf must never appear, because Save As is refused. copy.pdf must exist, because Save a
    // Copy succeeds.
    const Case cases[] = {
        {"edit", edit, readOnlyEdit},
        {"save", onSigned(save(std::nullopt)), readOnlySave},
        {"save as", onSigned(save("saveAs", dir.path() / "as.pdf")), readOnlySave},
        {"save a copy", onSigned(save("saveCopy", dir.path() / "copy.pdf")), "ok"},
        {"export", exported, "ok"},
    };
    for (const Case& c : cases) {
        const auto response = worker->send(c.request);
        EXPECT_EQ(outcome(response), c.expected) << c.name;
        // Successful writes return the warning from opening, followed by the one about the
        // unsigned copy, in that order.
        if (response.ok) {
            EXPECT_EQ(response.result->warnings,
                      (Ids{"Signed file opened read-only. A copy saved of it is an unsigned working file.",
                           "The copy is unsigned: its signatures stay in the signed file only."}))
                << c.name;
        }
    }
    // After the copy and the export, the session still holds only the warning from opening. The
    // copy warning came back in the responses but was not added to the session's warnings.
    const auto state = worker->send(onSigned(on(CommandMethod::inspect))).result.value();
    EXPECT_EQ(state.readOnly, true);
    EXPECT_EQ(state.sourcePath, signedPdf.string());
    EXPECT_EQ(state.warnings,
              Ids{"Signed file opened read-only. A copy saved of it is an unsigned working file."});
    EXPECT_FALSE(fs::exists(dir.path() / "as.pdf"));
    EXPECT_TRUE(fs::exists(dir.path() / "copy.pdf"));

    // An unsigned document exports with just its own warnings.
    auto plain = on(CommandMethod::exportDocument, {.destination = (dir.path() / "plain.pdf").string()});
    // The fixture's unsigned document exports with an empty warning list, so the two warnings
    // above come from the signature alone.
    EXPECT_EQ(worker->send(plain).result->warnings, Ids{});
}

// A box to sign that nobody signed leaves its form fillable; a copy of a signed form is the working file
// the refusal promises. Each is filled and noted, saved, and read back by poppler and qpdf.
TEST_F(WorkerSaving, ABlankSignatureBoxAndACopyOfASignedFormAreWorkingFiles) {
    // Every check below calls outside tools (qpdf, pdfinfo and poppler's pdfsig). Without them the
    // test is skipped, not failed.
    if (!testing::haveOutsideReaders() || !testing::haveTool("pdfsig"))
        GTEST_SKIP() << "qpdf, pdfinfo or pdfsig is not installed";
    const fs::path blankSample = testing::repro("form-with-empty-signature-field.pdf");
    // repro yields an empty path when the reproducer file is not there.
    if (blankSample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    const fs::path blank = dir.path() / "blank.pdf";
    fs::copy_file(blankSample, blank);
    // copy_file carries over the sample's permissions. Owner write is added so that saving in
    // place is not turned down because the file is read-only.
    fs::permissions(blank, fs::perms::owner_write, fs::perm_options::add);
    const fs::path signedPdf = dir.path() / "signed.pdf";
    // The signed form is built in memory with one signature dictionary. Poppler must report it as
    // signed before anything else is checked, or the later "not signed" results would prove
    // nothing.
    const std::string signedBytes =
        testing::makeSignatureFieldPdf("/V 8 0 R", {testing::signatureDictionary()});
    testing::writeFile(signedPdf, signedBytes);
    ASSERT_EQ(testing::popplerSignatures(signedPdf), Ids{"signature: signed"});
    const fs::path copy = dir.path() / "copy.pdf";

    // Opens `file`, fills "name" with `name`, adds a note, and saves it in place.
    const auto fillNoteAndSave = [&](const fs::path& file, const std::string& name) {
        // An ASSERT inside this lambda only returns from the lambda, not from the test. The
        // caller's later checks still run.
        const CommandResponse opened = worker->open(file);
        ASSERT_EQ(opened.result->readOnly, false) << file;
        // A working file opens writable and with no warnings, unlike the signed original.
        EXPECT_EQ(opened.result->warnings, Ids{}) << file;
        const std::string id = *opened.result->sessionId;
        auto fill = on(CommandMethod::fillForm, {.sessionId = id, .fieldName = "name", .value = name});
        EXPECT_EQ(outcome(worker->send(fill)), "ok") << file;
        auto note =
            on(CommandMethod::addNote,
               {.sessionId = id, .pageId = opened.result->pages->at(0).id, .rect = PDFRect{20, 20, 40, 40}});
        EXPECT_EQ(outcome(worker->send(note)), "ok") << file;
        auto saved = on(CommandMethod::saveDocument, {.sessionId = id, .saveMode = "save"});
        EXPECT_EQ(outcome(worker->send(saved)), "ok") << file;
    };

    fillNoteAndSave(blank, "Ada Lovelace");
    EXPECT_EQ(testing::outsideView(blank), "sound, 1 pages");
    const auto blankFields = testing::qpdfFieldValues(blank);
    // The filled value must appear among the field values as qpdf's helper formats them.
    EXPECT_NE(std::find(blankFields.begin(), blankFields.end(),
                        std::pair<std::string, std::string>("name", "u:Ada Lovelace")),
              blankFields.end());
    // The form's two widget annotations survive, and the note adds one Text annotation on page 1.
    EXPECT_EQ(testing::qpdfAnnotations(blank), (Ids{"1:Widget", "1:Widget", "1:Text"}));
    // Filling the form and saving did not turn the empty signature box into a signature.
    EXPECT_EQ(testing::popplerSignatures(blank), Ids{"signature: not signed"});

    // The signed form opens read-only, so Save a Copy is the only way to get a file that can be
    // filled.
    const CommandResponse opened = worker->open(signedPdf);
    ASSERT_EQ(opened.result->readOnly, true);
    auto copied =
        on(CommandMethod::saveDocument,
           {.sessionId = *opened.result->sessionId, .destination = copy.string(), .saveMode = "saveCopy"});
    ASSERT_EQ(outcome(worker->send(copied)), "ok");
    // The copy drops the signature. The name field keeps "Ada" from the signed file, and the
    // signature field's value is empty.
    EXPECT_EQ(testing::popplerSignatures(copy), Ids{"signature: not signed"});
    EXPECT_EQ(testing::qpdfFieldValues(copy),
              (std::vector<std::pair<std::string, std::string>>{{"name", "u:Ada"}, {"signature", ""}}));
    // The copy already holds one Text annotation, carried over from the signed file.
    EXPECT_EQ(testing::qpdfAnnotations(copy), (Ids{"1:Widget", "1:Widget", "1:Text"}));

    // fillNoteAndSave also checks that the copy now opens writable and without warnings, which the
    // refusal message promised.
    fillNoteAndSave(copy, "Bea");
    EXPECT_EQ(testing::outsideView(copy), "sound, 1 pages");
    EXPECT_EQ(testing::qpdfFieldValues(copy),
              (std::vector<std::pair<std::string, std::string>>{{"name", "u:Bea"}, {"signature", ""}}));
    // The second fill and note add one more Text annotation, giving two.
    EXPECT_EQ(testing::qpdfAnnotations(copy), (Ids{"1:Widget", "1:Widget", "1:Text", "1:Text"}));
    EXPECT_EQ(testing::popplerSignatures(copy), Ids{"signature: not signed"});
    // The signed file is as it was.
    EXPECT_EQ(testing::readFile(signedPdf), signedBytes);
}

// A file whose encryption dictionary only a damaged trailer names: PDFium rebuilds the trailer without it
// and reads the page's stream still encrypted. It opens, but whatever were written from it would hold
// that stream so, unencrypted around it, for no reader to open: every edit and every kind of save is
// refused with the reason, and the file stays byte for byte as it was.
TEST_F(WorkerSaving, AFileWhoseEncryptionWasNotReadIsNeitherChangedNorWritten) {
    const fs::path sample = testing::repro("edited-state-unreadable.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    const fs::path file = dir.path() / "damaged.pdf";
    fs::copy_file(sample, file);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    // These bytes are compared after every refused request, to prove nothing was written over the
    // file.
    const std::string before = testing::readFile(file);
    const auto opened = worker->open(file);
    ASSERT_TRUE(opened.ok) << outcome(opened);
    const std::string damaged = *opened.result->sessionId;
    const std::string page = opened.result->pages->at(0).id;
    // Moves a fixture-built request to the damaged session. It replaces the page id only where one
    // is set, because the fixture's page ids belong to the fixture's document.
    const auto onDamaged = [&](CommandRequest r) {
        r.params.sessionId = damaged;
        if (r.params.pageId) r.params.pageId = page;
        return r;
    };
    // Edits are refused as unsupported, while every kind of write is refused as export_failed. The
    // two codes are asserted separately.
    const std::string notChanged =
        "unsupported: Kivo PDF cannot read this file's encryption, as the part of the file that names it is "
        "damaged, so it reads the contents still encrypted and will not change it. Nothing changed.";
    const std::string notWritten =
        "export_failed: Kivo PDF cannot read this file's encryption, as the part of the file that names it "
        "is damaged, so it reads the contents still encrypted; a file written from it would hold them so, "
        "and nothing could open them. The file was left as it was.";
    auto note = onDamaged(on(CommandMethod::addNote));
    // addNote is built with `on` alone, so its page and rect are set here rather than by
    // onDamaged.
    note.params.pageId = page;
    note.params.rect = PDFRect{10, 10, 30, 30};
    auto turn = onDamaged(on(CommandMethod::rotatePages));
    turn.params.pageIds = Ids{page};
    turn.params.rotation = 90;
    auto exported = onDamaged(on(CommandMethod::exportDocument));
    exported.params.destination = (dir.path() / "exported.pdf").string();
    auto extracted = onDamaged(on(CommandMethod::extractPages));
    extracted.params.pageIds = Ids{page};
    extracted.params.destination = (dir.path() / "extracted.pdf").string();
    const struct {
        const char* name;
        CommandRequest request;
        std::string expected;
    } cases[] = {
        {"highlight", onDamaged(highlight()), notChanged},
        {"note", note, notChanged},
        {"turn", turn, notChanged},
        {"save", onDamaged(save(std::nullopt)), notWritten},
        {"save forced", onDamaged(save(std::nullopt, std::nullopt, true)), notWritten},
        {"save as", onDamaged(save("saveAs", dir.path() / "as.pdf")), notWritten},
        {"save a copy", onDamaged(save("saveCopy", dir.path() / "copy.pdf")), notWritten},
        {"export", exported, notWritten},
        {"extract", extracted, notWritten},
    };
    // Every case is refused, so no case changes the state the next one sees.
    for (const auto& c : cases) EXPECT_EQ(outcome(worker->send(c.request)), c.expected) << c.name;
    EXPECT_EQ(testing::readFile(file), before);
    // No destination file was created, not even for a forced save or a Save a Copy.
    for (const char* name : {"as.pdf", "copy.pdf", "exported.pdf", "extracted.pdf"})
        EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    const auto state = worker->send(onDamaged(on(CommandMethod::inspect))).result.value();
    // The revision is unchanged and the state still reads "saved": the refused edits left no
    // change behind.
    EXPECT_EQ(state.revision, opened.result->revision);
    EXPECT_EQ(state.saveState, "saved");
    EXPECT_EQ(state.sourcePath, file.string());
}

// Another user links a name in a folder everyone may write to a folder of the user's; a copy saved
// beyond that name would replace the user's file there, so it is refused and the file stays.
TEST_F(WorkerSaving, ACopyIsNeverSavedThroughAnotherUsersFolderLinkInASharedFolder) {
    // Giving the link another owner with lchown needs root, so the test is skipped for other
    // users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a link of another user";
    const fs::path documents = dir.path() / "Documents";
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(documents);
    fs::create_directories(shared);
    // 01777 makes the folder writable by everyone, with the sticky bit set.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    testing::writeFile(documents / "other.pdf", "the user's own file");
    // The name "out" inside the shared folder points at the user's Documents folder.
    fs::create_directory_symlink(documents, shared / "out");
    // lchown changes only the link's own owner, not Documents. The link now belongs to a user
    // other than the one running the worker.
    ASSERT_EQ(::lchown((shared / "out").c_str(), 65534, 65534), 0);

    // Both paths are refused: one to an existing file beyond the link, and one that would need a
    // new folder beyond it.
    for (const fs::path& destination : {shared / "out" / "other.pdf", shared / "out" / "new" / "other.pdf"}) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(outcome(worker->send(save("saveCopy", destination))),
                  "permission_denied: out is a link made by another user, so nothing was written.");
    }
    EXPECT_EQ(testing::readFile(documents / "other.pdf"), "the user's own file");
    // Documents still holds exactly its one file. No copy, no new folder and no temporary file was
    // left there.
    EXPECT_EQ(std::distance(fs::directory_iterator(documents), fs::directory_iterator()), 1);
}

TEST_F(WorkerSaving, ExtractedPagesReplaceTheDestinationWhole) {
    const fs::path fresh = dir.path() / "out" / "deeper" / "second.pdf";
    auto extract = [&](const fs::path& destination, Ids ids) {
        auto r =
            on(CommandMethod::extractPages, {.pageIds = std::move(ids), .destination = destination.string()});
        return worker->send(r);
    };

    // The folders out and deeper do not exist yet. The extraction must create them.
    const auto extracted = extract(fresh, {pages[1]});
    ASSERT_TRUE(extracted.ok) << outcome(extracted);
    // The response names the new file, but reports the open document's unchanged revision and its
    // two pages, not the extracted file's single page.
    EXPECT_EQ(extracted.result->sourcePath, fresh.string());
    EXPECT_EQ(extracted.result->affectedPages, Ids{pages[1]});
    EXPECT_EQ(extracted.result->revision, 1);
    EXPECT_EQ(extracted.result->pageCount, 2);
    // The extracted file's first page is 300 wide. It comes from pages[1], not from the first
    // page.
    EXPECT_EQ(worker->open(fresh).result->pages->at(0).width, 300);

    const std::string before = testing::readFile(pdf);
    // One unknown id fails the whole request with invalid_page, and the document's file stays as
    // it was.
    EXPECT_EQ(extract(pdf, {pages[0], "NO-SUCH-PAGE"}).error->code, "invalid_page");
    EXPECT_EQ(testing::readFile(pdf), before);

    // Into the document's own file, which is replaced, never rewritten in place: a second name
    // for the old file still holds it whole. The open document keeps its own bytes.
    const fs::path oldName = dir.path() / "old name.pdf";
    // A hard link shares the file's data. If the extraction rewrote the file in place, oldName
    // would show the new bytes.
    fs::create_hard_link(pdf, oldName);
    ASSERT_TRUE(extract(pdf, {pages[1]}).ok);
    EXPECT_EQ(testing::readFile(oldName), before);
    // pdf now holds only the one extracted page.
    EXPECT_EQ(worker->open(pdf).result->pageCount, 1);
    // With the document's file named doc.pdf, its temporary sibling would be .doc.pdf.kivo-tmp.
    EXPECT_FALSE(fs::exists(dir.path() / ".doc.pdf.kivo-tmp"));
    // The open session still reads from its own copy: the first page's text is there, the page
    // count is still 2, and sourceChanged reports that the file on disk now differs.
    auto text = on(CommandMethod::extractText, {.pageId = pages[0]});
    const auto read = worker->send(text);
    ASSERT_TRUE(read.ok) << outcome(read);
    EXPECT_NE(read.result->text->find("Hello PDF"), std::string::npos);
    EXPECT_EQ(read.result->sourceChanged, true);
    EXPECT_EQ(read.result->pageCount, 2);
}

// A document whose file name does not end in .pdf is saved back into that very file by a worker confined
// as people run it, from the editor (Save, Save As over itself) and from an MCP client, and read back
// by qpdf and poppler; a new name for it must end in .pdf, and a hidden file stays closed to saves.
// Whatever took the file's place since it was opened (a link, another file, a folder, a pipe) is left
// as it is, even when the person chose to write over a file changed on disk.
TEST(WorkerSavingNames, ADocumentIsSavedOverItsOwnFileWhateverItsNameAndOnlyThatFile) {
    // Needs qpdf, pdfinfo and pdftotext, and is skipped without them. It builds its own worker and
    // folder instead of using the fixture.
    if (!testing::haveOutsideReaders() || !testing::haveTool("pdftotext"))
        GTEST_SKIP() << "qpdf, pdfinfo or pdftotext is not installed";
    testing::TempDir dir;
    DocumentWorker worker(WorkerMode::socket, dir.path(), true);
    const fs::path inbox = dir.path() / "home" / "Inbox";
    fs::create_directories(inbox);
    const std::string pdf =
        testing::makePdf({testing::TestPage{}, testing::TestPage{300, 400, "Second page"}});
    const std::string noNewName =
        "permission_denied: Kivo PDF saves under a new name only when it ends in .pdf (or .png for a page "
        "image); a document keeps a name of its own only while its file is still the one it was opened from.";
    const std::string hidden =
        "permission_denied: Kivo PDF does not save hidden files or files in hidden folders.";
    // Puts the session id into the params before the request is made, so every helper aims at the
    // document just opened.
    const auto request = [](CommandMethod method, const std::string& session, CommandParams params = {}) {
        params.sessionId = session;
        return makeRequest(method, std::move(params));
    };
    // Writes the same two-page PDF at `file` before opening it, so every name starts from
    // identical bytes. A failed open yields an empty result, which the ASSERT in the loop catches.
    const auto open = [&](const fs::path& file) {
        testing::writeFile(file, pdf);
        return worker.open(file).result.value_or(CommandResult{});
    };
    const auto highlight = [&](const CommandResult& opened) {
        auto r = request(CommandMethod::addHighlight, *opened.sessionId,
                         {.pageId = opened.pages->at(0).id, .rect = PDFRect{72, 72, 200, 120}});
        return outcome(worker.send(r));
    };
    // force is set only when true. Otherwise it is left unset, which is not the same as sending
    // false.
    const auto save = [&](const CommandResult& opened, const char* mode, std::optional<fs::path> to = {},
                          bool force = false) {
        auto r = request(CommandMethod::saveDocument, *opened.sessionId, {.saveMode = mode});
        if (to) r.params.destination = to->string();
        if (force) r.params.force = true;
        return outcome(worker.send(r));
    };
    // Grants read, modify and export for the session, then sends a plain save on the MCP channel.
    // expectedRevision comes from inspect, and the operation id is made unique per session.
    const auto saveFromMCP = [&](const CommandResult& opened) {
        auto grants = makeRequest(CommandMethod::setGrants, {.sessionIds = Ids{*opened.sessionId},
                                                             .permissions = Ids{"read", "modify", "export"}});
        EXPECT_EQ(outcome(worker.send(grants)), "ok");
        auto r =
            makeRequest(CommandMethod::saveDocument, {.sessionId = opened.sessionId}, CommandChannel::mcp);
        r.expectedRevision = worker.send(request(CommandMethod::inspect, *opened.sessionId)).result->revision;
        r.operationId = "save " + *opened.sessionId;
        return outcome(worker.send(r));
    };

    struct Name {
        const char* file;
        const char* copy;  // a new name without the ending, for Save a Copy
        bool hidden;
    };
    // An upper-case ending, no ending, .pdf not at the end, accents and spaces, and a leading dot.
    // No copy name ends in lower-case .pdf, so every Save a Copy and every Save As to a new name
    // is refused.
    const Name names[] = {
        {"scan.PDF", "scan.PDF copy", false},
        {"report", "report copy", false},
        {"invoice.pdf.bak", "invoice.pdf.bak2", false},
        {"Relevé de compte 2024", "Relevé de compte 2024 (copie)", false},
        {"attachment", "attachment-1", false},
        {".scan", "scan copy", true},
    };
    for (const Name& name : names) {
        SCOPED_TRACE(name.file);
        const fs::path file = inbox / name.file;
        const CommandResult opened = open(file);
        ASSERT_TRUE(opened.sessionId && opened.pages);
        // For the hidden file, every save to its own name is refused with `hidden`. For every
        // other name it succeeds.
        const std::string saved = name.hidden ? hidden : "ok";
        EXPECT_EQ(highlight(opened), "ok");
        EXPECT_EQ(save(opened, "save"), saved) << "save";
        EXPECT_EQ(highlight(opened), "ok");
        EXPECT_EQ(save(opened, "saveAs", file), saved) << "save as over itself";
        EXPECT_EQ(save(opened, "saveCopy", inbox / name.copy), noNewName) << "save a copy under a new name";
        EXPECT_EQ(save(opened, "saveAs", inbox / name.copy), noNewName) << "save as under a new name";
        EXPECT_EQ(saveFromMCP(opened), saved) << "save from an MCP client";
        // Neither refused write to the new name created a file there.
        EXPECT_FALSE(fs::exists(inbox / name.copy));
        if (name.hidden) {
            // The hidden file keeps the bytes open() wrote, since all three saves were refused.
            EXPECT_EQ(testing::readFile(file), pdf);
            continue;
        }
        EXPECT_EQ(testing::outsideView(file), "sound, 2 pages");
        // Two highlights, from the two highlight calls. The MCP save adds none.
        EXPECT_EQ(testing::qpdfAnnotations(file), (std::vector<std::string>{"1:Highlight", "1:Highlight"}));
        EXPECT_EQ(testing::popplerText(file, 2, 0, 0, 300, 400), "Second page");
        // The saved file has no execute bit for anyone.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms(0111), fs::perms::none);
    }

    // The file opened gives way to something else before a save over it. (A link of the person's own to a
    // name ending in .pdf is followed, as for any document.)
    const fs::path other = inbox / "other statement";
    testing::writeFile(other, testing::makePdf());
    struct Attack {
        const char* name;
        std::function<void(const fs::path&)> putInPlace;
        std::function<bool(const fs::path&)> leftAsItWas;
    };
    // Each entry puts something at the opened file's name, and then checks that thing was left
    // alone.
    const Attack attacks[] = {
        {"a link to another document", [&](const fs::path& at) { fs::create_symlink(other, at); },
         [&](const fs::path& at) {
             // The link is still a link, and the document it points to is unchanged.
             return fs::is_symlink(at) && testing::readFile(other) == testing::makePdf();
         }},
        // Made before the file opened goes, so that it is surely another file.
        {"another document",
         [&](const fs::path& at) {
             // Written under another name first and then renamed over the opened file, so the name
             // now refers to a different file, not the opened one rewritten.
             testing::writeFile(inbox / "made meanwhile", testing::makePdf());
             fs::rename(inbox / "made meanwhile", at);
         },
         [&](const fs::path& at) { return testing::readFile(at) == testing::makePdf(); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); },
         [](const fs::path& at) { return fs::is_directory(at) && fs::is_empty(at); }},
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         [](const fs::path& at) { return fs::is_fifo(at); }},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const fs::path file = inbox / ("statement " + std::string(attack.name));
        const CommandResult opened = open(file);
        ASSERT_TRUE(opened.sessionId && opened.pages);
        EXPECT_EQ(highlight(opened), "ok");
        // Removes the opened file so the name is free. For "another document", the rename replaces
        // the file in one step instead.
        if (attack.name != std::string("another document")) fs::remove(file);
        attack.putInPlace(file);
        // Even forced, neither Save nor Save As to the same path writes, because the thing at that
        // name is no longer the file the document was opened from.
        EXPECT_EQ(save(opened, "save", std::nullopt, true), noNewName);
        EXPECT_EQ(save(opened, "saveAs", file, true), noNewName);
        EXPECT_TRUE(attack.leftAsItWas(file));
    }
    // No temporary file was left behind in Inbox by any save, whether it succeeded or was refused.
    for (const auto& entry : fs::directory_iterator(inbox))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".kivo-tmp")) << entry.path();
}

}  // namespace
}  // namespace kivo
