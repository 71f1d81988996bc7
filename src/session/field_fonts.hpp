#pragma once

// Whether the font a form field's appearance is drawn in draws a value typed into the field. A form
// often carries its font as a subset holding only the glyphs its own text used, and PDFium writes a
// value's other characters in that font all the same, as codes every reader draws as other letters or
// as nothing.
//
// Read from the objects of a plain whole write (see pdf_objects.hpp). A character is drawn when the
// font's encoding has a code for it (a composite font's ToUnicode map names one) and, where the font
// carries its program as a TrueType or OpenType file, that program outlines the glyph the code reaches.
// A font the file does not carry is drawn by each reader in a face of its choosing, and taken to draw
// every character.

#include <string_view>
#include <vector>

#include "session/pdf_objects.hpp"

namespace kivo::FieldFonts {

// The characters of `utf8` the font dictionary `font` of `file` does not draw, each once, in the order
// they come; line ends count as drawn, and so does white space whatever its glyph. Every read is bounded
// by the file; a map or a program that does not read draws nothing.
std::vector<char32_t> undrawn(const PdfObjects::File& file, const PdfObjects::Value& font,
                              std::string_view utf8);

}  // namespace kivo::FieldFonts
