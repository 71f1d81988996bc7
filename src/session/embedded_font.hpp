#pragma once

// A font a PDF carries inside itself, for the glyphs one text box draws in one face (see
// text_box_fonts.hpp): a Type0 font with the Identity-H encoding over a CIDFontType2 whose codes are the
// box's own (each the glyph its CIDToGIDMap names), the widths of those glyphs as the face lists them, a
// ToUnicode map from each code to the characters it stands for, and, as FontFile2, the subset of the
// face HarfBuzz cuts to those glyphs, without hinting or layout tables. A box of a few words carries a
// few kilobytes, never the face.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "session/pdf_objects.hpp"
#include "session/standard_security.hpp"
#include "session/text_box_fonts.hpp"

namespace kivo::EmbeddedFont {

// The objects of one font, numbered from `first` on; the font's own dictionary is `first`. Stream data
// are deflated, then, with `security`, encrypted as its strings are.
struct Objects {
    std::map<uint32_t, PdfObjects::Value> objects;
    std::map<uint32_t, std::pair<PdfObjects::Value, std::string>> streams;
    uint32_t next = 0;  // the first number not used
};

// Fails with `internal` when HarfBuzz cannot cut the subset.
Objects written(const TextBoxFonts::FaceCodes& codes, uint32_t first, const StandardSecurity* security);

}  // namespace kivo::EmbeddedFont
