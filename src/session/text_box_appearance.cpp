#include "session/text_box_appearance.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/engine_failure.hpp"
#include "core/text.hpp"
#include "session/session_internal.hpp"
#include "session/text_box_frame.hpp"
#include "session/text_box_layout.hpp"

namespace kivo::TextBoxAppearance {

using namespace pdfium;
using namespace TextBoxFrame;

namespace {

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

// How a refused character is named to the person who typed it: by its code point, since no font on this
// computer draws it, the window's no more than the box's, and quoted it would read as an empty box.
std::string named(UChar32 c) {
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

std::string hex(std::string_view codes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (const char c : codes) {
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 0xF];
    }
    return out + ">";
}

std::string hex4(uint16_t code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[code >> shift & 0xF];
    return out;
}

std::string appearance(const FS_RECTF& rect, int quarterTurns, std::string_view text, const Style& style) {
    const Metrics& font = metrics();
    const Placed box = placed(rect, quarterTurns, style, font.ascent, font.descent);
    std::string out = box.opening + "/Helv " + figure(box.size) + " Tf\n" + style.filling() + "\n" +
                      figure(box.leading) + " TL\n";
    out += figure(inset) + " " + figure(box.firstBaseline) + " Td\n";
    bool first = true;
    for (const std::string& line : wrapped(text, box.frame.width - 2 * inset, box.size, box.most)) {
        if (!first) out += "T* ";
        out += hex(line) + " Tj\n";
        first = false;
    }
    return out + "ET\nQ\n";
}

// One run of glyphs as a TJ array of the codes `codes` gives them, each moved from where its width in
// the font would leave it to where shaping put it; a glyph raised or lowered (a mark) is drawn with a
// text rise of its own. The glyphs of a syllable drawn in several are marked as its characters, so that
// a reader takes them for one piece of text rather than a glyph with the syllable's text and a gap.
std::string shownRun(const TextBoxLayout::Run& run, TextBoxFonts::Codes& codes, double size) {
    std::string out = "[";
    bool inHex = false;
    double pending = 0;
    double rise = 0;
    const auto move = [&] {
        if (std::abs(pending) < 0.0005) return;
        if (inHex) out += ">";
        inHex = false;
        out += (out.back() == '[' ? "" : " ") + figure(pending);
        pending = 0;
    };
    // Ends the array being written (none when it is empty) and opens the next after `between`.
    const auto reopen = [&](const std::string& between) {
        if (inHex) out += ">";
        inHex = false;
        if (out.back() == '[') {
            out.pop_back();
        } else {
            out += "] TJ\n";
        }
        out += between + "[";
    };
    // Draws `glyph` for `text` once the text has moved back by `back`.
    const auto show = [&](const TextBoxLayout::Glyph& glyph, const std::u16string& text, double back) {
        if (std::abs(glyph.yOffset - rise) >= 0.0005) {
            move();
            out += std::string(inHex ? ">" : "") + "] TJ\n" + figure(glyph.yOffset * size / 1000) + " Ts\n[";
            inHex = false;
            rise = glyph.yOffset;
        }
        pending += back;
        move();
        if (!inHex) out += std::string(out.back() == '[' ? "" : " ") + "<";
        inHex = true;
        out += hex4(codes.code(run.face, glyph.id, text));
    };
    const std::vector<TextBoxLayout::Glyph>& glyphs = run.glyphs;
    for (size_t k = 0; k < glyphs.size();) {
        const TextBoxLayout::Glyph& glyph = glyphs[k];
        if (glyph.together <= 1) {
            show(glyph, glyph.text, -glyph.xOffset);
            pending += run.face->widthOf(glyph.id) - glyph.advance + glyph.xOffset;
            ++k;
            continue;
        }
        // A reader places a glyph's text from where it starts to where its width ends. A syllable one of
        // whose glyphs covers the others is read through that one; any other is marked as its text, which
        // a reader places from where the first glyph drawn starts to where the last ends: the leftmost
        // goes first and the one reaching furthest right last, each moved to its place.
        const size_t end = std::min(glyphs.size(), k + glyph.together);
        std::vector<double> at(end - k);
        double pen = 0;
        for (size_t g = k; g < end; ++g) {
            at[g - k] = pen + glyphs[g].xOffset;
            pen += glyphs[g].advance;
        }
        const auto reach = [&](size_t g) { return at[g - k] + run.face->widthOf(glyphs[g].id); };
        size_t leftmost = k, furthest = k;
        for (size_t g = k; g < end; ++g) {
            if (at[g - k] < at[leftmost - k]) leftmost = g;
            if (reach(g) > reach(furthest)) furthest = g;
        }
        if (reach(leftmost) >= reach(furthest)) furthest = leftmost;
        std::vector<size_t> order{leftmost};
        for (size_t g = k; g < end; ++g) {
            if (g != leftmost && g != furthest) order.push_back(g);
        }
        if (furthest != leftmost) {
            order.push_back(furthest);
            std::string text = "<FEFF";
            for (const char16_t unit : glyph.text) text += hex4(unit);
            reopen("/Span <</ActualText " + text + ">>> BDC\n");
        }
        // Where the text stands from the syllable's start.
        double position = std::exchange(pending, 0.0);
        for (const size_t g : order) {
            const bool covering = furthest == leftmost;
            show(glyphs[g], covering ? (g == leftmost ? glyph.text : std::u16string()) : glyphs[g].text,
                 position - at[g - k]);
            position = reach(g);
        }
        pending = position - pen;
        if (furthest != leftmost) reopen("EMC\n");
        k = end;
    }
    move();
    if (out.back() == '[') {
        out.pop_back();
    } else {
        out += std::string(inHex ? ">" : "") + "] TJ\n";
    }
    if (rise != 0) out += "0 Ts\n";
    return out;
}

// The text in the installed faces (see text_box_layout.hpp), each paragraph's lines starting at the
// side it reads from; the codes it draws with are given out by `codes`.
std::string facesAppearance(const FS_RECTF& rect, int quarterTurns, std::string_view text, const Style& style,
                            TextBoxFonts::Codes& codes) {
    const TextBoxLayout::Extent extent = TextBoxLayout::extentOf(text);
    const Placed box = placed(rect, quarterTurns, style, extent.ascent, extent.descent);
    const double inner = box.frame.width - 2 * inset;
    const auto start = [&](const TextBoxLayout::Line& line) {
        return line.rightToLeft ? inset + inner - line.width * box.size / 1000 : inset;
    };
    return box.opening + style.filling() + "\n" +
           facesLines(TextBoxLayout::lines(text, inner * 1000 / box.size, box.most), box.size,
                      box.firstBaseline, box.leading, start, codes) +
           "ET\nQ\n";
}

// `utf8` in WinAnsiEncoding's codes, as far as it has codes for every character.
struct WinAnsi {
    std::string codes;
    bool complete = true;
};

WinAnsi winAnsiOf(std::string_view utf8) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    const Converter converter = winAnsi();
    WinAnsi out;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t next = text.moveIndex32(i, 1);
        if (c == '\r' || c == '\n') {
            // A carriage return and line feed end one line.
            out.codes += '\n';
            i = c == '\r' && next < text.length() && text.charAt(next) == '\n' ? next + 1 : next;
            continue;
        }
        std::optional<char> code = c == '\t' ? std::optional<char>(' ') : std::nullopt;
        if (!code && c >= 0x20 && !(c >= 0x7F && c <= 0x9F))
            code = codeOf(converter.get(), text.getBuffer() + i, next - i);
        if (!code) return WinAnsi{{}, false};
        out.codes += *code;
        i = next;
    }
    return out;
}

// The first three of `refused`, named, and whether there are more.
std::string listed(const std::vector<char32_t>& refused) {
    std::string list;
    for (size_t k = 0; k < refused.size() && k < 3; ++k)
        list += (k == 0 ? "" : ", ") + named(static_cast<UChar32>(refused[k]));
    if (refused.size() > 3) list += " and others";
    return list;
}

size_t utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<uint8_t>(c);
        units += (byte & 0xC0) == 0x80 ? 0 : byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Why the faces cannot draw `utf8`, which Helvetica cannot show; nothing when they can.
std::optional<std::string> unshowable(std::string_view utf8) {
    const std::vector<char32_t> undrawable = TextBoxLayout::undrawable(utf8);
    if (!undrawable.empty())
        return "A text box shows only the characters a font on this computer draws, so it cannot show " +
               listed(undrawable) + ". Nothing changed.";
    if (const size_t length = utf16Length(utf8); length > TextBoxLayout::longestText)
        return "A text box in scripts other than Western European ones holds at most " +
               groupedDigits(TextBoxLayout::longestText) + " characters, and this text has " +
               groupedDigits(static_cast<int64_t>(length)) + ". Nothing changed.";
    return std::nullopt;
}

bool needsFaces(std::string_view utf8) { return !winAnsiOf(utf8).complete; }

}  // namespace

std::string facesLines(const std::vector<TextBoxLayout::Line>& lines, double size, double firstBaseline,
                       double leading, const std::function<double(const TextBoxLayout::Line&)>& startOf,
                       TextBoxFonts::Codes& codes) {
    std::string out;
    // Each line moves from the start of the one before, the first from the text's origin.
    double x = 0;
    double down = -firstBaseline;
    const TextBoxFaces::Face* current = nullptr;
    for (const TextBoxLayout::Line& line : lines) {
        const double start = startOf(line);
        out += figure(start - x) + " " + figure(-down) + " Td\n";
        x = start;
        down = leading;
        for (const TextBoxLayout::Run& run : line.runs) {
            if (run.glyphs.empty()) continue;
            if (run.face != current) out += "/" + run.face->resourceName() + " " + figure(size) + " Tf\n";
            current = run.face;
            out += shownRun(run, codes, size);
        }
    }
    return out;
}

void requireShowable(std::string_view utf8) {
    if (!needsFaces(utf8)) return;
    if (const std::optional<std::string> why = unshowable(utf8))
        throw EngineFailure(FailureCode::invalidArgument, *why);
}

std::optional<double> heightNeeded(const FS_RECTF& rect, int quarterTurns, std::string_view utf8,
                                   double size) {
    if (!(size >= 1)) return std::nullopt;
    Style style;
    style.size = size;
    const WinAnsi helvetica = winAnsiOf(utf8);
    const TextBoxLayout::Extent extent = helvetica.complete
                                             ? TextBoxLayout::Extent{metrics().ascent, metrics().descent}
                                             : TextBoxLayout::extentOf(utf8);
    const Placed box = placed(rect, quarterTurns, style, extent.ascent, extent.descent);
    const double inner = box.frame.width - 2 * inset;
    // A line is wider than the box only where one character alone is, and the box cuts that off.
    constexpr double slack = 1e-6;
    size_t count = 0;
    if (helvetica.complete) {
        for (const std::string& line : wrapped(helvetica.codes, inner, box.size, SIZE_MAX)) {
            double wide = 0;
            for (const char c : line) wide += widthOf(c, box.size);
            if (wide > std::max(inner, 0.0) + slack) return std::numeric_limits<double>::infinity();
            ++count;
        }
    } else {
        for (const TextBoxLayout::Line& line :
             TextBoxLayout::lines(utf8, inner * 1000 / box.size, SIZE_MAX)) {
            if (line.width * box.size / 1000 > std::max(inner, 0.0) + slack)
                return std::numeric_limits<double>::infinity();
            ++count;
        }
    }
    return static_cast<double>(count) * box.leading + 2 * inset;
}

void draw(FPDF_ANNOTATION box, int quarterTurns, TextBoxFonts::Drawn& drawn) {
    const std::string contents = session_detail::readStringKey(box, "Contents");
    const WinAnsi helvetica = winAnsiOf(contents);
    if (!helvetica.complete) requireShowable(contents);
    FS_RECTF rect;
    std::string content;
    TextBoxFonts::Codes codes;
    if (FPDFAnnot_GetRect(box, &rect)) {
        const Style style = styleOf(session_detail::readStringKey(box, "DA"));
        content = helvetica.complete ? appearance(rect, quarterTurns, helvetica.codes, style)
                                     : facesAppearance(rect, quarterTurns, contents, style, codes);
    }
    const std::u16string stream(content.begin(), content.end());
    // A box too small to hold an appearance keeps none, rather than one of its old text.
    if (stream.empty() || !FPDFAnnot_SetAP(box, FPDF_ANNOT_APPEARANCEMODE_NORMAL, &stream)) {
        FPDFAnnot_SetAP(box, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr);
    } else if (!codes.faces().empty()) {
        drawn.add(std::move(content), codes.faces());
    }
}

std::optional<int> redrawnFor(FPDF_ANNOTATION box, int pageQuarterTurns, bool textChanged) {
    const bool hasAppearance = EPDFAnnot_HasAppearanceStream(box, FPDF_ANNOT_APPEARANCEMODE_NORMAL);
    const std::optional<int> turns = hasAppearance ? drawnFor(box) : std::nullopt;
    // A box the editor made before it drew appearances has the one PDFium made when its page loaded.
    const bool ours = turns || session_detail::readStringKey(box, "Subj") == "text";
    if (!textChanged && hasAppearance && !ours) return std::nullopt;
    if (!textChanged) {
        const std::string contents = session_detail::readStringKey(box, "Contents");
        if (needsFaces(contents) && unshowable(contents)) return std::nullopt;
    }
    return turns.value_or(pageQuarterTurns);
}

void redraw(FPDF_ANNOTATION box, int pageQuarterTurns, bool textChanged, TextBoxFonts::Drawn& drawn) {
    if (const std::optional<int> turns = redrawnFor(box, pageQuarterTurns, textChanged))
        draw(box, *turns, drawn);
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
