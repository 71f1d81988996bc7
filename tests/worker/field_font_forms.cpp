/*
 * Builds one-page form PDFs whose text field is drawn in an embedded TrueType font cut down with
 * HarfBuzz's subsetter. faceOf loads a face from bytes. compositeForm and simpleForm cut that face
 * to the given letters and wrap the result in one of two ways: as a Type0 font over an Identity
 * CIDFont with a ToUnicode map, or as a simple WinAnsi TrueType font. Both hand their objects to
 * form, which puts the font at object 4 and its parts from object 6 on.
 */
#include "field_font_forms.hpp"

#include <hb-subset.h>

#include <cstdio>
#include <vector>

#include "test_pdfs.hpp"

namespace kivo::testing {
namespace {

using Blob = std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)>;

// The glyph comes from the face's character map through a fresh font. It stays 0 when the face has
// no glyph for `c`.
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
    // Letters are taken byte by byte as code points from 0 to 255.
    for (const char c : letters)
        hb_set_add(hb_subset_input_unicode_set(input.get()), static_cast<uint8_t>(c));
    // Keeping glyph ids lets the Identity CIDToGIDMap and the codes from glyphOf on the uncut face
    // still reach the right glyphs in the subset.
    if (sameNumbers) hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
    const Face subset(hb_subset_or_fail(face, input.get()), &hb_face_destroy);
    const Blob blob(hb_face_reference_blob(subset.get()), &hb_blob_destroy);
    unsigned length = 0;
    // The bytes are copied into the string before the blob and subset face are released.
    const char* data = hb_blob_get_data(blob.get(), &length);
    return std::string(data, length);
}

// /Length is the byte size of `data`; `keys` must begin with a space.
std::string stream(const std::string& data, const std::string& keys = "") {
    return "<< /Length " + std::to_string(data.size()) + keys + " >>\nstream\n" + data + "\nendstream";
}

// Four uppercase hex digits, for example 75 becomes "004B".
std::string hex4(unsigned value) {
    char out[8];
    std::snprintf(out, sizeof out, "%04X", value);
    return out;
}

// A one-page form whose text field "name" is drawn in `font` (object 4), which names its descriptor
// and other parts as objects 6 on; the field holds "KRTFD", the letters every font made here has.
std::string form(const std::string& font, const std::vector<std::string>& parts) {
    // Objects 1 to 5 are the catalog, page tree, page, font and widget. The form's /DR and both
    // /DA entries refer to the font as /F0.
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

}  // namespace

Face faceOf(const std::string& bytes) {
    // Duplicate mode copies the bytes, so the face does not depend on `bytes` staying alive.
    const Blob blob(hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr),
                    &hb_blob_destroy);
    return Face(hb_face_create(blob.get(), 0), &hb_face_destroy);
}

std::string compositeForm(hb_face_t* face, std::string_view letters) {
    // One bfchar line per letter, mapping the letter's glyph id (also its code under Identity-H)
    // to the letter, for example 'K' to <004B>. A repeated letter gives a repeated line, and the
    // count in the header counts every line.
    std::string map =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
        std::to_string(letters.size()) + " beginbfchar\n";
    for (const char c : letters)
        map += "<" + hex4(glyphOf(face, c)) + "> <" + hex4(static_cast<uint8_t>(c)) + ">\n";
    map += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
    const std::string program = cut(face, letters, true);
    // The objects from 6 to 9 are the CIDFont, the descriptor, the font program and the ToUnicode
    // map; /Length1 is the program's size.
    return form(
        "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+FieldSans /Encoding /Identity-H "
        "/DescendantFonts [6 0 R] /ToUnicode 9 0 R >>",
        {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+FieldSans /CIDSystemInfo << /Registry "
         "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap /Identity "
         "/DW 600 >>",
         descriptor(8), stream(program, " /Length1 " + std::to_string(program.size())), stream(map)});
}

std::string simpleForm(hb_face_t* face, std::string_view letters) {
    const std::string program = cut(face, letters, false);
    std::string widths;
    // The loop gives 95 widths of 600, one for each code from 32 to 126, matching /FirstChar and
    // /LastChar.
    for (int code = 32; code < 127; ++code) widths += " 600";
    // The descriptor is object 6 and points to the program at object 7. The subset drops the
    // original glyph numbers, so the letters are reached through the WinAnsi encoding and the cut
    // face's character map.
    return form(
        "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+FieldSans /Encoding /WinAnsiEncoding "
        "/FirstChar 32 /LastChar 126 /Widths [" +
            widths + "] /FontDescriptor 6 0 R >>",
        {descriptor(7), stream(program, " /Length1 " + std::to_string(program.size()))});
}

}  // namespace kivo::testing
