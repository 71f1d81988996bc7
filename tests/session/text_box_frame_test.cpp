#include "session/text_box_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kivo::TextBoxFrame {
namespace {

using pdfium::FS_RECTF;

struct Point {
    double x = 0, y = 0;
};

Point through(const std::array<double, 6>& m, Point p) {
    return Point{m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
}

// Where a point of the page is seen on a page shown turned `quarterTurns` clockwise, y upward.
Point seen(Point p, int quarterTurns) {
    for (int i = 0; i < (quarterTurns % 4 + 4) % 4; ++i) p = Point{p.y, -p.x};
    return p;
}

// The corner of `rect` seen at the bottom left (or, with `right` and `top`, the others).
Point cornerSeen(const FS_RECTF& rect, int quarterTurns, bool right, bool top) {
    const Point corners[] = {
        {rect.left, rect.bottom}, {rect.left, rect.top}, {rect.right, rect.bottom}, {rect.right, rect.top}};
    return *std::max_element(std::begin(corners), std::end(corners), [&](Point a, Point b) {
        const Point sa = seen(a, quarterTurns), sb = seen(b, quarterTurns);
        const double ka = (right ? sa.x : -sa.x) + (top ? sa.y : -sa.y);
        const double kb = (right ? sb.x : -sb.x) + (top ? sb.y : -sb.y);
        return ka < kb;
    });
}

// The frame a box's text is laid out in reads upright on the page as shown: its origin is the corner seen
// at the bottom left, its width runs to the corner seen at the bottom right and its height to the one seen
// at the top left, whichever way the rectangle's corners are written. Growing the box for more lines adds
// to that frame's height, downward as the page is shown, upward for what the page leaves no room for
// below; nothing when the page has no room at all; never wider, and never off the page.
TEST(TextBoxFrame, TheFrameReadsUprightAndGrowsDownwardAsThePageIsShown) {
    const FS_RECTF page{0, 792, 612, 0};
    const struct {
        const char* name;
        FS_RECTF rect;  // left, top, right, bottom
        double height;  // asked of the frame
        bool fits;
    } boxes[] = {
        {"mid-page", {100, 500, 300, 450}, 120, true},
        {"corners written reversed", {300, 450, 100, 500}, 120, true},
        {"already as high", {100, 500, 300, 450}, 30, true},
        {"at the page's corner", {0, 60, 50, 0}, 200, true},
        {"higher than the page allows", {100, 500, 300, 450}, 800, false},
    };
    for (const auto& box : boxes) {
        for (const int turns : {0, 1, 2, 3, -1, 6}) {
            SCOPED_TRACE(std::string(box.name) + ", turned " + std::to_string(turns));
            const Frame frame = frameOf(box.rect, turns);
            const Point origin = through(frame.matrix, {0, 0});
            const Point across = through(frame.matrix, {frame.width, 0});
            const Point up = through(frame.matrix, {0, frame.height});
            const auto expectAt = [](Point got, Point want) {
                EXPECT_NEAR(got.x, want.x, 1e-9);
                EXPECT_NEAR(got.y, want.y, 1e-9);
            };
            expectAt(origin, cornerSeen(box.rect, turns, false, false));
            expectAt(across, cornerSeen(box.rect, turns, true, false));
            expectAt(up, cornerSeen(box.rect, turns, false, true));

            const std::optional<FS_RECTF> grownBox = grown(box.rect, turns, box.height, page);
            ASSERT_EQ(grownBox.has_value(), box.fits);
            if (!grownBox) continue;
            const Frame after = frameOf(*grownBox, turns);
            EXPECT_NEAR(after.width, frame.width, 1e-3);
            EXPECT_NEAR(after.height, std::max(box.height, frame.height), 1e-3);
            EXPECT_GE(std::min(grownBox->left, grownBox->right), page.left);
            EXPECT_LE(std::max(grownBox->left, grownBox->right), page.right);
            EXPECT_GE(std::min(grownBox->bottom, grownBox->top), page.bottom);
            EXPECT_LE(std::max(grownBox->bottom, grownBox->top), page.top);
            // The top edge as seen stays where it was while the page has room below.
            const Point topBefore = seen(cornerSeen(box.rect, turns, false, true), turns);
            const Point topAfter = seen(cornerSeen(*grownBox, turns, false, true), turns);
            const Point bottomSeen = seen(cornerSeen(box.rect, turns, false, false), turns);
            const double pageBottomSeen = std::min({seen({0, 0}, turns).y, seen({612, 0}, turns).y,
                                                    seen({0, 792}, turns).y, seen({612, 792}, turns).y});
            const double roomBelow = bottomSeen.y - pageBottomSeen;
            const double more = std::max(box.height - frame.height, 0.0);
            EXPECT_NEAR(topAfter.y - topBefore.y, std::max(more - roomBelow, 0.0), 1e-3);
        }
    }
}

// What a "DA" names for the text: its size (Tf) and its colour in gray, RGB or CMYK, the last of each that
// has its operands, components kept within 0 to 1; and figures written as a content stream reads them.
TEST(TextBoxFrame, TheStyleIsWhatTheDefaultAppearanceNames) {
    const struct {
        const char* da;
        double size;
        const char* filling;
        const char* stroking;
    } styles[] = {
        {"/Helv 12 Tf 0 g", 12, "0 g", "0 G"},
        {"/F1 0 Tf 1 0 0 rg", 0, "1 0 0 rg", "1 0 0 RG"},
        {"0.2 0.3 0.4 0.5 k /Helv 9.5 Tf", 9.5, "0.2 0.3 0.4 0.5 k", "0.2 0.3 0.4 0.5 K"},
        {"2 -1 0.5 rg", 0, "1 0 0.5 rg", "1 0 0.5 RG"},
        {"/Helv Tf rg", 0, "0 g", "0 G"},
        {"/Helv 1e999 Tf 0.5 g", 0, "0.5 g", "0.5 G"},
        {"/Helv 12 Tf 1 0 0 rg 0.25 g", 12, "0.25 g", "0.25 G"},
        {"", 0, "0 g", "0 G"},
    };
    for (const auto& s : styles) {
        SCOPED_TRACE(s.da);
        const Style style = styleOf(s.da);
        EXPECT_EQ(style.size, s.size);
        EXPECT_EQ(style.filling(), s.filling);
        EXPECT_EQ(style.stroking(), s.stroking);
    }
    const std::pair<double, const char*> figures[] = {
        {1.23456, "1.235"},   {-0.0001, "0"},
        {3.0, "3"},           {2.5, "2.5"},
        {1e12, "1000000000"}, {-1e12, "-1000000000"},
        {std::nan(""), "0"},  {std::numeric_limits<double>::infinity(), "0"},
        {0.1 + 0.2, "0.3"},   {-12.0626, "-12.063"},
    };
    for (const auto& [value, text] : figures) EXPECT_EQ(figure(value), text) << value;
}

}  // namespace
}  // namespace kivo::TextBoxFrame
