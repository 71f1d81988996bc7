// An idle worker whose PDF engine holds far more memory than its documents need starts a fresh engine
// and opens every document in it again: the memory goes back, and each document goes on as it was,
// with its revision, edits and undo history. A document the fresh engine cannot open is not lost: it
// stays closed, and its next command opens it again first.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/document_engine.hpp"
#include "engine_testing.hpp"
#include "outside_readers.hpp"
#include "pdfium/module.hpp"
#include "session/pdfium_runtime.hpp"
#include "session_test.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t megabyte = 1024 * 1024;

class EngineMemory : public EngineCommandTest {
protected:
    // The module's memory never shrinks and outlives an engine, so each test starts from a fresh one:
    // what the test's own renders add is then all there is to give back.
    void SetUp() override {
        EngineTest::SetUp();
        engine.reset();
        {
            std::lock_guard held(PdfiumRuntime::lock());
            ASSERT_TRUE(PdfiumRuntime::restart());
        }
        engine = std::make_unique<DocumentEngine>(ResourceLimits::unlimited());
    }

    CommandResponse draw(const CommandResponse& opened, double scale) {
        auto r = on(CommandMethod::renderPage, opened);
        r.params.scale = scale;
        r.params.pngPath = (dir.path() / "page.png").string();
        return send(r);
    }
    // The document as the engine reports it now, against how it was opened, the revision it had and
    // how many annotations its edits added.
    void expectAsBefore(const CommandResponse& opened, std::optional<std::int64_t> revision,
                        std::size_t added) {
        const CommandResponse inspected = send(on(CommandMethod::inspect, opened));
        ASSERT_EQ(outcome(inspected), "ok");
        if (revision) {
            EXPECT_EQ(*inspected.result->revision, *revision);
        }
        EXPECT_EQ(inspected.result->pages, opened.result->pages);
        EXPECT_EQ(inspected.result->annotations->size(), opened.result->annotations->size() + added);
        EXPECT_EQ(*inspected.result->undoAvailable, added > 0);
        EXPECT_EQ(outcome(draw(opened, 0.5)), "ok");
        EXPECT_EQ(testing::decodePng(dir.path() / "page.png").width,
                  TileGrid::pixels(opened.result->pages->front().width, 0.5));
    }
};

TEST_F(EngineMemory, AnIdleEngineWithMemoryToGiveBackStartsAfreshAndKeepsEveryDocument) {
    const fs::path edited = testing::corpus("pdflatex-4-pages.pdf");
    const fs::path other = testing::corpus("multicolumn.pdf");
    if (edited.empty() || other.empty()) GTEST_SKIP() << "the sample documents are absent";

    const CommandResponse first = open(edited);
    ASSERT_EQ(outcome(first), "ok");
    highlightAndNote(first);
    const CommandResponse second = open(other);
    ASSERT_EQ(outcome(second), "ok");

    // A page at 100 % is a few megabytes of pixels, far less than a fresh engine would give back; one at
    // 600 % is 70 MB.
    struct Row {
        const char* what;
        double scale;
        bool fresh;
    };
    for (const Row& row : {Row{"a page at 100 %", 1, false}, Row{"a page at 600 %", 6, true}}) {
        SCOPED_TRACE(row.what);
        const std::uint32_t generation = pdfium::module::generation();
        ASSERT_EQ(outcome(draw(second, row.scale)), "ok");
        const std::uint64_t drawn = pdfium::module::memorySize();
        ASSERT_TRUE(DocumentEngineTesting::settle(*engine));
        EXPECT_EQ(pdfium::module::generation() - generation, row.fresh ? 1u : 0u);
        if (row.fresh) {
            EXPECT_LT(pdfium::module::memorySize() + 32 * megabyte, drawn);
        }
        expectAsBefore(first, 3, 2);
        expectAsBefore(second, 1, 0);
    }

    // Left alone, the worker comes to the same decision by itself once no command has come for a moment.
    const std::uint32_t generation = pdfium::module::generation();
    ASSERT_EQ(outcome(draw(second, 6)), "ok");
    engine->readTextAheadWhenIdle();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pdfium::module::generation() == generation && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pdfium::module::generation() - generation, 1u);

    // The history came along: both steps undo, and redo, in the fresh engine.
    expectAsBefore(first, 3, 2);
    for (int step = 0; step < 2; ++step) EXPECT_EQ(outcome(send(on(CommandMethod::undo, first))), "ok");
    expectAsBefore(first, std::nullopt, 0);
    EXPECT_EQ(outcome(send(on(CommandMethod::redo, first))), "ok");
    expectAsBefore(first, std::nullopt, 1);
    const CommandResponse text = send(on(CommandMethod::extractText, first));
    ASSERT_EQ(outcome(text), "ok");
    EXPECT_NE(text.result->text->find("Hello, here is some text"), std::string::npos);
}

// The fresh engine cannot open a document whose bytes, as it stands, are no PDF. A fresh engine is the
// worker's own choice, so the document is left closed rather than set aside: its commands fail while
// it cannot be opened, and the first one after it can goes on with its edits and history.
TEST_F(EngineMemory, ADocumentTheFreshEngineCannotOpenIsOpenedAgainByItsNextCommand) {
    const fs::path edited = testing::corpus("pdflatex-4-pages.pdf");
    const fs::path other = testing::corpus("multicolumn.pdf");
    if (edited.empty() || other.empty()) GTEST_SKIP() << "the sample documents are absent";
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf and pdfinfo are needed to read the saved file";

    const CommandResponse first = open(edited);
    ASSERT_EQ(outcome(first), "ok");
    highlightAndNote(first);
    const CommandResponse second = open(other);
    ASSERT_EQ(outcome(second), "ok");
    testing::writeFile(dir.path() / "garbage.pdf", "%PDF-1.7\nthese bytes are no document\n");
    DocumentBytes::Shared kept;
    {
        std::lock_guard held(PdfiumRuntime::lock());
        Session& session = DocumentEngineTesting::session(*engine, *first.result->sessionId);
        kept = testing::SessionProbe::backing(session);
        testing::SessionProbe::replaceBacking(session, DocumentBytes::read(dir.path() / "garbage.pdf"));
    }

    const std::uint32_t generation = pdfium::module::generation();
    ASSERT_EQ(outcome(draw(second, 6)), "ok");
    ASSERT_TRUE(DocumentEngineTesting::settle(*engine));
    EXPECT_EQ(pdfium::module::generation() - generation, 1u);
    expectAsBefore(second, 1, 0);
    const std::string stillClosed =
        "internal: Kivo PDF could not open this document again after giving back memory it no longer "
        "needed. Your changes are kept, and it tries again with your next command.";
    EXPECT_EQ(outcome(send(on(CommandMethod::inspect, first))), stillClosed);
    EXPECT_EQ(outcome(send(on(CommandMethod::extractText, first))), stillClosed);

    {
        std::lock_guard held(PdfiumRuntime::lock());
        testing::SessionProbe::replaceBacking(
            DocumentEngineTesting::session(*engine, *first.result->sessionId), kept);
    }
    expectAsBefore(first, 3, 2);
    EXPECT_EQ(outcome(send(on(CommandMethod::undo, first))), "ok");
    auto save = on(CommandMethod::exportDocument, first);
    save.params.destination = (dir.path() / "saved.pdf").string();
    ASSERT_EQ(outcome(send(save)), "ok");
    EXPECT_EQ(testing::outsideView(dir.path() / "saved.pdf"), "sound, 4 pages");
    EXPECT_EQ(testing::qpdfAnnotations(dir.path() / "saved.pdf"), std::vector<std::string>{"1:Highlight"});
}

}  // namespace
}  // namespace kivo
