#pragma once

// The fonts a text box draws in when Helvetica's Western European characters are not enough (see
// text_box_appearance.hpp), asked in a fixed order: DejaVu Sans for Latin, Greek, Cyrillic, Armenian,
// Georgian, Hebrew, Arabic and their neighbours, then the Noto face of the character's script (Thai,
// the Indic scripts, Khmer, Ethiopic and most other living scripts), then Droid Sans Fallback for
// Chinese, Japanese and Korean, then Symbola for emoji and symbols. Each is read at its first need,
// from its fixed place among Debian's packages, and kept for the life of the process, so that a box in
// one script reads the one or two faces it needs and not the two hundred installed. Fontconfig would
// look for a cache in the home folder, which the confined worker may not read, and a font from a folder
// some user may write could be swapped for any bytes. A face whose file is absent, or not the system's
// own, is left out, and the characters only it draws are then refused as any undrawable character is.

#include <hb.h>
#include <unicode/uscript.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace kivo::TextBoxFaces {

class Face {
public:
    Face(std::string postscriptName, std::string resourceName, std::string bytes);
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // The name a font dictionary gives it, "DejaVuSans".
    const std::string& name() const { return name_; }
    // The name an appearance stream gives it among its resources, "KvSans".
    const std::string& resourceName() const { return resourceName_; }
    // The font file as read, for subsetting.
    hb_face_t* face() const { return face_.get(); }
    // For shaping, in font units.
    hb_font_t* font() const { return font_.get(); }
    unsigned unitsPerEm() const { return unitsPerEm_; }
    // The glyph the font draws `c` with, 0 when it draws none.
    hb_codepoint_t glyphOf(char32_t c) const;
    // A glyph's advance as the font lists it, in whole thousandths of the size: the width a PDF font
    // gives it, from which a drawing's shaped advances are told apart.
    int widthOf(hb_codepoint_t glyph) const;
    // How far the font's glyphs reach above and below the baseline, in thousandths of the size
    // (the descent negative), and the box holding every glyph.
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }
    const std::array<double, 4>& box() const { return box_; }
    // Thousandths of the size, from font units.
    double thousandths(double units) const { return units * 1000.0 / unitsPerEm_; }

private:
    std::string name_;
    std::string resourceName_;
    std::string bytes_;
    std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)> blob_;
    std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> face_;
    std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> font_;
    unsigned unitsPerEm_ = 1000;
    double ascent_ = 0;
    double descent_ = 0;
    std::array<double, 4> box_{};
};

// The script `c` is written in: Common for a character several share (a digit, a space), Inherited
// for a mark taking the script of the letter it sits on.
UScriptCode scriptOf(char32_t c);
bool isShared(UScriptCode script);

// The first face that draws `c`: in the order above, the Noto faces of the scripts a shared character
// (a danda, a digit) is written in coming last; null when none does.
const Face* drawing(char32_t c);

// The first face, in the order above, that draws every one of `characters` (a word in one script, so
// that it is shaped in one face); null when none does, or for none.
const Face* drawingAll(std::u32string_view characters);

// The face a character no face draws is laid out in: the first of the faces this machine has, in the
// order above, not counting the Noto ones; null when it has none.
const Face* fallback();

}  // namespace kivo::TextBoxFaces
