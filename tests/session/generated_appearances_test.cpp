/*
 * Tests two ways of undoing what PDFium writes into annotations. GeneratedAppearances::dropped
 * removes a made-up /AP and its marker key from marks whose quads or ink points lie outside their
 * /Rect. GeneratedAppearances::undone matches a written page's /Annots entries against the opened
 * file's and restores those that differ only by PDFium's additions. Each test runs the call
 * through rewrittenBy and reads the result back with PdfObjects::File::index.
 */
#include "session/generated_appearances.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/pdf_objects.hpp"
#include "rewritten_by.hpp"
#include "test_pdfs.hpp"

namespace kivo::testing {
namespace {

// A view over the string's own bytes, with no copy, so the string must outlive every use of the
// span.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Which appearances PDFium made up are left out of a written file: those of marks drawn outside their
// rectangle, read back by the object reader; everything else as PDFium wrote it.
TEST(GeneratedAppearances, OnlyMarksDrawnOutsideTheirRectangleLoseTheAppearancePdfiumMadeUp) {
    const std::string marked = " /AP << /N 5 0 R >> /PDFIUM_HasGeneratedAP true";
    struct Case {
        const char* name;
        std::string annotation;
        bool dropped;
    };
    // Worked bounds: the first rectangle spans x 676..854 and y 676..719, while its quads span x
    // 141..207, so they lie outside it. The inside highlight's rectangle, x 140..208 and y
    // 694..720, holds the quads at x 141..207 and y 695..719. Ink at x 28..85 falls outside
    // 472..530 but inside 20..90.
    const Case cases[] = {
        {"a highlight whose quads lie off its rectangle",
         "/Subtype /Highlight /Rect [676 719 854 676] /QuadPoints [141 719 207 719 141 695 207 695]" + marked,
         true},
        {"ink off its rectangle",
         "/Subtype /Ink /Rect [472 472 530 530] /InkList [[28 501 56 530 85 501]]" + marked, true},
        {"a highlight inside its rectangle",
         "/Subtype /Highlight /Rect [140 694 208 720] /QuadPoints [141 719 207 719 141 695 207 695]" + marked,
         false},
        {"ink inside its rectangle",
         "/Subtype /Ink /Rect [20 490 90 540] /InkList [[28 501 56 530 85 501]]" + marked, false},
        {"a note", "/Subtype /Text /Rect [170 785 172 782]" + marked, false},
        {"a text box",
         "/Subtype /FreeText /Rect [0 0 10 10] /QuadPoints [100 100 200 100 100 90 200 90]" + marked, false},
        {"not marked",
         "/Subtype /Highlight /Rect [676 719 854 676] /QuadPoints [141 719 207 719 141 695 207 695]"
         " /AP << /N 5 0 R >>",
         false},
        {"marked false",
         "/Subtype /Highlight /Rect [676 719 854 676] /QuadPoints [141 719 207 719 141 695 207 695]"
         " /AP << /N 5 0 R >> /PDFIUM_HasGeneratedAP false",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mark stands in the Info's title too, over and over, where it marks nothing.
        std::string title = "(";
        // Two thousand copies put the key's text all through the file's bytes, so the unmarked and
        // marked-false cases still expect no rewrite.
        for (int i = 0; i < 2000; ++i) title += "/PDFIUM_HasGeneratedAP true ";
        const std::string written = assemblePdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
            "<< /Type /Annot " + c.annotation + " >>",
            "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream",
            "<< /Title " + title + ") >>",
        });
        // The test expects output only when something was dropped, so an empty optional stands for
        // "left as PDFium wrote it".
        const std::optional<std::string> out = rewrittenBy(
            bytesOf(written), [](PdfObjects::File& file) { GeneratedAppearances::dropped(file); });
        ASSERT_EQ(out.has_value(), c.dropped);
        if (!out) continue;
        const std::optional<PdfObjects::File> file = PdfObjects::File::index(bytesOf(*out));
        ASSERT_TRUE(file);
        const auto annotation = file->object(4);
        ASSERT_TRUE(annotation);
        // The dropped annotation loses both the appearance and the marker but keeps its rectangle.
        EXPECT_EQ(annotation->first.find("AP"), nullptr);
        EXPECT_EQ(annotation->first.find("PDFIUM_HasGeneratedAP"), nullptr);
        EXPECT_NE(annotation->first.find("Rect"), nullptr);
    }
}

// Which annotations of a page's list are put back as the opened file held them: those that differ only by
// what PDFium made up, wherever the list now holds them (here the first was removed, so every other moved
// up a place); an annotation edited since, or one the file did not hold, keeps what PDFium wrote.
TEST(GeneratedAppearances, AnAnnotationNobodyEditedIsPutBackWhereverItsListHoldsIt) {
    const std::string marked = " /AP << /N 9 0 R >> /PDFIUM_HasGeneratedAP true";
    const std::string ink = "<< /Subtype /Ink /InkList [[10 10 20 20]] /Rect [10 10 20 20] >>";
    const std::string note = "<< /Subtype /Text /Contents (Read) /Rect [100 700 120 690] >>";
    const std::string edited = "<< /Subtype /Text /Contents (Before) /Rect [100 600 120 590] >>";
    // Annotations are written inline in /Annots, not as numbered objects, so they can only be
    // matched by their contents and not by object number.
    const auto file = [](const std::string& annotations) {
        return assemblePdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annotations + "] >>"});
    };
    // The leading Square is absent from the written list, so every other opened entry sits one
    // place later than its written counterpart.
    const std::string opened =
        file("<< /Subtype /Square /Rect [0 0 5 5] >> " + ink + " " + note + " " + edited);
    // The written ink has its rectangle grown by half a point, and the note has its rectangle's
    // corners reordered. Both also carry the /AP and the marker, which are the additions undone()
    // must see through.
    const std::string written =
        file("<< /Subtype /Ink /InkList [[10 10 20 20]] /Rect [9.5 9.5 20.5 20.5]" + marked +
             " >> << /Subtype /Text /Contents (Read) /Rect [100 700 120 720]" + marked +
             " >> << /Subtype /Text /Contents (After) /Rect [100 600 120 620]" + marked +
             " >> << /Subtype /Highlight /Rect [0 0 1 1]" + marked + " >>");
    const std::optional<PdfObjects::File> before = PdfObjects::File::index(bytesOf(opened));
    ASSERT_TRUE(before);
    const std::optional<std::string> out = rewrittenBy(
        bytesOf(written), [&](PdfObjects::File& file) { GeneratedAppearances::undone(file, *before); });
    ASSERT_TRUE(out);
    const std::optional<PdfObjects::File> read = PdfObjects::File::index(bytesOf(*out));
    ASSERT_TRUE(read);
    const std::optional<PdfObjects::Value> list = read->resolvedArray(read->object(3)->first.find("Annots"));
    // Undoing replaces entries in place: the list keeps exactly the four written entries, none
    // added or removed.
    ASSERT_TRUE(list && list->items.size() == 4);
    // Expected strings follow PdfObjects::serialise's own spacing, with a space before each
    // closing bracket. The note's rectangle is back to the opened file's [100 700 120 690].
    EXPECT_EQ(PdfObjects::serialise(list->items[0]),
              "<</Subtype /Ink /InkList [[10 10 20 20 ] ] /Rect [10 10 20 20 ] >>");
    EXPECT_EQ(PdfObjects::serialise(list->items[1]),
              "<</Subtype /Text /Contents (Read) /Rect [100 700 120 690 ] >>");
    EXPECT_NE(list->items[2].find("PDFIUM_HasGeneratedAP"), nullptr) << "edited since";
    EXPECT_NE(list->items[3].find("PDFIUM_HasGeneratedAP"), nullptr) << "not in the opened file";
}

}  // namespace
}  // namespace kivo::testing
