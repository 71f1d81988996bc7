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

}  // namespace

bool differ(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return nameAfter(text, "/StmF") != nameAfter(text, "/StrF");
}

bool nameEncryption(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    constexpr std::string_view key = "/Encrypt";
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::size_t value = at + key.size();
        if (value < text.size() && isRegular(text[value])) continue;  // /EncryptMetadata, say
        value = afterSpace(text, value);
        if (text.substr(value, 2) == "<<") return true;
        value = afterNumber(text, value);
        if (value == std::string_view::npos || value >= text.size() || !isSpace(text[value])) continue;
        value = afterNumber(text, afterSpace(text, value));
        if (value == std::string_view::npos || value >= text.size() || !isSpace(text[value])) continue;
        value = afterSpace(text, value);
        if (value < text.size() && text[value] == 'R' &&
            (value + 1 == text.size() || !isRegular(text[value + 1])))
            return true;
    }
    return false;
}

}  // namespace kivo::EncryptionFilters
