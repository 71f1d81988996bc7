#pragma once

// An AES-256 file (revision 5 or 6) whose owner password is empty and whose user password is not opens
// with no password in every other reader, as the empty password is its owner's; PDFium tries an empty
// password as the user's only, and asks for one. The file is given to PDFium with the user entries of
// its encryption dictionary (/U and /UE) made for the empty password, over the same file key, written in
// place at the length they had: every other byte, and every string and stream as PDFium decrypts it, is
// the file's own. What is written of the document has the file's own entries again, so it opens with
// the passwords the file had.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "session/pdf_objects.hpp"

namespace kivo::EmptyOwner {

// The file's own user entries, as their tokens stood.
struct Held {
    PdfObjects::Value user;
    PdfObjects::Value userKey;
};

struct Readable {
    std::string bytes;  // the file with the entries PDFium opens with no password
    Held held;
};

// `bytes` as PDFium opens them with no password, when they are such a file; empty for any other file,
// and for one whose dictionary is not written as an object of its own or whose entries cannot be written
// again at their length. A few passes over the bytes.
std::optional<Readable> readable(std::span<const uint8_t> bytes);

// Puts `held` back into the encryption dictionary of `written` (a whole save of the file readable()
// gave). False when it names no dictionary of its own that reads.
bool keptAsHeld(PdfObjects::File& written, const Held& held);

}  // namespace kivo::EmptyOwner
