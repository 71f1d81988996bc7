/*
 * Byte-level UTF-8 helpers: checking and repairing encodings, classifying and trimming whitespace,
 * counting user-perceived characters, grouping digits with commas and making random UUID strings.
 * decodeAt steps over one character or one ill-formed sequence, and both the validator and the
 * repairer rely on it for every non-ASCII byte. Both trimming functions share trimmedWhere and
 * differ only in the predicate they pass. graphemePrefix keeps one ICU character break iterator
 * per thread and detaches it from each text before returning, and graphemeCount is graphemePrefix
 * with no limit.
 */
#include "core/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kivo {
namespace {

// ICU's UTF-8 macros take int32_t offsets, so this bounds the window decodeAt decodes from and the
// longest text trimmedWhere will trim.
constexpr std::int32_t kMaxICULength = INT32_MAX;

// The character at `at` of the `length` bytes at `s`, negative where the bytes there are ill-formed, and
// how many bytes it, or the ill-formed sequence, takes.
std::pair<UChar32, std::size_t> decodeAt(const std::uint8_t* s, std::size_t length, std::size_t at) noexcept {
    // ICU's macros index with int32_t; walk long inputs in windows that
    // always start on a character boundary.
    const std::size_t window = std::min<std::size_t>(length - at, kMaxICULength);
    const std::uint8_t* base = s + at;
    std::int32_t offset = 0;
    UChar32 c = 0;
    // U8_NEXT moves `offset` past the character, or past the bytes it rejects, and sets `c`
    // negative for ill-formed input. This needs `at < length`, which makes the window at least one
    // byte, so `offset` always advances.
    U8_NEXT(base, offset, static_cast<std::int32_t>(window), c);
    return {c, static_cast<std::size_t>(offset)};
}

}  // namespace

bool isValidUTF8(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
        // Plain ASCII needs no decoding; it is the bulk of every message.
        if (s[i] < 0x80) {
            ++i;
            // Eight bytes at a time while none has its high bit set.
            std::uint64_t word = 0;
            // memcpy reads eight bytes without an aligned load, and the mask tests the top bit of
            // each. For 20 ASCII bytes, i becomes 1, two words take it to 17, and the last three
            // bytes go one at a time.
            while (i + sizeof word <= length &&
                   (std::memcpy(&word, s + i, sizeof word), (word & 0x8080808080808080ULL) == 0)) {
                i += sizeof word;
            }
            continue;
        }
        // Only a byte of 0x80 or more gets here, so decoding starts on a lead byte or on a stray
        // continuation byte.
        const auto [c, size] = decodeAt(s, length, i);
        // The first ill-formed sequence settles the answer, so nothing after it is read.
        if (c < 0) return false;
        i += size;
    }
    return true;
}

// Appends to `out` without clearing it. Well-formed bytes are copied in runs, and each ill-formed
// sequence that U8_NEXT reports becomes one U+FFFD.
void appendRepairedUTF8(std::string& out, std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    // Marks the first byte not yet copied. A run is flushed only when an error ends it, or at the
    // end.
    std::size_t runStart = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const auto [c, size] = decodeAt(s, length, i);
        i += size;
        if (c < 0) {
            // `i - size` is where the bad sequence began. For "a\xFFb", the 0xFF gives size 1: "a"
            // is copied, then the replacement, runStart moves to 2, and the final append copies
            // "b".
            out.append(bytes.substr(runStart, i - size - runStart));
            // The UTF-8 encoding of U+FFFD, the replacement character.
            out.append("\xEF\xBF\xBD");
            runStart = i;
        }
    }
    out.append(bytes.substr(runStart));
}

// A negative value, which marks ill-formed bytes, is never whitespace. Tab through carriage return
// and U+0085 are listed by hand because ICU classes them as controls; everything else goes by the
// Zs, Zl and Zp categories.
bool isWhitespaceOrNewline(std::int32_t c) noexcept {
    if (c < 0) return false;
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// The replacement works on a copy. Turning a two-byte C1 control into one space shortens it, so
// the loop bound is read again on every pass, and `at` then points at that space.
std::string controlsAsSpaces(std::string_view utf8) {
    std::string out(utf8);
    for (std::size_t at = 0; at < out.size(); ++at) {
        const auto byte = static_cast<unsigned char>(out[at]);
        // C1 controls are U+0080 to U+009F, written C2 80 to C2 9F; a lone byte is left as it is.
        if (byte == 0xC2 && at + 1 < out.size() && static_cast<unsigned char>(out[at + 1]) <= 0x9F &&
            static_cast<unsigned char>(out[at + 1]) >= 0x80) {
            out.replace(at, 2, " ");
        } else if (byte < 0x20 || byte == 0x7F) {
            // C0 controls and DEL become spaces in place, one byte for one byte.
            out[at] = ' ';
        }
    }
    return out;
}

namespace {

// Strips characters where `remove` is true from the front, then from the back. The back scan stops
// at `start`, so the two never overlap, and an all-removable text yields an empty view at its end.
// Ill-formed bytes decode negative, so with either predicate used here trimming stops at them. The
// result views `text`, and a text longer than the int32_t range comes back unchanged.
template <class Predicate>
std::string_view trimmedWhere(std::string_view text, Predicate remove) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    if (text.size() > static_cast<std::size_t>(kMaxICULength)) return text;
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (!remove(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // U8_PREV takes `start` as its lower bound, so it never steps back into bytes the front
        // scan already removed.
        U8_PREV(s, start, previous, c);
        if (!remove(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) noexcept {
    return trimmedWhere(text, isWhitespaceOrNewline);
}

std::string_view trimBlanks(std::string_view text) noexcept {
    // Tab and Zs space separators only, so line and paragraph breaks stay.
    return trimmedWhere(
        text, [](UChar32 c) { return c == 0x09 || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); });
}

// Counts grapheme clusters up to `limit` and records the byte offset that ends the last one
// counted. A limit of zero or less, like empty input, gives zero characters and zero bytes.
GraphemePrefix graphemePrefix(std::string_view utf8, std::int64_t limit) {
    if (utf8.empty()) return {};
    // A character break iterator is costly to build; keep one per thread. It walks the UTF-8
    // bytes directly, so its boundaries are byte offsets into `utf8`.
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator) {
            iterator.reset();
            throw std::runtime_error("The text boundary rules are not available.");
        }
    }
    UText text = UTEXT_INITIALIZER;
    // This wraps the caller's bytes without copying them, so `text` is valid only while `utf8` is.
    utext_openUTF8(&text, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("The text could not be measured.");
    iterator->setText(&text, status);
    GraphemePrefix prefix;
    if (U_SUCCESS(status)) {
        iterator->first();
        // Each next() is one cluster boundary. For "e" + U+0301 + "x" with limit 1, the first
        // boundary is byte 3, so the result is 3 bytes and 1 character.
        while (prefix.characters < limit) {
            const std::int32_t next = iterator->next();
            if (next == icu::BreakIterator::DONE) break;
            prefix.bytes = static_cast<std::size_t>(next);
            ++prefix.characters;
        }
    }
    // Detach the iterator from the stack UText before it goes away.
    UErrorCode resetStatus = U_ZERO_ERROR;
    UText empty = UTEXT_INITIALIZER;
    utext_openUTF8(&empty, "", 0, &resetStatus);
    iterator->setText(&empty, resetStatus);
    utext_close(&empty);
    utext_close(&text);
    // A failure is reported only after the iterator is detached, so even a failed setText leaves
    // it unbound from the closed UText.
    if (U_FAILURE(status)) throw std::runtime_error("The text could not be measured.");
    return prefix;
}

std::int64_t graphemeCount(std::string_view utf8) {
    // With the largest limit the loop runs until the iterator reports DONE.
    return graphemePrefix(utf8, std::numeric_limits<std::int64_t>::max()).characters;
}

std::string groupedDigits(std::int64_t value) {
    // The magnitude is built in unsigned arithmetic so that INT64_MIN does not overflow:
    // -(value+1) is INT64_MAX, and adding one gives 9223372036854775808.
    const std::string digits =
        std::to_string(value < 0 ? -(value + 1) + std::uint64_t{1} : std::uint64_t(value));
    std::string out = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose remaining count is a multiple of three. For
        // "1234567", that happens at index 1 (6 left) and index 4 (3 left), giving "1,234,567".
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string newUUIDString() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, so the loop fills the rest. EINTR retries, and
    // any other error throws with errno.
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
    // Sets the version nibble to 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Sets the top two bits of byte 8 to 10, the RFC 4122 variant.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, 36 characters of
        // uppercase hex.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace kivo
