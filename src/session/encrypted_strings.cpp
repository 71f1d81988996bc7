#include "session/encrypted_strings.hpp"

#include <cstring>
#include <map>

#include "session/document_file.hpp"
#include "session/pdf_objects.hpp"
#include "session/standard_security.hpp"

namespace kivo::EncryptedStrings {
namespace {

using PdfObjects::Value;

bool isString(const Value& value) {
    return value.kind == Value::Kind::atom && !value.atom.empty() &&
           (value.atom[0] == '(' || value.atom[0] == '<');
}

// Encrypts every string within `value` for `object`; true when there was one.
bool encryptStrings(Value& value, uint32_t object, const StandardSecurity& security) {
    switch (value.kind) {
        case Value::Kind::atom:
            if (!isString(value)) return false;
            value = security.encryptedString(object, PdfObjects::stringBytes(value));
            return true;
        case Value::Kind::reference: return false;
        case Value::Kind::array: {
            bool any = false;
            for (Value& item : value.items) any = encryptStrings(item, object, security) || any;
            return any;
        }
        case Value::Kind::dictionary: {
            bool any = false;
            for (auto& [key, item] : value.entries) any = encryptStrings(item, object, security) || any;
            return any;
        }
    }
    return false;
}

// Whether the object's text begins "N 0 obj": the update writes every object at generation 0, and the key
// of a string is made from its object's generation.
bool ofGenerationZero(std::string_view text) {
    size_t at = 0;
    const auto space = [&] {
        const size_t from = at;
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        return at > from;
    };
    space();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (!space() || at >= text.size() || text[at] != '0') return false;
    ++at;
    return space();
}

// Whether an object that does not read could hold a string: a "(" or a "<" that opens no dictionary.
bool mayHoldString(std::string_view text) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '(') return true;
        if (text[at] == '<') {
            if (at + 1 < text.size() && text[at + 1] == '<') {
                ++at;
                continue;
            }
            return true;
        }
    }
    return false;
}

// Replaces every empty string within `value` with what `filled` makes; true when there was one.
template <class Fill>
bool fillEmptyStrings(Value& value, const Fill& filled) {
    bool any = false;
    if (isString(value) && PdfObjects::stringBytes(value).empty()) {
        value = filled();
        return true;
    }
    for (Value& item : value.items) any = fillEmptyStrings(item, filled) || any;
    for (auto& [key, item] : value.entries) any = fillEmptyStrings(item, filled) || any;
    return any;
}

bool mayHoldEmptyString(std::span<const uint8_t> bytes) {
    for (const std::string_view token : {"()", "<>"}) {
        if (::memmem(bytes.data(), bytes.size(), token.data(), token.size()) != nullptr) return true;
    }
    return false;
}

// Every object holding a string, and the encryption dictionary, among `written`'s replacements, as
// stringsEncryptedLikeStreams writes them; nothing replaced unless done.
Appended::Outcome encryptedLikeStreams(PdfObjects::File& written, std::string_view password) {
    using Outcome = Appended::Outcome;
    const PdfObjects::File* const file = &written;
    const Value* named = file->trailer().find("Encrypt");
    if (named == nullptr || named->kind != Value::Kind::reference) return Outcome::notDone;
    const std::optional<StandardSecurity> security = StandardSecurity::of(*file, password);
    if (!security) return file->resolvedDictionary(named) ? Outcome::wrongPassword : Outcome::notDone;
    if (!security->leavesStringsPlain()) return Outcome::notDone;
    const StandardSecurity encrypting = security->withStringsAsStreams();

    std::map<uint32_t, Value> objects;
    for (const auto& [number, offset] : file->offsets()) {
        const std::string_view text = file->span(number);
        std::optional<std::pair<Value, bool>> object = file->object(number);
        if (!object) {
            if (mayHoldString(text)) return Outcome::notDone;
            continue;
        }
        if (number == named->number) {
            if (!ofGenerationZero(text)) return Outcome::notDone;
            Value encrypt = object->first;
            if (const Value* streams = encrypt.find("StmF")) encrypt.set("StrF", *streams);
            objects.emplace(number, std::move(encrypt));
            continue;
        }
        Value value = object->first;
        if (!encryptStrings(value, number, encrypting)) continue;
        // An update of a stream would copy its data too; no file of this kind was seen to need it.
        if (object->second || !ofGenerationZero(text)) return Outcome::notDone;
        objects.emplace(number, std::move(value));
    }
    if (!objects.contains(named->number)) return Outcome::notDone;
    written.replace(objects);
    return Outcome::done;
}

}  // namespace

Appended stringsEncryptedLikeStreams(std::span<const uint8_t> bytes, std::string_view password) {
    Appended result;
    std::optional<std::string> appended = DocumentFile::appended(bytes, [&](PdfObjects::File& file) {
        result.outcome = encryptedLikeStreams(file, password);
        return result.outcome == Appended::Outcome::done;
    });
    if (appended) result.bytes = std::move(*appended);
    return result;
}

bool emptyStringsFilled(PdfObjects::File& written, const std::string* password) {
    PdfObjects::File* const file = &written;
    const Value* named = file->trailer().find("Encrypt");
    if (named == nullptr) return false;
    const std::optional<StandardSecurity> security =
        StandardSecurity::of(*file, password != nullptr ? *password : std::string());
    // RC4 and no filter write an empty string as no bytes, as they should.
    if (!security || PdfObjects::stringBytes(security->encryptedString(0, "")).empty()) return false;

    std::map<uint32_t, Value> objects;
    std::map<uint32_t, PdfObjects::Stream> streams;
    for (const auto& [number, offset] : file->offsets()) {
        if (named->kind == Value::Kind::reference && number == named->number) continue;
        // Most objects say they hold no empty string without a parse.
        const std::string_view text = file->span(number);
        if (!mayHoldEmptyString(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())))
            continue;
        std::optional<std::pair<Value, bool>> object = file->object(number);
        if (!object || !file->atGenerationZero(number)) continue;
        // Each string with a vector of its own, as every other string of the file has.
        const auto filled = [&, number = number] { return security->encryptedString(number, ""); };
        if (!fillEmptyStrings(object->first, filled)) continue;
        if (!object->second) {
            objects.emplace(number, std::move(object->first));
            continue;
        }
        const std::optional<std::string_view> data = file->streamData(number);
        if (!data) continue;
        streams.emplace(number, PdfObjects::Stream{std::move(object->first), *data});
    }
    if (objects.empty() && streams.empty()) return false;
    written.replace(objects, streams);
    return true;
}

}  // namespace kivo::EncryptedStrings
