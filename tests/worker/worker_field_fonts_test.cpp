// A value typed into a text field is drawn with the letters typed, through the worker's commands, on
// the reproducer and on forms made here whose field font is a subset lacking letters (a composite font
// and a simple one), holds every letter (the field's own font kept), or meets characters no font on the
// machine draws (refused, naming them). The copies are read back by poppler: its text, its drawing, and
// the worker's own drawing of the page beside it.

#include <gtest/gtest.h>

#include <hb-subset.h>
#include <hb.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decoded_png.hpp"
#include "worker_tests.hpp"

namespace kivo {
namespace {

constexpr const char* faceFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int dpi = 144;

using Face = std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)>;
using Blob = std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)>;

Face faceOf(const std::string& bytes) {
    const Blob blob(hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr),
                    &hb_blob_destroy);
    return Face(hb_face_create(blob.get(), 0), &hb_face_destroy);
}

hb_codepoint_t glyphOf(hb_face_t* face, char c) {
    const std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> font(hb_font_create(face), &hb_font_destroy);
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(font.get(), static_cast<hb_codepoint_t>(c), &glyph);
    return glyph;
}

// The face cut to the glyphs of `letters`, as a form carries a subset: the glyphs keep their numbers
// when `sameNumbers` (as a composite font reaches them), its character map only those letters.
std::string cut(hb_face_t* face, std::string_view letters, bool sameNumbers) {
    const std::unique_ptr<hb_subset_input_t, decltype(&hb_subset_input_destroy)> input(
        hb_subset_input_create_or_fail(), &hb_subset_input_destroy);
    for (const char c : letters)
        hb_set_add(hb_subset_input_unicode_set(input.get()), static_cast<uint8_t>(c));
    if (sameNumbers) hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
    const Face subset(hb_subset_or_fail(face, input.get()), &hb_face_destroy);
    const Blob blob(hb_face_reference_blob(subset.get()), &hb_blob_destroy);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    return std::string(data, length);
}

std::string stream(const std::string& data, const std::string& keys = "") {
    return "<< /Length " + std::to_string(data.size()) + keys + " >>\nstream\n" + data + "\nendstream";
}

std::string hex4(unsigned value) {
    char out[8];
    std::snprintf(out, sizeof out, "%04X", value);
    return out;
}

// A one-page form whose text field "name" is drawn in `font` (object 4), which names its descriptor
// and other parts as objects 6 on; the field holds "KRTFD", the letters every font made here has.
std::string form(const std::string& font, const std::vector<std::string>& parts) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DR << /Font << /F0 4 0 R >> >> "
        "/DA (/F0 12 Tf 0 g) >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>",
        font,
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (KRTFD) /Rect [72 700 372 724] "
        "/DA (/F0 12 Tf 0 g) /MK << /BC [0 0 0] >> /P 3 0 R >>",
    };
    objects.insert(objects.end(), parts.begin(), parts.end());
    return testing::assemblePdf(objects);
}

std::string descriptor(int fontFile) {
    return "<< /Type /FontDescriptor /FontName /ABCDEF+FieldSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
           "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 " +
           std::to_string(fontFile) + " 0 R >>";
}

// A composite font over the face's glyphs, its codes their numbers, mapping those of `letters` to text.
std::string compositeForm(hb_face_t* face, std::string_view letters) {
    std::string map =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
        std::to_string(letters.size()) + " beginbfchar\n";
    for (const char c : letters)
        map += "<" + hex4(glyphOf(face, c)) + "> <" + hex4(static_cast<uint8_t>(c)) + ">\n";
    map += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
    const std::string program = cut(face, letters, true);
    return form(
        "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+FieldSans /Encoding /Identity-H "
        "/DescendantFonts [6 0 R] /ToUnicode 9 0 R >>",
        {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+FieldSans /CIDSystemInfo << /Registry "
         "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap /Identity "
         "/DW 600 >>",
         descriptor(8), stream(program, " /Length1 " + std::to_string(program.size())), stream(map)});
}

// A simple TrueType font in WinAnsiEncoding whose program holds the glyphs of `letters` only.
std::string simpleForm(hb_face_t* face, std::string_view letters) {
    const std::string program = cut(face, letters, false);
    std::string widths;
    for (int code = 32; code < 127; ++code) widths += " 600";
    return form(
        "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+FieldSans /Encoding /WinAnsiEncoding "
        "/FirstChar 32 /LastChar 126 /Widths [" +
            widths + "] /FontDescriptor 6 0 R >>",
        {descriptor(7), stream(program, " /Length1 " + std::to_string(program.size()))});
}

// A part of a page, in points from its top left.
struct Area {
    double left = 0, top = 0, width = 0, height = 0;
};

// The dark pixels of `page` inside `area`, at `dpi`.
int inkIn(const testing::GreyPage& page, const Area& area) {
    const auto pixel = [](double points) { return static_cast<int>(points * dpi / 72); };
    int dark = 0;
    for (int y = pixel(area.top); y < pixel(area.top + area.height); ++y) {
        for (int x = pixel(area.left); x < pixel(area.left + area.width); ++x) {
            if (x >= 0 && y >= 0 && x < page.width && y < page.height &&
                page.pixels[static_cast<size_t>(y * page.width + x)] < 128)
                ++dark;
        }
    }
    return dark;
}

TEST(FieldFonts, ATypedValueIsDrawnWithTheLettersTyped) {
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"}) {
        if (!testing::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (!fs::exists(faceFile)) GTEST_SKIP() << "DejaVu Sans is not installed";
    const Face face = faceOf(testing::readFile(faceFile));
    testing::TempDir dir;
    DocumentWorker worker(WorkerMode::stdio, dir.path());
    const struct {
        const char* name;
        fs::path file;
        std::string bytes;  // made here when `file` is empty
        std::string field;
        std::string value;
        PDFRect inside;   // within the field's border
        double mediaTop;  // poppler draws the media box, the worker the crop box
        bool ownFont;     // the copy draws the value in the field's own font
    } rows[] = {
        {"the reproducer",
         testing::repro("field-font-subset-lacks-letters.pdf"),
         "",
         "firstName1",
         "KRTFILLED",
         {151, 721, 339, 735.4},
         842,
         false},
        // PDFium draws the first and last letters in a font of its own, the others in the field's.
        {"the reproducer's lines",
         testing::repro("field-font-subset-lacks-letters.pdf"),
         "",
         "note1",
         "\u017Dlu\u0165ou\u010Dk\u00FD KRTFILLED k\u016F\u0148\nsecond line",
         {151, 188, 339, 256},
         842,
         false},
        {"a composite subset lacking letters",
         "",
         compositeForm(face.get(), "KRTFD"),
         "name",
         "KRTFILLED",
         {73, 701, 371, 723},
         792,
         false},
        {"a simple subset lacking letters",
         "",
         simpleForm(face.get(), "KRTFD"),
         "name",
         "KRTFILLED",
         {73, 701, 371, 723},
         792,
         false},
        {"a simple subset holding every letter",
         "",
         simpleForm(face.get(), "KRTFDILE"),
         "name",
         "KRTFILLED",
         {73, 701, 371, 723},
         792,
         true},
    };
    int made = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string number = std::to_string(++made);
        fs::path file = row.file;
        if (file.empty() && row.bytes.empty()) continue;  // the reproducers are absent
        if (file.empty()) {
            file = dir.path() / ("made-" + number + ".pdf");
            testing::writeFile(file, row.bytes);
        }
        const CommandResponse opened = worker.open(file);
        ASSERT_TRUE(opened.ok) << outcome(opened);
        const std::string session = *opened.result->sessionId;
        const std::string page = opened.result->pages->at(0).id;
        auto fill = makeRequest(CommandMethod::fillForm);
        fill.params.sessionId = session;
        fill.params.fieldName = row.field;
        fill.params.value = row.value;
        ASSERT_EQ(outcome(worker.send(fill)), "ok");

        auto copy = makeRequest(CommandMethod::saveDocument);
        copy.params.sessionId = session;
        copy.params.saveMode = "saveCopy";
        const fs::path saved = dir.path() / ("copy-" + number + ".pdf");
        copy.params.destination = saved.string();
        ASSERT_EQ(outcome(worker.send(copy)), "ok");
        const PDFRect& r = row.inside;
        const Area in{r.left, row.mediaTop - r.top, r.right - r.left, r.top - r.bottom};
        EXPECT_EQ(testing::popplerText(saved, 1, in.left, in.top, in.width, in.height), row.value);
        // The faces the worker draws in are embedded under their own name; the field's font is not theirs.
        const fs::path expanded = dir.path() / ("expanded-" + number + ".pdf");
        ASSERT_EQ(testing::runTool("qpdf --qdf --object-streams=disable " + saved.string(), expanded).status,
                  0);
        EXPECT_EQ(testing::readFile(expanded).find("+DejaVuSans") == std::string::npos, row.ownFont);

        const testing::GreyPage drawn = testing::popplerGreyPage(saved, 1, dpi);
        auto render = makeRequest(CommandMethod::renderPage);
        render.params.sessionId = session;
        render.params.pageId = page;
        render.params.scale = dpi / 72.0;
        render.params.pngPath = (dir.path() / "canvas.png").string();
        ASSERT_EQ(outcome(worker.send(render)), "ok");
        const testing::DecodedPng canvas = testing::decodePng(dir.path() / "canvas.png");
        testing::GreyPage shown{static_cast<int>(canvas.width), static_cast<int>(canvas.height), {}};
        for (size_t i = 0; i < canvas.rgba.size(); i += 4) shown.pixels.push_back(canvas.rgba[i]);
        // The canvas draws what the copy holds: about as much ink in the field as poppler draws there.
        const PDFRect crop = opened.result->pages->at(0).cropBox();
        const Area shownIn{r.left - crop.left, crop.top - r.top, in.width, in.height};
        const int ink = inkIn(drawn, in), canvasInk = inkIn(shown, shownIn);
        EXPECT_GT(ink, 100);
        EXPECT_NEAR(canvasInk, ink, ink / 4);
    }
}

// A value with characters no font on the machine draws, in a field whose font lacks some of its letters,
// is refused with a sentence naming each by its code point; nothing changes.
TEST(FieldFonts, AValueNoFontDrawsIsRefusedByItsCodePoints) {
    if (!fs::exists(faceFile)) GTEST_SKIP() << "DejaVu Sans is not installed";
    const Face face = faceOf(testing::readFile(faceFile));
    testing::TempDir dir;
    DocumentWorker worker(WorkerMode::stdio, dir.path());
    const fs::path file = dir.path() / "form.pdf";
    testing::writeFile(file, simpleForm(face.get(), "KRTFD"));
    const CommandResponse opened = worker.open(file);
    ASSERT_TRUE(opened.ok) << outcome(opened);
    const struct {
        std::string value;
        std::string answer;
    } rows[] = {
        // Code points no character is assigned to.
        {"KRTFIL\u0378\u0379",
         "invalid_argument: Field name cannot show U+0378, U+0379: neither its font nor a font on this "
         "computer draws them. Nothing changed."},
        {"KRTFILLED\u0378",
         "invalid_argument: Field name cannot show U+0378: neither its font nor a font on this computer "
         "draws "
         "it. Nothing changed."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        auto fill = makeRequest(CommandMethod::fillForm);
        fill.params.sessionId = *opened.result->sessionId;
        fill.params.fieldName = "name";
        fill.params.value = row.value;
        const CommandResponse filled = worker.send(fill);
        EXPECT_EQ(outcome(filled), row.answer);
        auto listed = makeRequest(CommandMethod::inspect);
        listed.params.sessionId = *opened.result->sessionId;
        const CommandResponse fields = worker.send(listed);
        ASSERT_TRUE(fields.ok) << outcome(fields);
        EXPECT_EQ(fields.result->fields->at(0).value, "KRTFD");
    }
}

}  // namespace
}  // namespace kivo
