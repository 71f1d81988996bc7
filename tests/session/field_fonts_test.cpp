// Which characters a field's font draws, read from its encoding or ToUnicode map: every form of map a
// font may carry, and the fonts no map is read for. The programs here are Type 1 ones, whose glyphs
// are taken at the map's word, so that the maps alone decide.

#include "session/field_fonts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_pdfs.hpp"

namespace kivo {
namespace {

std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string toUnicode(const std::string& entries) {
    return stream(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
        entries + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n");
}

// The characters of `text` font object 1 does not draw, objects 2 and 3 its descriptor and program
// (none carried without `embedded`), object 4 its ToUnicode map.
std::string undrawnBy(const std::string& font, const std::string& map, const std::string& text,
                      bool embedded = true) {
    const std::string pdf = testing::assemblePdf({
        font,
        std::string("<< /Type /FontDescriptor /FontName /Made /Flags 32 ") +
            (embedded ? "/FontFile 3 0 R " : "") + ">>",
        stream("%!PS-AdobeFont-1.0: Made"),
        toUnicode(map),
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Made /FontDescriptor 2 0 R >>",
    });
    const auto file =
        PdfObjects::File::index(std::span(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
    if (!file) return "unread";
    const auto object = file->object(1);
    if (!object) return "unread";
    std::string out;
    for (const char32_t c : FieldFonts::undrawn(*file, object->first, text)) {
        char code[16];
        std::snprintf(code, sizeof code, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
        out += code;
    }
    return out;
}

TEST(FieldFonts, ReadEachMapAFontCarries) {
    const std::string composite =
        "<< /Type /Font /Subtype /Type0 /BaseFont /Made /Encoding /Identity-H /DescendantFonts [5 0 R] "
        "/ToUnicode 4 0 R >>";
    const std::string simple = "<< /Type /Font /Subtype /Type1 /BaseFont /Made /FontDescriptor 2 0 R ";
    const struct {
        const char* name;
        std::string font;
        std::string map;
        std::string text;
        std::string undrawn;
        bool embedded = true;
    } rows[] = {
        {"a range from one character", composite, "1 beginbfrange <0010> <0012> <0041> endbfrange", "ABCD",
         "U+0044"},
        {"a range of listed characters", composite, "1 beginbfrange <0020> <0021> [<0058> <0059>] endbfrange",
         "XYZ", "U+005A"},
        {"single codes, one past the basic plane", composite,
         "2 beginbfchar <0030> <D83DDE00> <0031> <0020> endbfchar", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x81",
         "U+1F601"},
        {"each character named once, line ends drawn", composite, "", "ab\na\r\nb", "U+0061 U+0062"},
        {"a composite font with a predefined map",
         "<< /Type /Font /Subtype /Type0 /Encoding /UniGB-UCS2-H "
         "/DescendantFonts [5 0 R] >>",
         "", "\xE4\xB8\xAD", ""},
        {"WinAnsiEncoding", simple + "/Encoding /WinAnsiEncoding >>", "", "e\xC3\xA9\xE2\x82\xAC\xD0\x96",
         "U+0416"},
        {"differences over the base encoding",
         simple + "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /uni0416 /B 200 /zeta] >> >>",
         "",
         "A\xD0\x96"
         "B\xC3\x88",
         "U+0041 U+00C8"},
        {"no encoding: printable ASCII but the quotes", simple + ">>", "", "Az'\xC3\xA9", "U+0027 U+00E9"},
        {"a Type 3 font", "<< /Type /Font /Subtype /Type3 >>", "", "\xD0\x96", ""},
        {"a font the file does not carry", simple + "/Encoding /WinAnsiEncoding >>", "", "\xD0\x96", "",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(undrawnBy(row.font, row.map, row.text, row.embedded), row.undrawn);
    }
}

}  // namespace
}  // namespace kivo
