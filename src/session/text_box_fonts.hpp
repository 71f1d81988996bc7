#pragma once

// The fonts of the text boxes the editor draws (see text_box_appearance.hpp), given to their appearance
// streams in the bytes PDFium writes. PDFium sets an appearance without resources, which PDFium itself
// draws with a font of its choosing but other readers draw without its text; so each such stream is
// written again with its fonts, into the revision PDFium wrote (see pdf_objects.hpp), so that an edit
// still ends the file once; the document is then opened from those bytes, so that every later save
// holds the fonts too.
//
// A box whose text Helvetica can show names "/Helv", Helvetica in WinAnsiEncoding, one small object.
// Any other box is drawn in the faces of text_box_faces.hpp, each with codes of its own that the
// appearance's drawing gave out: each gets a font holding the subset of its face those codes draw
// (see embedded_font.hpp), which only the drawing knows, so it lists them in `Drawn` until the edit's
// revision is written. A form field's value drawn in the faces (see field_appearance.hpp) is listed
// there too, and its appearance given its fonts alike; no other field's is touched.

#include <hb.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "session/document_bytes.hpp"
#include "session/text_box_faces.hpp"

namespace kivo::TextBoxFonts {

// The codes one appearance gives the glyphs it draws in one face: code k + 1 draws `glyphs[k]`, which
// stands for the characters beside it.
struct FaceCodes {
    const TextBoxFaces::Face* face = nullptr;
    std::vector<std::pair<hb_codepoint_t, std::u16string>> glyphs;
};

// Gives out the codes of one appearance as it is drawn: one for each glyph and the characters it stands
// for, so that text copied from the appearance reads as typed.
class Codes {
public:
    // The code of `glyph` of `face` standing for `text`, given out now if it has none yet.
    uint16_t code(const TextBoxFaces::Face* face, hb_codepoint_t glyph, const std::u16string& text);
    const std::vector<FaceCodes>& faces() const { return faces_; }

private:
    std::vector<FaceCodes> faces_;
    // Each face's code for each glyph and the characters it stands for.
    std::map<std::tuple<const TextBoxFaces::Face*, hb_codepoint_t, std::u16string>, uint16_t> given_;
};

// The appearances an edit drew in the faces, by their content, until its revision is written.
class Drawn {
public:
    void add(std::string content, std::vector<FaceCodes> faces);
    // The codes of the appearance `content` is the stream of, or null.
    const std::vector<FaceCodes>* find(std::string_view content) const;
    bool empty() const { return appearances_.empty(); }
    void clear() { appearances_.clear(); }

private:
    std::vector<std::pair<std::string, std::vector<FaceCodes>>> appearances_;
};

// `bytes` with the fonts given to every text box appearance without resources among the objects of the
// revision written from `revisionStart` on (the whole file for 0): those `drawn` lists get their faces,
// any other Helvetica; and to every form field appearance without resources `drawn` lists; `bytes` themselves
// when there is none, and null when that revision is not one the object reader takes, which a caller cannot
// then tell (nor the fonts of an encrypted document, whose key is found only in a whole write). The fonts of
// an encrypted document are encrypted with the key `password` (that which opened it, none for an empty one)
// gives. Fails with `invalidArgument` when that key cannot be found, and as DocumentBytes::rewrittenFrom
// does.
DocumentBytes::Shared added(const DocumentBytes::Shared& bytes, int64_t revisionStart, const Drawn& drawn,
                            const std::string* password);

}  // namespace kivo::TextBoxFonts
