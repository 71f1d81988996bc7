// Pages set in fonts their files do not carry, drawn by the worker with the system's faces where poppler
// draws them with its own: the reproducer's Chinese page, and a page with a line in each CJK collection,
// in Latin, Cyrillic and Greek, by a worker confined as people run it and by one left unconfined.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoded_png.hpp"
#include "worker_tests.hpp"

namespace kivo {
namespace {

using testing::UnembeddedText;

// Rows of pixels from the top of a page drawn at 72 dpi.
struct Rows {
    int top = 0;
    int bottom = 0;
};

int dark(const testing::DecodedPng& page, Rows rows) {
    int count = 0;
    for (int y = std::max(rows.top, 0); y < std::min<int>(rows.bottom, static_cast<int>(page.height)); ++y)
        for (std::uint32_t x = 0; x < page.width; ++x) count += page.pixel(x, y)[1] < 128;
    return count;
}

int dark(const testing::GreyPage& page, Rows rows) {
    int count = 0;
    for (int y = std::max(rows.top, 0); y < std::min(rows.bottom, page.height); ++y)
        for (int x = 0; x < page.width; ++x)
            count += page.pixels[static_cast<std::size_t>(y * page.width + x)] < 128;
    return count;
}

// The first page of `file` as a worker draws it at 72 dpi.
testing::DecodedPng drawnByWorker(const fs::path& file, bool confined, const testing::TempDir& dir) {
    DocumentWorker worker(WorkerMode::stdio, dir.path(), confined);
    const CommandResponse opened = worker.open(file);
    if (!opened.ok || !opened.result || !opened.result->pages || opened.result->pages->empty()) return {};
    auto render = makeRequest(
        CommandMethod::renderPage,
        {.sessionId = opened.result->sessionId, .pageId = opened.result->pages->front().id, .scale = 1});
    // The confined worker writes only its own folders, the render folder among them.
    const fs::path png = dir.path() / "support" / "renders" / (confined ? "confined.png" : "unconfined.png");
    render.params.pngPath = png.string();
    const CommandResponse drawn = worker.send(render);
    EXPECT_EQ(outcome(drawn), "ok");
    return testing::decodePng(png);
}

// The worker's ink in each band of rows is poppler's, within a factor of two: a face of another design
// draws the same characters with a little more or less ink, a blank band or a row of boxes none or much more.
void expectInkWherePopplerHasIt(const fs::path& file,
                                const std::vector<std::pair<std::string, Rows>>& bands) {
    const testing::GreyPage theirs = testing::popplerGreyPage(file, 1, 72);
    ASSERT_GT(theirs.height, 0) << "poppler draws " << file;
    for (bool confined : {true, false}) {
        const testing::TempDir dir;
        const testing::DecodedPng ours = drawnByWorker(file, confined, dir);
        ASSERT_GT(ours.height, 0u) << (confined ? "confined" : "unconfined");
        for (const auto& [what, rows] : bands) {
            SCOPED_TRACE(what + (confined ? ", confined" : ", unconfined"));
            const int poppler = dark(theirs, rows);
            const int worker = dark(ours, rows);
            ASSERT_GT(poppler, 40) << "poppler draws the line";
            EXPECT_GE(worker, poppler / 2) << "poppler's ink: " << poppler;
            EXPECT_LE(worker, poppler * 2) << "poppler's ink: " << poppler;
        }
    }
}

TEST(WorkerSystemFaces, TheChinesePageIsDrawnAsPopplerDrawsIt) {
    const fs::path file = testing::repro("chinese-font-not-embedded.pdf");
    if (file.empty()) GTEST_SKIP() << "the reproducers are absent";
    if (!testing::haveTool("pdftoppm")) GTEST_SKIP() << "poppler is not installed";
    expectInkWherePopplerHasIt(file, {{"the whole page", Rows{0, 842}}});
}

TEST(WorkerSystemFaces, EveryScriptOfAPageWhoseFontsAreNotCarriedIsDrawnAsPopplerDrawsIt) {
    if (!testing::haveTool("pdftoppm")) GTEST_SKIP() << "poppler is not installed";
    const auto simple = [](std::string font, std::string type, std::vector<std::string> glyphs, int flags) {
        return UnembeddedText{std::move(font), "", {}, std::move(type), std::move(glyphs), flags};
    };
    const std::vector<std::pair<std::string, UnembeddedText>> lines{
        {"Chinese, simplified", {"STSong-Light", "GB1", u"中文字体我们都是黑体字"}},
        {"Chinese, traditional", {"MSung-Light", "CNS1", u"中文繁體字型國家"}},
        {"Japanese", {"KozMinPro-Regular", "Japan1", u"日本語のテキストです"}},
        {"Korean", {"HYSMyeongJo-Medium", "Korea1", u"한국어텍스트입니다"}},
        {"Latin", simple("Helvetica", "Type1", {"L", "a", "t", "i", "n", "t", "e", "x", "t"}, 32)},
        {"Latin, a font the system lacks",
         simple("Frutiger-Roman", "TrueType", {"F", "r", "u", "t", "i", "g"}, 32)},
        {"Cyrillic", simple("Arial", "TrueType",
                            {"afii10049", "afii10082", "afii10074", "afii10067", "afii10070", "afii10084",
                             "afii10078", "afii10074", "afii10082"},
                            32)},
        {"Greek", simple("Times-Roman", "Type1",
                         {"Alpha", "lambda", "phi", "alphatonos", "beta", "eta", "tau", "omicron"}, 34)},
    };
    std::vector<UnembeddedText> page;
    std::vector<std::pair<std::string, Rows>> bands;
    for (const auto& [what, line] : lines) {
        const int baseline =
            static_cast<int>(testing::unembeddedLineTop + testing::unembeddedLineStep * page.size());
        bands.push_back({what, Rows{baseline - 24, baseline + 8}});
        page.push_back(line);
    }
    const testing::TempDir dir;
    const fs::path file = dir.path() / "unembedded.pdf";
    testing::writeFile(file, testing::makeUnembeddedFontPdf({page}));
    expectInkWherePopplerHasIt(file, bands);
}

}  // namespace
}  // namespace kivo
