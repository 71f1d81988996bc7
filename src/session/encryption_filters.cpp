#include "session/encryption_filters.hpp"

#include <cstring>
#include <optional>
#include <string_view>

namespace kivo::EncryptionFilters {
namespace {

constexpr std::size_t longestName = 127;

bool isSpace(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isRegular(char c) { return !isSpace(c) && std::strchr("()<>[]{}/%", c) == nullptr; }

// The name after the first `key` that stands as a whole key; empty when the key is absent or its
// value is no name.
std::string_view nameAfter(std::string_view text, std::string_view key) {
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::size_t value = at + key.size();
        if (value < text.size() && isRegular(text[value])) continue;  // a longer key
        while (value < text.size() && isSpace(text[value])) ++value;
        if (value >= text.size() || text[value] != '/') return {};
        const std::size_t start = ++value;
        while (value < text.size() && value - start < longestName && isRegular(text[value])) ++value;
        return text.substr(start, value - start);
    }
    return {};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the whole number at `at` ends, or npos when none stands there.
std::size_t afterNumber(std::string_view text, std::size_t at) {
    const std::size_t start = at;
    while (at < text.size() && at - start < 10 && isDigit(text[at])) ++at;
    return at == start ? std::string_view::npos : at;
}

std::size_t afterSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// What one /Encrypt key names: a dictionary written in place, or a reference to an object.
struct EncryptValue {
    std::size_t dictionary = std::string_view::npos;  // where its "<<" stands
    std::string_view number{};
    std::string_view generation{};
};

// The value of the /Encrypt key at `at`, when it is a dictionary or a reference.
std::optional<EncryptValue> encryptValueAt(std::string_view text, std::size_t at) {
    std::size_t value = at + std::string_view("/Encrypt").size();
    if (value < text.size() && isRegular(text[value])) return std::nullopt;  // /EncryptMetadata, say
    value = afterSpace(text, value);
    if (text.substr(value, 2) == "<<") return EncryptValue{value};
    const std::size_t numberStart = value;
    value = afterNumber(text, value);
    if (value == std::string_view::npos || value >= text.size() || !isSpace(text[value])) return std::nullopt;
    const std::string_view number = text.substr(numberStart, value - numberStart);
    const std::size_t generationStart = afterSpace(text, value);
    value = afterNumber(text, generationStart);
    if (value == std::string_view::npos || value >= text.size() || !isSpace(text[value])) return std::nullopt;
    const std::string_view generation = text.substr(generationStart, value - generationStart);
    value = afterSpace(text, value);
    if (value < text.size() && text[value] == 'R' &&
        (value + 1 == text.size() || !isRegular(text[value + 1])))
        return EncryptValue{std::string_view::npos, number, generation};
    return std::nullopt;
}

// The last /Encrypt key that names a dictionary or a reference: an update appends its trailer after
// the ones it replaces.
std::optional<EncryptValue> lastEncryptValue(std::string_view text) {
    constexpr std::string_view key = "/Encrypt";
    std::optional<EncryptValue> last;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        if (std::optional<EncryptValue> value = encryptValueAt(text, at)) last = value;
    }
    return last;
}

// Where the last "number generation obj" of the text begins, or npos.
std::size_t lastObject(std::string_view text, std::string_view number, std::string_view generation) {
    for (std::size_t at = text.rfind(" obj"); at != std::string_view::npos && at > 0;
         at = text.rfind(" obj", at - 1)) {
        const std::size_t end = at + 4;
        if (end < text.size() && isRegular(text[end])) continue;
        std::size_t g = at;
        while (g > 0 && isSpace(text[g - 1])) --g;
        const std::size_t gEnd = g;
        while (g > 0 && isDigit(text[g - 1])) --g;
        if (text.substr(g, gEnd - g) != generation || g == 0 || !isSpace(text[g - 1])) continue;
        std::size_t n = g;
        while (n > 0 && isSpace(text[n - 1])) --n;
        const std::size_t nEnd = n;
        while (n > 0 && isDigit(text[n - 1])) --n;
        if (text.substr(n, nEnd - n) != number || (n > 0 && isRegular(text[n - 1]))) continue;
        return n;
    }
    return std::string_view::npos;
}

std::string_view textOf(std::span<const uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> namedDictionary(std::span<const uint8_t> bytes) {
    const std::string_view text = textOf(bytes);
    const std::optional<EncryptValue> value = lastEncryptValue(text);
    if (!value) return std::nullopt;
    if (value->dictionary != std::string_view::npos)
        return std::pair(value->dictionary, text.size() - value->dictionary);
    const std::size_t object = lastObject(text, value->number, value->generation);
    if (object == std::string_view::npos) return std::nullopt;
    const std::size_t end = text.find("endobj", object);
    return std::pair(object, (end == std::string_view::npos ? text.size() : end) - object);
}

bool differ(std::span<const uint8_t> bytes) {
    // A damaged file's dictionary that cannot be found is read by the first names the bytes hold.
    std::string_view dictionary = textOf(bytes);
    if (const auto named = namedDictionary(bytes))
        dictionary = dictionary.substr(named->first, named->second);
    return nameAfter(dictionary, "/StmF") != nameAfter(dictionary, "/StrF");
}

bool nameEncryption(std::span<const uint8_t> bytes) { return lastEncryptValue(textOf(bytes)).has_value(); }

}  // namespace kivo::EncryptionFilters
