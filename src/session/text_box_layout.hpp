#pragma once

// A text box's text laid out in the faces of text_box_faces.hpp, for text Helvetica cannot show: each
// paragraph ordered by the Unicode bidirectional algorithm (ICU), cut into runs of one direction, script
// and face (the first face that draws a whole word of one script, its marks and neighbouring spaces
// staying with it), each run shaped by HarfBuzz (so Arabic joins, Indic consonants form their conjuncts
// and marks sit on their letters), then broken into lines by the shaped advances where ICU's line
// breaking allows (between words, and in Thai, Lao, Khmer and Myanmar, written without spaces, where
// its dictionaries find a word's end), as the Helvetica path breaks between words.

#include <hb.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "session/text_box_faces.hpp"

namespace kivo::TextBoxLayout {

// The most UTF-16 units of text laid out: shaping and breaking cost grows with the text, and a box
// showing more would be one a page could not hold at a size anyone reads.
inline constexpr size_t longestText = 50'000;

// Sizes are in thousandths of the font size, so a layout holds at every size.
struct Glyph {
    hb_codepoint_t id = 0;  // in its face
    double advance = 0;     // as shaped, kerning and marks included
    double xOffset = 0;     // where it is drawn from its place on the line
    double yOffset = 0;
    // The characters it stands for, in the order typed; empty for every glyph of a cluster but one.
    std::u16string text;
    // How many glyphs from this one on draw its characters together, in a line read from the left: more
    // than one where a syllable takes several (a vowel sign drawn before its consonant, or around it),
    // which a reader reading glyph by glyph would take for a gap between words.
    size_t together = 1;
};

// Glyphs of one face, left to right as drawn.
struct Run {
    const TextBoxFaces::Face* face = nullptr;
    std::vector<Glyph> glyphs;
};

struct Line {
    std::vector<Run> runs;
    double width = 0;
    // Whether its paragraph reads from the right, so that its lines end at the box's right edge.
    bool rightToLeft = false;
};

// The characters of `utf8` no installed face draws (control characters among them), each once, in the
// order they come; empty when every one is drawn. Line ends and tabs count as drawn.
std::vector<char32_t> undrawable(std::string_view utf8);

// How far the faces `utf8` is drawn in reach above and below the baseline.
struct Extent {
    double ascent = 0;
    double descent = 0;
};
Extent extentOf(std::string_view utf8);

// `utf8` in lines no wider than `width`: a line at each line end, a tab as a space, then at the places
// ICU lets a line break, and within a word only where the word alone is wider than a line; spaces that
// end a line are left out. At most `most` lines, the text past them not shaped. Only for text without
// undrawable characters and at most `longestText` long; anything else is drawn as the font's missing
// glyph.
std::vector<Line> lines(std::string_view utf8, double width, size_t most);

}  // namespace kivo::TextBoxLayout
