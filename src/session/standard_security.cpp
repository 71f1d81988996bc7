/*
 * Finds a PDF file's standard-security key from a password and encrypts or decrypts each object's
 * data with it. `StandardSecurity::of` reads the trailer's /Encrypt and first /ID into a
 * `Dictionary` and picks stream and string methods from /V and the crypt filters. It then derives
 * the key through `keyOfRevision4` (MD5 and RC4) or `keyOfRevision6` (SHA-2 and AES). `crypted`
 * turns that key into a key for each object where the method needs one and runs `rc4` or `aes`;
 * the public stream and string methods call it with the stored methods. `keyOfEmptyOwner` and
 * `emptyUserEntries` work from a dictionary alone and need no opened file.
 */
#include "session/standard_security.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/engine_failure.hpp"

namespace kivo {

using PdfObjects::Value;
using Method = StandardSecurity::Method;

namespace {

// The 32 bytes `padded` appends to any password shorter than 32; `padded("")` is the whole table,
// which the revision 2 to 4 user check encrypts.
constexpr std::array<uint8_t, 32> padding = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                             0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                             0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Hashes the whole buffer at once; a failing digest throws, so no caller ever compares a short or
// empty key.
std::string digest(const EVP_MD* kind, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, kind, nullptr) != 1)
        throw EngineFailure(FailureCode::internal, "The document's key could not be found.");
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string md5(std::string_view data) { return digest(EVP_md5(), data); }

// RC4, which OpenSSL keeps only among its legacy ciphers, in a module the confined worker would load.
std::string rc4(std::string_view key, std::string_view data) {
    // Key schedule: `key[i % key.size()]` repeats the key over all 256 slots, so a 5-byte key is
    // cycled about 51 times.
    std::array<uint8_t, 256> state{};
    for (int i = 0; i < 256; ++i) state[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (size_t i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + static_cast<uint8_t>(key[i % key.size()])) & 0xFF;
        std::swap(state[i], state[j]);
    }
    std::string out(data);
    // XOR with the keystream, so the same call both encrypts and decrypts.
    for (size_t k = 0, i = 0, j = 0; k < out.size(); ++k) {
        i = (i + 1) & 0xFF;
        j = (j + state[i]) & 0xFF;
        std::swap(state[i], state[j]);
        out[k] = static_cast<char>(out[k] ^ state[(state[i] + state[j]) & 0xFF]);
    }
    return out;
}

// AES in CBC mode with the key's size; with `padded` the data are PKCS#7 padded (encrypting) or
// unpadded (decrypting). Empty on failure.
std::optional<std::string> aes(std::string_view key, std::string_view iv, std::string_view data, bool encrypt,
                               bool padded) {
    // A 32-byte key selects AES-256 and every other size AES-128, which takes the 16-byte keys
    // from revisions 2 to 4 and from `crypted`.
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
    // The 32 spare bytes leave room for a full padding block from the final step; the string is
    // cut to the bytes actually produced below.
    std::string out(data.size() + 32, '\0');
    int written = 0, last = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    auto* into = reinterpret_cast<unsigned char*>(out.data());
    // A failure at any step, including wrong padding when decrypting, gives no result at all.
    if (!context ||
        EVP_CipherInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), padded ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), into, &written, bytes, static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), into + written, &last) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(written + last));
    return out;
}

std::string padded(std::string_view password) {
    // Passwords longer than 32 bytes are cut. For example, "abc" becomes its 3 bytes followed by
    // the first 29 bytes of the table.
    std::string out(password.substr(0, 32));
    out.append(reinterpret_cast<const char*>(padding.data()), 32 - out.size());
    return out;
}

std::string littleEndian(uint32_t value, int bytes) {
    std::string out;
    // Lowest byte first: `littleEndian(0x12345678, 3)` gives 0x78 0x56 0x34.
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
    return out;
}

// What the encryption dictionary says, as far as the key needs it.
struct Dictionary {
    int revision = 0;
    // In bytes; 5 (40 bits) stands when /Length is absent.
    size_t length = 5;
    std::string owner, user, ownerKey, userKey, id;
    int32_t permissions = 0;
    bool encryptMetadata = true;
};

// The file key of revisions 2 to 4 for the user password `password`.
std::string keyOfUser(const Dictionary& d, std::string_view password) {
    // MD5 of the padded password, the first 32 bytes of /O, /P as 4 little-endian bytes and the
    // first /ID string, plus four 0xFF bytes when revision 4 or later leaves metadata plain.
    std::string key =
        md5(padded(password) + d.owner.substr(0, 32) + littleEndian(static_cast<uint32_t>(d.permissions), 4) +
            d.id + (d.revision >= 4 && !d.encryptMetadata ? std::string(4, '\xFF') : std::string()));
    if (d.revision >= 3) {
        // From revision 3 on, the first `length` bytes are rehashed 50 times; revision 2 always
        // keeps 5 bytes.
        for (int k = 0; k < 50; ++k) key = md5(key.substr(0, d.length));
    }
    return key.substr(0, d.revision == 2 ? 5 : d.length);
}

bool opensAsUser(const Dictionary& d, const std::string& key) {
    // Revision 2 expects /U to be the table encrypted under the key. Later revisions encrypt
    // MD5(table + ID) and then run 19 more passes, each under the key XORed with the pass number 1
    // to 19; only the first 16 bytes of /U are compared.
    if (d.revision == 2) return rc4(key, padded("")) == d.user.substr(0, 32);
    std::string check = rc4(key, md5(padded("") + d.id));
    for (int k = 1; k <= 19; ++k) {
        std::string round = key;
        for (char& c : round) c = static_cast<char>(c ^ k);
        check = rc4(round, check);
    }
    return d.user.size() >= 16 && check == d.user.substr(0, 16);
}

std::optional<std::string> keyOfRevision4(const Dictionary& d, std::string_view password) {
    // The password is tried as the user's first; only when that fails is it treated as the
    // owner's.
    if (std::string key = keyOfUser(d, password); opensAsUser(d, key)) return key;
    // An owner password: the user password is what it decrypts from /O.
    std::string ownerKey = md5(padded(password));
    if (d.revision >= 3) {
        for (int k = 0; k < 50; ++k) ownerKey = md5(ownerKey);
    }
    ownerKey.resize(d.revision == 2 ? 5 : d.length);
    std::string user = d.owner.substr(0, 32);
    if (d.revision == 2) {
        user = rc4(ownerKey, user);
    } else {
        for (int k = 19; k >= 0; --k) {
            std::string round = ownerKey;
            for (char& c : round) c = static_cast<char>(c ^ k);
            user = rc4(round, user);
        }
    }
    if (std::string key = keyOfUser(d, user); opensAsUser(d, key)) return key;
    return std::nullopt;
}

// The hash of revisions 5 and 6.
std::string hashed(int revision, std::string_view password, std::string_view salt, std::string_view extra) {
    // Revision 5 stops after this single SHA-256; revision 6 refines it in the loop below.
    std::string k = digest(EVP_sha256(), std::string(password) + std::string(salt) + std::string(extra));
    if (revision == 5) return k;
    // Each round encrypts 64 copies of password + K + extra under AES-128, with K's first 16 bytes
    // as key and the next 16 as IV. 64 copies always make a multiple of 16 bytes, so no padding is
    // needed. The sum of E's first 16 bytes mod 3 chooses SHA-256, 384 or 512 for the next K.
    for (int round = 0;; ++round) {
        std::string block = std::string(password) + k + std::string(extra);
        std::string repeated;
        for (int r = 0; r < 64; ++r) repeated += block;
        const std::optional<std::string> e = aes(k.substr(0, 16), k.substr(16, 16), repeated, true, false);
        // An empty hash never equals the 32-byte prefixes it is compared with, so an AES failure
        // reads as a wrong password.
        if (!e) return {};
        int sum = 0;
        for (int b = 0; b < 16; ++b) sum += static_cast<uint8_t>((*e)[static_cast<size_t>(b)]);
        k = digest(sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512(), *e);
        // At least 64 rounds run; from round 63 on, the loop ends once E's last byte is at most
        // round − 31. At round 63 that byte must be 32 or less.
        if (round >= 63 && static_cast<uint8_t>(e->back()) <= round - 31) break;
    }
    return k.substr(0, 32);
}

std::optional<std::string> keyOfRevision6(const Dictionary& d, std::string_view password) {
    // Only the first 127 bytes of a password count.
    password = password.substr(0, 127);
    // /U and /O must hold a 32-byte hash, 8 bytes of validation salt and 8 of key salt; /UE and
    // /OE must hold the 32-byte encrypted key.
    if (d.user.size() < 48 || d.owner.size() < 48 || d.userKey.size() < 32 || d.ownerKey.size() < 32)
        return std::nullopt;
    const std::string zero(16, '\0');
    const std::string_view user(d.user.data(), 48), owner(d.owner.data(), 48);
    // A password matches when its hash with the validation salt (bytes 32–39) equals the first 32
    // bytes. The key is then /UE or /OE, decrypted under the hash with the key salt (bytes 40–47),
    // a zero IV and no padding. The owner hashes also take all 48 bytes of /U as extra.
    if (hashed(d.revision, password, user.substr(32, 8), "") == user.substr(0, 32))
        return aes(hashed(d.revision, password, user.substr(40, 8), ""), zero, d.userKey.substr(0, 32), false,
                   false);
    if (hashed(d.revision, password, owner.substr(32, 8), user) == owner.substr(0, 32))
        return aes(hashed(d.revision, password, owner.substr(40, 8), user), zero, d.ownerKey.substr(0, 32),
                   false, false);
    return std::nullopt;
}

int integerOf(const Value* value, int otherwise) {
    // A missing value, a value that is not an atom, or text `stoi` cannot read gives `otherwise`;
    // `stoi` takes only the leading digits, so "4.0" reads as 4.
    if (value == nullptr || value->kind != Value::Kind::atom) return otherwise;
    try {
        return std::stoi(value->atom);
    } catch (...) {
        return otherwise;
    }
}

// What `encrypt` says, but for the file's identifier, which only revisions 2 to 4 take.
Dictionary dictionaryOf(const Value& encrypt) {
    Dictionary d;
    d.revision = integerOf(encrypt.find("R"), 0);
    // Bits are clamped to 40..128, then turned into bytes: an absent /Length gives 40, which is 5
    // bytes; 256 gives 128, which is 16 bytes.
    d.length = static_cast<size_t>(std::clamp(integerOf(encrypt.find("Length"), 40), 40, 128) / 8);
    const auto bytes = [&](const char* key) {
        const Value* value = encrypt.find(key);
        return value ? PdfObjects::stringBytes(*value) : std::string();
    };
    d.owner = bytes("O");
    d.user = bytes("U");
    d.ownerKey = bytes("OE");
    d.userKey = bytes("UE");
    d.permissions = integerOf(encrypt.find("P"), 0);
    const Value* metadata = encrypt.find("EncryptMetadata");
    // Only the atom `false` turns metadata encryption off.
    d.encryptMetadata = metadata == nullptr || metadata->atom != "false";
    return d;
}

// The method of the crypt filter `name` names, among those /CF lists (V 4 and 5).
Method methodOf(const PdfObjects::File& file, const Value& encrypt, const Value* name) {
    // An absent filter name or /Identity means no encryption. The name's atom, with its first
    // character dropped, is the key looked up in /CF.
    if (name == nullptr || name->isName("Identity")) return Method::none;
    const std::optional<Value> filters = file.resolvedDictionary(encrypt.find("CF"));
    const std::optional<Value> filter =
        filters ? file.resolvedDictionary(filters->find(name->atom.substr(1))) : std::nullopt;
    const Value* method = filter ? filter->find("CFM") : nullptr;
    // A filter with no /CFM or an unknown /CFM also gives `none`, so its data pass through
    // unchanged.
    if (method == nullptr) return Method::none;
    if (method->isName("V2")) return Method::rc4;
    if (method->isName("AESV2")) return Method::aes128;
    if (method->isName("AESV3")) return Method::aes256;
    return Method::none;
}

}  // namespace

std::optional<StandardSecurity> StandardSecurity::of(const PdfObjects::File& file,
                                                     std::string_view password) {
    const std::optional<Value> encrypt = file.resolvedDictionary(file.trailer().find("Encrypt"));
    if (!encrypt || encrypt->find("Filter") == nullptr || !encrypt->find("Filter")->isName("Standard"))
        return std::nullopt;
    const int version = integerOf(encrypt->find("V"), 0);
    Dictionary d = dictionaryOf(*encrypt);
    const std::optional<Value> ids = file.resolvedArray(file.trailer().find("ID"));
    // Only the first /ID string is used; without /ID it stays empty.
    if (ids && !ids->items.empty()) d.id = PdfObjects::stringBytes(ids->items.front());

    StandardSecurity security;
    // /V 1 and 2 always use RC4 for both; /V 4 and 5 read the crypt filters; any other /V is
    // refused.
    if (version == 1 || version == 2) {
        security.streams_ = security.strings_ = Method::rc4;
    } else if (version == 4 || version == 5) {
        security.streams_ = methodOf(file, *encrypt, encrypt->find("StmF"));
        security.strings_ = methodOf(file, *encrypt, encrypt->find("StrF"));
    } else {
        return std::nullopt;
    }
    std::optional<std::string> key;
    // Revisions 2 to 4 also need an /O of at least 32 bytes; any other revision leaves no key, so
    // `of` returns empty.
    if (d.revision >= 2 && d.revision <= 4 && d.owner.size() >= 32) key = keyOfRevision4(d, password);
    if (d.revision == 5 || d.revision == 6) key = keyOfRevision6(d, password);
    if (!key) return std::nullopt;
    security.key_ = std::move(*key);
    return security;
}

std::optional<std::string> StandardSecurity::keyOfEmptyOwner(const Value& encrypt) {
    const Value* filter = encrypt.find("Filter");
    const Dictionary d = dictionaryOf(encrypt);
    if (filter == nullptr || !filter->isName("Standard") || (d.revision != 5 && d.revision != 6) ||
        d.user.size() < 48)
        return std::nullopt;
    // If the empty password opens the file as the user's, there is no owner-only case to report.
    // Otherwise `keyOfRevision6` can succeed only through the owner entries.
    if (hashed(d.revision, "", d.user.substr(32, 8), "") == d.user.substr(0, 32)) return std::nullopt;
    return keyOfRevision6(d, "");
}

std::pair<std::string, std::string> StandardSecurity::emptyUserEntries(int revision, std::string_view key,
                                                                       std::string_view salts) {
    // With padding off, `key` must be a multiple of 16 bytes; if it is not, `aes` fails and this
    // throws. The result's /U is the 32-byte hash, then the validation salt, then the key salt: 48
    // bytes.
    const std::string_view validation = salts.substr(0, 8), keySalt = salts.substr(8, 8);
    const std::optional<std::string> userKey =
        aes(hashed(revision, "", keySalt, ""), std::string(16, '\0'), key, true, false);
    if (!userKey) throw EngineFailure(FailureCode::internal, "The document's key could not be found.");
    return {hashed(revision, "", validation, "") + std::string(validation) + std::string(keySalt), *userKey};
}

StandardSecurity StandardSecurity::withStringsAsStreams() const {
    StandardSecurity same = *this;
    // Copies the key and stream method but copies the stream method over the string method.
    same.strings_ = streams_;
    return same;
}

std::string StandardSecurity::crypted(Method method, uint32_t object, std::string_view data,
                                      bool encrypt) const {
    if (method == Method::none) return std::string(data);
    // AES-256 uses the file key as it is. RC4 and AES-128 take MD5 of the key, the object number
    // as 3 bytes, generation 0 as 2 bytes and, for AES, "sAlT". The result is cut to the key
    // length + 5, at most 16: a 5-byte key gives 10 bytes, a 16-byte key gives 16.
    std::string key = key_;
    if (method != Method::aes256) {
        key = md5(key_ + littleEndian(object, 3) + littleEndian(0, 2) +
                  (method == Method::aes128 ? "sAlT" : ""));
        key.resize(std::min<size_t>(key_.size() + 5, 16));
    }
    if (method == Method::rc4) return rc4(key, data);
    if (encrypt) {
        // Every encryption uses a fresh random IV, written ahead of the PKCS#7-padded ciphertext.
        std::string iv(16, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16) != 1)
            throw EngineFailure(FailureCode::internal, "The document's encryption could not be applied.");
        const std::optional<std::string> out = aes(key, iv, data, true, true);
        if (!out)
            throw EngineFailure(FailureCode::internal, "The document's encryption could not be applied.");
        return iv + *out;
    }
    // Decryption needs an IV plus at least one block, in whole blocks; shorter or ragged data, or
    // bad padding, give an empty string.
    if (data.size() < 32 || data.size() % 16 != 0) return {};
    return aes(key, data.substr(0, 16), data.substr(16), false, true).value_or(std::string());
}

std::string StandardSecurity::encryptedStream(uint32_t object, std::string_view data) const {
    return crypted(streams_, object, data, true);
}

std::optional<std::string> StandardSecurity::decryptedStream(uint32_t object, std::string_view data) const {
    std::string out = crypted(streams_, object, data, false);
    // With AES, empty output from non-empty input means decryption failed. RC4 and `none` cannot
    // fail, so their output is returned as it is.
    if (out.empty() && !data.empty() && streams_ != Method::rc4 && streams_ != Method::none)
        return std::nullopt;
    return out;
}

Value StandardSecurity::encryptedString(uint32_t object, std::string_view text) const {
    // The encrypted bytes become a hex string token, two uppercase digits per byte; for example,
    // byte 0x3A becomes "3A".
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string token = "<";
    for (const char c : crypted(strings_, object, text, true)) {
        token += digits[static_cast<uint8_t>(c) >> 4];
        token += digits[static_cast<uint8_t>(c) & 0xF];
    }
    Value value;
    value.atom = token + ">";
    return value;
}

}  // namespace kivo
