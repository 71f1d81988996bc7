#pragma once

// A text box's normal appearance, drawn by the editor rather than left to each reader: its text in
// Helvetica at the size and colour its "DA" names, wrapped within the box, and turned so that it reads
// upright on a page shown turned. Without one, PDFium lays the text along the page's unturned axis (a
// box dragged wide on a page turned 270 degrees breaks "Approved" into two sideways lines) and other
// readers draw the box their own way or not at all.
//
// The stream names the font "/Helv" but carries no resources, as PDFium's call that sets an appearance
// writes none; TextBoxFonts gives it the font in the bytes PDFium writes.
//
// A box keeps the direction its text was drawn in: turning its page turns the box and its text with
// everything else on the page, as a label stuck on paper turns with the sheet, and a later move or new
// text is drawn in that same direction.

#include <optional>
#include <string>
#include <string_view>

#include "pdfium/fpdf.hpp"

namespace kivo::TextBoxAppearance {

// `utf8` as the font's one-byte codes (WinAnsiEncoding), every line end a line feed and a tab a space.
// Fails with `invalidArgument` naming the characters the font has no code for (those outside the
// Western European languages, and control characters), so none is dropped or drawn as another.
std::string encoded(std::string_view utf8);

// Draws the box's "Contents" as its normal appearance, to read upright on its page turned
// `quarterTurns` quarter turns clockwise. Fails as `encoded` does, before anything changes.
void draw(pdfium::FPDF_ANNOTATION box, int quarterTurns);

// Draws the box again after its rectangle or, with `textChanged`, its text changed, in the direction
// its text was drawn in (the page's current turn when the editor did not draw it). The appearance of a
// box another program made is left as it is when only the rectangle changed, and so is the missing
// appearance of a box whose text the font cannot show. Fails as `draw` does.
void redraw(pdfium::FPDF_ANNOTATION box, int pageQuarterTurns, bool textChanged);

// The quarter turns the editor drew the box's appearance for; none for an appearance it did not draw.
std::optional<int> drawnFor(pdfium::FPDF_ANNOTATION box);

}  // namespace kivo::TextBoxAppearance
