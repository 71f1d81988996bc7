#pragma once

// Where a text box's appearance puts its text, whatever font draws it (see text_box_appearance.hpp):
// the size and colour its "DA" names, the turn from the box's upright frame to the page, the border,
// the room the lines have, and the figures a content stream writes.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pdfium/fpdf.hpp"

namespace kivo::TextBoxFrame {

// The space between the box's edges and its text.
inline constexpr double inset = 1;

// A figure as a content stream writes it: fixed point, at most three decimals, no exponent.
std::string figure(double value);

// The size and colour a "DA" names; a size below one point is one for readers to choose. The colour is
// its components and the operator that fills with it ("g", "rg" or "k").
struct Style {
    double size = 0;
    std::string components = "0";
    std::string fill = "g";

    std::string filling() const { return components + " " + fill; }
    std::string stroking() const {
        std::string op = fill;
        for (char& c : op) c = static_cast<char>(c - 'a' + 'A');
        return components + " " + op;
    }
};

Style styleOf(std::string_view da);

// The matrix from the box's upright frame (its width and height as seen on screen, origin at the
// corner seen at the bottom left) to the page, for a page shown turned `quarterTurns` clockwise: the
// text turns as far the other way.
struct Frame {
    std::array<double, 6> matrix{};
    double width = 0;
    double height = 0;
};

Frame frameOf(const pdfium::FS_RECTF& rect, int quarterTurns);

// The rectangle whose upright frame (as frameOf turns it) is `height` high: grown downward as the page
// is shown, and upward for what `bounds` (the page) leaves no room for below; unchanged when it is as
// high already. Nothing when the rectangle cannot grow that high inside `bounds`.
std::optional<pdfium::FS_RECTF> grown(const pdfium::FS_RECTF& rect, int quarterTurns, double height,
                                      const pdfium::FS_RECTF& bounds);

// Where the text goes in the box and at what size, for a face reaching `ascent` above and `descent`
// below the baseline, and what opens every appearance: the turn, the border and the text's start.
struct Placed {
    Frame frame;
    double size = 0;
    double leading = 0;
    size_t most = 1;
    double firstBaseline = 0;
    std::string opening;
};

Placed placed(const pdfium::FS_RECTF& rect, int quarterTurns, const Style& style, double ascent,
              double descent);

}  // namespace kivo::TextBoxFrame
