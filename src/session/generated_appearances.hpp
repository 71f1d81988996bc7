#pragma once

// Appearances PDFium made up for a file's annotations, kept out of the files handed out.
//
// When a page loads, PDFium gives each annotation the file left without an appearance one of its own,
// drawn from the quad points, ink or icon, and marks it with a key only PDFium knows; a whole save writes
// both out. Every reader shows an appearance inside the annotation's /Rect, and a file's rectangle may be
// nothing like where its marks are (every reader drew them from their points before): a highlight or ink
// written with PDFium's appearance then vanishes from a file that was only saved. An annotation nobody
// edited is written back as the file held it, so each reader draws it as it did; of the others, a mark
// PDFium drew outside its own rectangle has no appearance again, and every other keeps the appearance
// PDFium gave it, for readers that draw nothing else.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "session/opened_file.hpp"
#include "session/pdf_objects.hpp"

namespace kivo::GeneratedAppearances {

// Whether the bytes hold an annotation with an appearance PDFium made up. A byte scan.
bool present(std::span<const uint8_t> written);

// Every annotation nobody edited in `written` (PDFium's whole save, as the changes before this left it)
// replaced with the object `opened` holds: its dictionary, its appearance (none, where it had none) and its
// rectangle, which PDFium grows for ink and sets to an icon's size for a note as it makes their appearances
// up. `opened` is the document as it was opened, written whole by PDFium before any page of it loaded; an
// annotation nobody edited reads there, in the same place (an object of the same number, an entry of the
// same array), as it reads in `written` but for what PDFium made up. The appearances PDFium made are then
// referred to by nothing. True when an annotation was restored. Objects the reader does not take, in
// either, keep what PDFium wrote.
bool undone(PdfObjects::File& written, const PdfObjects::File& opened);

// The same as `undone`, read from `original`, the file as the person opened it, instead of a write of the
// document as opened, which costs as much as the save: each annotation PDFium made an appearance up for whose
// object the file held without one, and otherwise as written, is written as the file held it. An annotation
// the file did not hold (one made since) keeps what PDFium wrote. Nothing, with `written` as it was, when an
// annotation cannot be told so, an encrypted file's among them: `undone` then tells them.
std::optional<bool> undoneWhereHeldNone(PdfObjects::File& written, const OpenedFile& original);

// Whether the bytes hold a widget (a form field's place on a page). A byte scan.
bool holdsWidgets(std::span<const uint8_t> written);

// Every widget nobody edited in `written` replaced with what `opened` (as for `undone`) held. PDFium gives a
// widget the file left without an appearance one as its page loads, in the appearance's own objects; other
// readers draw the file's own their way. A widget is nobody's edit when it and every field above it read in
// `opened` as in `written` but for its appearance. Its dictionary takes the opened value again, and so does
// each appearance object it names there that PDFium wrote otherwise and no widget kept as written names,
// but in an encrypted file, whose objects the two writes may encrypt apart. True when a widget changed.
bool widgetsAsHeld(PdfObjects::File& written, const PdfObjects::File& opened);

// Each appearance state of an empty name (a radio button's "on" state may be named `/` alone) that
// `original`, the file as the person opened it, gave a widget put back into `written`: PDFium reads no entry
// of an empty name, so neither it nor a whole save of it holds one. Put back where the file's widget of the
// same number reads as the one written (the same parent, state shown and other states), with the appearance
// it names carried over from the file where the written bytes lack it. True when a widget changed; false too
// when the file is encrypted.
bool emptyStatesKept(PdfObjects::File& written, const OpenedFile& original);

// The appearances PDFium made up for highlights and ink whose points lie outside their rectangle taken out
// of `written` (those annotations replaced, the appearances then referred to by nothing); true when there
// was one. An annotation the reader cannot read or rewrite keeps what PDFium wrote.
bool dropped(PdfObjects::File& written);

}  // namespace kivo::GeneratedAppearances
