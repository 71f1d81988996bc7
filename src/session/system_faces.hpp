#pragma once

// Which of the system's faces draws a font a document names but does not carry, as fontconfig
// resolves the name: a face of that family or one standing in for it (Helvetica's metric twin), else the
// system's choice for the family's kind (serif, sans serif, monospace), always one that holds the script
// PDFium asks for (Chinese, Japanese, Korean, Cyrillic, Greek, Arabic, Hebrew, Thai and the rest of the
// Windows character sets), in the language's preferred face where the configuration names one.
//
// Fontconfig reads its configuration from /etc and its caches from /var/cache, which the confined
// worker may no longer read, so it is prepared before the worker confines itself; the user's own
// configuration, fonts and caches are left out. A face whose file is not the system's own
// (SystemFontFile) is passed over for the next.

#include <optional>

#include "pdfium/system_fonts.hpp"

namespace kivo::SystemFaces {

// Loads the configuration and the font list. The first call does the work; the first choose() makes
// it when nobody did. Without a configuration, choose() answers nothing.
void prepare();

// The face for PDFium's request; nothing for symbol fonts (PDFium asks again without the symbol set),
// and nothing when no face of the system's holds the script.
std::optional<pdfium::SystemFace> choose(const pdfium::FontRequest& request);

// Makes choose() the chooser of every later start of PDFium.
void install();

}  // namespace kivo::SystemFaces
