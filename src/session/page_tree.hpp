#pragma once

// The page tree of a file PDFium wrote (see pdf_objects.hpp), for the one change PDFium offers no
// call for: a tree may list one page object at several places, and every page it stands for then
// takes an edit of any of them, a turn above all; other readers take each place for a page of its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "session/pdf_objects.hpp"

namespace kivo::PageTree {

// Gives the page at `index` of `written` (PDFium's whole save) a page object of its own, among the file's
// replacements: a copy of the one it shares, with what it inherited as PDFium read it, in place of the
// tree's entry for it. `objects` is the object number of each page as PDFium reads the tree. False when
// the tree read here lists other pages than `objects` says, or when the copy would not read as the page
// does (strings of an encrypted file are encrypted for the object holding them).
bool ownPageObject(PdfObjects::File& written, const std::vector<int>& objects, int index);

// What pages take from the nodes above them, for a change that moves pages: PDFium moves a page under
// another node without what it took from the node it leaves, and with what the node it joins holds.
enum class Inherited {
    // No node below the root holds an entry pages take (resources, media box, crop box, turn) that a
    // page does not hold itself, or the tree is not read here: moving a page changes nothing it shows.
    none,
    // Every page was given each such entry it does not hold itself, among the file's replacements, as
    // PDFium read it through its /Parent, or as PDFium reads a page that has none anywhere (a US Letter
    // media box, the media box for a crop box, no turn, no resources).
    held,
    // Some page could not be given them (a page of another generation, or a value holding strings, which
    // an encrypted file encrypts for the object holding them); nothing was replaced.
    notHeld,
};
Inherited inheritedHeld(PdfObjects::File& written);

// Each node of `written` (PDFium's whole save, as the changes before this left it) whose /Kids list an
// entry naming that node or one above it replaced without those entries. PDFium passes over such an
// entry, and writes it back as it was; other readers refuse the file. True when a node was replaced;
// false too when the tree is not read here.
bool withoutLoops(PdfObjects::File& written);

}  // namespace kivo::PageTree
