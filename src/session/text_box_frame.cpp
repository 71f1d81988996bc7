/*
 * Turns a text box's "DA" string and rectangle into what its appearance stream opens with. styleOf
 * reads the size and colour, and frameOf turns the page rectangle into an upright frame plus the
 * matrix back onto the page. placed combines both with a face's ascent and descent to choose the
 * size, leading, line count and first baseline, and writes the opening. grown enlarges a rectangle
 * for taller text, and figure formats every number these streams hold.
 */
#include "session/text_box_frame.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace kivo::TextBoxFrame {

using pdfium::FS_RECTF;

namespace {

// The box's border, in its text's colour.
constexpr double border = 1;
// The size of a "DA" that names none a reader could draw with (0 asks readers to choose one).
constexpr double chosenSize = 12;
// Past any size a box on a page can show, and short enough to write without an exponent.
constexpr double largestSize = 10'000;

// The whole token must parse as a finite number, so "12Tf" is not a number and is read as an
// operator instead.
std::optional<double> numberIn(std::string_view token) {
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

// Clamping to plus or minus 1e9 keeps the fixed text well inside 48 characters. Trailing zeros are
// cut only while a point remains: 1.5 gives "1.500" then "1.5", 2 gives "2", 100 stays "100", and
// -0.0001 gives "-0.000" then "-0", which becomes "0".
std::string figure(double value) {
    if (!std::isfinite(value)) value = 0;
    value = std::clamp(value, -1e9, 1e9);
    char text[48];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    std::string out(text, error == std::errc() ? end : text);
    while (out.find('.') != std::string::npos && (out.back() == '0' || out.back() == '.')) out.pop_back();
    return out.empty() || out == "-0" ? "0" : out;
}

// Numbers pile up until an operator takes the last ones it needs; names are skipped without
// dropping them, and any other token clears them. Later operators override earlier ones: "/Helv 0
// Tf 1 0 0 rg" gives size 0, components "1 0 0" and fill "rg".
Style styleOf(std::string_view da) {
    Style style;
    std::vector<double> operands;
    size_t at = 0;
    while (at < da.size()) {
        const size_t start = da.find_first_not_of(" \t\r\n\f", at);
        if (start == std::string_view::npos) break;
        at = std::min(da.find_first_of(" \t\r\n\f", start), da.size());
        const std::string_view token = da.substr(start, at - start);
        if (const std::optional<double> value = numberIn(token)) {
            operands.push_back(*value);
            continue;
        }
        if (token.starts_with('/')) continue;
        const size_t needed = token == "Tf" ? 1 : token == "g" ? 1 : token == "rg" ? 3 : token == "k" ? 4 : 0;
        if (needed > 0 && operands.size() >= needed) {
            const std::vector<double> taken(operands.end() - static_cast<std::ptrdiff_t>(needed),
                                            operands.end());
            if (token == "Tf") {
                style.size = taken[0];
            } else {
                style.components.clear();
                for (const double component : taken)
                    style.components +=
                        (style.components.empty() ? "" : " ") + figure(std::clamp(component, 0.0, 1.0));
                style.fill = std::string(token);
            }
        }
        operands.clear();
    }
    return style;
}

// Negative turns wrap, so -1 acts as 3. For one turn, a rect from (10,20) to (110,70) gives a
// frame 50 wide and 100 high, and frame point (x,y) lands at page (110 - y, 20 + x).
Frame frameOf(const FS_RECTF& rect, int quarterTurns) {
    const double left = std::min(rect.left, rect.right);
    const double right = std::max(rect.left, rect.right);
    const double bottom = std::min(rect.bottom, rect.top);
    const double top = std::max(rect.bottom, rect.top);
    const double width = right - left;
    const double height = top - bottom;
    switch ((quarterTurns % 4 + 4) % 4) {
        case 1: return Frame{{0, 1, -1, 0, right, bottom}, height, width};
        case 2: return Frame{{-1, 0, 0, -1, right, top}, width, height};
        case 3: return Frame{{0, -1, 1, 0, left, top}, height, width};
        default: return Frame{{1, 0, 0, 1, left, bottom}, width, height};
    }
}

// A needed height that is not larger (or is NaN) leaves the rect as given.
std::optional<FS_RECTF> grown(const FS_RECTF& rect, int quarterTurns, double height, const FS_RECTF& bounds) {
    const Frame frame = frameOf(rect, quarterTurns);
    const double more = height - frame.height;
    if (!(more > 0)) return rect;
    // Which of the box's edges is its bottom as the page is shown, which way is down on the page, and
    // the page's room beyond its bottom and its top edges.
    double left = std::min(rect.left, rect.right), right = std::max(rect.left, rect.right);
    double bottom = std::min(rect.bottom, rect.top), top = std::max(rect.bottom, rect.top);
    const double pageLeft = std::min(bounds.left, bounds.right),
                 pageRight = std::max(bounds.left, bounds.right);
    const double pageBottom = std::min(bounds.bottom, bounds.top),
                 pageTop = std::max(bounds.bottom, bounds.top);
    // below and above point at the coordinates that move, and downward is the sign that moves one
    // of them down the shown page.
    double* below = &bottom;
    double* above = &top;
    double downward = -1;
    double roomBelow = bottom - pageBottom, roomAbove = pageTop - top;
    switch ((quarterTurns % 4 + 4) % 4) {
        case 1:
            below = &right, above = &left, downward = 1;
            roomBelow = pageRight - right, roomAbove = left - pageLeft;
            break;
        case 2:
            below = &top, above = &bottom, downward = 1;
            roomBelow = pageTop - top, roomAbove = bottom - pageBottom;
            break;
        case 3:
            below = &left, above = &right, downward = -1;
            roomBelow = left - pageLeft, roomAbove = pageRight - right;
            break;
        default: break;
    }
    // Downward growth comes first. With no turn, bottom 100, a page bottom of 0 and 30 more
    // needed, bottom becomes 70; with only 10 room below, the other 20 must fit above.
    const double down = std::clamp(roomBelow, 0.0, more);
    const double up = more - down;
    // Rounding to the float the rectangle is written in loses no more than this.
    constexpr double tolerance = 1e-3;
    if (!(up <= std::max(roomAbove, 0.0) + tolerance)) return std::nullopt;
    *below += downward * down;
    *above -= downward * up;
    // FS_RECTF is left, top, right, bottom, and the result is always normalised even when the
    // input was not.
    return FS_RECTF{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                    static_cast<float>(bottom)};
}

Placed placed(const FS_RECTF& rect, int quarterTurns, const Style& style, double ascent, double descent) {
    Placed out;
    out.frame = frameOf(rect, quarterTurns);
    const Frame& frame = out.frame;
    const double lineFactor = (ascent - descent) / 1000;
    double size = style.size;
    // An unset or sub-point size fits one line into the frame, clamped to 1 through 12. With
    // height 20, ascent 900 and descent -200, 18/1.1 is 16.4, so the size is 12, leading 13.2,
    // most 2 and the first baseline 8.2.
    if (!(size >= 1)) size = std::clamp((frame.height - 2 * inset) / lineFactor, 1.0, chosenSize);
    out.size = size = std::min(size, largestSize);
    out.leading = size * lineFactor;
    const double room = (frame.height - 2 * inset) / out.leading;
    out.most = std::isfinite(room) && room > 0 ? static_cast<size_t>(std::min(room, 1e6)) + 1 : 1;
    out.firstBaseline = frame.height - inset - ascent * size / 1000;

    // The border rectangle is inset by half its width so the whole stroke stays inside the frame;
    // the opening ends inside BT, so the caller writes the text and closes it.
    out.opening = "q\n";
    for (const double m : frame.matrix) out.opening += figure(m) + " ";
    out.opening += "cm\n" + style.stroking() + " " + figure(border) + " w " + figure(border / 2) + " " +
                   figure(border / 2) + " " + figure(frame.width - border) + " " +
                   figure(frame.height - border) + " re S\nBT\n";
    return out;
}

}  // namespace kivo::TextBoxFrame
