#include "session/ink_reach.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "session_test.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using InkReachTest = SessionTest;

RenderTile wholePage(const fs::path& png) {
    RenderTile t;
    t.width = 612;
    t.height = 792;
    t.pngPath = png.string();
    return t;
}

pdfium::FS_RECTF rectOfFirst(const OpenPage& page) {
    const pdfium::ScopedAnnotation ink(pdfium::FPDFPage_GetAnnot(page.get(), 0));
    pdfium::FS_RECTF rect{};
    EXPECT_TRUE(ink && pdfium::FPDFAnnot_GetRect(ink.get(), &rect));
    return rect;
}

// Ink drawn with no appearance, its rectangle far from its strokes: the census reports it where its
// strokes reach, their points grown by the stroke's width (at least a point) as far as its joins and caps
// stand out; a render draws the whole width of the strokes there, and leaves the rectangle as it found it.
// Ink that brings its own appearance is drawn in its own rectangle.
TEST_F(InkReachTest, InkOffItsRectangleIsReportedAndDrawnAsFarAsItsStrokesReach) {
    const std::string appearance =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 58 58] /Length 0 >>\nstream\n\nendstream";
    const struct {
        const char* name;
        std::string extra;  // the ink's entries beside its rectangle and strokes
        PDFRect reported;
        bool drawnWide;  // the strokes are drawn ten points either side of their line
    } cases[] = {
        {"a width of one", " /Border [0 0 1]", PDFRect{99, 99, 201, 101}, false},
        {"a width of six", " /Border [0 0 6]", PDFRect{94, 94, 206, 106}, false},
        {"a width of twenty", " /Border [0 0 20]", PDFRect{80, 80, 220, 120}, true},
        {"a hairline", " /Border [0 0 0.25]", PDFRect{99, 99, 201, 101}, false},
        {"its own appearance", " /Border [0 0 20] /AP << /N 5 0 R >>", PDFRect{472, 472, 530, 530}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = open(assemblePdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
            "<< /Type /Annot /Subtype /Ink /Rect [472 472 530 530] /C [0 0 0] /InkList [[100 100 200 100]]" +
                c.extra + " >>",
            appearance,
        }));
        const std::string pageId = session->pages()[0].id;
        const PageCensusCache::PageCensus census = SessionProbe::loadedPageCensus(*session, pageId);
        ASSERT_EQ(census.items.size(), 1u);
        const PDFRect& at = census.items[0].rect;
        EXPECT_NEAR(at.left, c.reported.left, 0.01);
        EXPECT_NEAR(at.bottom, c.reported.bottom, 0.01);
        EXPECT_NEAR(at.right, c.reported.right, 0.01);
        EXPECT_NEAR(at.top, c.reported.top, 0.01);

        const pdfium::FS_RECTF before = rectOfFirst(session->loadPage(pageId));
        const fs::path png = dir_.path() / "page.png";
        PageRender::tiles(session->readPage(pageId), 1.0, {wholePage(png)}, true);
        const pdfium::FS_RECTF after = rectOfFirst(session->loadPage(pageId));
        EXPECT_EQ(std::tie(after.left, after.bottom, after.right, after.top),
                  std::tie(before.left, before.bottom, before.right, before.top));
        if (!c.drawnWide) continue;
        const DecodedPng drawn = decodePng(png);
        ASSERT_EQ(drawn.width, 612u);
        // Rows of pixels from the top; the stroke's line is 100 points up the page.
        const auto dark = [&](std::uint32_t x, double y) {
            const std::uint8_t* p = drawn.pixel(x, static_cast<std::uint32_t>(792 - y));
            return p[0] < 128 && p[1] < 128 && p[2] < 128;
        };
        for (const double y : {93.5, 100.5, 106.5}) EXPECT_TRUE(dark(150, y)) << "at " << y;
        EXPECT_FALSE(dark(150, 115.5));
        EXPECT_FALSE(dark(150, 84.5));
    }
}

}  // namespace
}  // namespace kivo::testing
