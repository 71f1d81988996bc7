#pragma once

// The signatures a form holds, in a file PDFium wrote whole (see pdf_objects.hpp). A signature field is a
// box to sign until its /V names a signature dictionary with contents; PDFium counts every such field,
// signed or not, so a blank form with a box to sign read as a signed file that could never be filled. And
// a copy of a signed document is a working file: were the signatures carried into it, it would open as
// signed again (and they would no longer sign what it holds), so no working file could ever be had.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "session/pdf_objects.hpp"

namespace kivo::SignatureValues {

// Whether a signature field (its /FT, inherited, /Sig) holds a signature: a /V that is a dictionary whose
// /Contents are not empty. Every field reached from /Fields through /Kids counts, each once, however many
// paths reach it. Of a file written unencrypted; none when the bytes are not such a file.
std::optional<bool> held(std::span<const uint8_t> plainFile);

// `written` (PDFium's whole save, as the changes before this left it) with no signature field holding a
// value: the /V of each is taken out, the catalog's /Perms (whose entries are signatures too) and the
// form's /SigFlags with them, and each signature dictionary they named (one with a /ByteRange or of /Type
// /Sig) replaced with null; every other object stays as written. False when a value cannot be taken out
// (no catalog the reader takes, a field written inside another object, or as a stream), as the copy
// would then be signed still; `written` may then hold some of the replacements.
bool withoutValues(PdfObjects::File& written);

}  // namespace kivo::SignatureValues
