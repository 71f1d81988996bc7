// The one rewrite of a document's bytes before PDFium reads them, the renamed /NeedAppearances, changes
// nothing PDFium reads: over every sample and reproducer document it rewrites, and a form made here,
// PDFium counts, reads and draws each page of the bound bytes as it does the original's, its form
// fields drawn as the editor draws them.

#include "session/form_dictionary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "pdfium/fpdf.hpp"
#include "session/pdfium_runtime.hpp"
#include "session_test.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using namespace pdfium;

// Files whose first page PDFium draws otherwise from the rewritten bytes: with /NeedAppearances true it
// draws every field anew, and the bytes it is given hide that key, so that a save keeps the file's own
// appearances of fields nobody touched; PDFium then draws those. Exact: a file listed here whose bytes
// read as the original fails the test.
const std::set<std::string> drawnOtherwise = {
    "libreoffice-form.pdf",
    "checkbox-appearance-state.pdf",
    "checkbox-field-missing-from-list.pdf",
};

// PDFium alone walks this field tree for minutes; the session bounds that walk, which a reading here has
// no way to.
const std::set<std::string> unboundedInPdfium = {"field-tree-repeated-kids.pdf"};

// Small, so that a long document draws in moments; large enough that a field's words show.
constexpr double drawingScale = 0.4;

// What PDFium makes of a document: its pages' text and drawing.
struct PdfiumReading {
    bool opened = false;
    std::vector<std::u16string> text;
    std::vector<std::vector<uint8_t>> drawings;
};

PdfiumReading readInPdfium(const std::string& bytes) {
    PdfiumReading reading;
    auto kept = std::make_shared<std::string>(bytes);
    Document document = Document::load(testing::bytesOf(*kept), kept, nullptr);
    if (!document) return reading;
    reading.opened = true;
    document.openFormFill();
    const int count = FPDF_GetPageCount(document.get());
    for (int i = 0; i < count; ++i) {
        ScopedPage page(FPDF_LoadPage(document.get(), i));
        if (!page) {
            reading.text.emplace_back(u"<no page>");
            reading.drawings.emplace_back();
            continue;
        }
        if (document.formHandle()) FORM_OnAfterLoadPage(page.get(), document.formHandle());
        ScopedTextPage text(FPDFText_LoadPage(page.get()));
        const int characters = text ? FPDFText_CountChars(text.get()) : 0;
        std::vector<uint16_t> units(static_cast<size_t>(characters) + 1);
        if (characters > 0) FPDFText_GetText(text.get(), 0, characters, units);
        reading.text.emplace_back(units.begin(), units.begin() + characters);

        FS_SIZEF size;
        FPDF_GetPageSizeByIndexF(document.get(), i, &size);
        const int width = std::max(1, static_cast<int>(size.width * drawingScale));
        const int height = std::max(1, static_cast<int>(size.height * drawingScale));
        ScopedBitmap bitmap(FPDFBitmap_Create(width, height, 1));
        FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF);
        FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, width, height, 0, FPDF_ANNOT);
        if (document.formHandle())
            FPDF_FFLDraw(document.formHandle(), bitmap.get(), page.get(), 0, 0, width, height, 0, FPDF_ANNOT);
        const std::span<uint8_t> pixels = bitmapPixels(bitmap.get());
        reading.drawings.emplace_back(pixels.begin(), pixels.end());
        if (document.formHandle()) FORM_OnBeforeClosePage(page.get(), document.formHandle());
    }
    return reading;
}

class FormDictionaryTest : public testing::SessionTest {};

TEST_F(FormDictionaryTest, BytesRewrittenForPdfiumReadAsTheOriginal) {
    const std::string form = testing::makeFormPdf();
    // The same with every object away from the offset its table gives, which PDFium repairs.
    std::string shifted = form;
    shifted.insert(shifted.find('\n') + 1, "% moved\n");
    std::vector<std::pair<std::string, std::string>> documents = {{"made form", form},
                                                                  {"made form, offsets shifted", shifted}};
    for (const fs::path& file : testing::everySampleAndReproducer())
        documents.emplace_back(file.filename().string(), testing::readFile(file));
    int rewritten = 0;
    for (const auto& [name, bytes] : documents) {
        if (unboundedInPdfium.contains(name)) continue;
        const std::optional<std::string> bound = FormDictionary::withAppearancesKept(testing::bytesOf(bytes));
        if (!bound) continue;
        SCOPED_TRACE(name);
        const PdfiumReading original = readInPdfium(bytes);
        // A file PDFium cannot open is refused whatever it is given.
        if (!original.opened) continue;
        ++rewritten;
        const PdfiumReading read = readInPdfium(*bound);
        ASSERT_TRUE(read.opened);
        ASSERT_EQ(read.text.size(), original.text.size()) << "pages";
        bool drawnAlike = true;
        for (size_t i = 0; i < read.text.size(); ++i) {
            EXPECT_TRUE(read.text[i] == original.text[i]) << "the text of page " << i + 1;
            drawnAlike = drawnAlike && read.drawings[i] == original.drawings[i];
        }
        EXPECT_EQ(drawnAlike, !drawnOtherwise.contains(name)) << "drawn alike";
    }
    EXPECT_GE(rewritten, 1);
}

}  // namespace
}  // namespace kivo
