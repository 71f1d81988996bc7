#include "session/button_values.hpp"

#include <gtest/gtest.h>

#include "outside_readers.hpp"
#include "rewritten_by.hpp"
#include "test_pdfs.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

// One page holding a button field "pick" of two widgets whose on states are A and B.
struct Buttons {
    std::string field;  // the field's entries beside its name and kids
    std::string first;  // each widget's /AS
    std::string second;

    std::string pdf() const {
        const auto widget = [](const std::string& state, const std::string& on, int y) {
            return "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /P 4 0 R /Rect [72 " + std::to_string(y) +
                   " 90 " + std::to_string(y + 18) + "] /AS " + state + " /AP << /N << /" + on +
                   " 8 0 R /Off 8 0 R >> >> >>";
        };
        return assemblePdf({
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
            "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
            "null",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R 7 0 R] >>",
            "<< /FT /Btn /T (pick) " + field + " /Kids [6 0 R 7 0 R] >>",
            widget(first, "A", 700),
            widget(second, "B", 670),
            "<< /Type /XObject /Subtype /Form /BBox [0 0 18 18] /Length 0 >>\nstream\n\nendstream",
        });
    }
};

// A box ticked or cleared names, in its field's value, the state its widgets show, as qpdf reads it: where
// PDFium wrote a place among the widgets ("/1") for a field with options, and where a cleared box kept the
// value it had. A field nobody changed stays as the file held it, whatever it holds, and so does one whose
// value agrees already (the document as opened is then not asked for), one showing two states at once, a
// push button, and bytes that do not read.
TEST(ButtonValues, ABoxChangedNamesTheStateItsWidgetsShow) {
    const std::string radio = "/Ff 49152 /Opt [(A) (B)]";
    const std::string check = "/Ff 0";
    const struct {
        const char* name;
        Buttons held;
        Buttons written;
        const char* value;  // the field's value as qpdf reads it, or null when nothing is written again
        bool asksOpened;
    } cases[] = {
        {"radio ticked, its place written",
         {radio + " /V /A", "/A", "/Off"},
         {radio + " /V /1", "/Off", "/B"},
         "/B",
         true},
        {"radio cleared, its value kept",
         {radio + " /V /A", "/A", "/Off"},
         {radio + " /V /A", "/Off", "/Off"},
         "/Off",
         true},
        {"check box cleared",
         {check + " /V /A", "/A", "/Off"},
         {check + " /V /A", "/Off", "/Off"},
         "/Off",
         true},
        {"check box ticked, no value written", {check, "/Off", "/Off"}, {check, "/Off", "/B"}, "/B", true},
        {"nobody changed it",
         {radio + " /V /0", "/A", "/Off"},
         {radio + " /V /0", "/A", "/Off"},
         nullptr,
         true},
        {"its value agrees",
         {radio + " /V /A", "/A", "/Off"},
         {radio + " /V /B", "/Off", "/B"},
         nullptr,
         false},
        {"cleared, and no value", {check + " /V /A", "/A", "/Off"}, {check, "/Off", "/Off"}, nullptr, false},
        {"two states at once",
         {radio + " /V /A", "/A", "/Off"},
         {radio + " /V /A", "/A", "/B"},
         nullptr,
         false},
        {"a push button",
         {"/Ff 65536 /V /A", "/A", "/Off"},
         {"/Ff 65536 /V /A", "/Off", "/B"},
         nullptr,
         false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = c.written.pdf();
        int asked = 0;
        const std::string held = c.held.pdf();
        std::optional<PdfObjects::File> heldFile;
        const std::optional<std::string> agreeing =
            rewrittenBy(bytesOf(written), [&](PdfObjects::File& file) {
                ButtonValues::agreeing(file, [&]() -> const PdfObjects::File* {
                    ++asked;
                    heldFile = PdfObjects::File::index(bytesOf(held));
                    return heldFile ? &*heldFile : nullptr;
                });
            });
        EXPECT_EQ(asked > 0, c.asksOpened);
        if (!c.value) {
            EXPECT_FALSE(agreeing);
            continue;
        }
        ASSERT_TRUE(agreeing);
        if (!haveOutsideReaders()) continue;
        const fs::path file = dir.path() / "agreeing.pdf";
        writeFile(file, *agreeing);
        EXPECT_EQ(outsideView(file), "sound, 1 pages");
        const auto fields = qpdfFieldValues(file);
        ASSERT_EQ(fields.size(), 2u);
        for (const auto& [name, value] : fields) EXPECT_EQ(value, c.value) << name;
    }
    // Without the document as opened, or with bytes that do not read, nothing is written again.
    const std::string changed = Buttons{radio + " /V /1", "/Off", "/B"}.pdf();
    EXPECT_FALSE(rewrittenBy(bytesOf(changed), [](PdfObjects::File& file) {
        ButtonValues::agreeing(file, []() -> const PdfObjects::File* { return nullptr; });
    }));
    const std::string cut = changed.substr(0, changed.size() / 2);
    const std::optional<PdfObjects::File> whole = PdfObjects::File::index(bytesOf(changed));
    EXPECT_FALSE(rewrittenBy(bytesOf(cut), [&](PdfObjects::File& file) {
        ButtonValues::agreeing(file, [&] { return whole ? &*whole : nullptr; });
    }));
}

}  // namespace
}  // namespace kivo::testing
