/*
 * Reads and rewrites the objects of a PDF file without building a full document model. Reader
 * tokenizes a byte range into Value trees, or walks it without allocating. File indexes one
 * revision's cross-reference table, classic or stream, into object offsets, and slices each
 * object's text between the sorted starts. Callers read and resolve objects, record new texts with
 * replace, and mark objects in dropped_ through dropUnreferenced or dropLeftoverTables. They then
 * ask for output: appended adds an incremental update, revised replaces everything from the old
 * table on, and rewritten lays the whole file out again with a fresh table. All output reads
 * replaced_ and dropped_, so those calls must come first.
 */
#include "session/pdf_objects.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "session/wide_string.hpp"

namespace kivo::PdfObjects {
namespace {

// Accepts only a whole run of decimal digits that fits in 32 bits: "12" gives 12, while "12.5",
// "-3", "" and an overflowing run all give nullopt, because from_chars on an unsigned type takes
// no sign and must consume every byte.
std::optional<uint32_t> objectNumber(std::string_view text) {
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return number;
}

// Reads values from one run of bytes, never past its end.
class Reader {
public:
    // A dictionary with up to this many keys looks for a duplicate key by linear search; one with
    // more switches to a map built on demand (see dictionary()).
    static constexpr size_t fewKeys = 16;

    // The span is not owned: the bytes must outlive the Reader and every string_view it hands out.
    // `at` is the offset where reading starts.
    Reader(std::span<const uint8_t> bytes, size_t at) : bytes_(bytes), at_(at) {}
    size_t at() const { return at_; }

    // A '%' comment counts as space up to the end of its line, so tokens on either side of it read
    // as if it were blank.
    void skipSpace() {
        while (at_ < bytes_.size()) {
            if (isSpace(bytes_[at_])) {
                ++at_;
            } else if (bytes_[at_] == '%') {
                while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
            } else {
                break;
            }
        }
    }

    // A run of regular characters (a number or a keyword), empty when none is next.
    std::string_view word() {
        // Leaves at_ after the skipped space even when no word follows, so a caller that needs
        // nothing consumed on failure must save and restore at_, as keyword() does.
        skipSpace();
        const size_t start = at_;
        while (at_ < bytes_.size() && isRegular(bytes_[at_])) ++at_;
        return text(start, at_);
    }

    // Restores the position on a mismatch, so a failed probe consumes nothing, not even the
    // whitespace before it.
    bool keyword(std::string_view expected) {
        const size_t start = at_;
        if (word() == expected) return true;
        at_ = start;
        return false;
    }

    // Fails past maxDepth, at the end of the bytes, or on a delimiter that starts no value (such
    // as a stray ']' or '>'), because word() is then empty.
    std::optional<Value> value(int depth) {
        if (depth > maxDepth) return std::nullopt;
        skipSpace();
        if (at_ >= bytes_.size()) return std::nullopt;
        const uint8_t c = bytes_[at_];
        // "<<" must be tested before a single '<' so that a dictionary is not taken for a hex
        // string.
        if (c == '<' && peek(1) == '<') return dictionary(depth);
        if (c == '[') return array(depth);
        if (c == '(') return literalString();
        if (c == '<') return hexString();
        if (c == '/') return name();
        const size_t start = at_;
        const std::string_view first = word();
        if (first.empty()) return std::nullopt;
        // Two unsigned integers and R make a reference.
        if (const auto number = objectNumber(first)) {
            const size_t afterFirst = at_;
            if (objectNumber(word()) && keyword("R")) return Value::reference(*number);
            at_ = afterFirst;
        }
        Value atom;
        // The atom keeps its raw text, so numbers, booleans and keywords such as null all stay
        // atoms and are told apart only by their text.
        atom.atom = std::string(text(start, at_));
        return atom;
    }

    // What `value` reads, without making it: whether a value reads, with the number of each
    // reference in it added to `into`. Walking every object of a file for what it refers to then
    // allocates nothing per value. (Of a key given twice, both values' references count.)
    bool references(int depth, std::vector<uint32_t>& into) {
        // The word callback does nothing here; only reference numbers are collected, and they are
        // appended to `into` without removing duplicates.
        return walk(
            depth, [](size_t, size_t) {}, [&](uint32_t number) { into.push_back(number); });
    }

    // The same, calling `word(start, end)` for each number or keyword that is no part of a reference.
    template <typename Word, typename Reference>
    bool walk(int depth, const Word& word, const Reference& reference) {
        // Mirrors value() token for token but builds nothing. A dictionary key is stepped over
        // without being checked, and only its value is walked.
        if (depth > maxDepth) return false;
        skipSpace();
        if (at_ >= bytes_.size()) return false;
        const uint8_t c = bytes_[at_];
        if (c == '<' && peek(1) == '<') {
            at_ += 2;
            for (;;) {
                skipSpace();
                if (at_ >= bytes_.size()) return false;
                if (bytes_[at_] == '>' && peek(1) == '>') {
                    at_ += 2;
                    return true;
                }
                if (bytes_[at_] != '/') return false;
                // A key with no value, as in "<</A>>", makes the recursive walk meet '>' and fail,
                // which fails the whole walk.
                skipName();
                if (!walk(depth + 1, word, reference)) return false;
            }
        }
        if (c == '[') {
            ++at_;
            for (;;) {
                skipSpace();
                if (at_ >= bytes_.size()) return false;
                if (bytes_[at_] == ']') {
                    ++at_;
                    return true;
                }
                if (!walk(depth + 1, word, reference)) return false;
            }
        }
        if (c == '(') return skipLiteralString();
        if (c == '<') return skipHexString();
        if (c == '/') {
            skipName();
            return true;
        }
        const size_t start = at_;
        const std::string_view first = this->word();
        if (first.empty()) return false;
        const size_t afterFirst = at_;
        if (const auto number = objectNumber(first)) {
            if (objectNumber(this->word()) && keyword("R")) {
                reference(*number);
                return true;
            }
            at_ = afterFirst;
        }
        // Reports only the first word. For "612 792" the callback sees 612 now, and 792 on the
        // walk's next call.
        word(start, afterFirst);
        return true;
    }

private:
    // Past the end this yields 0, which matches none of the delimiters the callers test for.
    uint8_t peek(size_t ahead) const { return at_ + ahead < bytes_.size() ? bytes_[at_ + ahead] : 0; }
    std::string_view text(size_t from, size_t to) const {
        return {reinterpret_cast<const char*>(bytes_.data()) + from, to - from};
    }

    // A key given twice keeps its first position and takes the later value, so every key appears
    // once in `entries`.
    std::optional<Value> dictionary(int depth) {
        at_ += 2;
        Value dictionary = Value::dictionary();
        // Where each key's entry is, so a dictionary of many keys is not searched once per key; made
        // only for such a dictionary, as most hold a few keys and are searched faster than mapped.
        std::map<std::string, size_t, std::less<>> positions;
        // The map is filled from every existing entry the first time a dictionary passes fewKeys
        // entries. After that, try_emplace records a new key at entries.size(), the index
        // emplace_back is about to give it. For example, with 17 entries a new key maps to 17 and
        // then lands at index 17.
        const auto entryOf = [&](const std::string& name) -> std::optional<size_t> {
            auto& entries = dictionary.entries;
            if (entries.size() <= fewKeys) {
                for (size_t i = 0; i < entries.size(); ++i) {
                    if (entries[i].first == name) return i;
                }
                return std::nullopt;
            }
            if (positions.empty()) {
                for (size_t i = 0; i < entries.size(); ++i) positions.try_emplace(entries[i].first, i);
            }
            const auto [at, fresh] = positions.try_emplace(name, entries.size());
            return fresh ? std::nullopt : std::optional(at->second);
        };
        for (;;) {
            skipSpace();
            if (at_ >= bytes_.size()) return std::nullopt;
            if (bytes_[at_] == '>' && peek(1) == '>') {
                at_ += 2;
                return dictionary;
            }
            if (bytes_[at_] != '/') return std::nullopt;
            std::optional<Value> key = name();
            std::optional<Value> entry = value(depth + 1);
            if (!entry) return std::nullopt;
            // The name token keeps its leading '/', which is dropped here, so "/" alone becomes
            // the empty key that dropEmptyKeys later removes.
            std::string name = key->atom.substr(1);
            if (const std::optional<size_t> at = entryOf(name)) {
                dictionary.entries[*at].second = std::move(*entry);
            } else {
                dictionary.entries.emplace_back(std::move(name), std::move(*entry));
            }
        }
    }

    // Fails, dropping everything read so far, when any item fails or the bytes end before the
    // closing ']'.
    std::optional<Value> array(int depth) {
        ++at_;
        Value array = Value::array();
        for (;;) {
            skipSpace();
            if (at_ >= bytes_.size()) return std::nullopt;
            if (bytes_[at_] == ']') {
                ++at_;
                return array;
            }
            std::optional<Value> item = value(depth + 1);
            if (!item) return std::nullopt;
            array.items.push_back(std::move(*item));
        }
    }

    // Each of these steps over one token, at its first byte: what it read is text(start, at()).
    void skipName() {
        ++at_;
        while (at_ < bytes_.size() && isRegular(bytes_[at_])) ++at_;
    }
    // Nesting is counted and a backslash skips the byte after it: "(a(b)c)" goes 1, 2, 1, 0 and
    // ends after the final ')', and "(a\)b)" does not close at the escaped ')'.
    bool skipLiteralString() {
        ++at_;
        int open = 1;
        while (at_ < bytes_.size() && open > 0) {
            const uint8_t c = bytes_[at_++];
            if (c == '\\') {
                ++at_;
            } else if (c == '(') {
                ++open;
            } else if (c == ')') {
                --open;
            }
        }
        return open == 0 && at_ <= bytes_.size();
    }
    // Only looks for the closing '>'; the characters between are not checked as hex digits here.
    bool skipHexString() {
        ++at_;
        while (at_ < bytes_.size() && bytes_[at_] != '>') ++at_;
        if (at_ >= bytes_.size()) return false;
        ++at_;
        return true;
    }
    // Copies the raw token text, delimiters included, into an atom when the skip succeeded.
    std::optional<Value> token(bool read, size_t start) {
        if (!read) return std::nullopt;
        Value token;
        token.atom = std::string(text(start, at_));
        return token;
    }

    std::optional<Value> name() {
        const size_t start = at_;
        skipName();
        return token(true, start);
    }
    std::optional<Value> literalString() {
        const size_t start = at_;
        return token(skipLiteralString(), start);
    }
    std::optional<Value> hexString() {
        const size_t start = at_;
        return token(skipHexString(), start);
    }

    std::span<const uint8_t> bytes_;
    size_t at_;
};

// The bytes a string token stands for.
std::string tokenBytes(std::string_view token) {
    std::string out;
    if (token.size() >= 2 && token.front() == '<') {
        int high = -1;
        for (const char c : token.substr(1, token.size() - 2)) {
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) continue;
            if (high < 0) {
                high = digit;
            } else {
                out.push_back(static_cast<char>(high * 16 + digit));
                high = -1;
            }
        }
        if (high >= 0) out.push_back(static_cast<char>(high * 16));
        return out;
    }
    if (token.size() < 2 || token.front() != '(') return out;
    const std::string_view body = token.substr(1, token.size() - 2);
    // A backslash at the very end of the body is kept as a plain byte, because no escape character
    // follows it.
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 >= body.size()) {
            out.push_back(body[i]);
            continue;
        }
        const char e = body[++i];
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            // A backslash before an end of line joins the lines: the line break (CR, LF or CR LF)
            // adds no byte.
            case '\r':
                if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
                break;
            case '\n': break;
            default:
                // Up to three octal digits are read: "\101" gives 65, "\0053" gives byte 5 and
                // then '3', and "\777" overflows to 511, which is masked to 0xFF.
                if (e >= '0' && e <= '7') {
                    int code = e - '0';
                    for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7';
                         ++k)
                        code = code * 8 + (body[++i] - '0');
                    out.push_back(static_cast<char>(code & 0xFF));
                } else {
                    // Any other escaped character stands for itself, so "\(" gives '(' and "\\"
                    // gives one backslash.
                    out.push_back(e);
                }
        }
    }
    return out;
}

// PDFDocEncoding, the one-byte encoding of text strings: Latin-1 but for a few accents below the space
// and typographic marks where Latin-1 has its second row of controls; a byte it leaves undefined is U+FFFD.
uint32_t fromDocEncoding(uint8_t byte) {
    // Bytes 0x18 to 0x1F index `low`, and bytes 0x80 to 0xA0 index `high`. 0x7F and 0xAD give
    // U+FFFD; every other byte is its own code point.
    static constexpr uint16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    static constexpr uint16_t high[33] = {
        0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
        0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
        0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};
    if (byte >= 0x18 && byte <= 0x1F) return low[byte - 0x18];
    if (byte >= 0x80 && byte <= 0xA0) return high[byte - 0x80];
    if (byte == 0x7F || byte == 0xAD) return 0xFFFD;
    return byte;
}

// Each array item and dictionary entry is followed by a space, so [1 2] is written "[1 2 ]" and a
// one-entry dictionary "<</A 1 >>". Atoms go out verbatim, keeping a string's original escapes.
void serialiseInto(std::string& out, const Value& value) {
    switch (value.kind) {
        case Value::Kind::atom: out += value.atom; break;
        // Every reference is written with generation 0, whatever generation it was read with.
        case Value::Kind::reference: out += std::to_string(value.number) + " 0 R"; break;
        case Value::Kind::array:
            out += '[';
            for (const Value& item : value.items) {
                serialiseInto(out, item);
                out += ' ';
            }
            out += ']';
            break;
        case Value::Kind::dictionary:
            out += "<<";
            for (const auto& [key, entry] : value.entries) {
                out += '/';
                out += key;
                out += ' ';
                serialiseInto(out, entry);
                out += ' ';
            }
            out += ">>";
            break;
    }
}

}  // namespace

Value Value::reference(uint32_t objectNumber) {
    Value value;
    value.kind = Kind::reference;
    value.number = objectNumber;
    return value;
}

// The text is put after the slash as given, with no '#' escaping.
Value Value::name(std::string_view name) {
    Value value;
    value.atom = "/" + std::string(name);
    return value;
}

// Linear search returning the first match. Dictionaries parsed by Reader hold each key once, and
// set() keeps it that way.
const Value* Value::find(std::string_view key) const {
    for (const auto& [name, entry] : entries) {
        if (name == key) return &entry;
    }
    return nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

// Overwrites in place when the key exists, so serialised key order stays as parsed; a new key is
// appended at the end.
void Value::set(std::string_view key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
    } else {
        entries.emplace_back(std::string(key), std::move(value));
    }
}

// Removes every entry with this key, not just the first.
void Value::erase(std::string_view key) {
    std::erase_if(entries, [&](const auto& entry) { return entry.first == key; });
}

// Only atoms are read as numbers, and the whole text must parse: "612" gives 612.0, while "612x",
// a name or a reference gives nullopt.
std::optional<double> number(const Value& value) {
    if (value.kind != Value::Kind::atom) return std::nullopt;
    double read = 0;
    const char* begin = value.atom.data();
    const auto [end, error] = std::from_chars(begin, begin + value.atom.size(), read);
    if (error != std::errc() || end != begin + value.atom.size()) return std::nullopt;
    return read;
}

std::string serialise(const Value& value) {
    std::string out;
    serialiseInto(out, value);
    return out;
}

// The raw bytes of a literal or hex string atom; for anything else, or an atom that is not a
// string, the result is empty.
std::string stringBytes(const Value& value) {
    return value.kind == Value::Kind::atom ? tokenBytes(value.atom) : std::string();
}

std::string decodedText(const Value& value) {
    if (value.kind != Value::Kind::atom || value.atom.empty()) return {};
    const std::string bytes = tokenBytes(value.atom);
    // A leading FE FF marks UTF-16BE: the rest is read in big-endian pairs and an odd final byte
    // is dropped. Without that mark, each byte is mapped through fromDocEncoding and written as
    // UTF-8.
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE &&
        static_cast<uint8_t>(bytes[1]) == 0xFF) {
        std::vector<uint16_t> units;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) << 8 |
                                                  static_cast<uint8_t>(bytes[i + 1])));
        return WideString::decode(units);
    }
    std::string out;
    for (const char c : bytes) WideString::appendUtf8(out, fromDocEncoding(static_cast<uint8_t>(c)));
    return out;
}

std::optional<std::string> unfiltered(const Value& dictionary, std::string_view data, size_t limit) {
    const Value* filter = dictionary.find("Filter");
    // A one-element /Filter array is treated as the filter itself.
    if (filter != nullptr && filter->kind == Value::Kind::array && filter->items.size() == 1)
        filter = &filter->items.front();
    // Unfiltered data is returned as it stands, provided it fits in `limit`.
    if (filter == nullptr) return data.size() <= limit ? std::optional<std::string>(data) : std::nullopt;
    // FlateDecode with no /DecodeParms is the only filter handled; any other filter, a chain of
    // filters, or predictor parameters give nullopt.
    if (!filter->isName("FlateDecode") || dictionary.find("DecodeParms") != nullptr) return std::nullopt;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    std::string out;
    char chunk[16384];
    // zlib's next_in is not const-qualified; inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    // Output grows 16 KiB at a time and stops once it passes `limit`, so at most limit plus one
    // chunk is ever held. For a limit of 100 and data that inflates to 200 bytes, the first chunk
    // already exceeds the limit and the result is nullopt.
    while (status == Z_OK && out.size() <= limit) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
        // Input used up before the end of the deflate stream means the data is cut short; status
        // then stays Z_BUF_ERROR and the call fails below.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || out.size() > limit) return std::nullopt;
    return out;
}

// Encodes UTF-8 as a hex UTF-16BE string with a FEFF byte-order mark. The lead byte gives the
// sequence length, and 0x7F >> length masks its payload bits. For example, "é" (C3 A9) has length
// 2, so 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9, and the result is "<FEFF00E9>".
// U+1F600 becomes the surrogate pair D83D DE00.
Value textString(std::string_view utf8) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex = "<FEFF";
    const auto unit = [&](uint32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(digits[(u >> shift) & 0xF]);
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<uint8_t>(utf8[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length && i + k < utf8.size(); ++k) code = code << 6 | (utf8[i + k] & 0x3F);
        i += static_cast<size_t>(length);
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 | (code >> 10));
            unit(0xDC00 | (code & 0x3FF));
        } else {
            unit(code);
        }
    }
    Value value;
    value.atom = hex + ">";
    return value;
}

// Indexes a file that has exactly one revision: the trailer may name no /Prev.
std::optional<File> File::index(std::span<const uint8_t> bytes) { return indexFrom(bytes, 0); }

// Indexes only the revision appended at `appendedAt`. Objects from earlier revisions keep their
// table entries but get no offsets, so span() is empty for them.
std::optional<File> File::lastRevision(std::span<const uint8_t> bytes, size_t appendedAt) {
    if (appendedAt == 0 || appendedAt >= bytes.size()) return std::nullopt;
    return indexFrom(bytes, appendedAt);
}

std::optional<File> File::indexFrom(std::span<const uint8_t> bytes, size_t revisionStart) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only a startxref within the last 1024 bytes is taken, and its offset must fall inside the
    // revision being read.
    const size_t start = text.rfind("startxref", text.size());
    if (start == std::string_view::npos || text.size() - start > 1024) return std::nullopt;
    Reader tail(bytes, start + 9);
    size_t tableOffset = 0;
    const std::string_view offsetText = tail.word();
    const auto [end, error] =
        std::from_chars(offsetText.data(), offsetText.data() + offsetText.size(), tableOffset);
    if (error != std::errc() || tableOffset < revisionStart || tableOffset >= bytes.size())
        return std::nullopt;

    File file;
    file.bytes_ = bytes;
    file.tableOffset_ = tableOffset;
    Reader table(bytes, tableOffset);
    if (!table.keyword("xref")) {
        // PDFium appends to a file whose table is a stream a revision whose table is one too.
        if (revisionStart == 0 || !file.readTableStream(revisionStart)) return std::nullopt;
        return file.placed();
    }
    while (!table.keyword("trailer")) {
        const auto first = objectNumber(table.word());
        const auto count = objectNumber(table.word());
        // The count is refused when it exceeds bytes.size() / 18 or would run the numbers past
        // maxObjectNumber. That second bound is written as a subtraction so that first + count
        // cannot overflow.
        if (!first || !count || *count > bytes.size() / 18 || *first > maxObjectNumber ||
            *count > maxObjectNumber - *first + 1) {
            return std::nullopt;
        }
        for (uint32_t i = 0; i < *count; ++i) {
            const std::string_view offset = table.word();
            const std::string_view generation = table.word();
            const std::string_view kind = table.word();
            const auto at = objectNumber(offset);
            if (!at || generation.empty() || (kind != "n" && kind != "f")) return std::nullopt;
            const auto written = objectNumber(generation);
            if (!written || *written > 65535) return std::nullopt;
            file.table_[*first + i] = TableEntry{*at, static_cast<unsigned>(*written), kind[0]};
            // Only in-use objects that lie between the revision's start and its table get an
            // offset. Free entries and entries pointing elsewhere stay in table_ alone, so they
            // are written back but never read.
            if (kind == "n" && *at >= revisionStart && *at < tableOffset) file.offsets_[*first + i] = *at;
        }
    }
    std::optional<Value> trailer = table.value(0);
    if (!trailer || !trailer->isDictionary() || (revisionStart == 0 && trailer->find("Prev")))
        return std::nullopt;
    file.trailer_ = std::move(*trailer);
    return file.placed();
}

std::optional<File> File::placed() {
    // A hybrid file, whose trailer points at a second table in a stream, is not indexed.
    if (trailer_.find("XRefStm")) return std::nullopt;
    if (const Value* size = trailer_.find("Size"); size && objectNumber(size->atom) > maxObjectNumber + 1) {
        return std::nullopt;
    }
    // starts_ is every object's start in file order; span() uses it to find where each object
    // ends.
    for (const auto& [number, offset] : offsets_) starts_.push_back(offset);
    std::sort(starts_.begin(), starts_.end());
    // Objects sharing a start would each span the rest of the file, and reading them all would take
    // time growing with the square of its size.
    if (std::adjacent_find(starts_.begin(), starts_.end()) != starts_.end()) return std::nullopt;
    // Moves the indexed state out of *this, which is always a local File in indexFrom.
    return std::move(*this);
}

namespace {

// The data of the stream whose object `text` begins with, "N G obj" and all, as long as its dictionary's
// /Length says, with that dictionary; empty when the object is no stream or that length does not end there.
std::optional<std::pair<Value, std::string_view>> streamIn(std::string_view text, uint32_t number) {
    // Reads "N G obj <<...>> stream". For "7 0 obj <</Length 5>> stream\r\nhello\nendstream" the
    // data is "hello". A /Length given as a reference is not a number atom, so that stream is not
    // read.
    if (text.empty()) return std::nullopt;
    const std::span<const uint8_t> window(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Reader reader(window, 0);
    if (objectNumber(reader.word()) != number || !objectNumber(reader.word()) || !reader.keyword("obj"))
        return std::nullopt;
    std::optional<Value> dictionary = reader.value(0);
    if (!dictionary || !dictionary->isDictionary() || !reader.keyword("stream")) return std::nullopt;
    const Value* declared = dictionary->find("Length");
    if (declared == nullptr) return std::nullopt;
    const std::optional<uint32_t> length = objectNumber(declared->atom);
    if (!length) return std::nullopt;
    // The keyword's line ends in a line feed, alone or after a carriage return.
    size_t start = reader.at();
    if (start < text.size() && text[start] == '\r') ++start;
    // start is below text.size() here, so text.size() - start - 1 cannot wrap around.
    if (start >= text.size() || text[start] != '\n' || length.value() > text.size() - start - 1)
        return std::nullopt;
    ++start;
    Reader after(window, start + length.value());
    if (!after.keyword("endstream")) return std::nullopt;
    return std::make_pair(std::move(*dictionary), text.substr(start, length.value()));
}

// The numbers of a /W or /Index array, empty when any item is not one.
std::optional<std::vector<uint32_t>> numbers(const Value* array) {
    // An atom that does not parse as an unsigned number fails the whole array; a reference item,
    // whose atom text is empty, fails too.
    if (array == nullptr || array->kind != Value::Kind::array) return std::nullopt;
    std::vector<uint32_t> out;
    for (const Value& item : array->items) {
        const std::optional<uint32_t> number = objectNumber(item.atom);
        if (item.kind != Value::Kind::atom || !number) return std::nullopt;
        out.push_back(*number);
    }
    return out;
}

// The entries of a cross-reference stream that are neither trailer entries nor PDFium's to write again.
constexpr std::string_view tableStreamKeys[] = {"Type", "W", "Index", "Length", "Filter", "DecodeParms"};

}  // namespace

// Widths are bounded: the type field is 0 or 1 byte (0 means every row is in use), the offset
// field 1 to 8 bytes, the generation field 0 to 2 bytes. Without /Index the rows cover 0 to /Size
// - 1. For W [1 2 1] and Index [0 3], rowWidth is 4 and the data must be exactly 12 bytes.
bool File::readTableStream(size_t revisionStart) {
    const std::string_view rest(reinterpret_cast<const char*>(bytes_.data()) + tableOffset_,
                                bytes_.size() - tableOffset_);
    Reader header(bytes_, tableOffset_);
    const std::optional<uint32_t> number = objectNumber(header.word());
    if (!number || *number > maxObjectNumber) return false;
    std::optional<std::pair<Value, std::string_view>> stream = streamIn(rest, *number);
    if (!stream) return false;
    // PDFium writes its stream without a /Type; any other type makes it no table.
    Value& dictionary = stream->first;
    if (const Value* type = dictionary.find("Type"); type != nullptr && !type->isName("XRef")) return false;
    const std::optional<std::vector<uint32_t>> widths = numbers(dictionary.find("W"));
    const Value* size = dictionary.find("Size");
    const std::optional<uint32_t> declared = size ? objectNumber(size->atom) : std::nullopt;
    if (!widths || widths->size() != 3 || (*widths)[0] > 1 || (*widths)[1] < 1 || (*widths)[1] > 8 ||
        (*widths)[2] > 2 || !declared) {
        return false;
    }
    std::optional<std::vector<uint32_t>> index =
        dictionary.find("Index") ? numbers(dictionary.find("Index")) : std::vector<uint32_t>{0, *declared};
    if (!index || index->size() % 2 != 0) return false;
    // Every entry takes a row of its own, so the rows are bounded by the file they index.
    const size_t rowWidth = (*widths)[0] + (*widths)[1] + (*widths)[2];
    size_t rows = 0;
    for (size_t i = 0; i < index->size(); i += 2) {
        const uint32_t first = (*index)[i], count = (*index)[i + 1];
        // Written as a subtraction so that first + count cannot overflow; the subsection must stay
        // within maxObjectNumber.
        if (first > maxObjectNumber || count > maxObjectNumber - first + 1) return false;
        rows += count;
    }
    if (rows > bytes_.size()) return false;
    // `limit` is the exact size the rows need, so data that inflates to more fails in
    // unfiltered(), and data that inflates to less fails on the size check.
    const std::optional<std::string> data = unfiltered(dictionary, stream->second, rows * rowWidth);
    if (!data || data->size() != rows * rowWidth) return false;
    // Reads `width` bytes big-endian and advances `at`: the bytes 01 00 give 256.
    const auto field = [&data](size_t& at, uint32_t width) {
        uint64_t value = 0;
        for (uint32_t k = 0; k < width; ++k) value = value << 8 | static_cast<uint8_t>((*data)[at++]);
        return value;
    };
    size_t at = 0;
    for (size_t i = 0; i < index->size(); i += 2) {
        for (uint32_t k = 0; k < (*index)[i + 1]; ++k) {
            const uint32_t object = (*index)[i] + k;
            const uint64_t type = (*widths)[0] == 0 ? 1 : field(at, (*widths)[0]);
            const uint64_t offset = field(at, (*widths)[1]);
            const auto generation = static_cast<unsigned>(field(at, (*widths)[2]));
            // An object kept in an object stream is not one the reader reads.
            if (type > 1) return false;
            table_[object] = TableEntry{static_cast<size_t>(offset), generation, type == 1 ? 'n' : 'f'};
            if (type == 1 && offset >= revisionStart && offset < tableOffset_)
                offsets_[object] = static_cast<size_t>(offset);
        }
    }
    // What is left of the stream's dictionary, /Size and /Root among it, serves as the trailer.
    // Its number is kept so that every table written later is a stream of the same number.
    for (const std::string_view key : tableStreamKeys) dictionary.erase(key);
    trailer_ = std::move(dictionary);
    tableStream_ = *number;
    return true;
}

// A replaced object's new text wins over the file's bytes. Otherwise an object runs to the next
// object's start, or to the table: with starts {15, 90, 300} and the table at 500, the object at
// 90 spans 90 to 300 and the one at 300 spans 300 to 500. An unindexed number gives an empty view.
std::string_view File::span(uint32_t number) const {
    if (const auto replaced = replaced_.find(number); replaced != replaced_.end()) return replaced->second;
    const auto found = offsets_.find(number);
    if (found == offsets_.end()) return {};
    // Offsets need not rise with the numbers; the next start in the file, or the table, ends it.
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), found->second);
    const size_t end = next == starts_.end() ? tableOffset_ : *next;
    return {reinterpret_cast<const char*>(bytes_.data()) + found->second, end - found->second};
}

bool File::atGenerationZero(uint32_t number) const {
    // A replacement text always begins "N 0 obj", so a replaced object always counts as generation
    // zero. The trailing " 0 obj" keeps object 1 from matching "12 0 obj".
    return span(number).starts_with(std::to_string(number) + " 0 obj");
}

namespace {

// A reader of the object's span, past "N G obj"; empty when the span does not start so.
std::optional<Reader> objectBody(std::string_view text, uint32_t number) {
    // The generation may be any number; only the object number has to match the one asked for.
    if (text.empty()) return std::nullopt;
    const std::span<const uint8_t> window(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Reader reader(window, 0);
    if (objectNumber(reader.word()) != number || !objectNumber(reader.word()) || !reader.keyword("obj")) {
        return std::nullopt;
    }
    return reader;
}

}  // namespace

// Offsets passed to `visit` are relative to `text`; only one value, starting at `from`, is walked.
bool eachWord(std::string_view text, size_t from, const std::function<void(size_t, size_t)>& visit) {
    Reader reader(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), from);
    return reader.walk(0, visit, [](uint32_t) {});
}

std::optional<Value> valueAt(std::string_view text) {
    Reader reader(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
    return reader.value(0);
}

// The bool is true when the dictionary is followed by the stream keyword. A value that does not
// parse, or an object whose header names another number, gives nullopt.
std::optional<std::pair<Value, bool>> File::object(uint32_t number) const {
    std::optional<Reader> reader = objectBody(span(number), number);
    if (!reader) return std::nullopt;
    std::optional<Value> value = reader->value(0);
    if (!value) return std::nullopt;
    const bool stream = reader->keyword("stream");
    return std::make_pair(std::move(*value), stream);
}

std::optional<std::string_view> File::streamData(uint32_t number) const {
    const auto stream = streamIn(span(number), number);
    if (!stream) return std::nullopt;
    return stream->second;
}

// Follows one reference only: a reference to a stream, or to an object that is itself a reference,
// gives nullopt.
std::optional<Value> File::resolvedDictionary(const Value* value) const {
    if (value == nullptr) return std::nullopt;
    if (value->isDictionary()) return *value;
    if (value->kind != Value::Kind::reference) return std::nullopt;
    auto object = this->object(value->number);
    if (!object || object->second || !object->first.isDictionary()) return std::nullopt;
    return std::move(object->first);
}

std::optional<Value> File::resolvedArray(const Value* value) const {
    if (value == nullptr) return std::nullopt;
    if (value->kind == Value::Kind::array) return *value;
    if (value->kind != Value::Kind::reference) return std::nullopt;
    auto object = this->object(value->number);
    if (!object || object->second || object->first.kind != Value::Kind::array) return std::nullopt;
    return std::move(object->first);
}

// Takes the largest of: one past the highest indexed number, one past the highest replaced number,
// and the declared /Size. With objects up to 41, a replacement numbered 50 and /Size 45, it gives
// 51; with nothing indexed it starts at 1.
uint32_t File::size() const {
    uint32_t size = offsets_.empty() ? 1 : offsets_.rbegin()->first + 1;
    if (!replaced_.empty()) size = std::max(size, replaced_.rbegin()->first + 1);
    if (const Value* declared = trailer_.find("Size")) {
        if (const auto number = objectNumber(declared->atom)) size = std::max(size, *number);
    }
    return size;
}

namespace {

void collectReferences(const Value& value, std::vector<uint32_t>& into) {
    if (value.kind == Value::Kind::reference) into.push_back(value.number);
    for (const Value& item : value.items) collectReferences(item, into);
    for (const auto& [key, entry] : value.entries) collectReferences(entry, into);
}

}  // namespace

// A depth-first walk from the trailer's references. A number past size(), one already reached, or
// one with an empty span (an earlier revision's object, or one never written) is not followed. A
// replaced object is followed through its new text. Any object that does not parse makes the
// answer unknown.
std::optional<std::vector<bool>> File::reachedFromTrailer() const {
    std::vector<uint32_t> pending;
    collectReferences(trailer_, pending);
    std::vector<bool> reached(size(), false);
    while (!pending.empty()) {
        const uint32_t number = pending.back();
        pending.pop_back();
        if (number >= reached.size() || reached[number] || span(number).empty()) continue;
        reached[number] = true;
        std::optional<Reader> reader = objectBody(span(number), number);
        if (!reader || !reader->references(0, pending)) return std::nullopt;
    }
    return reached;
}

// Only indexed objects are listed; replacements under new numbers are not.
std::optional<std::vector<uint32_t>> File::unreferenced() const {
    const std::optional<std::vector<bool>> reached = reachedFromTrailer();
    if (!reached) return std::nullopt;
    std::vector<uint32_t> left;
    for (const auto& [number, offset] : offsets_) {
        if (!(*reached)[number]) left.push_back(number);
    }
    return left;
}

bool File::everyObjectReferenced() const {
    const std::optional<std::vector<uint32_t>> left = unreferenced();
    return left && left->empty();
}

// Only a trailer's /XRefStm points a reader of a classic table at a stream, and the file read here names
// none.
bool File::leftoverTable(uint32_t number) const {
    // A plain byte search comes before parsing, so most objects are passed over without being
    // read.
    if (!PdfObjects::holds(span(number), "/XRef")) return false;
    const std::optional<std::pair<Value, bool>> read = object(number);
    if (!read || !read->second) return false;
    const Value* type = read->first.find("Type");
    return type != nullptr && type->isName("XRef");
}

// Marks unreferenced cross-reference streams as dropped, once each, adding to whatever dropped_
// holds; true when any number was newly added.
bool File::dropLeftoverTables() {
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    if (!PdfObjects::holds(text, "/XRef")) return false;
    const std::optional<std::vector<uint32_t>> left = unreferenced();
    if (!left) return false;
    bool dropped = false;
    for (const uint32_t number : *left) {
        if (!leftoverTable(number) || std::find(dropped_.begin(), dropped_.end(), number) != dropped_.end())
            continue;
        dropped_.push_back(number);
        dropped = true;
    }
    return dropped;
}

bool holds(std::string_view text, std::string_view what) {
    // memmem is a GNU and BSD extension, not standard C.
    return ::memmem(text.data(), text.size(), what.data(), what.size()) != nullptr;
}

// Gives the offset of every occurrence of `key` that is followed, after optional whitespace, by
// "true". For "/NeedAppearances true" it gives the offset of the slash. The search resumes right
// after each key, whether or not it matched.
std::vector<size_t> trueKeys(std::span<const uint8_t> bytes, std::string_view key) {
    std::vector<size_t> places;
    const auto* const begin = reinterpret_cast<const char*>(bytes.data());
    const char* const end = begin + bytes.size();
    for (const char* at = begin; at < end;) {
        const void* found = ::memmem(at, static_cast<size_t>(end - at), key.data(), key.size());
        if (found == nullptr) break;
        const auto* place = static_cast<const char*>(found);
        const char* value = place + key.size();
        while (value < end && isSpace(static_cast<uint8_t>(*value))) ++value;
        if (std::string_view(value, static_cast<size_t>(end - value)).starts_with("true"))
            places.push_back(static_cast<size_t>(place - begin));
        at = place + key.size();
    }
    return places;
}

size_t File::tableOffset() const { return tableOffset_; }

namespace {

std::string objectText(uint32_t number, const Value& value) {
    // Every object is written as generation 0.
    return std::to_string(number) + " 0 obj\n" + serialise(value) + "\nendobj\n";
}

std::string streamText(uint32_t number, const Stream& stream) {
    // The dictionary is written as given: nothing here sets /Length from the data's size, so the
    // caller's dictionary must already hold the right one.
    std::string out = std::to_string(number) + " 0 obj\n" + serialise(stream.dictionary) + "\nstream\r\n";
    out += stream.data;
    out += "\r\nendstream\nendobj\n";
    return out;
}

}  // namespace

// Builds an incremental update from these objects alone, leaving replaced_ out.
std::string File::appended(const std::map<uint32_t, Value>& objects) const {
    std::map<uint32_t, std::string> texts;
    for (const auto& [number, value] : objects) texts.emplace(number, objectText(number, value));
    return appendedTexts(texts);
}

std::string File::appended() const { return appendedTexts(replaced_); }

// Copies the whole file, then appends the texts and a classic table with one single-entry
// subsection per object, such as "5 1" and "9 1". The trailer is copied with /Size raised to cover
// the new numbers and /Prev pointing at the old table.
std::string File::appendedTexts(const std::map<uint32_t, std::string>& texts) const {
    std::string out(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    out += "\n";
    std::map<uint32_t, size_t> written;
    for (const auto& [number, text] : texts) {
        written[number] = out.size();
        out += text;
    }
    const size_t table = out.size();
    out += "xref\n";
    char entry[24];
    for (const auto& [number, offset] : written) {
        // Each entry is exactly 20 bytes: a 10-digit offset, generation 00000, 'n' and CR LF.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
        out += std::to_string(number) + " 1\n" + entry;
    }
    Value trailer = trailer_;
    const uint32_t newSize = std::max(size(), texts.empty() ? 0 : texts.rbegin()->first + 1);
    trailer.set("Size", Value{Value::Kind::atom, std::to_string(newSize), {}, {}, 0});
    trailer.set("Prev", Value{Value::Kind::atom, std::to_string(tableOffset_), {}, {}, 0});
    out += "trailer\n" + serialise(trailer) + "\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return out;
}

std::string File::revised(const std::map<uint32_t, Value>& objects,
                          const std::map<uint32_t, Stream>& streams) const {
    // Objects are laid out before streams; a number present in both is written twice, and the
    // table keeps the stream's later offset.
    std::vector<std::pair<uint32_t, std::string>> texts;
    for (const auto& [number, value] : objects) texts.emplace_back(number, objectText(number, value));
    for (const auto& [number, stream] : streams) texts.emplace_back(number, streamText(number, stream));
    return revisedTexts(texts);
}

std::string File::revised() const {
    return revisedTexts(std::vector<std::pair<uint32_t, std::string>>(replaced_.begin(), replaced_.end()));
}

// Offsets are counted from tableOffset_, so the text must stand in place of the file's bytes from
// the old table on. It keeps every entry of table_, sets each new text's entry to generation 0,
// and follows them with a new table.
std::string File::revisedTexts(const std::vector<std::pair<uint32_t, std::string>>& texts) const {
    std::map<uint32_t, TableEntry> table = table_;
    std::string out = "\n";
    for (const auto& [number, text] : texts) {
        table[number] = TableEntry{tableOffset_ + out.size(), 0, 'n'};
        out += text;
    }
    const size_t start = tableOffset_ + out.size();
    out += tableAt(table, start);
    return out;
}

std::optional<std::string> File::rewritten(const std::map<uint32_t, Value>& objects,
                                           const std::map<uint32_t, Stream>& streams) const {
    // When a number has both an object and a stream, the object wins.
    return rewrittenAs([&](uint32_t number) -> std::optional<std::string> {
        if (const auto object = objects.find(number); object != objects.end())
            return objectText(number, object->second);
        if (const auto stream = streams.find(number); stream != streams.end())
            return streamText(number, stream->second);
        return std::nullopt;
    });
}

std::optional<std::string> File::rewritten(const std::map<uint32_t, std::string>& texts) const {
    return rewrittenAs([&](uint32_t number) -> std::optional<std::string> {
        const auto text = texts.find(number);
        return text != texts.end() ? std::optional(text->second) : std::nullopt;
    });
}

void File::replace(uint32_t number, std::string text) {
    // Number 0 and numbers past maxObjectNumber are silently ignored; a later replace of the same
    // number overwrites the earlier one.
    if (number == 0 || number > maxObjectNumber) return;
    replaced_.insert_or_assign(number, std::move(text));
}

void File::replace(uint32_t number, const Value& value) { replace(number, objectText(number, value)); }

void File::replace(uint32_t number, const Stream& stream) { replace(number, streamText(number, stream)); }

void File::replace(const std::map<uint32_t, Value>& objects, const std::map<uint32_t, Stream>& streams) {
    // Every text first: a stream's data may stand in a replacement made before.
    std::map<uint32_t, std::string> texts;
    for (const auto& [number, value] : objects) texts.emplace(number, objectText(number, value));
    // insert_or_assign here, against emplace for objects, means a stream wins over an object of
    // the same number.
    for (const auto& [number, stream] : streams) texts.insert_or_assign(number, streamText(number, stream));
    for (auto& [number, text] : texts) replace(number, std::move(text));
}

void File::dropUnreferenced() {
    // What an object that does not read refers to is not known: nothing is left out then.
    const std::optional<std::vector<bool>> reached = reachedFromTrailer();
    if (!reached) return;
    dropped_.clear();
    for (const auto& [number, offset] : offsets_) {
        if (!(*reached)[number]) dropped_.push_back(number);
    }
    std::erase_if(replaced_, [&](const auto& entry) {
        return !offsets_.contains(entry.first) && !(*reached)[entry.first];
    });
}

namespace {

// Takes every entry under an empty name out of `value`, at any depth; true when there was one.
bool eraseEmptyKeys(Value& value) {
    bool erased = false;
    if (value.isDictionary() && value.find("") != nullptr) {
        std::erase_if(value.entries, [](const auto& entry) { return entry.first.empty(); });
        erased = true;
    }
    // The recursive call is placed first so that it runs even once `erased` is true, instead of
    // being skipped by short-circuiting.
    for (Value& item : value.items) erased = eraseEmptyKeys(item) || erased;
    for (auto& [key, entry] : value.entries) erased = eraseEmptyKeys(entry) || erased;
    return erased;
}

// Whether `text` may hold an empty name: a slash that no regular character follows.
bool mayHoldEmptyName(std::string_view text) {
    // A cheap pre-filter with false positives: "<</ 1>>", "//" or a slash inside a string all
    // count, and the full parse decides. "/Type" does not count.
    for (size_t at = text.find('/'); at != std::string_view::npos; at = text.find('/', at + 1)) {
        if (at + 1 == text.size() || !isRegular(static_cast<uint8_t>(text[at + 1]))) return true;
    }
    return false;
}

}  // namespace

// Only generation-zero objects are rewritten, because a replacement is always written as
// generation 0. A stream whose data cannot be located by /Length is left as it is.
void File::dropEmptyKeys() {
    for (const auto& [number, offset] : offsets_) {
        if (!mayHoldEmptyName(span(number))) continue;
        std::optional<std::pair<Value, bool>> object = this->object(number);
        if (!object || !eraseEmptyKeys(object->first) || !atGenerationZero(number)) continue;
        if (!object->second) {
            replace(number, object->first);
        } else if (const std::optional<std::string_view> data = streamData(number)) {
            replace(number, Stream{std::move(object->first), *data});
        }
    }
}

// Even with no new texts, replacements already made and dropped objects still shape the output.
std::optional<std::string> File::rewritten() const {
    return rewrittenAs([](uint32_t) { return std::nullopt; });
}

std::optional<std::string> File::rewrittenAs(
    const std::function<std::optional<std::string>(uint32_t)>& replacement) const {
    // Refused for a file with a /Prev, a file with no indexed objects, or one whose first object
    // lies past its table, because the output keeps only the bytes before the first object as its
    // header.
    if (trailer_.find("Prev") != nullptr || starts_.empty() || starts_.front() > tableOffset_)
        return std::nullopt;
    std::map<size_t, uint32_t> numbers;
    for (const auto& [number, offset] : offsets_) numbers.emplace(offset, number);
    std::map<uint32_t, TableEntry> table = table_;
    // A dropped object becomes a free entry at offset 0 with its generation raised by one, capped
    // at 65535, and its text is left out.
    for (const uint32_t number : dropped_) {
        TableEntry& entry = table[number];
        entry = TableEntry{0, std::min(entry.generation + 1, 65535U), 'f'};
        numbers.erase(offsets_.at(number));
    }
    std::string out(reinterpret_cast<const char*>(bytes_.data()), starts_.front());
    // Objects go out in their original file order. Each span runs to the next start, so bytes
    // between objects travel with the object before them. The old table and trailer are not
    // copied.
    for (const auto& [offset, number] : numbers) {
        table[number] = TableEntry{out.size(), 0, 'n'};
        if (std::optional<std::string> replaced = replacement(number)) {
            out += *replaced;
        } else {
            const std::string_view kept = span(number);
            // An object kept verbatim keeps its original generation; a replaced one is written as
            // 0.
            if (!replaced_.contains(number)) table[number].generation = table_.at(number).generation;
            out += kept;
        }
    }
    // Objects the file did not list, after all it did.
    for (const auto& [number, text] : replaced_) {
        if (offsets_.contains(number)) continue;
        table[number] = TableEntry{out.size(), 0, 'n'};
        out += text;
    }
    const size_t start = out.size();
    out += tableAt(table, start);
    return out;
}

// Writes one subsection per run of consecutive numbers: 0, 1, 2, 5, 6 gives "0 3" with three
// lines, then "5 2" with two. /Size is raised to cover the highest number, and the rest of the
// trailer, /Prev included, is copied as it stands.
std::string File::tableAt(const std::map<uint32_t, TableEntry>& table, size_t start) const {
    if (tableStream_) return tableStreamAt(table, start);
    std::string out = "xref\n";
    char line[32];
    for (auto run = table.begin(); run != table.end();) {
        // A subsection for each run of consecutive numbers.
        auto end = std::next(run);
        while (end != table.end() && end->first == std::prev(end)->first + 1) ++end;
        out += std::to_string(run->first) + " " + std::to_string(std::distance(run, end)) + "\n";
        for (; run != end; ++run) {
            std::snprintf(line, sizeof line, "%010zu %05u %c\r\n", run->second.offset, run->second.generation,
                          run->second.kind);
            out += line;
        }
    }
    Value trailer = trailer_;
    trailer.set(
        "Size",
        Value{Value::Kind::atom, std::to_string(std::max(size(), table.rbegin()->first + 1)), {}, {}, 0});
    out += "trailer\n" + serialise(trailer) + "\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    return out;
}

// The same as a cross-reference stream of the same number, its rows unfiltered: PDFium reads an update of a
// file whose table is a stream only when its own table is one too.
std::string File::tableStreamAt(std::map<uint32_t, TableEntry> table, size_t start) const {
    table[*tableStream_] = TableEntry{start, 0, 'n'};
    const auto largest = std::max_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.offset < b.second.offset;
    });
    int offsetWidth = 1;
    while (offsetWidth < 8 && largest->second.offset >> (8 * offsetWidth) != 0) ++offsetWidth;
    const auto put = [](std::string& out, uint64_t value, int width) {
        for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<char>(value >> (8 * k) & 0xFF));
    };
    std::string rows;
    Value index = Value::array();
    const auto number = [](uint64_t n) { return Value{Value::Kind::atom, std::to_string(n), {}, {}, 0}; };
    for (auto run = table.begin(); run != table.end();) {
        auto end = std::next(run);
        while (end != table.end() && end->first == std::prev(end)->first + 1) ++end;
        index.items.push_back(number(run->first));
        index.items.push_back(number(static_cast<uint64_t>(std::distance(run, end))));
        for (; run != end; ++run) {
            put(rows, run->second.kind == 'n' ? 1 : 0, 1);
            put(rows, run->second.offset, offsetWidth);
            put(rows, run->second.generation, 2);
        }
    }
    Value dictionary = trailer_;
    dictionary.set("Type", Value::name("XRef"));
    dictionary.set("Size", number(std::max(size(), table.rbegin()->first + 1)));
    Value widths = Value::array();
    for (const uint64_t width : {uint64_t{1}, static_cast<uint64_t>(offsetWidth), uint64_t{2}})
        widths.items.push_back(number(width));
    dictionary.set("W", std::move(widths));
    dictionary.set("Index", std::move(index));
    dictionary.set("Length", number(rows.size()));
    return std::to_string(*tableStream_) + " 0 obj\n" + serialise(dictionary) + "\nstream\r\n" + rows +
           "\r\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
}

}  // namespace kivo::PdfObjects
