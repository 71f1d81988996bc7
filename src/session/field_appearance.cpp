/*
 * Reads back the normal appearance PDFium wrote for a text field's widget and writes a new one
 * over the same frame. read follows /AP /N to its stream and splits the unfiltered content at "/Tx
 * BMC" into the frame before it and the text after it. It then takes the box, matrix, named fonts,
 * size and colour, and asks FieldFonts which characters those fonts lack. redrawn turns that Drawn
 * into content for the widget's rectangle: a matrix fitting the old box to it, the kept frame, an
 * inset clip, and the value's lines from TextBoxLayout written by TextBoxAppearance.
 */
#include "session/field_appearance.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "session/field_fonts.hpp"
#include "session/text_box_appearance.hpp"
#include "session/text_box_frame.hpp"
#include "session/text_box_layout.hpp"

namespace kivo::FieldAppearance {

using PdfObjects::File;
using PdfObjects::Value;
using TextBoxFrame::figure;

namespace {

// Past any appearance PDFium draws for a value a field takes.
constexpr size_t largestAppearance = 16 << 20;
// The room between the box's edges and the text, as PDFium leaves it inside a border of one point.
constexpr double inset = 2;

// A number only when from_chars consumes the whole atom and the result is finite: "12" gives 12,
// while "12pt", a name or an empty atom give nothing.
std::optional<double> numberOf(const Value& value) {
    if (value.kind != Value::Kind::atom || value.atom.empty()) return std::nullopt;
    double number = 0;
    const char* end = value.atom.data() + value.atom.size();
    const auto [at, error] = std::from_chars(value.atom.data(), end, number);
    if (error != std::errc() || at != end || !std::isfinite(number)) return std::nullopt;
    return number;
}

// Exactly N numbers or nothing: a missing array, another length or any item that is not a number
// fails the whole read.
template <size_t N>
std::optional<std::array<double, N>> numbersOf(const std::optional<Value>& array) {
    if (!array || array->items.size() != N) return std::nullopt;
    std::array<double, N> out{};
    for (size_t k = 0; k < N; ++k) {
        const std::optional<double> number = numberOf(array->items[k]);
        if (!number) return std::nullopt;
        out[k] = *number;
    }
    return out;
}

// What the text PDFium drew names: every font it switches to (PDFium turns to another font for a
// character the field's has no code for), its first size and its first colour.
struct Named {
    std::vector<std::string> fonts;
    double size = 0;
    std::string colour;
};

// Moves `at` past the string that starts there: a literal one, its parentheses balanced and escapes
// skipped, or a hexadecimal one.
void skipString(std::string_view body, size_t& at) {
    if (body[at] == '<') {
        const size_t end = body.find('>', at);
        at = end == std::string_view::npos ? body.size() : end + 1;
        return;
    }
    // The opening '(' lifts depth to 1, so nested pairs must close before the string does. A
    // backslash skips the next byte, so "\)" neither closes nor counts. An unclosed string leaves
    // `at` at the body's end.
    int depth = 0;
    for (; at < body.size(); ++at) {
        if (body[at] == '\\') {
            ++at;
        } else if (body[at] == '(') {
            ++depth;
        } else if (body[at] == ')' && --depth == 0) {
            ++at;
            return;
        }
    }
}

// Keeps the operands since the last operator: names and number-like tokens pile up and any other
// token clears them, so at Tf the two before it are font and size. "/Helv 10 Tf 0 g" gives font
// Helv, size 10 and colour "0 g". The size comes from the first Tf whose size reads above 0, and
// the colour from the first colour operator.
Named namedIn(std::string_view body) {
    Named out;
    std::vector<std::string_view> operands;
    size_t at = 0;
    while (at < body.size()) {
        while (at < body.size() && PdfObjects::isSpace(static_cast<uint8_t>(body[at]))) ++at;
        if (at >= body.size()) break;
        // Strings are skipped whole so shown text is never read as operators, and they clear the
        // operands; "<<" is no hex string and goes on as one-byte tokens.
        if (body[at] == '(' || (body[at] == '<' && body.substr(at, 2) != "<<")) {
            skipString(body, at);
            operands.clear();
            continue;
        }
        const size_t start = at++;
        while (at < body.size() && PdfObjects::isRegular(static_cast<uint8_t>(body[at]))) ++at;
        const std::string_view token = body.substr(start, at - start);
        const bool colour = token == "g" || token == "rg" || token == "k";
        if (colour && out.colour.empty()) {
            for (const std::string_view operand : operands) out.colour += std::string(operand) + " ";
            out.colour += token;
        } else if (token == "Tf" && operands.size() >= 2 && operands[operands.size() - 2].starts_with("/")) {
            const std::string font(operands[operands.size() - 2].substr(1));
            if (std::find(out.fonts.begin(), out.fonts.end(), font) == out.fonts.end())
                out.fonts.push_back(font);
            if (out.size <= 0)
                out.size =
                    numberOf(Value{Value::Kind::atom, std::string(operands.back()), {}, {}, 0}).value_or(0);
        }
        if (token.starts_with("/") || token.find_first_not_of("+-.0123456789") == std::string_view::npos)
            operands.push_back(token);
        else operands.clear();
    }
    return out;
}

// The field's alignment: the widget's /Q, else the nearest field above it that has one.
int alignmentOf(const File& file, Value widget) {
    // At most maxDepth steps up /Parent, so a cycle ends. The first /Q found wins, truncated to a
    // whole number and clamped to 0–2, so /Q 5 gives right and a non-number gives left.
    for (int depth = 0; depth < PdfObjects::maxDepth; ++depth) {
        if (const Value* q = widget.find("Q"))
            return std::clamp(static_cast<int>(numberOf(*q).value_or(0)), 0, 2);
        std::optional<Value> parent = file.resolvedDictionary(widget.find("Parent"));
        if (!parent) break;
        widget = std::move(*parent);
    }
    return 0;
}

}  // namespace

// Gives nothing at the first step that does not read: a widget that is no dictionary, an /N that
// is no reference to a stream, data that does not unfilter within 16 MiB, or content without "/Tx
// BMC".
std::optional<Drawn> read(const File& file, uint32_t widget, std::string_view value) {
    const std::optional<std::pair<Value, bool>> annotation = file.object(widget);
    if (!annotation || !annotation->first.isDictionary()) return std::nullopt;
    const std::optional<Value> appearances = file.resolvedDictionary(annotation->first.find("AP"));
    const Value* normal = appearances ? appearances->find("N") : nullptr;
    if (normal == nullptr || normal->kind != Value::Kind::reference) return std::nullopt;
    const std::optional<std::pair<Value, bool>> stream = file.object(normal->number);
    const std::optional<std::string_view> data =
        stream && stream->second ? file.streamData(normal->number) : std::nullopt;
    const std::optional<std::string> content =
        data ? PdfObjects::unfiltered(stream->first, *data, largestAppearance) : std::nullopt;
    const size_t text = content ? content->find("/Tx BMC") : std::string::npos;
    if (text == std::string::npos) return std::nullopt;

    Drawn drawn;
    const Value& dictionary = stream->first;
    // The box must read; a /Matrix that is present but does not read fails too, while an absent
    // one keeps the identity.
    const std::optional<std::array<double, 4>> box =
        numbersOf<4>(file.resolvedArray(dictionary.find("BBox")));
    if (!box) return std::nullopt;
    drawn.box = *box;
    if (const Value* matrix = dictionary.find("Matrix")) {
        const std::optional<std::array<double, 6>> numbers = numbersOf<6>(file.resolvedArray(matrix));
        if (!numbers) return std::nullopt;
        drawn.matrix = *numbers;
    }
    drawn.frame = content->substr(0, text);
    const Named named = namedIn(std::string_view(*content).substr(text + 7));
    const std::optional<Value> resources = file.resolvedDictionary(dictionary.find("Resources"));
    const std::optional<Value> fonts =
        resources ? file.resolvedDictionary(resources->find("Font")) : std::nullopt;
    // Without a /Font dictionary, or without a font the text names, nothing can be checked. Size
    // and colour keep Drawn's 12 and "0 g" when the text sets none.
    if (!fonts || named.fonts.empty()) return std::nullopt;
    if (named.size > 0) drawn.size = named.size;
    if (!named.colour.empty()) drawn.colour = named.colour;
    drawn.alignment = alignmentOf(file, annotation->first);
    // Which font drew which character only PDFium knows: a character one of them lacks may be one it
    // drew, so any lacking one has the whole value drawn again.
    for (const std::string& name : named.fonts) {
        // A name missing from /Font fails the read; the characters each font lacks are merged
        // without duplicates, in the order first found.
        const std::optional<Value> font = file.resolvedDictionary(fonts->find(name));
        if (!font) return std::nullopt;
        for (const char32_t c : FieldFonts::undrawn(file, *font, value)) {
            if (std::find(drawn.undrawn.begin(), drawn.undrawn.end(), c) == drawn.undrawn.end())
                drawn.undrawn.push_back(c);
        }
    }
    return drawn;
}

std::string redrawn(const Drawn& drawn, const pdfium::FS_RECTF& rect, std::string_view value, bool multiline,
                    TextBoxFonts::Codes& codes) {
    // PDFium's appearance draws in its box, turned by its matrix, then fitted to the rectangle; the new one's
    // box is the rectangle itself.
    const auto& [a, b, c, d, e, f] = drawn.matrix;
    // The box's four corners go through the matrix and their bounding rectangle is kept: this is
    // where the old appearance lands before it is fitted to the rectangle.
    double left = std::numeric_limits<double>::max(), bottom = left, right = -left, top = -left;
    for (const double x : {drawn.box[0], drawn.box[2]}) {
        for (const double y : {drawn.box[1], drawn.box[3]}) {
            left = std::min(left, a * x + c * y + e);
            right = std::max(right, a * x + c * y + e);
            bottom = std::min(bottom, b * x + d * y + f);
            top = std::max(top, b * x + d * y + f);
        }
    }
    // Scale and shift take that rectangle onto `rect`, an empty extent keeping scale 1, and the
    // matrix written is the old one followed by them. A box 0 0 100 20 under the identity, into a
    // rect from (50, 700) to (250, 740), gives the matrix 2 0 0 2 50 700.
    const double sx = right > left ? (rect.right - rect.left) / (right - left) : 1;
    const double sy = top > bottom ? (rect.top - rect.bottom) / (top - bottom) : 1;
    const double tx = rect.left - left * sx, ty = rect.bottom - bottom * sy;
    std::string out = "q\n" + figure(a * sx) + " " + figure(b * sy) + " " + figure(c * sx) + " " +
                      figure(d * sy) + " " + figure(e * sx + tx) + " " + figure(f * sy + ty) + " cm\n";
    out += drawn.frame + "/Tx BMC\nq\n";

    // Corners may come in either order, so edges are ordered first. The text area is inset 2 on
    // each side and never negative, so a box 0 0 100 20 clips at x 2, y 2, 96 wide and 16 high.
    const double x0 = std::min(drawn.box[0], drawn.box[2]), x1 = std::max(drawn.box[0], drawn.box[2]);
    const double y0 = std::min(drawn.box[1], drawn.box[3]), y1 = std::max(drawn.box[1], drawn.box[3]);
    const double width = std::max(0.0, x1 - x0 - 2 * inset), height = std::max(0.0, y1 - y0 - 2 * inset);
    out += figure(x0 + inset) + " " + figure(y0 + inset) + " " + figure(width) + " " + figure(height) +
           " re W n\nBT\n" + drawn.colour + "\n";

    // Extent is in thousandths of the size: an ascent of 800 and a descent of -200 at size 10 give
    // 8, -2 and a leading of 10. A multi-line value wraps at width·1000/size and keeps at most
    // ceil(height / leading) lines, at least one, so a height of 16 allows 2.
    const double size = drawn.size;
    const TextBoxLayout::Extent extent = TextBoxLayout::extentOf(value);
    const double ascent = extent.ascent * size / 1000, descent = extent.descent * size / 1000;
    const double leading = ascent - descent;
    // A single line is not broken; it runs on past the box's edge, as PDFium's does.
    const std::vector<TextBoxLayout::Line> lines =
        multiline ? TextBoxLayout::lines(value, width * 1000 / size,
                                         static_cast<size_t>(std::max(1.0, std::ceil(height / leading))))
                  : TextBoxLayout::lines(value, std::numeric_limits<double>::max(), 1);
    // Multi-line text starts one ascent under the inset top. A single line is centred on the whole
    // box height: 0 to 20 with leading 10 and descent -2 puts the baseline at 5 + 2 = 7.
    const double firstBaseline = multiline ? y1 - inset - ascent : y0 + (y1 - y0 - leading) / 2 - descent;
    // Centring uses the whole box width without the inset; right and left keep it, and any other
    // alignment is left.
    const auto start = [&](const TextBoxLayout::Line& line) {
        const double wide = line.width * size / 1000;
        switch (drawn.alignment) {
            case 1: return x0 + (x1 - x0 - wide) / 2;
            case 2: return x1 - inset - wide;
            default: return x0 + inset;
        }
    };
    out += TextBoxAppearance::facesLines(lines, size, firstBaseline, leading, start, codes);
    return out + "ET\nQ\nEMC\nQ\n";
}

}  // namespace kivo::FieldAppearance
