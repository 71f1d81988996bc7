/*
 * Checks how PageText groups a page's text runs into lines, reads the text a dragged rectangle
 * covers, lays out highlight areas and joins a span of lines into one selection, and how
 * LineSelection moves through lines. Small helpers build runs with boxes in page units. Generated
 * spaces and line ends are built with all-zero boxes, as the runs in the cases show. The drag and
 * highlight cases are each run again on a copy of the page turned a quarter, expecting the same
 * text and areas turned the same way, so results follow the runs' own direction rather than the
 * page's axes.
 */
#include "core/page_text.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// Builds a run from its text and box as left, bottom, right, top; all zeros give the box-less runs
// that stand for generated spaces and line ends here.
TextRun run(const char* text, double left, double bottom, double right, double top) {
    return TextRun{0, text, left, bottom, right, top};
}

// True only for a box of positive width and height, so zero-box runs fail and are copied unturned
// when a page is turned.
bool hasBox(const TextRun& r) { return r.left < r.right && r.bottom < r.top; }

// Keeps just each line's text, in order, so cases compare plain strings.
std::vector<std::string> texts(const std::vector<TextLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.text);
    return out;
}

TEST(PageText, Lines) {
    // H and i share the band 700 to 712, xLow lies wholly below it at 680 to 690, and the space
    // has no box.
    const auto H = run("H", 10, 700, 18, 712);
    const auto i = run("i", 18, 700, 22, 712);
    const auto xLow = run("x", 10, 680, 16, 690);
    const auto space = run(" ", 0, 0, 0, 0);
    struct Case {
        const char* name;
        std::vector<TextRun> runs;
        std::vector<std::string> expected;
    };
    // A line feed ends a line even when the next run shares the band. Box-less runs join the line
    // they fall in, but a leading box-less space is dropped, and a line of only spaces or of
    // nothing with a box yields no line. A superscript at 708 to 716 and a hanging comma still
    // overlap the first band, while x at 684 to 692 lies wholly under g's foot at 696 and starts a
    // new line.
    const Case cases[] = {
        {"line feed", {H, i, run("\n", 0, 0, 0, 0), run("x", 10, 700, 16, 712)}, {"Hi", "x"}},
        {"lower midpoint", {H, i, xLow}, {"Hi", "x"}},
        {"generated space inside", {H, space, i}, {"H i"}},
        {"leading box-less text", {space, run("a", 0, 0, 0, 0), H}, {"aH"}},
        {"only spaces", {run(" ", 10, 700, 14, 712), run(" ", 14, 700, 18, 712), run("\r", 0, 0, 0, 0)}, {}},
        {"box-less only", {run("a", 0, 0, 0, 0)}, {}},
        {"superscript", {H, run("2", 18, 708, 21, 716), run("y", 21, 711, 25, 715)}, {"H2y"}},
        // Tight glyph boxes: the comma hangs below the foot of "o", whose overshoot dips below the "H".
        {"hanging comma",
         {H, run("o", 18, 699.8, 24, 708), run(",", 24, 697.5, 26.5, 701.5), space,
          run("w", 30, 700, 38, 708)},
         {"Ho, w"}},
        {"quote mark", {run("“", 10, 706, 14, 713), H}, {"“H"}},
        {"next line under a descender",
         {H, run("g", 18, 696, 24, 708), run("x", 10, 684, 16, 692)},
         {"Hg", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(PageText::lines(c.runs)), c.expected) << c.name;

    // A line's rect joins its boxed runs only: H spans 10 to 18 and i 18 to 22, giving 10 to 22,
    // with the box-less space adding nothing.
    const auto generated = PageText::lines({H, space, i});
    EXPECT_EQ(generated[0].rect, (PDFRect{10, 700, 22, 712}));
    // A raised run widens the line's rect upward: the 2's top at 716 lifts it above H's 712.
    const auto raised = PageText::lines({H, run("2", 18, 708, 21, 716)});
    EXPECT_EQ(raised[0].rect, (PDFRect{10, 700, 21, 716}));
}

// "Hg, w" over "lo", as PDFium hands them out: a generated space and line end without boxes. The first
// line's band is 696 to 712, the second's 680 to 692.
std::vector<TextRun> twoLines() {
    return {run("H", 10, 700, 18, 712), run("g", 18, 696, 24, 708), run(",", 24, 697, 26, 701),
            run(" ", 0, 0, 0, 0),       run("w", 30, 700, 38, 708), run("\r", 0, 0, 0, 0),
            run("\n", 0, 0, 0, 0),      run("l", 10, 680, 12, 692), run("o", 12, 680, 18, 688)};
}

TEST(PageText, TextUnderReadsTheLinesADragCoversNotTheirNeighboursEdges) {
    const std::vector<TextRun> runs = twoLines();
    // A rect that only meets H's top at 712 takes nothing. One reaching up to 697.5 enters the
    // first band only where g and the comma dip, and takes just lo. A drag at 709 to 710 crosses
    // only H, the one run taller than 708, and one whose right edge is 19 reaches 1 unit into g
    // and takes it.
    const struct {
        const char* name;
        PDFRect rect;
        std::string text;
    } cases[] = {
        {"both lines", {0, 670, 100, 720}, "Hg, w\nlo"},
        {"the second line, grazing the first's descenders", {0, 678, 100, 697.5}, "lo"},
        {"from the middle of the first line down", {0, 678, 100, 705}, "Hg, w\nlo"},
        {"the top third of the first line, from above, and the comma below it", {0, 706, 100, 716}, "Hg, w"},
        {"a thin drag inside the first line", {0, 709, 100, 710}, "H"},
        {"half of the first line's width", {0, 690, 19, 720}, "Hg"},
        {"touching an edge only", {0, 712, 100, 720}, ""},
    };
    // The same page turned a quarter by its content: every point (x, y) drawn at (-y, x).
    const auto turned = [](double left, double bottom, double right, double top) {
        // Maps a box drawn at (x, y) to its turned place: H's 10, 700, 18, 712 becomes -712, 10,
        // -700, 18, left and right coming from the negated top and bottom.
        return PDFRect{-top, left, -bottom, right};
    };
    std::vector<TextRun> turnedRuns;
    // Only runs with a box are turned; box-less ones are copied as they are, so their zero box
    // stays zero.
    for (const TextRun& r : runs) {
        const PDFRect box = turned(r.left, r.bottom, r.right, r.top);
        turnedRuns.push_back(hasBox(r) ? run(r.unicode.c_str(), box.left, box.bottom, box.right, box.top)
                                       : r);
    }
    // Each drag is tried on the page as it is and turned, expecting the same text both ways.
    for (const auto& c : cases) {
        EXPECT_EQ(PageText::textUnder(runs, c.rect), c.text) << c.name;
        const PDFRect& r = c.rect;
        EXPECT_EQ(PageText::textUnder(turnedRuns, turned(r.left, r.bottom, r.right, r.top)), c.text)
            << c.name << ", turned";
    }
    // Turned, the runs still group into the same two lines.
    EXPECT_EQ(texts(PageText::lines(turnedRuns)), (std::vector<std::string>{"Hg, w", "lo"}));
}

// Two columns of two lines each, the left one's first, as PDFium hands out a page set in columns: each line
// has words at both its ends and in its middle. The rows' bands are 700 to 712 and 684 to 696.
std::vector<TextRun> twoColumns() {
    // Left column first, each column's upper row first. Each row holds words at left+0, +40 and
    // +80, ten wide and twelve tall, then a line end. The left column's words span 10 to 100 and
    // the right's 150 to 240.
    std::vector<TextRun> runs;
    for (const double left : {10.0, 150.0}) {
        for (const double bottom : {700.0, 684.0}) {
            for (const double word : {0.0, 40.0, 80.0})
                runs.push_back(run("w", left + word, bottom, left + word + 10, bottom + 12));
            runs.push_back(run("\n", 0, 0, 0, 0));
        }
    }
    return runs;
}

// A highlight covers the whole height of every line it takes and, along it, the text it takes of that line;
// a drag in the gap between two lines takes the nearer one. Turned or not.
TEST(PageText, HighlightAreasCoverTheTextTakenOfEachLine) {
    // Each area runs at the line's full band from the first run the drag takes to the last: a drag
    // starting inside H at 12 still covers 10 to w's right at 38, from 696 to 712. Where a drag
    // takes no text, it comes back unchanged as the only area.
    const struct {
        const char* name;
        std::vector<TextRun> runs;
        PDFRect rect;
        std::vector<PDFRect> areas;
    } cases[] = {
        {"a thin drag along the middle of the first line, from inside its first letter",
         twoLines(),
         {12, 704, 33, 705},
         {{10, 696, 38, 712}}},
        {"a thin drag along its top, past its end, over the one tall letter",
         twoLines(),
         {0, 709, 100, 710},
         {{10, 696, 18, 712}}},
        {"both lines, and the margins around them",
         twoLines(),
         {0, 670, 100, 720},
         {{10, 696, 38, 712}, {10, 680, 18, 692}}},
        {"the second line upward from below", twoLines(), {11, 682, 13, 686}, {{10, 680, 18, 692}}},
        {"touching an edge only", twoLines(), {0, 712, 100, 720}, {{0, 712, 100, 720}}},
        {"no text", twoLines(), {200, 200, 300, 300}, {{200, 200, 300, 300}}},
        // The gap runs from 692 to 696.
        {"a thin drag in the gap, nearer the second line",
         twoLines(),
         {12, 693, 30, 694.3},
         {{12, 680, 18, 692}}},
        {"a thin drag in the gap, nearer the first line",
         twoLines(),
         {12, 694.5, 30, 695.5},
         {{10, 696, 26, 712}}},
        {"a thin drag in the gap, as near to both", twoLines(), {12, 693.5, 30, 694.5}, {{10, 696, 26, 712}}},
        {"a drag under the first line past the second one's end, where no line is below",
         twoLines(),
         {25, 693, 40, 695},
         {{25, 693, 40, 695}}},
        {"a drag in the gap past both lines' ends", twoLines(), {50, 693, 90, 695}, {{50, 693, 90, 695}}},
        {"a drag below the last line", twoLines(), {10, 660, 30, 670}, {{10, 660, 30, 670}}},
        {"a drag between lines set far apart",
         {run("a", 10, 700, 20, 712), run("\n", 0, 0, 0, 0), run("b", 10, 600, 20, 612)},
         {10, 655, 20, 656},
         {{10, 655, 20, 656}}},
        {"a drag over both columns' rows, from the left one's middle word to the right one's",
         twoColumns(),
         {45, 680, 195, 716},
         {{50, 700, 100, 712}, {50, 684, 100, 696}, {150, 700, 200, 712}, {150, 684, 200, 696}}},
        {"a thin drag across both columns' gap between the rows",
         twoColumns(),
         {15, 698, 235, 699.3},
         {{10, 700, 100, 712}, {150, 700, 240, 712}}},
    };
    // The same quarter turn as above, on rects; each expected area is turned the same way for the
    // turned check.
    const auto turned = [](const PDFRect& r) { return PDFRect{-r.top, r.left, -r.bottom, r.right}; };
    // In the gap from 692 to 696, 693 to 694.3 lies nearer 692 and takes the second line cut to
    // the runs under 12 to 30, so 12 to lo's end at 18. 694.5 to 695.5 takes the first line from
    // H's left at 10 to the comma's right at 26, and a drag equally near both takes the first.
    for (const auto& c : cases) {
        std::vector<TextRun> turnedRuns;
        for (const TextRun& r : c.runs) {
            const PDFRect box = turned({r.left, r.bottom, r.right, r.top});
            turnedRuns.push_back(hasBox(r) ? run(r.unicode.c_str(), box.left, box.bottom, box.right, box.top)
                                           : r);
        }
        EXPECT_EQ(PageText::highlightAreas(c.runs, c.rect), c.areas) << c.name;
        std::vector<PDFRect> turnedAreas;
        for (const PDFRect& area : c.areas) turnedAreas.push_back(turned(area));
        EXPECT_EQ(PageText::highlightAreas(turnedRuns, turned(c.rect)), turnedAreas) << c.name << ", turned";
    }
}

TEST(PageText, Selection) {
    std::vector<TextLine> lines;
    for (int n = 0; n < 5; ++n) {
        // Line n reads l plus n, its rect 0 to 50+n across and 100-10n to 108-10n high, so each
        // sits ten units below the last and is one unit wider.
        lines.push_back({"l" + std::to_string(n), PDFRect{0, 100.0 - 10 * n, 50.0 + n, 108.0 - 10 * n}});
    }
    // The range 2 to 10 runs past the last index 4 and stops there: l2 to l4 joined by line feeds,
    // their rects joined into 0, 60, 54, 88, from l4's bottom and right up to l2's top.
    const auto middle = PageText::selection(lines, {2, 10});
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->text, "l2\nl3\nl4");
    EXPECT_EQ(middle->rect, (PDFRect{0, 60, 54, 88}));
    EXPECT_EQ(PageText::selection(lines, {-3, 0})->text, "l0");
    EXPECT_FALSE(PageText::selection({}, {0, 0}));
}

TEST(LineSelection, Moved) {
    struct Case {
        std::optional<LineSelection> current;
        std::int64_t delta;
        bool extend;
        std::int64_t count;
        std::optional<LineSelection> expected;
    };
    // From no selection a negative step picks the last line and a positive one the first. Steps
    // stop at the ends: 11 by +1 stays 11, and 3 to 5 by -40 lands on 0, 0. Extending keeps the
    // first end and moves the second: 3, 5 by -4 gives 3, 1. A first end past the count gives 0,
    // 0. A count of zero gives no selection, and the largest delta lands on the last line.
    const Case cases[] = {
        {std::nullopt, -1, false, 12, LineSelection{11, 11}},
        {std::nullopt, 1, true, 12, LineSelection{0, 0}},
        {LineSelection{11, 11}, 1, false, 12, LineSelection{11, 11}},
        {LineSelection{3, 5}, -4, true, 12, LineSelection{3, 1}},
        {LineSelection{3, 5}, -40, false, 12, LineSelection{0, 0}},
        {LineSelection{20, 2}, 1, true, 12, LineSelection{0, 0}},
        {LineSelection{0, 0}, 1, false, 0, std::nullopt},
        {LineSelection{0, 5}, std::numeric_limits<std::int64_t>::max(), true, 12, LineSelection{0, 11}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineSelection::moved(c.current, c.delta, c.extend, c.count), c.expected) << c.delta;
    }
    // range() puts the two ends in order, whichever way the selection ran.
    EXPECT_EQ((LineSelection{5, 2}).range(), (LineRange{2, 5}));
}

}  // namespace
}  // namespace kivo
