#pragma once

// A text field's appearance drawn again in the machine's faces when the font PDFium drew a typed value
// in cannot draw it (see field_fonts.hpp): PDFium's background and border kept as it drew them, the
// value laid out as a text box's is (see text_box_layout.hpp) at the size and in the colour PDFium
// chose, aligned as the field says, single lines centred upright, lines of a multi-line field from the
// top. The stream carries no font; TextBoxFonts gives it those of the faces, as it does a text box's.
// A field whose font draws the value keeps the appearance PDFium drew in it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfium/fpdf.hpp"
#include "session/pdf_objects.hpp"
#include "session/text_box_fonts.hpp"

namespace kivo::FieldAppearance {

// What PDFium drew for a widget's value, as a plain whole write holds it.
struct Drawn {
    std::array<double, 4> box{};                     // the appearance's /BBox
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};  // and its /Matrix
    std::string frame;                               // the background and border, before the text
    double size = 12;
    std::string colour = "0 g";
    int alignment = 0;  // /Q: 0 left, 1 centred, 2 right
    // The characters of the value its font does not draw.
    std::vector<char32_t> undrawn;
};

// The appearance of widget object `widget` of `file` as PDFium drew it for `value`; nothing when it has
// none that PDFium drew for a text (no "/Tx" marked content) or none whose font the object reader reads.
std::optional<Drawn> read(const PdfObjects::File& file, uint32_t widget, std::string_view value);

// The content of a normal appearance for a widget at `rect` (an appearance set with FPDFAnnot_SetAP,
// whose box is that rectangle) showing `value` in the faces, with the codes `codes` gives out, over
// the frame `drawn` keeps. Only for a value TextBoxLayout::undrawable finds nothing in.
std::string redrawn(const Drawn& drawn, const pdfium::FS_RECTF& rect, std::string_view value, bool multiline,
                    TextBoxFonts::Codes& codes);

}  // namespace kivo::FieldAppearance
