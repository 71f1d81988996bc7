#pragma once

// Appearances PDFium made up for a file's annotations, kept out of the files handed out.
//
// When a page loads, PDFium gives each annotation the file left without an appearance one of its own,
// drawn from the quad points, ink or icon, and marks it with a key only PDFium knows; a whole save writes
// both out. Every reader shows an appearance inside the annotation's /Rect, and a file's rectangle may be
// nothing like where its marks are (every reader drew them from their points before): a highlight or ink
// written with PDFium's appearance then vanishes from a file that was only saved. So a mark PDFium drew
// outside its own rectangle has no appearance again, as it came, and each reader draws it as it did; every
// other keeps the appearance PDFium gave it, for readers that draw nothing else.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kivo::GeneratedAppearances {

// The bytes PDFium wrote whole without the appearances it made up for highlights and ink whose points lie
// outside their rectangle (those annotations written again as a replacement in the file's one table, the
// appearances then referred to by nothing), or nothing when there are none. Never fails: bytes the object
// reader does not take, and an annotation it cannot read or rewrite, keep what PDFium wrote.
std::optional<std::string> dropped(std::span<const uint8_t> written);

}  // namespace kivo::GeneratedAppearances
