#pragma once

// What PDFium's security handler refuses before it tries a password: an encryption dictionary of
// version 4 or later whose streams and strings name different crypt filters (/StmF /StdCF beside
// /StrF /Identity: encrypted streams, plain strings), which the format allows and other readers
// open. PDFium answers such a file as one whose password is wrong, so when it does, the session
// reads the two names itself to say what is wrong instead of asking for a password that cannot help.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kivo::EncryptionFilters {

// Whether the /StmF and the /StrF of the encryption dictionary the latest trailer names differ, an
// absent one counting as no name, as PDFium counts it. An update may replace the dictionary (the
// worker's own checkpoints of such a file append one whose filters agree), so the one it names is
// read, not the first the bytes hold; a file where it cannot be found is read by its first names.
// A few passes over the bytes; a name is read to at most 127 bytes.
bool differ(std::span<const uint8_t> bytes);

// Where the text of the encryption dictionary the latest trailer names starts, and its length: its
// object's from "N G obj" to "endobj", or the rest of the bytes from a "<<" the trailer holds. Empty when
// it cannot be found. A few passes over the bytes.
std::optional<std::pair<std::size_t, std::size_t>> namedDictionary(std::span<const uint8_t> bytes);

// Whether the bytes name an encryption dictionary as a trailer does: a key /Encrypt whose value is a
// reference ("6 0 R") or a dictionary. PDFium, which reads a file whose trailer is damaged by rebuilding
// it, can miss it and then reads the streams as they stand, still encrypted. One pass over the bytes.
bool nameEncryption(std::span<const uint8_t> bytes);

}  // namespace kivo::EncryptionFilters
