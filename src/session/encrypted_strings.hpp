#pragma once

// A file whose encryption leaves its strings plain while it encrypts its streams (/StmF /StdCF beside
// /StrF /Identity), which the format allows and other readers open, but which PDFium refuses whatever
// the password, as its handler takes one filter for both. The file is given to PDFium with an update
// appended that writes every object holding a string again with its strings encrypted as its streams
// are, and the encryption dictionary naming that filter for strings too: PDFium then reads the very
// strings and streams the file holds. Nothing is rewritten in place; the original bytes stay in front.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "session/pdf_objects.hpp"

namespace kivo::EncryptedStrings {

struct Appended {
    enum class Outcome {
        // The file is not one of these, or one this cannot write an update for (more than one revision,
        // a cross-reference stream, an object of another generation, a string in a stream's dictionary
        // or in an object that does not read).
        notDone,
        // The password opens neither as the user's nor the owner's.
        wrongPassword,
        done,
    };
    Outcome outcome = Outcome::notDone;
    std::string bytes;  // the file with the update, when done
};

// The update for `bytes`, whose encryption `password` opens; one pass over the objects the file lists.
Appended stringsEncryptedLikeStreams(std::span<const uint8_t> bytes, std::string_view password);

// Each object of generation 0 of `written` (PDFium's whole save, as the changes before this left it)
// holding an empty string replaced with every such string encrypted as its AES filter encrypts an empty
// string: 16 bytes of initialisation vector, then a block of padding. The key is the one `password` (that
// which opened the document, none for an empty one) gives; the encryption dictionary's own strings stay
// as they are. True when an object was replaced: false when the file is not encrypted with AES for
// strings or holds no empty string. One pass over its objects.
bool emptyStringsFilled(PdfObjects::File& written, const std::string* password);

}  // namespace kivo::EncryptedStrings
