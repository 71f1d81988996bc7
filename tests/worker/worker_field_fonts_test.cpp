// A value typed into a text field is drawn with the letters typed, through the worker's commands, on
// the reproducer and on forms made here whose field font is a subset lacking letters (a composite font
// and a simple one), holds every letter (the field's own font kept), or meets characters no font on the
// machine draws (refused, naming them). The copies are read back by poppler: its text, its drawing, and
// the worker's own drawing of the page beside it.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decoded_png.hpp"
#include "field_font_forms.hpp"
#include "worker_tests.hpp"

namespace kivo {
namespace {

using testing::compositeForm;
using testing::Face;
using testing::faceFile;
using testing::faceOf;
using testing::simpleForm;

constexpr int dpi = 144;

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
        auto fill = makeRequest(CommandMethod::fillForm,
                                {.sessionId = session, .fieldName = row.field, .value = row.value});
        ASSERT_EQ(outcome(worker.send(fill)), "ok");

        auto copy = makeRequest(CommandMethod::saveDocument, {.sessionId = session, .saveMode = "saveCopy"});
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
        auto render =
            makeRequest(CommandMethod::renderPage, {.sessionId = session,
                                                    .pageId = page,
                                                    .scale = dpi / 72.0,
                                                    .pngPath = (dir.path() / "canvas.png").string()});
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
        auto fill =
            makeRequest(CommandMethod::fillForm,
                        {.sessionId = *opened.result->sessionId, .fieldName = "name", .value = row.value});
        const CommandResponse filled = worker.send(fill);
        EXPECT_EQ(outcome(filled), row.answer);
        auto listed = makeRequest(CommandMethod::inspect, {.sessionId = *opened.result->sessionId});
        const CommandResponse fields = worker.send(listed);
        ASSERT_TRUE(fields.ok) << outcome(fields);
        EXPECT_EQ(fields.result->fields->at(0).value, "KRTFD");
    }
}

}  // namespace
}  // namespace kivo
