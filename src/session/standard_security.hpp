#pragma once

// The standard security handler of an encrypted PDF, for the few objects the session writes into a
// revision itself (a text box's fonts, see text_box_fonts.hpp): PDFium encrypts what it writes, but
// gives out no key, so the file's key is found again from the password that opened it, as every
// reader finds it, and the objects are encrypted as PDFium encrypts its own. RC4 and AES of 128 bits
// (revisions 2 to 4) and AES of 256 bits (revisions 5 and 6) are handled, each with the string and
// stream methods its crypt filters name; OpenSSL does the hashing and AES.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "session/pdf_objects.hpp"

namespace kivo {

class StandardSecurity {
public:
    // The encryption of `file`, which `password` (user or owner) opens; empty when the file names no
    // encryption dictionary, or one of another handler or method, or the password does not open it.
    static std::optional<StandardSecurity> of(const PdfObjects::File& file, std::string_view password);

    // The file key of an encryption dictionary of revision 5 or 6 that the empty password opens as the
    // owner's and not as the user's; empty for any other dictionary.
    static std::optional<std::string> keyOfEmptyOwner(const PdfObjects::Value& encrypt);
    // The /U and /UE of revision `revision` (5 or 6) by which the empty password opens `key` as the
    // user's, made with `salts`: 8 bytes of validation salt, then 8 of key salt.
    static std::pair<std::string, std::string> emptyUserEntries(int revision, std::string_view key,
                                                                std::string_view salts);

    // The data of stream `object` (generation 0) as the file keeps it, and back; a decryption is empty
    // when the data cannot be what an encryption of the object wrote.
    std::string encryptedStream(uint32_t object, std::string_view data) const;
    std::optional<std::string> decryptedStream(uint32_t object, std::string_view data) const;
    // A string of `object` as a token the file keeps.
    PdfObjects::Value encryptedString(uint32_t object, std::string_view text) const;

    // Whether streams are encrypted and strings kept plain (/StrF /Identity beside a filter for streams).
    bool leavesStringsPlain() const { return strings_ == Method::none && streams_ != Method::none; }
    // The same key, with strings encrypted as streams are.
    StandardSecurity withStringsAsStreams() const;

    enum class Method { none, rc4, aes128, aes256 };

private:
    std::string crypted(Method method, uint32_t object, std::string_view data, bool encrypt) const;

    std::string key_;
    Method streams_ = Method::none;
    Method strings_ = Method::none;
};

}  // namespace kivo
