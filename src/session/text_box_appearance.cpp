#include "session/text_box_appearance.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "core/engine_failure.hpp"
#include "session/session_internal.hpp"

namespace kivo::TextBoxAppearance {

using namespace pdfium;

namespace {

// The box's border, in its text's colour, and the space between the box's edges and its text.
constexpr double border = 1;
constexpr double inset = 1;
// The size of a "DA" that names none a reader could draw with (0 asks readers to choose one).
constexpr double chosenSize = 12;
// Past any size a box on a page can show, and short enough to write without an exponent.
constexpr double largestSize = 10'000;

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

// WinAnsiEncoding, which refuses what it has no code for rather than writing a stand-in.
Converter winAnsi() {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open("windows-1252", &status), &ucnv_close);
    if (U_SUCCESS(status)) {
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status) || !converter)
        throw EngineFailure(FailureCode::internal, "The text box's character table is missing.");
    return converter;
}

// The code of the one character `units` hold, when the encoding has one.
std::optional<char> codeOf(UConverter* converter, const UChar* units, int32_t count) {
    UErrorCode status = U_ZERO_ERROR;
    char out[8];
    const int32_t length = ucnv_fromUChars(converter, out, sizeof out, units, count, &status);
    ucnv_reset(converter);
    if (U_FAILURE(status) || length != 1) return std::nullopt;
    return out[0];
}

// How a refused character is named to the person who typed it.
std::string named(UChar32 c) {
    if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) {
        std::string out;
        icu::UnicodeString(c).toUTF8String(out);
        return "\u201c" + out + "\u201d";
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
}

// Helvetica's advance for every code of WinAnsiEncoding and how far its glyphs reach above and below
// the baseline, in thousandths of the font size, as PDFium measures the font the appearance names.
struct Metrics {
    std::array<float, 256> widths{};
    float ascent = 718;
    float descent = -207;
};

const Metrics& metrics() {
    static const Metrics measured = [] {
        Metrics found;
        const Document scratch = Document::create();
        const ScopedFont font(FPDFText_LoadStandardFont(scratch.get(), "Helvetica"));
        if (!font) throw EngineFailure(FailureCode::internal, "PDFium has no Helvetica to measure.");
        FPDFFont_GetAscent(font.get(), 1000, &found.ascent);
        FPDFFont_GetDescent(font.get(), 1000, &found.descent);
        const Converter converter = winAnsi();
        for (int code = 0x20; code < 0x100; ++code) {
            const char byte = static_cast<char>(code);
            UChar unit[2];
            UErrorCode status = U_ZERO_ERROR;
            const int32_t count = ucnv_toUChars(converter.get(), unit, 2, &byte, 1, &status);
            ucnv_reset(converter.get());
            if (U_SUCCESS(status) && count == 1)
                FPDFFont_GetGlyphWidth(font.get(), unit[0], 1000, &found.widths[static_cast<size_t>(code)]);
        }
        return found;
    }();
    return measured;
}

// A figure as a content stream writes it: fixed point, at most three decimals, no exponent.
std::string figure(double value) {
    if (!std::isfinite(value)) value = 0;
    value = std::clamp(value, -1e9, 1e9);
    char text[48];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    std::string out(text, error == std::errc() ? end : text);
    while (out.find('.') != std::string::npos && (out.back() == '0' || out.back() == '.')) out.pop_back();
    return out.empty() || out == "-0" ? "0" : out;
}

std::optional<double> numberIn(std::string_view token) {
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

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

double widthOf(char code, double size) { return metrics().widths[static_cast<uint8_t>(code)] * size / 1000; }

// The text broken into at most `most` lines no wider than `width`: at its line ends, then between
// words, and within a word only where the word alone is wider than a line. Lines past `most` would be
// below the box, where no reader shows them.
std::vector<std::string> wrapped(std::string_view text, double width, double size, size_t most) {
    std::vector<std::string> lines;
    std::string line;
    double used = 0;
    const auto end = [&] {
        lines.push_back(std::move(line));
        line.clear();
        used = 0;
    };
    const double space = widthOf(' ', size);
    for (size_t start = 0; start <= text.size() && lines.size() < most;) {
        const size_t stop = std::min(text.find('\n', start), text.size());
        const std::string_view paragraph = text.substr(start, stop - start);
        for (size_t at = 0; at <= paragraph.size() && lines.size() < most;) {
            const size_t next = std::min(paragraph.find(' ', at), paragraph.size());
            const std::string_view word = paragraph.substr(at, next - at);
            double wide = 0;
            for (const char c : word) wide += widthOf(c, size);
            if (at > 0 && used + space + wide <= width) {
                line += ' ';
                line += word;
                used += space + wide;
            } else {
                if (at > 0) end();
                for (size_t k = 0; k < word.size() && lines.size() < most; ++k) {
                    if (!line.empty() && used + widthOf(word[k], size) > width) end();
                    line += word[k];
                    used += widthOf(word[k], size);
                }
            }
            at = next + 1;
        }
        end();
        start = stop + 1;
    }
    lines.resize(std::min(lines.size(), most));
    return lines;
}

// The matrix from the box's upright frame (its width and height as seen on screen, origin at the
// corner seen at the bottom left) to the page, for a page shown turned `quarterTurns` clockwise: the
// text turns as far the other way.
struct Frame {
    std::array<double, 6> matrix{};
    double width = 0;
    double height = 0;
};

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

std::string hex(std::string_view codes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (const char c : codes) {
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 0xF];
    }
    return out + ">";
}

std::string appearance(const FS_RECTF& rect, int quarterTurns, std::string_view text, const Style& style) {
    const Frame frame = frameOf(rect, quarterTurns);
    const Metrics& font = metrics();
    const double lineFactor = (font.ascent - font.descent) / 1000;
    double size = style.size;
    if (!(size >= 1)) size = std::clamp((frame.height - 2 * inset) / lineFactor, 1.0, chosenSize);
    size = std::min(size, largestSize);
    const double leading = size * lineFactor;
    const double room = (frame.height - 2 * inset) / leading;
    const size_t most = std::isfinite(room) && room > 0 ? static_cast<size_t>(std::min(room, 1e6)) + 1 : 1;

    std::string out = "q\n";
    for (const double m : frame.matrix) out += figure(m) + " ";
    out += "cm\n" + style.stroking() + " " + figure(border) + " w " + figure(border / 2) + " " +
           figure(border / 2) + " " + figure(frame.width - border) + " " + figure(frame.height - border) +
           " re S\n";
    out += "BT\n/Helv " + figure(size) + " Tf\n" + style.filling() + "\n" + figure(leading) + " TL\n";
    out += figure(inset) + " " + figure(frame.height - inset - font.ascent * size / 1000) + " Td\n";
    bool first = true;
    for (const std::string& line : wrapped(text, frame.width - 2 * inset, size, most)) {
        if (!first) out += "T* ";
        out += hex(line) + " Tj\n";
        first = false;
    }
    return out + "ET\nQ\n";
}

}  // namespace

std::string encoded(std::string_view utf8) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    const Converter converter = winAnsi();
    std::string out;
    std::vector<UChar32> refused;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t next = text.moveIndex32(i, 1);
        if (c == '\r' || c == '\n') {
            // A carriage return and line feed end one line.
            out += '\n';
            i = c == '\r' && next < text.length() && text.charAt(next) == '\n' ? next + 1 : next;
            continue;
        }
        std::optional<char> code = c == '\t' ? std::optional<char>(' ') : std::nullopt;
        if (!code && c >= 0x20 && !(c >= 0x7F && c <= 0x9F))
            code = codeOf(converter.get(), text.getBuffer() + i, next - i);
        if (code) {
            out += *code;
        } else if (std::find(refused.begin(), refused.end(), c) == refused.end()) {
            refused.push_back(c);
        }
        i = next;
    }
    if (refused.empty()) return out;
    std::string list;
    for (size_t k = 0; k < refused.size() && k < 3; ++k) list += (k == 0 ? "" : ", ") + named(refused[k]);
    if (refused.size() > 3) list += " and others";
    throw EngineFailure(FailureCode::invalidArgument,
                        "A text box shows only the characters of Western European languages, so it cannot "
                        "show " +
                            list + ". Nothing changed.");
}

void draw(FPDF_ANNOTATION box, int quarterTurns) {
    const std::string text = encoded(session_detail::readStringKey(box, "Contents"));
    FS_RECTF rect;
    std::u16string stream;
    if (FPDFAnnot_GetRect(box, &rect)) {
        const std::string drawn =
            appearance(rect, quarterTurns, text, styleOf(session_detail::readStringKey(box, "DA")));
        stream.assign(drawn.begin(), drawn.end());
    }
    // A box too small to hold an appearance keeps none, rather than one of its old text.
    if (stream.empty() || !FPDFAnnot_SetAP(box, FPDF_ANNOT_APPEARANCEMODE_NORMAL, &stream))
        FPDFAnnot_SetAP(box, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr);
}

void redraw(FPDF_ANNOTATION box, int pageQuarterTurns, bool textChanged) {
    const bool drawn = EPDFAnnot_HasAppearanceStream(box, FPDF_ANNOT_APPEARANCEMODE_NORMAL);
    const std::optional<int> turns = drawn ? drawnFor(box) : std::nullopt;
    // A box the editor made before it drew appearances has the one PDFium made when its page loaded.
    const bool ours = turns || session_detail::readStringKey(box, "Subj") == "text";
    if (!textChanged && drawn && !ours) return;
    if (!textChanged) {
        try {
            encoded(session_detail::readStringKey(box, "Contents"));
        } catch (const EngineFailure&) {
            return;
        }
    }
    draw(box, turns.value_or(pageQuarterTurns));
}

std::optional<int> drawnFor(FPDF_ANNOTATION box) {
    const std::string stream = session_detail::readWide([&](std::span<uint16_t> buffer) {
        return FPDFAnnot_GetAP(box, FPDF_ANNOT_APPEARANCEMODE_NORMAL, buffer);
    });
    // Only the editor's appearances open with "q" and a turn of the frame.
    if (!stream.starts_with("q\n")) return std::nullopt;
    const size_t end = stream.find('\n', 2);
    const std::string_view line = std::string_view(stream).substr(2, end == std::string::npos ? 0 : end - 2);
    static constexpr std::array<std::string_view, 4> turns = {"1 0 0 1 ", "0 1 -1 0 ", "-1 0 0 -1 ",
                                                              "0 -1 1 0 "};
    if (!line.ends_with(" cm")) return std::nullopt;
    for (size_t k = 0; k < turns.size(); ++k) {
        if (line.starts_with(turns[k])) return static_cast<int>(k);
    }
    return std::nullopt;
}

}  // namespace kivo::TextBoxAppearance
