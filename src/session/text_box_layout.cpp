#include "session/text_box_layout.hpp"

#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "core/engine_failure.hpp"

namespace kivo::TextBoxLayout {

using TextBoxFaces::Face;

namespace {

bool endsLine(UChar32 c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool isBlank(UChar32 c) { return c == ' ' || u_charType(c) == U_SPACE_SEPARATOR; }

// Drawn by no glyph of its own: the joiners, variation selectors and the like, which shaping keeps out
// of sight whatever face it is in.
bool isInvisible(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT); }

icu::UnicodeString unicodeOf(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// The text's paragraphs, a tab as a space; a carriage return and line feed end one.
std::vector<icu::UnicodeString> paragraphsOf(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> paragraphs(1);
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t unit = text.charAt(i);
        if (endsLine(unit)) {
            if (unit == '\r' && i + 1 < text.length() && text.charAt(i + 1) == '\n') ++i;
            paragraphs.emplace_back();
        } else {
            paragraphs.back().append(unit == '\t' ? char16_t(' ') : unit);
        }
    }
    return paragraphs;
}

using Bidi = std::unique_ptr<UBiDi, decltype(&ubidi_close)>;
using Breaks = std::unique_ptr<icu::BreakIterator>;

// A stretch of one direction, script and face, shaped as one.
struct Item {
    int32_t start = 0;
    int32_t end = 0;
    UBiDiLevel level = 0;
    const Face* face = nullptr;
    hb_script_t script = HB_SCRIPT_COMMON;
    // Left to right, each with the index of the first unit of its cluster.
    std::vector<std::pair<Glyph, int32_t>> glyphs;
};

UScriptCode scriptOf(UChar32 c) { return TextBoxFaces::scriptOf(static_cast<char32_t>(c)); }

using TextBoxFaces::isShared;

// The face for `c` after one in `before`: marks, spaces and punctuation stay in the face before them
// when it draws them, so that a line of Chinese keeps its spaces and a letter its accents.
const Face* faceFor(UChar32 c, const Face* before) {
    const bool follows = isShared(scriptOf(c)) || isInvisible(c);
    if (before != nullptr && follows && (isInvisible(c) || before->glyphOf(static_cast<char32_t>(c)) != 0))
        return before;
    const Face* face = TextBoxFaces::drawing(static_cast<char32_t>(c));
    if (face != nullptr) return face;
    if (before != nullptr) return before;
    return TextBoxFaces::fallback();
}

// The face each character of `text` is drawn in, at its first unit. A word of one script and its marks
// is drawn in the first face that draws all of it, so that its letters are shaped together (a conjunct
// of two consonants is one glyph of one face); where none does, each character goes to its own.
std::vector<const Face*> facesOf(const icu::UnicodeString& text) {
    std::vector<const Face*> out(static_cast<size_t>(text.length()), nullptr);
    const Face* before = nullptr;
    for (int32_t i = 0; i < text.length();) {
        const UScriptCode script = scriptOf(text.char32At(i));
        int32_t end = text.moveIndex32(i, 1);
        std::u32string word;
        if (!isShared(script)) {
            for (end = i; end < text.length(); end = text.moveIndex32(end, 1)) {
                const UChar32 c = text.char32At(end);
                const bool invisible = isInvisible(c);
                if (scriptOf(c) != script && scriptOf(c) != USCRIPT_INHERITED && !invisible) break;
                if (!invisible) word += static_cast<char32_t>(c);
            }
        }
        const Face* whole = TextBoxFaces::drawingAll(word);
        for (; i < end; i = text.moveIndex32(i, 1))
            out[static_cast<size_t>(i)] = before =
                whole != nullptr ? whole : faceFor(text.char32At(i), before);
    }
    return out;
}

std::vector<Item> itemsOf(const icu::UnicodeString& text, UBiDi* bidi) {
    std::vector<Item> items;
    const std::vector<const Face*> faces = facesOf(text);
    hb_script_t script = HB_SCRIPT_COMMON;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t next = text.moveIndex32(i, 1);
        const Face* face = faces[static_cast<size_t>(i)];
        const UScriptCode code = scriptOf(c);
        if (!isShared(code)) script = hb_script_from_string(uscript_getShortName(code), -1);
        const UBiDiLevel level = ubidi_getLevelAt(bidi, i);
        if (items.empty() || items.back().face != face || items.back().level != level ||
            (items.back().script != script && items.back().script != HB_SCRIPT_COMMON)) {
            items.push_back(Item{i, next, level, face, script, {}});
        } else {
            items.back().end = next;
            items.back().script = script;
        }
        i = next;
    }
    return items;
}

using Buffer = std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)>;

void shape(const icu::UnicodeString& text, Item& item, const Buffer& buffer) {
    if (item.face == nullptr) return;
    hb_buffer_clear_contents(buffer.get());
    // Marks keep clusters of their own, so each glyph stands for characters no other glyph shows.
    hb_buffer_set_cluster_level(buffer.get(), HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    // The whole paragraph goes in, so that letters join across a change of face.
    hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(text.getBuffer()), text.length(),
                        static_cast<unsigned>(item.start), item.end - item.start);
    hb_buffer_set_direction(buffer.get(), item.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer.get(), item.script);
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(item.face->font(), buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);

    // Each cluster's characters run to the start of the next one in the text.
    std::set<int32_t> starts{item.end};
    for (unsigned k = 0; k < count; ++k) starts.insert(static_cast<int32_t>(infos[k].cluster));
    std::set<int32_t> named;
    item.glyphs.resize(count);
    const bool reversed = item.level % 2 == 1;
    for (unsigned n = 0; n < count; ++n) {
        // In the order typed, so the first glyph of a cluster stands for its characters.
        const unsigned k = reversed ? count - 1 - n : n;
        const auto cluster = static_cast<int32_t>(infos[k].cluster);
        Glyph glyph{infos[k].codepoint,
                    item.face->thousandths(positions[k].x_advance),
                    item.face->thousandths(positions[k].x_offset),
                    item.face->thousandths(positions[k].y_offset),
                    {}};
        if (named.insert(cluster).second) {
            const int32_t end = *starts.upper_bound(cluster);
            icu::UnicodeString characters(text, cluster, end - cluster);
            // Readers spread a glyph's characters from its left edge, then read a line from the right
            // side the text reads from: those of a glyph read from the right go in reversed (the two
            // letters of lam-alef), so that they come out as typed.
            if (reversed) characters.reverse();
            glyph.text.assign(characters.getBuffer(), characters.getBuffer() + characters.length());
        }
        item.glyphs[k] = {std::move(glyph), cluster};
    }
    if (reversed) return;
    for (size_t first = 0, next = 0; first < item.glyphs.size(); first = next) {
        for (next = first + 1;
             next < item.glyphs.size() && item.glyphs[next].second == item.glyphs[first].second;)
            ++next;
        item.glyphs[first].first.together = next - first;
    }
}

// One paragraph shaped: its items in the order typed, and the advance of each cluster at its first unit.
struct Paragraph {
    bool rightToLeft = false;
    std::vector<Item> items;
    std::vector<double> advances;

    double width(int32_t from, int32_t to) const {
        double sum = 0;
        for (int32_t i = from; i < to; ++i) sum += advances[static_cast<size_t>(i)];
        return sum;
    }

    // The line of the units [from, to), in the order its pieces show from the left.
    Line line(int32_t from, int32_t to) const {
        std::vector<const Item*> pieces;
        std::vector<UBiDiLevel> levels;
        // Items follow one another in the text: those of the line are found without passing the others.
        auto item =
            std::partition_point(items.begin(), items.end(), [&](const Item& i) { return i.end <= from; });
        for (; item != items.end() && item->start < to; ++item) {
            pieces.push_back(&*item);
            levels.push_back(item->level);
        }
        std::vector<int32_t> order(pieces.size());
        if (!pieces.empty())
            ubidi_reorderVisual(levels.data(), static_cast<int32_t>(levels.size()), order.data());
        Line out{{}, 0, rightToLeft};
        for (const int32_t k : order) {
            const Item& item = *pieces[static_cast<size_t>(k)];
            if (out.runs.empty() || out.runs.back().face != item.face) out.runs.push_back(Run{item.face, {}});
            // Clusters rise from the left in a run read from the left, and fall in one read from the right.
            const bool falling = item.level % 2 == 1;
            const auto before = [&](int32_t at) {
                return [at, falling](const std::pair<Glyph, int32_t>& g) {
                    return falling ? g.second >= at : g.second < at;
                };
            };
            const auto first =
                std::partition_point(item.glyphs.begin(), item.glyphs.end(), before(falling ? to : from));
            const auto last = std::partition_point(first, item.glyphs.end(), before(falling ? from : to));
            for (auto glyph = first; glyph != last; ++glyph) {
                out.runs.back().glyphs.push_back(glyph->first);
                out.width += glyph->first.advance;
            }
        }
        return out;
    }
};

Paragraph shaped(const icu::UnicodeString& text) {
    Paragraph paragraph;
    paragraph.advances.assign(static_cast<size_t>(text.length()), 0);
    if (text.isEmpty()) return paragraph;
    const Bidi bidi(ubidi_open(), &ubidi_close);
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setPara(bidi.get(), text.getBuffer(), text.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    if (U_FAILURE(status))
        throw EngineFailure(FailureCode::internal, "The text box's text could not be ordered.");
    paragraph.rightToLeft = ubidi_getParaLevel(bidi.get()) % 2 == 1;
    paragraph.items = itemsOf(text, bidi.get());
    const Buffer buffer(hb_buffer_create(), &hb_buffer_destroy);
    for (Item& item : paragraph.items) {
        shape(text, item, buffer);
        for (const auto& [glyph, cluster] : item.glyphs)
            paragraph.advances[static_cast<size_t>(cluster)] += glyph.advance;
    }
    return paragraph;
}

Breaks lineBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    Breaks breaks(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks)
        throw EngineFailure(FailureCode::internal, "The text boundary rules are not available.");
    return breaks;
}

// Where the units [from, to) end once the blanks that end them are left out.
int32_t trimmed(const icu::UnicodeString& text, int32_t from, int32_t to) {
    while (to > from && isBlank(text.char32At(to - 1))) to = text.moveIndex32(to, -1);
    return to;
}

// Appends the lines of one paragraph, up to `most` in all.
void breakParagraph(const icu::UnicodeString& text, double width, size_t most, std::vector<Line>& out) {
    const Paragraph paragraph = shaped(text);
    int32_t lineStart = 0;
    double used = 0;
    const auto end = [&](int32_t at) {
        out.push_back(paragraph.line(lineStart, trimmed(text, lineStart, at)));
        lineStart = at;
        used = 0;
    };
    Breaks breaks = lineBreaks();
    breaks->setText(text);
    for (int32_t start = breaks->first(), stop = breaks->next();
         stop != icu::BreakIterator::DONE && out.size() < most; start = stop, stop = breaks->next()) {
        const int32_t shown = trimmed(text, start, stop);
        const double wide = paragraph.width(start, shown);
        if (start > lineStart && used + wide > width) end(start);
        if (wide > width) {
            // A word wider than a line breaks where it must, between clusters.
            for (int32_t at = start; at < shown && out.size() < most; ++at) {
                const double advance = paragraph.advances[static_cast<size_t>(at)];
                if (advance == 0 && at > lineStart) continue;
                if (at > lineStart && used + advance > width) end(at);
                used += advance;
            }
            used += paragraph.width(shown, stop);
        } else {
            used += paragraph.width(start, stop);
        }
    }
    if (out.size() < most) end(text.length());
}

}  // namespace

std::vector<char32_t> undrawable(std::string_view utf8) {
    const icu::UnicodeString text = unicodeOf(utf8);
    std::vector<char32_t> refused;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (endsLine(c) || c == '\t') continue;
        const bool drawn = u_charType(c) != U_CONTROL_CHAR &&
                           (isInvisible(c) || TextBoxFaces::drawing(static_cast<char32_t>(c)) != nullptr);
        if (!drawn && std::find(refused.begin(), refused.end(), static_cast<char32_t>(c)) == refused.end())
            refused.push_back(static_cast<char32_t>(c));
    }
    return refused;
}

Extent extentOf(std::string_view utf8) {
    std::set<const Face*> faces;
    for (const icu::UnicodeString& paragraph : paragraphsOf(unicodeOf(utf8))) {
        const std::vector<const Face*> drawn = facesOf(paragraph);
        faces.insert(drawn.begin(), drawn.end());
    }
    faces.erase(nullptr);
    if (faces.empty()) faces.insert(TextBoxFaces::fallback());
    Extent extent;
    for (const Face* face : faces) {
        if (face == nullptr) continue;
        extent.ascent = std::max(extent.ascent, face->ascent());
        extent.descent = std::min(extent.descent, face->descent());
    }
    return extent;
}

std::vector<Line> lines(std::string_view utf8, double width, size_t most) {
    std::vector<Line> out;
    for (const icu::UnicodeString& paragraph : paragraphsOf(unicodeOf(utf8))) {
        if (out.size() >= most) break;
        breakParagraph(paragraph, width, most, out);
    }
    return out;
}

}  // namespace kivo::TextBoxLayout
