// The round trip's smaller losses, each on the reproducer that shows it, through the worker's own
// commands, and where the file is concerned read back by an outside reader.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "decoded_png.hpp"
#include "worker_tests.hpp"
#include "session/pdf_objects.hpp"

namespace kivo {
namespace {

class RoundTrip : public ::testing::Test {
protected:
    // The opened document's session and first page; a failed open fails the test.
    void open(const fs::path& path) {
        const CommandResponse opened = worker.open(path);
        ASSERT_TRUE(opened.ok);
        session = *opened.result->sessionId;
        page = opened.result->pages->at(0).id;
    }

    CommandRequest on(CommandMethod method, CommandParams params = {}) const {
        params.sessionId = session;
        return makeRequest(method, std::move(params));
    }

    std::vector<fs::path> copyAndSaveOver(const fs::path& sample, bool firstPageShown = false);

    // The outcome of a Save a Copy of the open document to `file`.
    std::string copiedTo(const fs::path& file) {
        auto copy = on(CommandMethod::saveDocument, {.destination = file.string(), .saveMode = "saveCopy"});
        return outcome(worker.send(copy));
    }

    testing::TempDir dir;
    DocumentWorker worker{WorkerMode::stdio, dir.path()};
    std::string session;
    std::string page;
};

TEST_F(RoundTrip, SearchFindsEveryWordExtractTextReturnsOutsideTheBasicPlaneToo) {
    const fs::path sample = testing::repro("text-outside-basic-plane.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    open(sample);
    const CommandResponse extracted = worker.send(on(CommandMethod::extractText, {.pageId = page}));
    ASSERT_TRUE(extracted.ok) << outcome(extracted);
    std::istringstream words(*extracted.result->text);
    std::vector<std::string> missed;
    int tokens = 0;
    for (std::string word; words >> word; ++tokens) {
        const CommandResponse found = worker.send(on(CommandMethod::search, {.query = word}));
        ASSERT_TRUE(found.ok) << outcome(found);
        const auto& matches = *found.result->matches;
        const bool onPage = std::any_of(matches.begin(), matches.end(), [&](const SearchHit& hit) {
            return hit.preview == word && !hit.rects.empty();
        });
        if (!onPage) missed.push_back(word);
    }
    EXPECT_GT(tokens, 0);
    EXPECT_EQ(missed, std::vector<std::string>{}) << "of " << tokens << " words";
}

// A page whose Type 3 glyphs stand at codes that are no characters is read with a sentence saying its text
// is incomplete: PDFium reads no glyph's name, and gives the code where it has no character (other readers
// read the names they know); a page whose glyphs stand at the codes of their letters, or that draws no
// text, is read without one.
TEST_F(RoundTrip, TextWhoseCharactersNoFontNamesIsSaidToBeIncomplete) {
    const auto page = [](const std::string& font, const std::string& shown) {
        const std::string content = "BT /T3 24 Tf 72 700 Td " + shown + " Tj ET 0 0 1 rg 72 600 50 50 re f";
        const std::string glyph = "500 0 0 0 500 700 d1 0 0 500 700 re f";
        return testing::assemblePdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /T3 4 0 R >> >> "
            "/Contents 5 0 R >>",
            font,
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Length " + std::to_string(glyph.size()) + " >>\nstream\n" + glyph + "\nendstream",
        });
    };
    const auto type3 = [](const std::string& names, int first) {
        return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0] "
               "/CharProcs << /A 6 0 R /B 6 0 R /g1 6 0 R /g2 6 0 R >> /Encoding << /Type /Encoding "
               "/Differences [" +
               std::to_string(first) + " " + names + "] >> /FirstChar " + std::to_string(first) +
               " /LastChar " + std::to_string(first + 1) + " /Widths [500 500] /Resources << >> >>";
    };
    const struct {
        const char* name;
        std::string bytes;
        bool incomplete;
    } rows[] = {
        {"glyphs named as no reader knows", page(type3("/g1 /g2", 1), "<01020102>"), true},
        {"a few such glyphs among letters", page(type3("/g1 /A", 1), "<01020102>"), true},
        {"glyphs named as letters", page(type3("/A /B", 65), "(ABAB)"), false},
        {"no text at all", page(type3("/A /B", 65), "()"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir.path() / "page.pdf";
        testing::writeFile(file, row.bytes);
        open(file);
        const CommandResponse extracted = worker.send(on(CommandMethod::extractText, {.pageId = this->page}));
        ASSERT_TRUE(extracted.ok) << outcome(extracted);
        const std::vector<std::string> warnings =
            extracted.result->warnings.value_or(std::vector<std::string>{});
        const bool said = std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
            return w.find("text is incomplete") != std::string::npos;
        });
        EXPECT_EQ(said, row.incomplete) << *extracted.result->text;
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
    }
}

// Each checkbox as a reader shows it: on when the field's value names an appearance other than Off.
std::map<std::string, bool> boxesAsQpdfReadsThem(const fs::path& file) {
    const testing::ToolRun run = testing::runTool("qpdf --json --json-key=acroform", file);
    std::map<std::string, bool> boxes;
    if (run.status != 0) return boxes;
    const nlohmann::json document = nlohmann::json::parse(run.output, nullptr, false);
    if (!document.contains("acroform")) return boxes;
    for (const auto& field : document["acroform"]["fields"]) {
        if (!field.value("ischeckbox", false)) continue;
        const auto& value = field["value"];
        boxes[field["fullname"].get<std::string>()] = value.is_string() && value.get<std::string>() != "/Off";
    }
    return boxes;
}

TEST_F(RoundTrip, ACheckboxIsReportedAsItsAppearanceShowsIt) {
    const fs::path sample = testing::repro("checkbox-appearance-state.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const CommandResponse opened = worker.open(sample);
    ASSERT_TRUE(opened.ok);
    std::map<std::string, bool> reported;
    for (const FormFieldInfo& field : *opened.result->fields) {
        if (field.type == "checkbox") reported[field.name] = field.checked.value_or(false);
    }
    const std::map<std::string, bool> shown = boxesAsQpdfReadsThem(sample);
    EXPECT_EQ(shown, (std::map<std::string, bool>{{"agb", false}, {"privacy", true}}));
    EXPECT_EQ(reported, shown);
}

// Each checkbox widget as qpdf reads it: its field's value, and the state its appearance shows.
std::map<std::string, std::pair<std::string, std::string>> boxValuesAndStates(const fs::path& file) {
    const testing::ToolRun run = testing::runTool("qpdf --json=2 --json-key=acroform", file, false);
    const nlohmann::json document = nlohmann::json::parse(run.output, nullptr, false);
    std::map<std::string, std::pair<std::string, std::string>> boxes;
    if (document.is_discarded() || !document.contains("acroform")) return boxes;
    for (const auto& field : document["acroform"]["fields"]) {
        if (!field.value("ischeckbox", false)) continue;
        const nlohmann::json& value = field["value"];
        boxes[field["fullname"].get<std::string>()] = {
            value.is_string() ? value.get<std::string>() : "/Off",
            field["annotation"].value("appearancestate", std::string("/Off"))};
    }
    return boxes;
}

// A box ticked or cleared in the editor is read so by other readers: its field's value names the state
// its widget shows, also in a form whose boxes list their states in /Opt, where PDFium writes a box's
// place among its widgets instead, and keeps the old value of one cleared.
TEST_F(RoundTrip, ABoxTickedOrClearedHoldsTheValueItShows) {
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const struct {
        fs::path file;
        std::map<std::string, std::string> filled;  // field, value
        std::map<std::string, std::string> read;    // field, value and state as qpdf reads them
    } rows[] = {
        {testing::repro("checkbox-appearance-state.pdf"),
         {{"agb", "Yes"}, {"privacy", "Off"}},
         {{"agb", "/agb"}, {"privacy", "/Off"}}},
        {testing::corpus("libreoffice-form.pdf"), {{"gdpr", "Yes"}}, {{"gdpr", "/Yes"}, {"other", "/Off"}}},
    };
    for (const auto& row : rows) {
        if (row.file.empty()) GTEST_SKIP() << "the sample or reproducer documents are absent";
        SCOPED_TRACE(row.file.filename().string());
        open(row.file);
        for (const auto& [name, value] : row.filled) {
            auto fill = on(CommandMethod::fillForm, {.fieldName = name, .value = value});
            ASSERT_EQ(outcome(worker.send(fill)), "ok") << name;
        }
        const fs::path copy = dir.path() / ("ticked-" + row.file.filename().string());
        ASSERT_EQ(copiedTo(copy), "ok");
        std::map<std::string, std::pair<std::string, std::string>> expected;
        for (const auto& [name, read] : row.read) expected[name] = {read, read};
        EXPECT_EQ(boxValuesAndStates(copy), expected);
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
    }
}

// A copy of `sample` opened (its first page drawn when `firstPageShown`, as the editor shows it), saved as
// a copy and then saved over itself: the two files written.
std::vector<fs::path> RoundTrip::copyAndSaveOver(const fs::path& sample, bool firstPageShown) {
    const fs::path own = dir.path() / "own.pdf";
    fs::copy_file(sample, own);
    open(own);
    if (firstPageShown) {
        auto render =
            on(CommandMethod::renderPage, {.pageId = page, .pngPath = (dir.path() / "shown.png").string()});
        EXPECT_EQ(outcome(worker.send(render)), "ok");
    }
    EXPECT_EQ(copiedTo(dir.path() / "copy.pdf"), "ok");
    auto save = on(CommandMethod::saveDocument, {.saveMode = "save", .force = true});
    EXPECT_EQ(outcome(worker.send(save)), "ok");
    return {dir.path() / "copy.pdf", own};
}

// A saved file is never worse under qpdf's check than the one it came from.
TEST_F(RoundTrip, ASaveWithoutAnEditIsAsSoundAsItsSource) {
    const fs::path sample = testing::repro("save-trailer-size.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const testing::ToolRun before = testing::runTool("qpdf --check", sample);
    ASSERT_EQ(before.status, 0) << before.output;
    const std::vector<fs::path> written = copyAndSaveOver(sample);
    if (HasFatalFailure()) return;
    for (const fs::path& file : written) {
        const testing::ToolRun after = testing::runTool("qpdf --check", file);
        EXPECT_EQ(after.status, 0) << file.filename() << ": " << after.output;
        EXPECT_EQ(after.output.find("WARNING"), std::string::npos) << file.filename() << ": " << after.output;
    }
}

// The file's highlights and ink, drawn by every reader from their points while their rectangles lie
// elsewhere, look the same to poppler in the files written after their page was shown: the appearances
// PDFium made for them when the page loaded, which poppler would draw inside those rectangles, stay out.
TEST_F(RoundTrip, MarksLookTheSameToAnotherReaderAfterTheirPageWasShownAndSaved) {
    const fs::path sample = testing::corpus("annotated.pdf");
    if (sample.empty()) GTEST_SKIP() << "the sample documents are absent";
    if (!testing::haveTool("pdftoppm")) GTEST_SKIP() << "poppler is not installed";
    // The pale grey a yellow mark takes as poppler draws the first page at 36 dpi in shades of grey.
    const auto marked = [](const fs::path& file) {
        const testing::GreyPage page = testing::popplerGreyPage(file, 1, 36);
        return std::count_if(page.pixels.begin(), page.pixels.end(),
                             [](std::uint8_t v) { return v >= 200 && v <= 240; });
    };
    const auto before = marked(sample);
    ASSERT_GT(before, 100);
    const std::vector<fs::path> written = copyAndSaveOver(sample, true);
    if (HasFatalFailure()) return;
    for (const fs::path& file : written) EXPECT_GE(marked(file), before * 9 / 10) << file.filename();
}

// How the worker's drawing of a page and poppler's compare in a box of pixels from the page's top left:
// the pixels poppler marks, those of them the worker leaves white (with none marked next to them), and
// those the worker marks where poppler leaves white.
struct MarksCompared {
    int marked = 0;
    int missed = 0;
    int added = 0;
};

MarksCompared compareMarks(const testing::DecodedPng& ours, const testing::GreyPage& theirs, int left,
                           int top, int right, int bottom) {
    const auto inside = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < theirs.width && y < theirs.height &&
               x < static_cast<int>(ours.width) && y < static_cast<int>(ours.height);
    };
    // Whether a reader marks a pixel (ink in a light colour is pale grey as poppler draws it).
    const auto ourMark = [&](int x, int y) {
        return inside(x, y) && (ours.pixel(x, y)[0] < 250 || ours.pixel(x, y)[2] < 250);
    };
    const auto theirMark = [&](int x, int y) {
        return inside(x, y) && theirs.pixels[y * theirs.width + x] < 250;
    };
    const auto nearby = [](const auto& marks, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (marks(x + dx, y + dy)) return true;
        return false;
    };
    MarksCompared compared;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            compared.marked += theirMark(x, y);
            compared.missed += theirMark(x, y) && !nearby(ourMark, x, y);
            compared.added += ourMark(x, y) && !nearby(theirMark, x, y);
        }
    }
    return compared;
}

// Ink whose rectangle lies off its strokes, written with no appearance: the worker draws the strokes where
// poppler does, from their points, and nothing in the rectangle, each time the page is drawn. (That the
// file keeps the ink as it held it once drawn is the next test's.)
TEST_F(RoundTrip, InkIsDrawnWhereItsStrokesAreThoughItsRectangleLiesElsewhere) {
    const fs::path sample = testing::corpus("annotated.pdf");
    if (sample.empty()) GTEST_SKIP() << "the sample documents are absent";
    if (!testing::haveTool("pdftoppm")) GTEST_SKIP() << "poppler is not installed";
    const testing::GreyPage theirs = testing::popplerGreyPage(sample, 1, 72);
    ASSERT_GT(theirs.height, 400);
    fs::copy_file(sample, dir.path() / "own.pdf");
    open(dir.path() / "own.pdf");
    if (HasFatalFailure()) return;
    for (int shown = 1; shown <= 2; ++shown) {
        auto render = on(CommandMethod::renderPage,
                         {.pageId = page, .scale = 1, .pngPath = (dir.path() / "drawn.png").string()});
        ASSERT_EQ(outcome(worker.send(render)), "ok");
        const testing::DecodedPng ours = testing::decodePng(dir.path() / "drawn.png");
        ASSERT_GT(ours.height, 400u);
        // In pixels from the page's top left: the strokes, a diamond from x 28 to 85 and y 473 to 530 on
        // the page 842 high, and the file's rectangle, from x and y 473 to 530.
        for (const auto& [left, top, right, bottom, stroked] :
             {std::tuple{24, 307, 89, 372, true}, std::tuple{476, 314, 527, 365, false}}) {
            SCOPED_TRACE(std::string(stroked ? "strokes" : "rectangle") + ", drawn " + std::to_string(shown) +
                         " times");
            const MarksCompared c = compareMarks(ours, theirs, left, top, right, bottom);
            EXPECT_EQ(c.marked > 100, stroked) << c.marked << " pixels poppler marks";
            EXPECT_LE(c.missed, c.marked / 20) << "of " << c.marked << " pixels poppler marks";
            EXPECT_LE(c.added, c.marked / 20 + 2) << "pixels poppler leaves white";
        }
    }
}

// The first ink annotation of a file as qpdf reads it: its rectangle (left, bottom, right, top) and its
// strokes' points, one stroke after another. Empty when there is none.
struct InkAsRead {
    std::vector<double> rect;
    std::vector<double> points;
};

InkAsRead inkAsRead(const fs::path& file) {
    for (const std::string& entry : testing::qpdfAnnotationDictionaries(file)) {
        const nlohmann::json annotation =
            nlohmann::json::parse(entry.substr(entry.find(' ') + 1), nullptr, false);
        if (annotation.is_discarded() || annotation.value("/Subtype", std::string()) != "/Ink") continue;
        InkAsRead ink{annotation.value("/Rect", std::vector<double>{}), {}};
        // A rectangle's corners may come in either order; it is the same rectangle.
        if (ink.rect.size() == 4)
            ink.rect = {std::min(ink.rect[0], ink.rect[2]), std::min(ink.rect[1], ink.rect[3]),
                        std::max(ink.rect[0], ink.rect[2]), std::max(ink.rect[1], ink.rect[3])};
        for (const auto& stroke : annotation.value("/InkList", std::vector<std::vector<double>>{}))
            ink.points.insert(ink.points.end(), stroke.begin(), stroke.end());
        return ink;
    }
    return {};
}

// Ink is marked where it is drawn, and a move takes its strokes and its rectangle along together: the census
// reports the box its strokes reach (ink drawn off its rectangle too), a move of that box by some points (or
// onto a wider box, whose points then span as much more) leaves it reported there, and the file written
// holds the strokes and the rectangle moved so, which the worker and poppler draw in the same place, and
// nothing where the strokes were. A copy saved before the move keeps the ink as the file held it.
TEST_F(RoundTrip, InkIsMarkedWhereItIsDrawnAndMovesWithItsStrokes) {
    if (!testing::haveOutsideReaders() || !testing::haveTool("pdftoppm"))
        GTEST_SKIP() << "needs qpdf and poppler";
    const fs::path inside = dir.path() / "ink-inside.pdf";
    testing::writeFile(inside,
                       testing::assemblePdf(
                           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
                            "<< /Type /Annot /Subtype /Ink /Rect [98 498 202 602] /InkList [[100 500 200 "
                            "600 200 500] [120 580 140 580]] /C [0 0 1] /Border [0 0 2] /F 4 >>"}));
    const struct {
        const char* name;
        fs::path file;
        double dx, dy;
        double wider;      // points added to the width, which the strokes' points then span
        double halfWidth;  // half the strokes' width
    } rows[] = {
        {"ink drawn off its rectangle", testing::corpus("annotated.pdf"), 100, -200, 0, 0.5},
        {"ink drawn off its rectangle, made wider", testing::corpus("annotated.pdf"), 100, -200, 30, 0.5},
        {"ink inside its rectangle", inside, 150, -250, 0, 1},
    };
    int rowsRun = 0;
    for (const auto& row : rows) {
        if (row.file.empty()) GTEST_SKIP() << "the sample documents are absent";
        SCOPED_TRACE(row.name);
        const InkAsRead held = inkAsRead(row.file);
        ASSERT_EQ(held.rect.size(), 4u);
        ASSERT_GE(held.points.size(), 4u);
        // The box the strokes' points span, as left, bottom, right, top.
        std::vector<double> strokes{held.points[0], held.points[1], held.points[0], held.points[1]};
        for (size_t i = 0; i + 1 < held.points.size(); i += 2) {
            strokes = {std::min(strokes[0], held.points[i]), std::min(strokes[1], held.points[i + 1]),
                       std::max(strokes[2], held.points[i]), std::max(strokes[3], held.points[i + 1])};
        }
        // Where the move takes a point across the page.
        const double scale = (strokes[2] - strokes[0] + row.wider) / (strokes[2] - strokes[0]);
        const auto movedX = [&](double x) { return strokes[0] + row.dx + (x - strokes[0]) * scale; };
        const fs::path own = dir.path() / (std::to_string(++rowsRun) + "-" + row.file.filename().string());
        fs::copy_file(row.file, own);
        open(own);
        if (HasFatalFailure()) return;
        const auto drawn = [&](const fs::path& png) {
            auto render =
                on(CommandMethod::renderPage, {.pageId = page, .scale = 1, .pngPath = png.string()});
            EXPECT_EQ(outcome(worker.send(render)), "ok");
            return testing::decodePng(png);
        };
        const auto reported = [&] {
            const CommandResponse listed = worker.send(on(CommandMethod::inspect));
            EXPECT_TRUE(listed.ok) << outcome(listed);
            for (const AnnotationInfo& item :
                 listed.ok ? *listed.result->annotations : std::vector<AnnotationInfo>{})
                if (item.kind == "ink") return std::pair(item.id, item.rect);
            ADD_FAILURE() << "no ink listed";
            return std::pair(std::string(), PDFRect{});
        };
        drawn(dir.path() / "shown.png");
        const auto [id, at] = reported();
        // Joins and caps reach past the points by a line's width; the census may add half one more.
        for (const auto& [edge, stroke] :
             {std::pair{at.left, strokes[0] - 3}, std::pair{at.bottom, strokes[1] - 3},
              std::pair{-at.right, -strokes[2] - 3}, std::pair{-at.top, -strokes[3] - 3}}) {
            EXPECT_GE(edge, stroke) << "the reported box is far from the strokes";
            EXPECT_LE(edge, stroke + 3) << "the reported box leaves a stroke out";
        }
        const fs::path before = dir.path() / "before.pdf";
        ASSERT_EQ(copiedTo(before), "ok");
        const InkAsRead kept = inkAsRead(before);
        EXPECT_EQ(kept.rect, held.rect) << "a copy saved before the move";
        EXPECT_EQ(kept.points, held.points) << "a copy saved before the move";

        auto move = on(CommandMethod::updateAnnotation, {.annotationId = id});
        move.params.rect =
            PDFRect{at.left + row.dx, at.bottom + row.dy, at.right + row.dx + row.wider, at.top + row.dy};
        ASSERT_EQ(outcome(worker.send(move)), "ok");
        const PDFRect now = reported().second;
        EXPECT_NEAR(now.left, move.params.rect->left, 1e-3);
        EXPECT_NEAR(now.bottom, move.params.rect->bottom, 1e-3);
        EXPECT_NEAR(now.right, move.params.rect->right, 1e-3);
        EXPECT_NEAR(now.top, move.params.rect->top, 1e-3);
        const testing::DecodedPng ours = drawn(dir.path() / "moved.png");

        const fs::path moved = dir.path() / "moved.pdf";
        ASSERT_EQ(copiedTo(moved), "ok");
        const InkAsRead read = inkAsRead(moved);
        ASSERT_EQ(read.points.size(), held.points.size());
        for (size_t i = 0; i < held.points.size(); ++i)
            EXPECT_NEAR(read.points[i], i % 2 == 0 ? movedX(held.points[i]) : held.points[i] + row.dy, 1e-2)
                << "point " << i;
        ASSERT_EQ(read.rect.size(), 4u);
        // PDFium grows the rectangle of ink whose appearance it makes up by half the line's width a side, a
        // growth a wider box widens with it.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(read.rect[i], i % 2 == 0 ? movedX(held.rect[i]) : held.rect[i] + row.dy,
                        row.halfWidth * scale + 1e-2)
                << "rectangle " << i;

        const testing::GreyPage theirs = testing::popplerGreyPage(moved, 1, 72);
        ASSERT_GT(theirs.height, 400);
        // The strokes' boxes in pixels from the page's top left, where they were and where they went.
        const auto pixels = [&](double left, double right, double dy) {
            return std::tuple{int(left) - 4, theirs.height - int(strokes[3] + dy) - 4, int(right) + 4,
                              theirs.height - int(strokes[1] + dy) + 4};
        };
        for (const auto& [left, top, right, bottom, stroked] :
             {std::tuple_cat(pixels(movedX(strokes[0]), movedX(strokes[2]), row.dy), std::tuple{true}),
              std::tuple_cat(pixels(strokes[0], strokes[2], 0), std::tuple{false})}) {
            SCOPED_TRACE(stroked ? "where the strokes went" : "where they were");
            const MarksCompared c = compareMarks(ours, theirs, left, top, right, bottom);
            EXPECT_EQ(c.marked > 50, stroked) << c.marked << " pixels poppler marks";
            EXPECT_LE(c.missed, c.marked / 20) << "of " << c.marked << " pixels poppler marks";
            EXPECT_LE(c.added, c.marked / 20 + 2) << "pixels poppler leaves white";
        }
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
    }
}

// Ink whose list of strokes holds no point draws nothing and has nothing to carry: a move of it keeps the
// list as the file wrote it, and takes its rectangle to the box asked for.
TEST_F(RoundTrip, InkWithoutPointsKeepsItsStrokesWhenMoved) {
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "needs qpdf and poppler";
    const fs::path file = dir.path() / "ink-without-points.pdf";
    testing::writeFile(file,
                       testing::assemblePdf(
                           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
                            "<< /Type /Annot /Subtype /Ink /Rect [10 10 20 20] /InkList [[] []] /F 4 >>"}));
    open(file);
    if (HasFatalFailure()) return;
    const CommandResponse listed = worker.send(on(CommandMethod::inspect));
    ASSERT_TRUE(listed.ok && listed.result->annotations && listed.result->annotations->size() == 1u);
    auto move = on(CommandMethod::updateAnnotation, {.rect = PDFRect{100, 100, 150, 160},
                                                     .annotationId = listed.result->annotations->front().id});
    ASSERT_EQ(outcome(worker.send(move)), "ok");
    const fs::path moved = dir.path() / "moved.pdf";
    ASSERT_EQ(copiedTo(moved), "ok");
    const std::vector<std::string> read = testing::qpdfAnnotationDictionaries(moved);
    ASSERT_EQ(read.size(), 1u);
    const nlohmann::json ink = nlohmann::json::parse(read[0].substr(read[0].find(' ') + 1), nullptr, false);
    ASSERT_FALSE(ink.is_discarded()) << read[0];
    EXPECT_EQ(ink.value("/InkList", nlohmann::json()), nlohmann::json::parse("[[], []]")) << read[0];
    const std::vector<double> rect = ink.value("/Rect", std::vector<double>{});
    ASSERT_EQ(rect.size(), 4u) << read[0];
    EXPECT_NEAR(std::min(rect[0], rect[2]), 100, 1) << read[0];
    EXPECT_NEAR(std::max(rect[1], rect[3]), 160, 1) << read[0];
}

// An annotation nobody edited is written back as the file held it, whatever PDFium made up for it when its
// page was shown: a text box without an appearance keeps none (poppler draws its words itself), ink keeps
// the rectangle PDFium grows by half a point a side, a note the one PDFium shrinks to its icon, and a
// highlight whose rectangle is the page keeps no appearance that would paint it all. So it goes in a copy,
// in a copy after a note added elsewhere on the page, and in the file saved, opened again and saved again.
TEST_F(RoundTrip, AnAnnotationNobodyEditedIsWrittenBackAsTheFileHeldIt) {
    if (!testing::haveOutsideReaders() || !testing::haveTool("pdftoppm"))
        GTEST_SKIP() << "needs qpdf and poppler";
    const std::string line = "BT /F1 24 Tf 72 700 Td (Highlighted words) Tj ET";
    const fs::path pageHighlight = dir.path() / "page-highlight.pdf";
    testing::writeFile(
        pageHighlight,
        testing::assemblePdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
             "/F1 5 0 R >> >> /Annots [<< /Type /Annot /Subtype /Highlight /Rect [0 0 612 792] /QuadPoints "
             "[70 722 290 722 70 694 290 694] /C [1 1 0] /F 4 >>] >>",
             "<< /Length " + std::to_string(line.size()) + " >>\nstream\n" + line + "\nendstream",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    for (const fs::path& sample :
         {testing::repro("freetext-without-appearance.pdf"), testing::repro("ink-rect-whole-points.pdf"),
          testing::corpus("annotated.pdf"), pageHighlight}) {
        if (sample.empty()) GTEST_SKIP() << "the sample or reproducer documents are absent";
        SCOPED_TRACE(sample.filename().string());
        const std::vector<std::string> held = testing::qpdfAnnotationDictionaries(sample);
        ASSERT_FALSE(held.empty());
        const std::string words = testing::popplerText(sample, 1, 0, 0, 612, 842);
        const testing::GreyPage drawn = testing::popplerGreyPage(sample, 1, 36);
        const fs::path own = dir.path() / ("own-" + sample.filename().string());
        fs::copy_file(sample, own);
        const auto shownAndSaved = [&](const char* mode, const fs::path& to) {
            auto render = on(CommandMethod::renderPage,
                             {.pageId = page, .pngPath = (dir.path() / "shown.png").string()});
            EXPECT_EQ(outcome(worker.send(render)), "ok");
            auto save = on(CommandMethod::saveDocument,
                           {.destination = to.string(), .saveMode = mode, .force = true});
            EXPECT_EQ(outcome(worker.send(save)), "ok") << to.filename();
        };
        open(own);
        shownAndSaved("saveCopy", dir.path() / "copy.pdf");
        shownAndSaved("save", own);
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
        open(own);
        shownAndSaved("save", own);
        for (const fs::path& file : {dir.path() / "copy.pdf", own}) {
            EXPECT_EQ(testing::qpdfAnnotationDictionaries(file), held) << file.filename();
            EXPECT_EQ(testing::popplerText(file, 1, 0, 0, 612, 842), words) << file.filename();
            const testing::GreyPage again = testing::popplerGreyPage(file, 1, 36);
            EXPECT_TRUE(again.pixels == drawn.pixels) << file.filename() << " is drawn otherwise";
        }

        auto note = on(CommandMethod::addNote,
                       {.pageId = page, .rect = PDFRect{300, 20, 324, 44}, .contents = "Elsewhere"});
        ASSERT_EQ(outcome(worker.send(note)), "ok");
        const fs::path noted = dir.path() / "noted.pdf";
        shownAndSaved("saveCopy", noted);
        std::vector<std::string> kept = testing::qpdfAnnotationDictionaries(noted);
        ASSERT_GT(kept.size(), held.size());
        kept.resize(held.size());
        EXPECT_EQ(kept, held) << "after a note added elsewhere";
        EXPECT_EQ(testing::popplerText(noted, 1, 0, 0, 612, 842), words) << "after a note added elsewhere";
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
        fs::remove(dir.path() / "copy.pdf");
    }
}

// The numbers of a Type 3 font's matrix as qpdf reads them, each font's in object order.
std::vector<std::vector<double>> type3Matrices(const fs::path& file) {
    const testing::ToolRun run = testing::runTool("qpdf --json=2 --json-key=qpdf", file, false);
    const nlohmann::json parsed = nlohmann::json::parse(run.output, nullptr, false);
    std::vector<std::vector<double>> matrices;
    if (parsed.is_discarded()) return matrices;
    for (const auto& [key, object] : parsed["qpdf"][1].items()) {
        const nlohmann::json value = object.value("value", nlohmann::json());
        if (value.is_object() && value.value("/Subtype", "") == "/Type3")
            matrices.push_back(value.value("/FontMatrix", std::vector<double>{}));
    }
    return matrices;
}

// A number nobody edited reads in a written file as the file said it, not as the single-precision value
// PDFium holds for it (0.001 is not 0.00100000005): in a copy, and in a copy after a note on the page.
TEST_F(RoundTrip, ANumberNobodyEditedIsWrittenAsTheFileSaidIt) {
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "needs qpdf and poppler";
    const std::string line = "BT /F1 12 Tf 72 700 Td (abab) Tj ET";
    const std::string glyph = "1000 0 0 0 750 750 d1 0 0 750 750 re f";
    const fs::path sample = dir.path() / "type3.pdf";
    testing::writeFile(
        sample,
        testing::assemblePdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << "
             "/F1 5 0 R >> >> >>",
             "<< /Length " + std::to_string(line.size()) + " >>\nstream\n" + line + "\nendstream",
             "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] /FontMatrix [0.001 0 0 0.001 0 0] "
             "/CharProcs << /a 6 0 R /b 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
             "/FirstChar 97 /LastChar 98 /Widths [1000 1000] /Resources << >> >>",
             "<< /Length " + std::to_string(glyph.size()) + " >>\nstream\n" + glyph + "\nendstream"}));
    const std::vector<std::vector<double>> held = type3Matrices(sample);
    ASSERT_EQ(held, (std::vector<std::vector<double>>{{0.001, 0, 0, 0.001, 0, 0}}));
    open(sample);
    const auto copyTo = [&](const fs::path& file) {
        EXPECT_EQ(copiedTo(file), "ok");
        return file;
    };
    EXPECT_EQ(type3Matrices(copyTo(dir.path() / "copy.pdf")), held);
    auto note = on(CommandMethod::addNote,
                   {.pageId = page, .rect = PDFRect{300, 20, 324, 44}, .contents = "Elsewhere"});
    ASSERT_EQ(outcome(worker.send(note)), "ok");
    EXPECT_EQ(type3Matrices(copyTo(dir.path() / "noted.pdf")), held) << "after a note";
    EXPECT_EQ(testing::outsideView(dir.path() / "noted.pdf"), "sound, 1 pages");
}

// A text box is added at a size its words show at, and refused with a sentence at any other, leaving the
// document as it was. The page and the box are wide and tall enough for the word on one line at 1,000
// points, as a box holds every line of its text or is not added.
TEST_F(RoundTrip, ATextBoxIsAddedOnlyAtASizeItsWordsShowAt) {
    const fs::path plain = dir.path() / "plain.pdf";
    testing::writeFile(plain, testing::makePdf({testing::TestPage{5000, 2000}}));
    open(plain);
    if (HasFatalFailure()) return;
    const char* const refused = "invalid_argument: fontSize must be from 1 to 1,000 points. Nothing changed.";
    const struct {
        double size;
        const char* outcome;
    } cases[] = {{1, "ok"},    {14, "ok"},    {1000, "ok"},      {0.5, refused},
                 {0, refused}, {-3, refused}, {1000.5, refused}, {1e6, refused}};
    for (const auto& c : cases) {
        const std::int64_t before = *worker.send(on(CommandMethod::inspect)).result->revision;
        auto box = on(CommandMethod::addContent, {.pageId = page,
                                                  .rect = PDFRect{72, 600, 4500, 700},
                                                  .contents = "Approved",
                                                  .fontSize = c.size});
        const CommandResponse added = worker.send(box);
        EXPECT_EQ(outcome(added), c.outcome) << c.size;
        EXPECT_EQ(*worker.send(on(CommandMethod::inspect)).result->revision, before + (added.ok ? 1 : 0))
            << c.size;
    }
}

// A node listing itself among its kids opens as the pages below it; what is written of it is a tree
// other readers can walk, with the same pages.
TEST_F(RoundTrip, ASaveWritesNoLoopOfThePageTree) {
    const fs::path sample = testing::repro("page-tree-loop.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    const std::vector<fs::path> written = copyAndSaveOver(sample);
    if (HasFatalFailure()) return;
    for (const fs::path& file : written) {
        EXPECT_EQ(testing::outsideView(file), "sound, 1 pages") << file.filename();
    }
}

// pdfinfo's lines of the Info dictionary's entries.
std::string infoLines(const fs::path& file) {
    std::istringstream lines(testing::runTool("pdfinfo", file).output);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        for (const char* key :
             {"Title:", "Subject:", "Keywords:", "Author:", "Creator:", "Producer:", "CreationDate:"}) {
            if (line.starts_with(key)) kept += line + "\n";
        }
    }
    return kept;
}

TEST_F(RoundTrip, ASaveKeepsTheInfoTheLatestRevisionLeftOut) {
    const fs::path sample = testing::repro("info-dropped-by-latest-revision.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    if (!testing::haveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
    const std::string before = infoLines(sample);
    open(sample);
    ASSERT_EQ(copiedTo(dir.path() / "unchanged.pdf"), "ok");
    auto note =
        on(CommandMethod::addNote, {.pageId = page, .rect = PDFRect{72, 72, 96, 96}, .contents = "A note"});
    ASSERT_EQ(outcome(worker.send(note)), "ok");
    ASSERT_EQ(copiedTo(dir.path() / "noted.pdf"), "ok");
    for (const char* name : {"unchanged.pdf", "noted.pdf"})
        EXPECT_EQ(infoLines(dir.path() / name), before) << name;
}

// The fields qpdf lists, by full name, and what pdfinfo and qpdf's check say is wrong with the file.
struct FormAsReadOutside {
    std::vector<std::string> fields;
    std::string complaints;
};

FormAsReadOutside readOutside(const fs::path& file) {
    FormAsReadOutside read;
    const testing::ToolRun info = testing::runTool("pdfinfo", file);
    if (info.status != 0 || info.output.find("Error") != std::string::npos) read.complaints += info.output;
    const testing::ToolRun check = testing::runTool("qpdf --check", file);
    if (check.status != 0 || check.output.find("WARNING") != std::string::npos)
        read.complaints += check.output;
    const testing::ToolRun json = testing::runTool("qpdf --json --json-key=acroform", file, false);
    const nlohmann::json document = nlohmann::json::parse(json.output, nullptr, false);
    if (document.is_discarded() || !document.contains("acroform")) return read;
    for (const auto& field : document["acroform"]["fields"])
        read.fields.push_back(field.value("fullname", ""));
    std::sort(read.fields.begin(), read.fields.end());
    return read;
}

// A text box as the editor adds it, saved, then the saved file opened again, which draws the box, and a
// highlight added: every way the worker then writes the document is one that pdfinfo and qpdf read
// without complaint, with the fields the source had.
TEST_F(RoundTrip, AFileWithATextBoxIsSoundToOtherReaders) {
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf or pdfinfo is not installed";
    for (const char* name : {"minimal-document.pdf", "pdflatex-forms.pdf", "libreoffice-form.pdf"}) {
        SCOPED_TRACE(name);
        const fs::path sample = testing::corpus(name);
        if (sample.empty()) GTEST_SKIP() << "the sample documents are absent";
        const FormAsReadOutside before = readOutside(sample);
        ASSERT_EQ(before.complaints, "");
        const fs::path own = dir.path() / name;
        fs::copy_file(sample, own);
        const auto edit = [&](CommandMethod method) {
            auto r = on(method,
                        {.pageId = page, .rect = PDFRect{72, 600, 300, 640}, .contents = "Checked by hand"});
            if (method == CommandMethod::addContent) {
                r.params.kind = "text";
                r.params.fontSize = 14;
            }
            return outcome(worker.send(r));
        };
        const auto save = [&] {
            return outcome(worker.send(on(CommandMethod::saveDocument, {.saveMode = "save"})));
        };
        open(own);
        ASSERT_EQ(edit(CommandMethod::addContent), "ok");
        ASSERT_EQ(save(), "ok");
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
        open(own);
        ASSERT_EQ(edit(CommandMethod::addHighlight), "ok");
        ASSERT_EQ(save(), "ok");
        const fs::path printed = dir.path() / (std::string("print-") + name);
        auto print = on(CommandMethod::exportDocument, {.destination = printed.string()});
        ASSERT_EQ(outcome(worker.send(print)), "ok");
        const fs::path pages = dir.path() / (std::string("pages-") + name);
        auto extract = on(CommandMethod::extractPages, {.pageIds = std::vector<std::string>{page, page, ""},
                                                        .destination = pages.string()});
        ASSERT_EQ(outcome(worker.send(extract)), "ok");
        for (const fs::path& written : {own, printed}) {
            const FormAsReadOutside after = readOutside(written);
            EXPECT_EQ(after.complaints, "") << written.filename();
            EXPECT_EQ(after.fields, before.fields) << written.filename();
        }
        EXPECT_EQ(readOutside(pages).complaints, "");
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
    }
}

// Each widget's appearance entries as qpdf reads them: its state and the names of its appearances.
std::map<std::string, std::string> widgetAppearances(const fs::path& file) {
    const testing::ToolRun run = testing::runTool("qpdf --json=2 --json-key=qpdf", file, false);
    const nlohmann::json parsed = nlohmann::json::parse(run.output, nullptr, false);
    std::map<std::string, std::string> found;
    if (parsed.is_discarded()) return found;
    for (const auto& [key, object] : parsed["qpdf"][1].items()) {
        const nlohmann::json value = object.value("value", nlohmann::json());
        if (!value.is_object() || value.value("/Subtype", "") != "/Widget") continue;
        std::string seen = "AS " + value.value("/AS", std::string("none"));
        const nlohmann::json appearances = value.value("/AP", nlohmann::json::object());
        for (const auto& [kind, states] : appearances.items()) {
            seen += " " + kind + ":";
            if (!states.is_object()) continue;
            for (const auto& [state, stream] : states.items()) seen += " " + state;
        }
        found[value.value("/T", std::string("?"))] = seen;
    }
    return found;
}

// A save that only adds a highlight leaves every field's widget as the source had it.
TEST_F(RoundTrip, ASaveThatTouchesNoFieldKeepsItsWidgets) {
    const fs::path sample = testing::repro("checkbox-appearance-state.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const std::map<std::string, std::string> before = widgetAppearances(sample);
    ASSERT_EQ(before.size(), 2u);
    open(sample);
    auto highlight = on(CommandMethod::addHighlight, {.pageId = page, .rect = PDFRect{72, 600, 300, 640}});
    ASSERT_EQ(outcome(worker.send(highlight)), "ok");
    const fs::path copy = dir.path() / "copy.pdf";
    ASSERT_EQ(copiedTo(copy), "ok");
    EXPECT_EQ(widgetAppearances(copy), before);
    EXPECT_EQ(boxesAsQpdfReadsThem(copy), boxesAsQpdfReadsThem(sample));
    // The copy and the crash checkpoint still ask other readers to build the appearances.
    std::vector<fs::path> written{copy};
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (entry.path().filename() == "checkpoint.pdf") written.push_back(entry.path());
    }
    ASSERT_EQ(written.size(), 2u);
    for (const fs::path& file : written) {
        EXPECT_NE(testing::readFile(file).find("/NeedAppearances true"), std::string::npos) << file;
    }
}

// What a list of annotations says of each, apart from the id a session gives it.
std::vector<std::string> annotationsSeen(const std::vector<AnnotationInfo>& annotations) {
    std::vector<std::string> seen;
    for (const AnnotationInfo& a : annotations) seen.push_back(a.kind + " " + a.contents);
    std::sort(seen.begin(), seen.end());
    return seen;
}

// A turn taken back and then a copy saved: the copy holds the annotations and fields the session
// listed, no more, as the worker and qpdf read it again; damaged files included.
TEST_F(RoundTrip, ACopyOfAnUndoneTurnHoldsWhatTheSessionListed) {
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    for (const fs::path& sample :
         {testing::repro("saved-copy-doubles-text-box.pdf"), testing::corpus("annotated.pdf"),
          testing::corpus("libreoffice-form.pdf")}) {
        if (sample.empty()) GTEST_SKIP() << "the sample or reproducer documents are absent";
        SCOPED_TRACE(sample.filename().string());
        open(sample);
        auto box = on(CommandMethod::addContent, {.pageId = page,
                                                  .rect = PDFRect{20, 20, 180, 60},
                                                  .contents = "\u00e9t\u00e9",
                                                  .kind = "text",
                                                  .fontSize = 12});
        ASSERT_EQ(outcome(worker.send(box)), "ok");
        auto turn =
            on(CommandMethod::rotatePages, {.pageIds = std::vector<std::string>{page}, .rotation = 270});
        ASSERT_EQ(outcome(worker.send(turn)), "ok");
        const CommandResponse undone = worker.send(on(CommandMethod::undo));
        ASSERT_TRUE(undone.ok) << outcome(undone);
        const std::vector<std::string> listed = annotationsSeen(*undone.result->annotations);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "text \u00e9t\u00e9"), 1);
        const fs::path copy = dir.path() / ("copy-" + sample.filename().string());
        ASSERT_EQ(copiedTo(copy), "ok");
        const CommandResponse reopened = worker.open(copy);
        ASSERT_TRUE(reopened.ok) << outcome(reopened);
        EXPECT_EQ(annotationsSeen(*reopened.result->annotations), listed);
        EXPECT_EQ(readOutside(copy).fields, readOutside(sample).fields);
        for (const std::string& id : {session, *reopened.result->sessionId}) {
            ASSERT_EQ(outcome(worker.send(makeRequest(CommandMethod::close, {.sessionId = id}))), "ok");
        }
    }
}

// A file whose encryption keeps strings plain and encrypts streams (/StrF /Identity beside /StmF /StdCF)
// is one PDFium's handler refuses whatever the password, where qpdf opens it. It opens with its password
// and reads as qpdf's decryption of it reads, in PDFium and in poppler; a saved copy is still encrypted
// with that password and draws the same. Without the password, or with another, it asks for one. A file
// of that kind the worker cannot prepare for PDFium (here one with a second revision) says why it does not
// open instead of asking for a password that cannot help.
TEST_F(RoundTrip, AFileWhoseStringsAreNotEncryptedOpensWithItsPassword) {
    const fs::path sample = testing::repro("password-Hello-refused.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf and poppler are needed";
    const fs::path plain = dir.path() / "plain.pdf";
    const testing::ToolRun decrypted =
        testing::runTool("qpdf --password=Hello --decrypt --warning-exit-0 " + sample.string(), plain);
    ASSERT_EQ(decrypted.status, 0) << decrypted.output;

    // The same file with an empty update behind it, as a second revision.
    const std::string original = testing::readFile(sample);
    const std::string lastTable =
        std::to_string(std::stoul(original.substr(original.rfind("startxref") + 9)));
    std::string trailer = original.substr(original.rfind("trailer"));
    trailer = trailer.substr(0, trailer.find("startxref"));
    trailer.insert(trailer.rfind(">>"), " /Prev " + lastTable + " ");
    const std::string revised = original + "\nxref\n0 0\n" + trailer + "startxref\n" +
                                std::to_string(original.size() + 1) + "\n%%EOF\n";
    const fs::path secondRevision = dir.path() / "second-revision.pdf";
    testing::writeFile(secondRevision, revised);

    const struct {
        fs::path file;
        std::optional<std::string> password;
        std::string code;
    } rows[] = {
        {sample, "Hello", "ok"},
        {sample, std::nullopt, "password_required"},
        {sample, "Hell", "password_required"},
        {secondRevision, "Hello", "unsupported"},
        {testing::corpus("libreoffice-writer-password.pdf"), "not the password", "password_required"},
    };
    for (const auto& row : rows) {
        if (row.file.empty()) GTEST_SKIP() << "the sample documents are absent";
        SCOPED_TRACE(row.file.filename().string() + " with " + row.password.value_or("no password"));
        auto request =
            makeRequest(CommandMethod::open, {.path = row.file.string(), .password = row.password});
        const CommandResponse response = worker.send(request);
        const std::string answer = outcome(response);
        EXPECT_EQ(answer.substr(0, answer.find(':')), row.code) << answer;
        if (row.code == "unsupported") {
            EXPECT_NE(answer.find("encryption Kivo PDF cannot open"), std::string::npos);
        }
        if (response.ok) {
            EXPECT_EQ(static_cast<int>(response.result->pages->size()), testing::popplerPageCount(plain));
        }
    }

    auto request = makeRequest(CommandMethod::open, {.path = sample.string(), .password = "Hello"});
    const CommandResponse encrypted = worker.send(request);
    ASSERT_TRUE(encrypted.ok) << outcome(encrypted);
    session = *encrypted.result->sessionId;
    page = encrypted.result->pages->at(0).id;
    const CommandResponse opened = worker.open(plain);
    ASSERT_TRUE(opened.ok) << outcome(opened);
    const auto drawn = [&](const std::string& sessionId, const std::string& pageId, const char* name) {
        auto render =
            makeRequest(CommandMethod::renderPage,
                        {.sessionId = sessionId, .pageId = pageId, .pngPath = (dir.path() / name).string()});
        const CommandResponse rendered = worker.send(render);
        EXPECT_TRUE(rendered.ok) << outcome(rendered);
        // The pixels, not the file: how hard the encoder squeezed them is no part of the drawing.
        return rendered.ok ? testing::decodePng(*rendered.result->pngPath) : testing::DecodedPng{};
    };
    const testing::DecodedPng asEncrypted = drawn(session, page, "encrypted.png");
    EXPECT_GT(asEncrypted.width, 0u);
    const testing::DecodedPng asPlain =
        drawn(*opened.result->sessionId, opened.result->pages->at(0).id, "plain.png");
    EXPECT_EQ(std::tie(asEncrypted.width, asEncrypted.height), std::tie(asPlain.width, asPlain.height));
    EXPECT_TRUE(asEncrypted.rgba == asPlain.rgba) << "the two drawings differ";

    const fs::path copy = dir.path() / "copy.pdf";
    ASSERT_EQ(copiedTo(copy), "ok");
    const testing::ToolRun check = testing::runTool("qpdf --password=Hello --check", copy);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(testing::runTool("qpdf --check", copy).status, 0) << "the copy is no longer encrypted";
    const fs::path copyPlain = dir.path() / "copy-plain.pdf";
    ASSERT_EQ(testing::runTool("qpdf --password=Hello --decrypt " + copy.string(), copyPlain).status, 0);
    const testing::GreyPage expected = testing::popplerGreyPage(plain, 1, 36);
    EXPECT_FALSE(expected.pixels.empty());
    EXPECT_EQ(testing::popplerGreyPage(copyPlain, 1, 36).pixels, expected.pixels);
}

// Of an AES-256 password only its first 127 bytes count, so the 130-character password of the
// reproducer opens it, and so does any password that begins with those bytes, however long. The document it
// opened goes on opening: an edit, its undo and redo, and a copy qpdf opens with the same password.
TEST_F(RoundTrip, AnAes256PasswordCountsItsFirst127Bytes) {
    const fs::path sample = testing::repro("aes256-password-130-chars.pdf");
    if (sample.empty()) GTEST_SKIP() << "the reproducer documents are absent";
    std::string password;
    for (int i = 0; i < 5; ++i) password += "qwertyuiopasdfghjklzxcvbnm";
    ASSERT_EQ(password.size(), 130u);
    const struct {
        const char* name;
        std::string password;
        std::string code;
    } rows[] = {
        {"as given", password, "ok"},
        {"its first 127 bytes", password.substr(0, 127), "ok"},
        {"other bytes past the 127th", password.substr(0, 127) + "XYZ", "ok"},
        {"one byte short", password.substr(0, 126), "password_required"},
        {"another first byte", "Q" + password.substr(1), "password_required"},
        // PDFium hashes 64 copies of what it is given in each of at least 64 rounds: handed whole, these
        // took minutes and ended in a fault of the engine. Cut first, they cost what 127 bytes cost.
        {"ten megabytes past the 127th", password.substr(0, 127) + std::string(10'000'000, 'x'), "ok"},
        {"ten megabytes, another first byte", "Q" + password.substr(1) + std::string(10'000'000, 'x'),
         "password_required"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = makeRequest(CommandMethod::open, {.path = sample.string(), .password = row.password});
        const std::string answer = outcome(worker.send(request));
        EXPECT_EQ(answer.substr(0, answer.find(':')), row.code) << answer;
    }

    auto request = makeRequest(CommandMethod::open, {.path = sample.string(), .password = password});
    const CommandResponse opened = worker.send(request);
    ASSERT_TRUE(opened.ok) << outcome(opened);
    session = *opened.result->sessionId;
    page = opened.result->pages->at(0).id;
    const std::size_t had = opened.result->annotations->size();
    auto highlight = on(CommandMethod::addHighlight, {.pageId = page, .rect = PDFRect{72, 72, 200, 90}});
    ASSERT_EQ(outcome(worker.send(highlight)), "ok");
    ASSERT_EQ(outcome(worker.send(on(CommandMethod::undo))), "ok");
    const CommandResponse redone = worker.send(on(CommandMethod::redo));
    ASSERT_EQ(outcome(redone), "ok");
    EXPECT_EQ(redone.result->annotations->size(), had + 1);

    const fs::path copy = dir.path() / "copy.pdf";
    ASSERT_EQ(outcome(worker.send(on(CommandMethod::exportDocument, {.destination = copy.string()}))), "ok");
    if (testing::haveTool("qpdf")) {
        const testing::ToolRun check = testing::runTool("qpdf --password=" + password + " --check", copy);
        EXPECT_EQ(check.status, 0) << check.output;
    }
    request.params.path = copy.string();
    const CommandResponse reopened = worker.send(request);
    ASSERT_TRUE(reopened.ok) << outcome(reopened);
    EXPECT_EQ(reopened.result->annotations->size(), had + 1);
}

// The lengths of the strings `value` holds, at any depth.
void stringLengths(const PdfObjects::Value& value, std::vector<size_t>& into) {
    if (value.kind == PdfObjects::Value::Kind::atom && !value.atom.empty() &&
        (value.atom[0] == '(' || value.atom[0] == '<'))
        into.push_back(PdfObjects::stringBytes(value).size());
    for (const PdfObjects::Value& item : value.items) stringLengths(item, into);
    for (const auto& [key, entry] : value.entries) stringLengths(entry, into);
}

// An empty string of an AES-encrypted file is written as AES writes it, an initialisation vector and a
// block of padding, in a copy saved after an edit: qpdf finds the copy sound and reads the string as
// empty, and every string the file encrypts is a whole number of blocks after its vector.
TEST_F(RoundTrip, AnEmptyStringOfAnAesFileIsWrittenAsAesWritesIt) {
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const fs::path plain = dir.path() / "plain.pdf";
    testing::writeFile(
        plain, testing::assemblePdf({
                   "<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
                   "<< /Type /Annot /Subtype /Text /Rect [400 600 420 620] /Contents () /T (Someone) >>",
               }));
    for (const char* bits : {"128", "256"}) {
        SCOPED_TRACE(std::string("AES-") + bits);
        const fs::path encrypted = dir.path() / (std::string("aes-") + bits + ".pdf");
        const testing::ToolRun made =
            testing::runTool(std::string("qpdf --encrypt user owner ") + bits +
                                 (bits == std::string("128") ? " --use-aes=y" : "") + " -- " + plain.string(),
                             encrypted);
        ASSERT_EQ(made.status, 0) << made.output;
        auto request = makeRequest(CommandMethod::open, {.path = encrypted.string(), .password = "user"});
        const CommandResponse opened = worker.send(request);
        ASSERT_TRUE(opened.ok) << outcome(opened);
        session = *opened.result->sessionId;
        auto highlight = on(CommandMethod::addHighlight,
                            {.pageId = opened.result->pages->at(0).id, .rect = PDFRect{72, 690, 200, 720}});
        ASSERT_EQ(outcome(worker.send(highlight)), "ok");
        const fs::path copy = dir.path() / (std::string("copy-") + bits + ".pdf");
        ASSERT_EQ(copiedTo(copy), "ok");

        const testing::ToolRun check = testing::runTool("qpdf --password=user --check", copy);
        EXPECT_EQ(check.status, 0) << check.output;
        const testing::ToolRun read =
            testing::runTool("qpdf --password=user --json=2 --json-key=qpdf", copy, false);
        EXPECT_NE(read.output.find("\"/Contents\": \"u:\""), std::string::npos) << read.output;

        const std::string bytes = testing::readFile(copy);
        const auto file =
            PdfObjects::File::index(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(file);
        const PdfObjects::Value* named = file->trailer().find("Encrypt");
        ASSERT_TRUE(named != nullptr);
        std::vector<size_t> lengths;
        for (const auto& [number, offset] : file->offsets()) {
            if (number == named->number) continue;  // its own strings are not encrypted
            if (const auto object = file->object(number)) stringLengths(object->first, lengths);
        }
        EXPECT_GE(lengths.size(), 3u);  // the empty contents, the author, the highlight's
        for (const size_t length : lengths) EXPECT_TRUE(length >= 32 && length % 16 == 0) << length;
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
    }
}

// `bytes` with the hexadecimal strings of `keys` written as literal strings padded with spaces to their
// length, so that every offset stays right; empty when a key is not followed by one.
std::string literalEntries(std::string bytes, std::initializer_list<std::string> keys) {
    for (const std::string& key : keys) {
        const size_t start = bytes.find(key + " <");
        const size_t end = start == std::string::npos ? start : bytes.find('>', start);
        if (end == std::string::npos) return {};
        std::string literal = "(";
        for (size_t at = start + key.size() + 2; at + 1 < end; at += 2) {
            const char c = static_cast<char>(std::stoi(bytes.substr(at, 2), nullptr, 16));
            if (c == '(' || c == ')' || c == '\\') literal += '\\';
            literal += c == '\r' ? std::string("\\r") : std::string(1, c);
        }
        literal += ")";
        literal.resize(end - start - key.size(), ' ');
        bytes.replace(start + key.size() + 1, literal.size(), literal);
    }
    return bytes;
}

// An AES-256 file whose owner password is empty and whose user password is not opens with no password, as
// other readers open it, whether its entries are written as hexadecimal or literal strings, and merges
// into another document so. The older handlers take the user password for an empty owner password, so a
// file of theirs asks for one, as it does in other readers, and so does a file with both passwords. A
// highlight saved as a copy and over the file keeps the file's encryption and its passwords: qpdf opens
// each with the user password and with none, not with another, and reads the highlight; poppler reads the
// words the file held.
TEST_F(RoundTrip, AnAes256FileWhoseOwnerPasswordIsEmptyOpensWithNone) {
    for (const char* tool : {"qpdf", "pdftotext"}) {
        if (!testing::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    const fs::path plain = dir.path() / "plain.pdf";
    testing::writeFile(plain, testing::makePdf());
    const struct {
        const char* name;
        const char* encryption;
        bool literal;  // its user entries written as literal strings
        bool opens;
    } rows[] = {
        {"AES-256", "USER '' 256 --allow-insecure", false, true},
        {"AES-256, literal entries", "USER '' 256 --allow-insecure", true, true},
        {"AES-256 of revision 5", "USER '' 256 --force-R5 --allow-insecure", false, true},
        {"AES-128", "USER '' 128 --use-aes=y", false, false},
        {"RC4 of 128 bits", "USER '' 128 --use-aes=n", false, false},
        {"AES-256, both passwords", "USER OWNER 256", false, false},
    };
    const auto words = [](const fs::path& file) {
        const fs::path text = fs::path(file).replace_extension(".txt");
        const testing::ToolRun read = testing::runTool("pdftotext -upw USER", file);
        std::string out = read.status == 0 ? testing::readFile(text) : "pdftotext refuses it: " + read.output;
        fs::remove(text);
        return out;
    };
    const auto encryption = [](const fs::path& file) {
        return testing::runTool("qpdf --password= --show-encryption", file).output;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir.path() / "locked.pdf";
        const testing::ToolRun made = testing::runTool(
            "qpdf --allow-weak-crypto --encrypt " + std::string(row.encryption) + " -- " + plain.string(),
            file);
        ASSERT_EQ(made.status, 0) << made.output;
        if (row.literal) {
            const std::string bytes = literalEntries(testing::readFile(file), {"/U", "/UE"});
            ASSERT_FALSE(bytes.empty());
            testing::writeFile(file, bytes);
        }
        EXPECT_EQ(testing::runTool("qpdf --password= --check", file).status == 0, row.opens)
            << "other readers open it with no password";
        // Merged into another document as it opens, its page saved with its words.
        open(plain);
        auto merge = on(CommandMethod::mergeDocuments);
        merge.params.path = file.string();
        const CommandResponse merged = worker.send(merge);
        EXPECT_EQ(merged.ok, row.opens) << outcome(merged);
        if (merged.ok) {
            const fs::path both = dir.path() / "both.pdf";
            ASSERT_EQ(copiedTo(both), "ok");
            const std::string text = testing::runTool("pdftotext -q", both).status == 0
                                         ? testing::readFile(fs::path(both).replace_extension(".txt"))
                                         : "";
            EXPECT_EQ(text, "Hello PDF\n\n\fHello PDF\n\n\f");
        }
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
        auto request = makeRequest(CommandMethod::open);
        request.params.path = file.string();
        const CommandResponse opened = worker.send(request);
        if (!row.opens) {
            EXPECT_EQ(outcome(opened).substr(0, 17), "password_required") << outcome(opened);
            continue;
        }
        ASSERT_TRUE(opened.ok) << outcome(opened);
        const std::string held = words(file), heldEncryption = encryption(file);
        ASSERT_NE(held.find("Hello PDF"), std::string::npos) << held;
        session = *opened.result->sessionId;
        auto highlight = on(CommandMethod::addHighlight);
        highlight.params.pageId = opened.result->pages->at(0).id;
        highlight.params.rect = PDFRect{72, 680, 200, 710};
        ASSERT_EQ(outcome(worker.send(highlight)), "ok");
        const fs::path copy = dir.path() / "copy.pdf";
        ASSERT_EQ(copiedTo(copy), "ok");
        auto save = on(CommandMethod::saveDocument);
        save.params.saveMode = "save";
        ASSERT_EQ(outcome(worker.send(save)), "ok");
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");

        for (const fs::path& written : {copy, file}) {
            SCOPED_TRACE(written.filename().string());
            for (const char* password : {"USER", ""}) {
                const testing::ToolRun check =
                    testing::runTool(std::string("qpdf --password=") + password + " --check", written);
                EXPECT_EQ(check.status, 0) << password << ": " << check.output;
            }
            EXPECT_NE(testing::runTool("qpdf --password=OTHER --check", written).status, 0);
            EXPECT_EQ(encryption(written), heldEncryption);
            EXPECT_EQ(words(written), held);
            const testing::ToolRun objects =
                testing::runTool("qpdf --password=USER --json=2 --json-key=qpdf", written, false);
            EXPECT_NE(objects.output.find("\"/Subtype\": \"/Highlight\""), std::string::npos);
        }
    }
}

// A name several fields share is filled in each of them, as a reader shows them, or refused with a
// sentence where PDFium can write the value into one of them only: what the answer lists as filled is
// what the saved file holds for qpdf.
TEST_F(RoundTrip, AValueFilledUnderASharedNameIsInEveryFieldOfIt) {
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const std::string box =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 18 18] /Length 0 >>\nstream\n\nendstream";
    const std::string catalog =
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /DA (/Helv 12 Tf 0 g) "
        "/DR << /Font << /Helv 3 0 R >> >> >> >>";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const std::string widget = "/Type /Annot /Subtype /Widget /F 4 /P 6 0 R /DA (/Helv 12 Tf 0 g) ";
    const auto written = [&](const char* name, const std::string& bytes) {
        const fs::path file = dir.path() / name;
        testing::writeFile(file, bytes);
        return file;
    };
    const struct {
        const char* name;
        fs::path file;
        const char* field;
        const char* outcome;  // "ok", or the code of the refusal
    } rows[] = {
        {"two text fields, pages apart", testing::repro("two-fields-one-name.pdf"), "Text Box 1", "ok"},
        {"one text field with widgets on two pages", written("spread.pdf", testing::makeSpreadFormPdf()),
         "spread", "ok"},
        {"two check boxes",
         written("boxes.pdf",
                 testing::assemblePdf(
                     {catalog, "<< /Type /Pages /Kids [6 0 R] /Count 1 >>", font,
                      "<< " + widget +
                          "/FT /Btn /T (agree) /V /Off /AS /Off /Rect [72 650 90 668] "
                          "/AP << /N << /Yes 7 0 R /Off 8 0 R >> >> >>",
                      "<< " + widget +
                          "/FT /Btn /T (agree) /V /Off /AS /Off /Rect [72 600 90 618] "
                          "/AP << /N << /Yes 7 0 R /Off 8 0 R >> >> >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R] >>", box,
                      box})),
         "agree", "unsupported"},
        {"two text fields above their widgets",
         written("cities.pdf",
                 testing::assemblePdf(
                     {catalog, "<< /Type /Pages /Kids [6 0 R] /Count 1 >>", font,
                      "<< /T (city) /FT /Tx /V (Paris) /Kids [7 0 R] >>",
                      "<< /T (city) /FT /Tx /V (Rome) /Kids [8 0 R] >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [7 0 R 8 0 R] >>",
                      "<< " + widget + "/Parent 4 0 R /Rect [72 650 300 670] >>",
                      "<< " + widget + "/Parent 5 0 R /Rect [72 600 300 620] >>"})),
         "city", "unsupported"},
    };
    for (const auto& row : rows) {
        if (row.file.empty()) GTEST_SKIP() << "the reproducer documents are absent";
        SCOPED_TRACE(row.name);
        const auto valuesOf = [&](const std::vector<std::pair<std::string, std::string>>& fields) {
            std::vector<std::string> values;
            for (const auto& [name, value] : fields) {
                if (name == row.field) values.push_back(value);
            }
            return values;
        };
        const std::vector<std::pair<std::string, std::string>> source = testing::qpdfFieldValues(row.file);
        ASSERT_GE(valuesOf(source).size(), 2u);
        open(row.file);
        const CommandResponse before = worker.send(on(CommandMethod::inspect));
        auto fill = on(CommandMethod::fillForm, {.fieldName = row.field, .value = "Yes"});
        const CommandResponse filled = worker.send(fill);
        const fs::path copy = dir.path() / (std::string("filled-") + row.file.filename().string());
        ASSERT_EQ(copiedTo(copy), "ok");
        const std::vector<std::pair<std::string, std::string>> saved = testing::qpdfFieldValues(copy);
        if (std::string(row.outcome) == "ok") {
            ASSERT_EQ(outcome(filled), "ok");
            std::vector<std::string> listed;
            for (const FormFieldInfo& field : *filled.result->fields) {
                if (field.name == row.field) listed.push_back(field.value);
            }
            EXPECT_EQ(listed, std::vector<std::string>(listed.size(), "Yes"));
            EXPECT_EQ(valuesOf(saved), std::vector<std::string>(valuesOf(source).size(), "u:Yes"));
        } else {
            EXPECT_EQ(filled.error ? filled.error->code : "ok", row.outcome) << outcome(filled);
            EXPECT_EQ(worker.send(on(CommandMethod::inspect)).result->fields, before.result->fields);
            EXPECT_EQ(valuesOf(saved), valuesOf(source));
        }
        // The other fields keep what they held.
        std::vector<std::pair<std::string, std::string>> others = source, othersSaved = saved;
        std::erase_if(others, [&](const auto& field) { return field.first == row.field; });
        std::erase_if(othersSaved, [&](const auto& field) { return field.first == row.field; });
        EXPECT_EQ(othersSaved, others);
        ASSERT_EQ(outcome(worker.send(on(CommandMethod::close))), "ok");
    }
}

}  // namespace
}  // namespace kivo
