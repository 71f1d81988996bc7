#pragma once

// The font of the text boxes the editor draws (see text_box_appearance.hpp), given to their appearance
// streams in the bytes PDFium writes. PDFium sets an appearance without resources, which PDFium itself
// draws with a font of its choosing but other readers draw without its text; so each such stream is
// written again with "/Helv" naming Helvetica in WinAnsiEncoding, into the revision PDFium wrote (see
// pdf_objects.hpp), so that an edit still ends the file once; the document is then opened from those
// bytes, so that every later save holds the font too.

#include <cstdint>

#include "session/document_bytes.hpp"

namespace kivo::TextBoxFonts {

// `bytes` with the font given to every text box appearance without resources among the objects of the
// revision written from `revisionStart` on (the whole file for 0); `bytes` themselves when there is
// none, and null when that revision is not one the object reader takes, which a caller cannot then
// tell. Fails as DocumentBytes::rewrittenFrom does.
DocumentBytes::Shared added(const DocumentBytes::Shared& bytes, int64_t revisionStart);

}  // namespace kivo::TextBoxFonts
