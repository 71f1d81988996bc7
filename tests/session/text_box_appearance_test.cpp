#include "session/text_box_appearance.hpp"

#include <cmath>

#include "outside_readers.hpp"
#include "session_test.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using TextBoxAppearanceTest = SessionTest;

// The last annotation of the page, while `page` stays open.
pdfium::ScopedAnnotation lastOf(const OpenPage& page) {
    return pdfium::ScopedAnnotation(
        pdfium::FPDFPage_GetAnnot(page.get(), pdfium::FPDFPage_GetAnnotCount(page.get()) - 1));
}

// A box is drawn to read upright on its page as shown: its text wraps across the box's width as seen, so a
// box tall and narrow on the page holds one line on a page shown turned a quarter and several upright,
// as qpdf reads the appearance saved. The box keeps the direction it was drawn in: a redraw after the page
// turned draws it the same way. A box another program drew keeps its drawing until its text changes.
TEST_F(TextBoxAppearanceTest, ABoxReadsUprightOnItsPageAndKeepsItsDirection) {
    if (!haveOutsideReaders()) GTEST_SKIP() << "qpdf reads the saved appearance";
    const struct {
        int rotation;
        std::vector<std::string> lines;
    } pages[] = {
        {0, {"Approved", "by me"}},
        {90, {"Approved by me"}},
        {180, {"Approved", "by me"}},
        {270, {"Approved by me"}},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE("page turned " + std::to_string(p.rotation));
        TestPage page;
        page.rotation = p.rotation;
        const auto session = open(makePdf({page}));
        const std::string pageId = session->pages()[0].id;
        session->annotations().addTextBox(pageId, PDFRect{100, 100, 140, 400}, "Approved by me", 8);
        const int turns = p.rotation / 90;
        {
            const OpenPage loaded = session->loadPage(pageId);
            const pdfium::ScopedAnnotation box = lastOf(loaded);
            ASSERT_TRUE(box);
            EXPECT_EQ(TextBoxAppearance::drawnFor(box.get()), turns);
            for (const bool textChanged : {false, true})
                EXPECT_EQ(TextBoxAppearance::redrawnFor(box.get(), (turns + 1) % 4, textChanged), turns);
        }
        const fs::path file = dir_.path() / "saved.pdf";
        session->writer().write(file);
        const std::vector<TextBoxAsRead> boxes = qpdfTextBoxes(file);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].contents, "Approved by me");
        EXPECT_EQ(boxes[0].drawn, p.lines);
    }

    const auto session = open(assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /FreeText /Rect [100 100 300 140] /Contents (theirs) /DA (/Helv 12 Tf 0 g) "
        "/AP << /N 5 0 R >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 40] /Length 9 >>\nstream\n0 0 1 rg\n\nendstream",
    }));
    const OpenPage loaded = session->loadPage(session->pages()[0].id);
    const pdfium::ScopedAnnotation theirs = lastOf(loaded);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(TextBoxAppearance::drawnFor(theirs.get()), std::nullopt);
    EXPECT_EQ(TextBoxAppearance::redrawnFor(theirs.get(), 1, false), std::nullopt);
    EXPECT_EQ(TextBoxAppearance::redrawnFor(theirs.get(), 1, true), 1);
}

// The height a box needs for its text grows with the lines it wraps into across its width as seen; none
// for a size readers choose, and no height at all shows a character wider than the box.
TEST_F(TextBoxAppearanceTest, TheHeightNeededFollowsTheLinesTheTextWrapsInto) {
    const pdfium::FS_RECTF tall{100, 400, 140, 100};  // 40 wide, 300 high
    const std::string text = "Approved by me";
    const std::optional<double> upright = TextBoxAppearance::heightNeeded(tall, 0, text, 8);
    const std::optional<double> turned = TextBoxAppearance::heightNeeded(tall, 1, text, 8);
    const std::optional<double> oneLine = TextBoxAppearance::heightNeeded(tall, 0, "by me", 8);
    const std::optional<double> threeLines =
        TextBoxAppearance::heightNeeded(tall, 0, "by me\nby me\nby me", 8);
    ASSERT_TRUE(upright && turned && oneLine && threeLines);
    EXPECT_DOUBLE_EQ(*turned, *oneLine);
    EXPECT_GT(*upright, *oneLine);
    EXPECT_GT(*threeLines, *upright);
    EXPECT_FALSE(TextBoxAppearance::heightNeeded(tall, 0, text, 0.5));
    EXPECT_EQ(TextBoxAppearance::heightNeeded(pdfium::FS_RECTF{100, 400, 105, 100}, 0, "W", 12),
              std::numeric_limits<double>::infinity());
    EXPECT_NO_THROW(TextBoxAppearance::requireShowable("Approved, \xC3\xA0 bient\xC3\xB4t"));
    EXPECT_THROW(TextBoxAppearance::requireShowable("bell \x07"), EngineFailure);
}

}  // namespace
}  // namespace kivo::testing
