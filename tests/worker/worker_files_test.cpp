// Every file the worker writes is checked by two outside readers (qpdf's structural check and
// pdfinfo's page count) and read back by the worker itself; and an edit outlives a worker that is
// killed outright, through its recovery checkpoint.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sstream>

#include "child_processes.hpp"
#include "worker_tests.hpp"

namespace kivo {
namespace {

using testing::outsideView;

using Ids = std::vector<std::string>;

// Pages as width/quarter turns, then annotation kinds, then the value of `field` when named.
std::string describe(const CommandResult& r, const std::string& field) {
    // Builds one line to compare a state against: each page as width/quarter turns, then "|", then
    // each annotation kind, then " | field=value" for the named field. Two pages of widths 612 and
    // 300 with one highlight give "612/0 300/0 | highlight"; a one-page form with no annotations,
    // filled with Grace, gives "612/0 | | name=Grace".
    std::ostringstream out;
    // A result without pages writes nothing before the "|", so a missing list reads as an empty
    // one rather than failing.
    for (const PageInfo& page : r.pages.value_or(std::vector<PageInfo>{})) {
        out << page.width << "/" << page.rotation << " ";
    }
    out << "|";
    for (const AnnotationInfo& a : r.annotations.value_or(std::vector<AnnotationInfo>{}))
        out << " " << a.kind;
    for (const FormFieldInfo& f : r.fields.value_or(std::vector<FormFieldInfo>{})) {
        // An empty `field` never matches, so edits that fill nothing leave field values out of the
        // line, even for fields with an empty name.
        if (!field.empty() && f.name == field) out << " | " << field << "=" << f.value;
    }
    return out.str();
}

// Returns the name of the first field listed as "text" and not read-only, or an empty string when
// the document lists no such field.
std::string firstWritableTextField(const CommandResult& opened) {
    for (const FormFieldInfo& f : opened.fields.value_or(std::vector<FormFieldInfo>{})) {
        if (f.type == "text" && !f.readOnly) return f.name;
    }
    return {};
}

// True when qpdf or pdfinfo is missing, which every test here needs.
bool skipWithoutTools() { return !testing::haveOutsideReaders(); }

// Where an edit's document comes from: the two-page document made here, the fill form made here,
// or a copy of the corpus sample.
enum class Source { twoPages, form, sampleForm };

// What an edit's request builder needs from the opened document: its session, page ids in document
// order, the field to fill, a second session to merge in, and an image to place.
struct Opened {
    std::string session;
    Ids pages;
    std::string field;
    std::string other;  // a one-page document to merge in
    fs::path png;
};

TEST(WorkerFiles, EveryWrittenFileIsSoundAndHoldsTheEdit) {
    if (skipWithoutTools()) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    testing::TempDir dir;
    DocumentWorker worker(WorkerMode::stdio, dir.path());
    // `corpus` gives an empty path when the sample is absent, and the loop then skips every
    // sampleForm edit.
    const fs::path sample = testing::corpus("pdflatex-forms.pdf");
    // With no corpus image, a tiny PNG written here stands in as the stamp for the image edit.
    fs::path png = testing::corpus("smile.png");
    if (png.empty()) {
        png = dir.path() / "stamp.png";
        testing::writeFile(png, testing::tinyPng());
    }
    const fs::path otherFile = dir.path() / "other.pdf";
    testing::writeFile(otherFile, testing::makePdf({testing::TestPage{200, 200, "Merged"}}));
    // The one-page document is opened once and its session is merged into each two-page document;
    // the expected "200/0" page comes from it.
    const std::string other = *worker.open(otherFile).result->sessionId;

    const PDFRect rect{72, 72, 200, 120};
    // Takes `params` by value so each request gets its own copy with the session set.
    const auto on = [](CommandMethod method, const Opened& o, CommandParams params = {}) {
        params.sessionId = o.session;
        return makeRequest(method, std::move(params));
    };
    struct Edit {
        const char* name;
        Source source;
        std::function<CommandRequest(const Opened&)> build;
        std::int64_t pages;
        std::string expected;  // describe() of the document read back from disk
    };
    // Each expected line is what describe() gives of the document read back from disk, and also of
    // the edit's own answer.
    const Edit edits[] = {
        {"add_highlight", Source::twoPages,
         [&](const Opened& o) {
             return on(CommandMethod::addHighlight, o, {.pageId = o.pages[0], .rect = rect});
         },
         2, "612/0 300/0 | highlight"},
        {"add_note", Source::twoPages,
         [&](const Opened& o) {
             return on(CommandMethod::addNote, o, {.pageId = o.pages[1], .rect = rect, .contents = "A note"});
         },
         2, "612/0 300/0 | note"},
        {"add_ink", Source::twoPages,
         [&](const Opened& o) {
             return on(
                 CommandMethod::addInk, o,
                 {.pageId = o.pages[0], .points = std::vector<PDFPoint>{{80, 80}, {120, 140}, {160, 90}}});
         },
         2, "612/0 300/0 | ink"},
        {"add_content text", Source::twoPages,
         [&](const Opened& o) {
             return on(CommandMethod::addContent, o,
                       {.pageId = o.pages[1], .rect = rect, .contents = "Boxed words"});
         },
         2, "612/0 300/0 | text"},
        {"add_content image", Source::twoPages,
         [&](const Opened& o) {
             return on(CommandMethod::addContent, o,
                       {.pageId = o.pages[0], .rect = rect, .kind = "image", .imagePath = o.png.string()});
         },
         2, "612/0 300/0 | image"},
        {"organize_pages", Source::twoPages,
         [&](const Opened& o) {
             return on(CommandMethod::organizePages, o, {.pageIds = Ids{o.pages[1], o.pages[0]}});
         },
         2, "300/0 612/0 |"},
        {"rotate_pages", Source::twoPages,
         [&](const Opened& o) { return on(CommandMethod::rotatePages, o, {.pageIds = Ids{o.pages[1]}}); }, 2,
         "612/0 400/1 |"},  // a turned page reports its turned width
        {"delete_pages", Source::twoPages,
         [&](const Opened& o) { return on(CommandMethod::deletePages, o, {.pageIds = Ids{o.pages[0]}}); }, 1,
         "300/0 |"},
        {"merge_documents", Source::twoPages,
         [&](const Opened& o) {
             return on(CommandMethod::mergeDocuments, o, {.sessionIds = Ids{o.session, o.other}});
         },
         3, "612/0 300/0 200/0 |"},
        {"fill_form", Source::form,
         [&](const Opened& o) {
             return on(CommandMethod::fillForm, o, {.fieldName = o.field, .value = "Grace"});
         },
         1, "612/0 | | name=Grace"},
        {"fill_form of the sample", Source::sampleForm,
         [&](const Opened& o) {
             return on(CommandMethod::fillForm, o, {.fieldName = o.field, .value = "Grace"});
         },
         1, "612/0 | | Name=Grace"},
        {"add_highlight on the sample", Source::sampleForm,
         [&](const Opened& o) {
             return on(CommandMethod::addHighlight, o, {.pageId = o.pages[0], .rect = rect});
         },
         1, "612/0 | highlight"},
    };

    // Counts only edits that run, so every edit gets its own docN files and a skipped sample edit
    // takes no number.
    int n = 0;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        if (edit.source == Source::sampleForm && sample.empty()) continue;
        const fs::path base = dir.path() / ("doc" + std::to_string(++n));
        const fs::path file = base.string() + ".pdf";
        if (edit.source == Source::sampleForm) {
            fs::copy_file(sample, file);
        } else {
            testing::writeFile(file, edit.source == Source::form
                                         ? testing::makeFillFormPdf()
                                         : testing::makePdf({testing::TestPage{},
                                                             testing::TestPage{300, 400, "Second page"}}));
        }
        // Kept to confirm below that the plain save overwrote the document in place.
        const std::string original = testing::readFile(file);
        // `value()` throws if the open failed, which fails the test there.
        const CommandResult opened = worker.open(file).result.value();
        Opened o{*opened.sessionId, {}, firstWritableTextField(opened), other, png};
        for (const PageInfo& page : *opened.pages) o.pages.push_back(page.id);
        // The builder is called once only to learn the method: only a fill reports a field value
        // in describe(), the others pass an empty field so no value is written.
        const bool fills = edit.build(o).method == CommandMethod::fillForm;
        const std::string field = fills ? o.field : std::string();

        // The builder is called again here; it builds from `o` alone, so this request is the one
        // just inspected.
        const auto edited = worker.send(edit.build(o));
        ASSERT_TRUE(edited.ok) << outcome(edited);
        EXPECT_EQ(describe(*edited.result, field), edit.expected) << "in memory";

        const fs::path savedAs = base.string() + "-as.pdf";
        const fs::path exported = base.string() + "-export.pdf";
        const fs::path extracted = base.string() + "-extract.pdf";
        // All four writes are built against the edited session; the plain save writes to the
        // document's own path.
        auto save = on(CommandMethod::saveDocument, o, {.saveMode = "save"});
        auto saveAs =
            on(CommandMethod::saveDocument, o, {.destination = savedAs.string(), .saveMode = "saveAs"});
        auto exportTo = on(CommandMethod::exportDocument, o, {.destination = exported.string()});
        // Extracts the first page of the edited state, taken from the edit's answer because
        // organize and delete change which page comes first.
        auto extract =
            on(CommandMethod::extractPages, o,
               {.pageIds = Ids{edited.result->pages->at(0).id}, .destination = extracted.string()});
        struct Write {
            CommandRequest request;
            fs::path file;
            std::int64_t pages;
            bool holdsEdit;
        };
        // An extracted file holds one page, so its describe() line would not match the whole
        // document and it is checked only for soundness and page count.
        const Write writes[] = {
            {save, file, edit.pages, true},
            {saveAs, savedAs, edit.pages, true},
            {exportTo, exported, edit.pages, true},
            {extract, extracted, 1, false},
        };
        // Writes run in table order, save first, each against the same session, so every file is
        // written from the same edited state.
        for (const Write& w : writes) {
            SCOPED_TRACE(w.file.filename().string());
            const auto written = worker.send(w.request);
            ASSERT_TRUE(written.ok) << outcome(written);
            // qpdf's check and pdfinfo's count must agree with the pages the write should hold,
            // for example "sound, 3 pages" after a merge.
            EXPECT_EQ(outsideView(w.file), "sound, " + std::to_string(w.pages) + " pages");
            // A failed reopen gives an empty result, so the checks below fail instead of throwing.
            const CommandResult reread = worker.open(w.file).result.value_or(CommandResult{});
            EXPECT_EQ(reread.pageCount, w.pages);
            if (w.holdsEdit) {
                EXPECT_EQ(describe(reread, field), edit.expected);
            }
        }
        // The plain save must have replaced the original bytes.
        EXPECT_NE(testing::readFile(file), original);
    }
}

TEST(WorkerFiles, AnEditOutlivesAKilledWorker) {
    if (skipWithoutTools()) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    testing::TempDir dir;
    const fs::path file = dir.path() / "doc.pdf";
    testing::writeFile(file,
                       testing::makePdf({testing::TestPage{}, testing::TestPage{300, 400, "Second page"}}));
    const std::string original = testing::readFile(file);

    // The same environment a DocumentWorker on `dir` gets, so the next one finds the checkpoints.
    testing::WorkerProcess doomed({}, testing::workerEnvironment(dir.path()));
    // Sends one request with the given id and reads one exchange; on failure the expectation shows
    // the worker's error output.
    const auto ask = [&](CommandRequest request, const char* id) {
        request.id = id;
        doomed.write(testing::requestLine(request));
        auto response = testing::readExchange(doomed).response;
        EXPECT_TRUE(response && response->ok) << (response ? outcome(*response) : doomed.errorOutput());
        return response.value_or(CommandResponse{}).result.value_or(CommandResult{});
    };
    auto open = makeRequest(CommandMethod::open, {.path = file.string()});
    const CommandResult opened = ask(open, "open");
    ASSERT_TRUE(opened.sessionId && opened.pages);
    auto highlight = makeRequest(CommandMethod::addHighlight, {.sessionId = opened.sessionId,
                                                               .pageId = opened.pages->at(1).id,
                                                               .rect = PDFRect{72, 72, 200, 120},
                                                               .contents = "survives the crash"});
    // The highlight is the only annotation, so the checkpoint must hold it.
    ASSERT_EQ(ask(highlight, "edit").annotations->size(), 1u);
    // A wait of no time kills the worker with SIGKILL: it gets no chance to tidy up.
    EXPECT_EQ(doomed.wait(0), -1);

    // The killed session's checkpoint lives under the support folder of `dir`, in a folder named
    // by its session id.
    const fs::path checkpoint = dir.path() / "support" / "recovery" / *opened.sessionId / "checkpoint.pdf";
    // The checkpoint written before the kill is itself a sound two-page file.
    EXPECT_EQ(outsideView(checkpoint), "sound, 2 pages");

    // A worker on the same folder finds the dead session's checkpoint.
    DocumentWorker next(WorkerMode::stdio, dir.path());
    const auto listed = next.send(makeRequest(CommandMethod::listRecovery));
    ASSERT_TRUE(listed.ok) << outcome(listed);
    ASSERT_EQ(listed.result->recoveries->size(), 1u);
    // A recovery is named by the session it came from.
    EXPECT_EQ(listed.result->recoveries->at(0).recoveryId, *opened.sessionId);
    auto restore = makeRequest(CommandMethod::restoreRecovery,
                               {.recoveryId = listed.result->recoveries->at(0).recoveryId});
    const auto restored = next.send(restore);
    ASSERT_TRUE(restored.ok) << outcome(restored);
    ASSERT_EQ(restored.result->annotations->size(), 1u);
    EXPECT_EQ(restored.result->annotations->at(0).contents, "survives the crash");
    // The note stays on the second page, compared by the restored document's own page id.
    EXPECT_EQ(restored.result->annotations->at(0).pageId, restored.result->pages->at(1).id);
    // A restored edit is unsaved, and the document on disk still holds the original bytes.
    EXPECT_EQ(restored.result->saveState, "unsaved");
    EXPECT_EQ(testing::readFile(file), original);
}

// The broker of a confined worker is killed with an edit unsaved, after a path it could never read
// whole: the worker ends (74) rather than fail every later open and save, and the next worker, as the
// editor starts it, brings the edit back from its checkpoint and saves it over the document. The
// hidden copy a save killed before its rename leaves beside the document is gone after that save; a
// file of the person's named as such a copy stays.
TEST(WorkerFiles, AKilledBrokerEndsItsWorkerAndTheNextOneSavesTheEdit) {
    if (skipWithoutTools()) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    // Makes this process the reaper of orphaned descendants, so the broker left when its parent
    // dies can still be found and waited for here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testing::TempDir dir;
    // HOME points inside the temporary folder, so the confined worker's documents live there.
    const fs::path documents = dir.path() / "home" / "Documents";
    fs::create_directories(documents);
    const fs::path file = documents / "doc.pdf";
    testing::writeFile(file,
                       testing::makePdf({testing::TestPage{}, testing::TestPage{300, 400, "Second page"}}));
    testing::writeFile(documents / "other.pdf", testing::makePdf());
    const std::string original = testing::readFile(file);
    const std::map<std::string, std::string> environment = testing::workerEnvironment(
        dir.path(), {{"HOME", (dir.path() / "home").string()}, {"KIVO_PDF_WORKER_SANDBOX", "on"}});
    // Every lambda made here shares one static counter, so request ids stay distinct across both
    // workers. A missing answer becomes a failure holding the worker's error output.
    const auto asker = [](testing::WorkerProcess& worker) {
        return [&worker](CommandRequest request) {
            static int count = 0;
            request.id = "r" + std::to_string(++count);
            worker.write(testing::requestLine(request));
            return testing::readExchange(worker).response.value_or(
                CommandResponse::failure(request.id, "<no response>", worker.errorOutput()));
        };
    };

    testing::WorkerProcess first({}, environment);
    const auto ask = asker(first);
    auto open = makeRequest(CommandMethod::open, {.path = file.string()});
    const CommandResponse opened = ask(open);
    ASSERT_TRUE(opened.ok) << outcome(opened);
    auto highlight = makeRequest(CommandMethod::addHighlight, {.sessionId = opened.result->sessionId,
                                                               .pageId = opened.result->pages->at(1).id,
                                                               .rect = PDFRect{72, 72, 200, 120},
                                                               .contents = "outlives its broker"});
    ASSERT_TRUE(ask(highlight).ok);
    // A path of 14,337 characters, longer than the broker could ever read whole; its open fails,
    // and the next open shows the broker still answers.
    auto overlong = makeRequest(CommandMethod::open, {.path = "/" + std::string(14 * 1024, 'a')});
    EXPECT_FALSE(ask(overlong).ok);
    auto other = makeRequest(CommandMethod::open, {.path = (documents / "other.pdf").string()});
    EXPECT_TRUE(ask(other).ok) << "the broker still serves after the overlong path";

    // The worker and its broker carry one name; dropping the worker's own pid must leave exactly
    // one broker.
    std::vector<pid_t> brokers = testing::childrenNamed("kivo-pdf-worker");
    std::erase(brokers, first.pid());
    ASSERT_EQ(brokers.size(), 1u);
    ASSERT_EQ(::kill(brokers[0], SIGKILL), 0);
    ::waitpid(brokers[0], nullptr, 0);
    // Exit status 74 is the worker ending because its broker is gone, with its reason on its error
    // output.
    EXPECT_EQ(first.wait(), 74) << first.errorOutput();
    EXPECT_NE(first.errorOutput().find("its file broker ended"), std::string::npos) << first.errorOutput();
    EXPECT_EQ(testing::readFile(file), original);

    // What a save killed between its copy and the rename leaves, held by no process any more: the copy,
    // and its line in the broker's list of the copies it made. Beside it, a file of the person's that
    // merely has a copy's name, which no save removes.
    const fs::path leftover = documents / ".doc.pdf.0123ABCD-4567.kivo-tmp";
    testing::writeFile(leftover, "%PDF-1.7 cut short");
    // The device and inode of the leftover go into the broker's list of copies it made, so a later
    // save can tell that file from one that only shares its name pattern.
    struct stat made {};
    ASSERT_EQ(::stat(leftover.c_str(), &made), 0);
    testing::writeFile(dir.path() / "support" / "unfinished-saves", std::to_string(made.st_dev) + ' ' +
                                                                        std::to_string(made.st_ino) + ' ' +
                                                                        leftover.filename().string() + '\n');
    // Same name pattern, but not in the list: a save must leave it.
    const fs::path theirs = documents / ".doc.pdf.89ABCDEF-0123.kivo-tmp";
    testing::writeFile(theirs, "the person's own");

    testing::WorkerProcess next({}, environment);
    const auto askNext = asker(next);
    const CommandResponse listed = askNext(makeRequest(CommandMethod::listRecovery));
    ASSERT_TRUE(listed.ok && listed.result->recoveries && listed.result->recoveries->size() == 1u)
        << outcome(listed);
    auto restore = makeRequest(CommandMethod::restoreRecovery,
                               {.recoveryId = listed.result->recoveries->at(0).recoveryId});
    const CommandResponse restored = askNext(restore);
    ASSERT_TRUE(restored.ok) << outcome(restored);
    // Saving to the document's own path runs the save that clears the listed leftover.
    auto save = makeRequest(CommandMethod::saveDocument,
                            {.sessionId = restored.result->sessionId, .destination = file.string()});
    const CommandResponse saved = askNext(save);
    EXPECT_TRUE(saved.ok) << outcome(saved);
    // Closing its input ends the worker, which must exit with status 0.
    next.closeInput();
    EXPECT_EQ(next.wait(), 0) << next.errorOutput();
    // Reaps any broker the second worker left, so none outlives the test.
    for (const pid_t broker : testing::childrenNamed("kivo-pdf-worker")) ::waitpid(broker, nullptr, 0);

    EXPECT_EQ(outsideView(file), "sound, 2 pages");
    // A reader on a folder of its own, so the recovery state of the workers above plays no part in
    // the reading.
    DocumentWorker reader(WorkerMode::stdio, dir.path() / "reader");
    const CommandResponse reread = reader.open(file);
    ASSERT_TRUE(reread.ok && reread.result->annotations);
    ASSERT_EQ(reread.result->annotations->size(), 1u);
    EXPECT_EQ(reread.result->annotations->at(0).contents, "outlives its broker");
    // After the save only the person's own file keeps the copy suffix, and its contents are
    // untouched.
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(documents)) {
        if (entry.path().filename().string().ends_with(".kivo-tmp")) copies.push_back(entry.path());
    }
    EXPECT_EQ(copies, std::vector<fs::path>{theirs});
    EXPECT_EQ(testing::readFile(theirs), "the person's own");
}

}  // namespace
}  // namespace kivo
