#pragma once

// A text box's normal appearance, drawn by the editor rather than left to each reader: its text at the
// size and colour its "DA" names, wrapped within the box, and turned so that it reads upright on a page
// shown turned. Without one, PDFium lays the text along the page's unturned axis (a box dragged wide
// on a page turned 270 degrees breaks "Approved" into two sideways lines) and other readers draw the
// box their own way or not at all.
//
// Text Helvetica can show (the Western European languages) is drawn in Helvetica, named "/Helv", in
// one-byte WinAnsiEncoding codes. Any other text is laid out in the fonts the machine has (see
// text_box_layout.hpp), in the order and joined as its script reads, each paragraph starting at the
// side it reads from, with two-byte codes the drawing gives out (see text_box_fonts.hpp).
//
// The stream carries no resources, as PDFium's call that sets an appearance writes none; TextBoxFonts
// gives it its fonts in the bytes PDFium writes.
//
// A box keeps the direction its text was drawn in: turning its page turns the box and its text with
// everything else on the page, as a label stuck on paper turns with the sheet, and a later move or new
// text is drawn in that same direction.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfium/fpdf.hpp"
#include "session/text_box_fonts.hpp"
#include "session/text_box_layout.hpp"

namespace kivo::TextBoxAppearance {

// Fails with `invalidArgument` unless a box can show `utf8`: naming the characters no font draws (control
// characters among them), or when text in the machine's fonts is longer than they are laid out for.
void requireShowable(std::string_view utf8);

// The height the upright frame of a box at `rect` on a page shown turned `quarterTurns` needs to show
// every line of `utf8` at `size` points: the lines it wraps into across the frame's width, and the
// space around them. Nothing for a size below one point, which readers choose to fit the box; infinite when
// a character alone is wider than the frame, which no height shows whole.
std::optional<double> heightNeeded(const pdfium::FS_RECTF& rect, int quarterTurns, std::string_view utf8,
                                   double size);

// Draws the box's "Contents" as its normal appearance, to read upright on its page turned
// `quarterTurns` quarter turns clockwise; an appearance in the machine's fonts goes into `drawn`. Fails
// as `requireShowable` does, before anything changes.
void draw(pdfium::FPDF_ANNOTATION box, int quarterTurns, TextBoxFonts::Drawn& drawn);

// The quarter turns `redraw` draws the box for after its rectangle or, with `textChanged`, its text
// changed; nothing when it leaves the box's appearance as it is.
std::optional<int> redrawnFor(pdfium::FPDF_ANNOTATION box, int pageQuarterTurns, bool textChanged);

// Draws the box again after its rectangle or, with `textChanged`, its text changed, in the direction
// its text was drawn in (the page's current turn when the editor did not draw it). The appearance of a
// box another program made is left as it is when only the rectangle changed, and so is the missing
// appearance of a box whose text no font can show. Fails as `draw` does.
void redraw(pdfium::FPDF_ANNOTATION box, int pageQuarterTurns, bool textChanged, TextBoxFonts::Drawn& drawn);

// The operators of a text object drawing `lines` at `size` points in the faces they were laid out in,
// with the codes `codes` gives out: the first line's baseline at `firstBaseline` above the text's
// origin, each next one `leading` below, each starting `startOf(line)` right of the origin.
std::string facesLines(const std::vector<TextBoxLayout::Line>& lines, double size, double firstBaseline,
                       double leading, const std::function<double(const TextBoxLayout::Line&)>& startOf,
                       TextBoxFonts::Codes& codes);

// The quarter turns the editor drew the box's appearance for; none for an appearance it did not draw.
std::optional<int> drawnFor(pdfium::FPDF_ANNOTATION box);

}  // namespace kivo::TextBoxAppearance
