// Saving through the engine's commands: what a save answers is what the file on disk holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "command_requests.hpp"
#include "engine/recovery_store.hpp"
#include "engine_testing.hpp"
#include "outside_readers.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class EngineSave : public EngineCommandTest {
protected:
    CommandRequest save(const CommandResponse& opened, const std::string& id) {
        auto r = testing::request(id, CommandMethod::saveDocument, CommandChannel::ui);
        r.params.sessionId = opened.result->sessionId;
        return r;
    }
    void addNote(const CommandResponse& opened, int round) {
        auto note = on(CommandMethod::addNote, opened);
        note.params.rect = PDFRect{72.0 + 4 * (round % 100), 500, 92.0 + 4 * (round % 100), 520};
        ASSERT_EQ(outcome(send(note)), "ok");
    }
    std::string saveState(const CommandResponse& opened) {
        auto r = testing::request("", CommandMethod::inspect, CommandChannel::ui);
        r.params.sessionId = opened.result->sessionId;
        const CommandResponse inspected = send(r);
        return inspected.ok ? inspected.result->saveState.value_or("?") : outcome(inspected);
    }
};

// A cancel may land anywhere in an in-place save: before the file is replaced it takes the save back
// whole, after it the save is done and says so. Cancels are swept from the save's start to past its end,
// in steps of a control save measured in the same run; each round first makes an edit, so that every
// save has new bytes to write.
TEST_F(EngineSave, ACancelledSaveAnswersWhatTheFileHolds) {
    const fs::path sample = testing::corpus("multicolumn.pdf");
    if (sample.empty()) GTEST_SKIP() << "the sample documents are absent";
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf and pdfinfo are needed to read the saved file";
    const fs::path file = dir.path() / "multicolumn.pdf";
    fs::copy_file(sample, file);
    const CommandResponse opened = open(file);
    ASSERT_EQ(outcome(opened), "ok");

    addNote(opened, 0);
    const auto controlStart = Clock::now();
    ASSERT_EQ(outcome(engine->handle(save(opened, "control"))), "ok");
    const auto control = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - controlStart);
    constexpr int rounds = 40;
    const auto stride = std::max(std::chrono::microseconds(1000), control * 5 / 4 / rounds);

    int reached = 0;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("cancel " + std::to_string(round) + " of " + std::to_string(rounds));
        addNote(opened, round);
        const std::string before = testing::readFile(file);
        const std::string id = "save-" + std::to_string(round);
        auto saving = std::async(std::launch::async, [&] { return engine->handle(save(opened, id)); });
        std::this_thread::sleep_for(stride * (round - 1));
        auto cancel =
            testing::request("cancel-" + std::to_string(round), CommandMethod::cancel, CommandChannel::ui);
        cancel.params.requestId = id;
        const CommandResponse cancelled = engine->handle(cancel);
        ASSERT_EQ(outcome(cancelled), "ok");
        if (cancelled.result->cancelled.value_or(false)) ++reached;
        const CommandResponse answer = saving.get();
        const bool replaced = testing::readFile(file) != before;
        if (answer.ok) {
            EXPECT_TRUE(replaced) << "answered ok, yet the file was not written";
            EXPECT_EQ(saveState(opened), "saved");
        } else {
            EXPECT_EQ(outcome(answer), "cancelled: Cancelled before it finished. Nothing changed.");
            EXPECT_FALSE(replaced) << "answered \"Nothing changed\" for a replaced file";
            EXPECT_EQ(saveState(opened), "unsaved");
        }
        if (::testing::Test::HasFailure()) break;
    }
    // Not a sweep of cancels that all came too late or too early to meet the save.
    EXPECT_GT(reached, 0);
    EXPECT_EQ(testing::outsideView(file), "sound, 3 pages");
}

// A checkpoint's files on disk whose removal never comes, as when the worker (or its broker) ends between
// putting a saved file in place and removing the checkpoint of the changes the file now holds.
class NeverRemoved final : public RecoveryStore::Files {
public:
    explicit NeverRemoved(std::string id) : disk_(RecoveryStore::files(std::move(id))) {}
    void prepare() override { disk_->prepare(); }
    std::uint64_t replaceBytes(std::span<const std::uint8_t> bytes) override {
        return disk_->replaceBytes(bytes);
    }
    void replaceDescription(std::string_view json) override { disk_->replaceDescription(json); }
    std::unique_ptr<InPlace> openInPlace(std::uint64_t file, std::int64_t size) override {
        return disk_->openInPlace(file, size);
    }
    void remove() override {
        throw fs::filesystem_error("the worker ended", std::error_code(EINTR, std::generic_category()));
    }

private:
    std::unique_ptr<RecoveryStore::Files> disk_;
};

// A save puts its file in place and the worker ends before the checkpoint of what it saved goes: the next
// worker's restore opens the file the save wrote as the document's own, saved, and a save of it goes to
// that file. Only that file, as the save left it, is taken so: one another program changed since is
// still told apart, and changes made after the save are still unsaved.
TEST_F(EngineSave, ARestoreAfterAnEndJustPastTheSaveOpensTheSavedFile) {
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf and pdfinfo are needed to read the saved file";
    const struct {
        const char* what;
        SaveMode mode;
        bool changedAfter;
        bool editedAfter;
        bool original;
        std::string saveState;
    } cases[] = {
        {"save", SaveMode::save, false, false, true, "saved"},
        {"save as", SaveMode::saveAs, false, false, true, "saved"},
        {"save, then the file changed by another program", SaveMode::save, true, false, false, "unsaved"},
        {"save as, then a change", SaveMode::saveAs, false, true, true, "unsaved"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir.path() / std::to_string(++round);
        fs::create_directories(folder);
        const fs::path file = folder / "doc.pdf";
        testing::writeFile(file, testing::makePdf({testing::TestPage{}, testing::TestPage{}}));
        const fs::path saved = c.mode == SaveMode::saveAs ? folder / "renamed.pdf" : file;

        engine.reset();
        engine = std::make_unique<DocumentEngine>(ResourceLimits::unlimited(), [](const std::string& id) {
            return std::make_unique<NeverRemoved>(id);
        });
        const CommandResponse opened = open(file);
        ASSERT_EQ(outcome(opened), "ok");
        addNote(opened, 1);
        auto r = save(opened, "");
        r.params.saveMode = std::string(rawValue(c.mode));
        if (c.mode == SaveMode::saveAs) r.params.destination = saved.string();
        ASSERT_EQ(outcome(send(r)), "ok");
        if (c.editedAfter) addNote(opened, 2);
        engine.reset();
        if (c.changedAfter) testing::writeFile(saved, testing::makePdf({testing::TestPage{}}));

        engine = std::make_unique<DocumentEngine>(ResourceLimits::unlimited());
        const CommandResponse listed =
            send(testing::request("", CommandMethod::listRecovery, CommandChannel::ui));
        ASSERT_EQ(outcome(listed), "ok");
        // The checkpoint of the document as the first worker had it, named after its session.
        const auto& recoveries = *listed.result->recoveries;
        ASSERT_TRUE(std::any_of(recoveries.begin(), recoveries.end(), [&](const RecoveryInfo& recovery) {
            return recovery.recoveryId == opened.result->sessionId;
        }));
        auto restore = testing::request("", CommandMethod::restoreRecovery, CommandChannel::ui);
        restore.params.recoveryId = opened.result->sessionId;
        const CommandResponse restored = send(restore);
        ASSERT_EQ(outcome(restored), "ok");
        const std::vector<std::string> warnings =
            restored.result->warnings.value_or(std::vector<std::string>{});
        const bool copy =
            std::find(warnings.begin(), warnings.end(),
                      "The original file changed. Recovery opened as a copy.") != warnings.end();
        EXPECT_EQ(copy, !c.original);
        EXPECT_EQ(restored.result->sourcePath, c.original ? std::optional(saved.string()) : std::nullopt);
        EXPECT_EQ(restored.result->saveState, c.saveState);
        EXPECT_EQ(restored.result->annotations->size(), c.editedAfter ? 2u : 1u);
        if (!c.original) continue;
        // Ctrl+S goes to the file, with no question of a file changed on disk.
        ASSERT_EQ(outcome(send(save(restored, ""))), "ok");
        EXPECT_EQ(testing::outsideView(saved), "sound, 2 pages");
        // Nothing of it is left to restore.
        const CommandResponse listedAfter =
            send(testing::request("", CommandMethod::listRecovery, CommandChannel::ui));
        for (const RecoveryInfo& recovery : *listedAfter.result->recoveries) {
            EXPECT_NE(recovery.recoveryId, opened.result->sessionId);
            EXPECT_NE(recovery.recoveryId, restored.result->sessionId);
        }
    }
}

// A highlight dragged over lines of text marks each line it takes, in the file saved: qpdf reads one quad
// for each such line, and poppler reads that line's words, and only those, inside its quad. A drag over
// three lines marks three; one thinner than a line, along it, marks that line whole.
TEST_F(EngineSave, AHighlightMarksInTheSavedFileEachLineItsDragTakes) {
    if (!testing::haveOutsideReaders() || !testing::haveTool("pdftotext"))
        GTEST_SKIP() << "qpdf, pdfinfo and pdftotext are needed to read the saved file";
    // Ten-point lines, twelve apart, the first on the baseline at 688.
    const std::string pdf = testing::makeLongTextPdf(1);
    const struct {
        const char* name;
        PDFRect drag;
        std::vector<std::string> lines;
    } cases[] = {
        {"three lines",
         PDFRect{72, 662, 200, 692},
         {"Line 0 of ordinary words", "Line 1 of ordinary words", "Line 2 of ordinary words"}},
        {"along one line, thinner than it", PDFRect{72, 678, 200, 680}, {"Line 1 of ordinary words"}},
        {"two lines, from their middles",
         PDFRect{60, 666, 220, 680},
         {"Line 1 of ordinary words", "Line 2 of ordinary words"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / ("lines-" + std::to_string(++round) + ".pdf");
        testing::writeFile(file, pdf);
        const CommandResponse opened = open(file);
        ASSERT_EQ(outcome(opened), "ok");
        auto highlight = on(CommandMethod::addHighlight, opened);
        highlight.params.rect = c.drag;
        ASSERT_EQ(outcome(send(highlight)), "ok");
        ASSERT_EQ(outcome(send(save(opened, ""))), "ok");

        std::vector<std::vector<double>> quads;
        for (const std::string& annotation : testing::qpdfAnnotationDictionaries(file)) {
            const size_t colon = annotation.find(": ");
            ASSERT_NE(colon, std::string::npos) << annotation;
            const nlohmann::json read = nlohmann::json::parse(annotation.substr(colon + 2), nullptr, false);
            if (!read.is_object() || read.value("/Subtype", std::string()) != "/Highlight") continue;
            const nlohmann::json points = read.value("/QuadPoints", nlohmann::json::array());
            ASSERT_EQ(points.size() % 8, 0u) << annotation;
            for (size_t at = 0; at < points.size(); at += 8) {
                std::vector<double> quad;
                for (size_t i = at; i < at + 8; ++i) quad.push_back(points[i].get<double>());
                quads.push_back(quad);
            }
        }
        ASSERT_EQ(quads.size(), c.lines.size());
        for (size_t i = 0; i < quads.size(); ++i) {
            const std::vector<double>& q = quads[i];
            const double left = std::min({q[0], q[2], q[4], q[6]}),
                         right = std::max({q[0], q[2], q[4], q[6]});
            const double bottom = std::min({q[1], q[3], q[5], q[7]}),
                         top = std::max({q[1], q[3], q[5], q[7]});
            EXPECT_EQ(testing::popplerText(file, 1, left, 792 - top, right - left, top - bottom), c.lines[i])
                << "quad " << i;
        }
    }
}

}  // namespace
}  // namespace kivo
