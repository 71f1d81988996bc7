/*
 * Tests TextBoxLayout::lines, which wraps UTF-8 text into lines of glyph runs no wider than a
 * given width and no more than a given count, and TextBoxLayout::undrawable, which names
 * characters no face draws. The helpers flatten each laid-out line to its glyph texts and measure
 * a text by laying it out alone, so expected widths come from the layout itself rather than from
 * fixed numbers. Tests that need a face for their script skip when TextBoxFaces reports none.
 */
#include "session/text_box_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

// A line's characters in the order drawn.
std::u16string drawnText(const TextBoxLayout::Line& line) {
    std::u16string text;
    for (const TextBoxLayout::Run& run : line.runs) {
        for (const TextBoxLayout::Glyph& glyph : run.glyphs) text += glyph.text;
    }
    return text;
}

std::vector<std::u16string> drawnLines(std::string_view utf8, double width, size_t most = 100) {
    std::vector<std::u16string> texts;
    for (const TextBoxLayout::Line& line : TextBoxLayout::lines(utf8, width, most))
        texts.push_back(drawnText(line));
    return texts;
}

// How wide `utf8` is on a line of its own.
double widthOf(std::string_view utf8) {
    // A width of 1e9 and a cap of one line keep the text from wrapping; a text that yields no line
    // measures 0.
    const std::vector<TextBoxLayout::Line> alone = TextBoxLayout::lines(utf8, 1e9, 1);
    return alone.empty() ? 0 : alone.front().width;
}

TEST(TextBoxLayout, BreaksBetweenWordsWhereTheLineIsFull) {
    if (!TextBoxFaces::fallback()) GTEST_SKIP() << "no face installed";
    // Greek, so that the faces' path lays it out; widths are taken from the layout itself, so the rows
    // hold for whichever face this machine draws it in.
    const double two = widthOf("άλφα βήτα");
    const double word = widthOf("άλφα");
    // Each width adds half a point to a measured width, so the text measured just fits and nothing
    // more does.
    const struct {
        const char* name;
        std::string text;
        double width;
        size_t most;
        std::vector<std::u16string> lines;
    } rows[] = {
        {"two words fill the line, the third goes to the next",
         "άλφα βήτα γάμμα",
         two + 0.5,
         100,
         {u"άλφα βήτα", u"γάμμα"}},
        {"the space ending a line is left out", "άλφα βήτα", word + 0.5, 100, {u"άλφα", u"βήτα"}},
        {"a line end always breaks", "άλφα\nβήτα", 1e9, 100, {u"άλφα", u"βήτα"}},
        {"an empty paragraph is a line", "άλφα\n\nβήτα", 1e9, 100, {u"άλφα", u"", u"βήτα"}},
        {"a tab is a space", "άλφα\tβήτα", 1e9, 100, {u"άλφα βήτα"}},
        {"a word wider than the line is broken within it", "άλφαβήταγάμμα", word + 0.5, 100, {}},
        {"no more lines than asked for", "άλφα\nβήτα\nγάμμα", 1e9, 2, {u"άλφα", u"βήτα"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::u16string> lines = drawnLines(row.text, row.width, row.most);
        // A row with no expected lines is the one whose cut points depend on the face's widths, so
        // only its line count and lost characters are checked.
        if (!row.lines.empty()) {
            EXPECT_EQ(lines, row.lines);
            continue;
        }
        ASSERT_GT(lines.size(), 1u);
        std::u16string joined;
        for (const std::u16string& line : lines) joined += line;
        EXPECT_EQ(joined, u"άλφαβήταγάμμα") << "nothing lost where the word was cut";
    }
    // Four words in a box two words wide, to check the width bound on every line rather than only
    // on a split's texts.
    for (const TextBoxLayout::Line& line : TextBoxLayout::lines("άλφα βήτα γάμμα δέλτα", two + 0.5, 100)) {
        EXPECT_LE(line.width, two + 0.5) << "no line is wider than the box";
    }
}

TEST(TextBoxLayout, ReadsEachScriptInItsOwnOrderAndBreaks) {
    if (!TextBoxFaces::drawing(U'ب') || !TextBoxFaces::drawing(U'ก'))
        GTEST_SKIP() << "no Arabic or Thai face";
    const std::vector<TextBoxLayout::Line> arabic = TextBoxLayout::lines("مرحبا بالعالم", 1e9, 10);
    ASSERT_EQ(arabic.size(), 1u);
    EXPECT_TRUE(arabic.front().rightToLeft) << "an Arabic paragraph ends at the box's right edge";
    EXPECT_FALSE(TextBoxLayout::lines("hello", 1e9, 10).front().rightToLeft);

    // Thai has no spaces between words: a narrow box still breaks between them, never inside a syllable.
    const std::string thai = "สวัสดีครับ";  // "hello" + polite particle, two words
    // A box as wide as the first word plus half a point leaves no room for the second, so the
    // break must fall between the two words.
    const double first = widthOf("สวัสดี");
    const std::vector<std::u16string> lines = drawnLines(thai, first + 0.5);
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"สวัสดี", u"ครับ"}));
}

TEST(TextBoxLayout, NamesTheCharactersNoFaceDraws) {
    const struct {
        std::string text;
        // For "a\x01 b\x01 c\x02" the expected list holds \x01 once, though it occurs twice, and
        // holds no entry for the line end or tab rows.
        std::vector<char32_t> undrawable;
    } rows[] = {
        {"plain words", {}},
        {"line\nends\tand tabs", {}},
        {std::string("a\x01 b\x01 c\x02", 8), {U'\x01', U'\x02'}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TextBoxLayout::undrawable(row.text), row.undrawable);
    }
}

}  // namespace
}  // namespace kivo
