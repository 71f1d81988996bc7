#include "session/written_numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "session/pdf_objects.hpp"

namespace kivo::WrittenNumbers {

using PdfObjects::File;

namespace {

// The file's own text is signed chars here.
inline bool isSpace(char c) { return PdfObjects::isSpace(static_cast<uint8_t>(c)); }
inline bool isDelimiter(char c) { return PdfObjects::isDelimiter(static_cast<uint8_t>(c)); }
inline bool isRegular(char c) { return PdfObjects::isRegular(static_cast<uint8_t>(c)); }

// `object` (from its "N 0 obj" on) with every number of its value, or of its stream's dictionary, as
// short as `shortest` makes it, and every other byte as PDFium wrote it: stream data, strings, names,
// spacing. Nothing when no number gets shorter, or when the value does not scan, which then stays as
// written.
std::optional<std::string> shortenedObject(std::string_view object, size_t valueStart) {
    // Only what changes is copied: the bytes before each shorter number, then the number.
    std::string out;
    size_t copied = 0;
    const bool scanned = PdfObjects::eachWord(object, valueStart, [&](size_t at, size_t end) {
        const std::string_view token = object.substr(at, end - at);
        // Only a number with a fraction can get shorter.
        if (token.find('.') == std::string_view::npos) return;
        if (std::string text = shortest(token); text != token) {
            out.append(object.substr(copied, at - copied));
            out += text;
            copied = end;
        }
    });
    if (!scanned || copied == 0) return std::nullopt;
    out.append(object.substr(copied));
    return out;
}

// The digits of an unsigned whole number without its leading zeros; nothing when `digits` is not one.
std::optional<std::string_view> significantDigits(std::string_view digits) {
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    return digits;
}

// Whether `token` is a whole number PDFium may not read back as the value it held: it writes a number of
// a billion or more with nine digits and no fraction (2147483738.0 as 2147483600), and reads a whole number
// only as far as 32 bits hold it.
bool readOtherwise(std::string_view token) {
    if (!token.empty() && (token.front() == '-' || token.front() == '+')) token.remove_prefix(1);
    const std::optional<std::string_view> digits = significantDigits(token);
    return digits && digits->size() >= 10;
}

// Whether `text` holds a run of ten digits: every whole number PDFium reads otherwise does.
bool holdsTenDigits(std::string_view text) {
    int run = 0;
    for (const char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run == 10) return true;
    }
    return false;
}

// Whether `token` is a whole number PDFium reads as 0, as it reads no whole number beyond 32 bits: it
// writes one so for a number it held with a fraction, past four billion.
bool beyondWholeNumbers(std::string_view token) {
    const bool negative = !token.empty() && token.front() == '-';
    if (negative) token.remove_prefix(1);
    const std::optional<std::string_view> digits = significantDigits(token);
    if (!digits) return false;
    return digits->size() > 10 ||
           (digits->size() == 10 && *digits > (negative ? "2147483648" : "4294967295"));
}

// `object` with every whole number of its value PDFium reads as 0 written with a fraction, which PDFium
// reads as the number it wrote; nothing when it holds none, or the value does not scan.
std::optional<std::string> readableObject(std::string_view object, size_t valueStart) {
    std::string out;
    size_t copied = 0;
    const bool scanned = PdfObjects::eachWord(object, valueStart, [&](size_t at, size_t end) {
        if (!beyondWholeNumbers(object.substr(at, end - at))) return;
        out.append(object.substr(copied, end - copied));
        out += ".0";
        copied = end;
    });
    if (!scanned || copied == 0) return std::nullopt;
    out.append(object.substr(copied));
    return out;
}

// Replaces in `file` each object that `mayHold` lets through and `edited` answers text for; true when one
// was.
template <typename MayHold, typename Edited>
bool editObjects(File& file, const MayHold& mayHold, const Edited& edited) {
    std::map<uint32_t, std::string> texts;
    for (const auto& [number, offset] : file.offsets()) {
        const std::string_view text = file.span(number);
        if (!mayHold(text)) continue;
        // Written again under generation 0, as every replacement is: an object of another generation stays.
        const std::string header = std::to_string(number) + " 0 obj";
        if (!text.starts_with(header)) continue;
        if (std::optional<std::string> changed = edited(text, header.size()))
            texts.emplace(number, std::move(*changed));
    }
    for (auto& [number, text] : texts) file.replace(number, std::move(text));
    return !texts.empty();
}

// Where the next run of ten digits in `text` from `from` on starts, or npos.
size_t tenDigitsFrom(std::string_view text, size_t from) {
    int run = 0;
    for (size_t at = from; at < text.size(); ++at) {
        run = text[at] >= '0' && text[at] <= '9' ? run + 1 : 0;
        if (run == 10) return at - 9;
    }
    return std::string_view::npos;
}

// The number of the object whose header "N G obj" ends at `end`, and where its value starts; nothing
// when no such header ends there.
std::optional<std::pair<size_t, uint32_t>> headerEndingAt(std::string_view text, size_t end) {
    if (end < 3 || text.substr(end - 3, 3) != "obj" || (end < text.size() && isRegular(text[end])))
        return std::nullopt;
    size_t start = end - 3;
    uint32_t words[2] = {0, 0};
    for (int w = 1; w >= 0; --w) {
        const size_t after = start;
        while (start > 0 && isSpace(text[start - 1])) --start;
        if (start == after) return std::nullopt;
        const size_t last = start;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
        if (start == last ||
            std::from_chars(text.data() + start, text.data() + last, words[w]).ec != std::errc())
            return std::nullopt;
    }
    if (start > 0 && isRegular(text[start - 1])) return std::nullopt;
    return std::pair(end, words[0]);
}

// Puts into `written` each whole number past 32 bits `held` has at the same place where `written` has
// the 0 PDFium read it as, and adds to `next` each pair of objects the two name at the same place;
// answers whether any number was put. Nothing is followed up a /Parent: every object a document reaches
// is reached from above, and the pairs found so stand at the same place.
bool putBack(PdfObjects::Value& written, const PdfObjects::Value& held, int depth,
             std::vector<std::pair<uint32_t, uint32_t>>& next) {
    using Kind = PdfObjects::Value::Kind;
    if (depth > PdfObjects::maxDepth) return false;
    if (held.kind == Kind::reference && written.kind == Kind::reference) {
        next.emplace_back(written.number, held.number);
        return false;
    }
    if (held.kind == Kind::atom) {
        if (written.kind != Kind::atom || written.atom != "0" || !beyondWholeNumbers(held.atom)) return false;
        written.atom = held.atom;
        return true;
    }
    bool put = false;
    if (held.kind == Kind::dictionary && written.kind == Kind::dictionary) {
        for (const auto& [key, value] : held.entries) {
            if (key == "Parent") continue;
            if (PdfObjects::Value* same = written.find(key))
                put = putBack(*same, value, depth + 1, next) || put;
        }
    } else if (held.kind == Kind::array && written.kind == Kind::array) {
        // A list an edit lengthened (a page's annotations) still names the same objects ahead of the new
        // ones; numbers are put only into an array as long as the file's.
        const bool alike = held.items.size() == written.items.size();
        for (size_t i = 0; i < std::min(held.items.size(), written.items.size()); ++i) {
            if (alike || (held.items[i].kind == Kind::reference && written.items[i].kind == Kind::reference))
                put = putBack(written.items[i], held.items[i], depth + 1, next) || put;
        }
    }
    return put;
}

// The file's trailer as its last cross-reference section gives it: after "trailer", or the dictionary of
// the cross-reference stream "startxref" names.
std::optional<PdfObjects::Value> trailerOf(std::string_view text) {
    const size_t keyword = text.rfind("trailer");
    const size_t start = text.rfind("startxref");
    if (keyword != std::string_view::npos && (start == std::string_view::npos || keyword < start))
        return PdfObjects::valueAt(text.substr(keyword + 7));
    if (start == std::string_view::npos) return std::nullopt;
    size_t offset = 0;
    size_t at = start + 9;
    while (at < text.size() && isSpace(text[at])) ++at;
    if (std::from_chars(text.data() + at, text.data() + text.size(), offset).ec != std::errc() ||
        offset >= text.size())
        return std::nullopt;
    const size_t header = text.find("obj", offset);
    if (header == std::string_view::npos || !headerEndingAt(text, header + 3) || header > offset + 32)
        return std::nullopt;
    return PdfObjects::valueAt(text.substr(header + 3));
}

// A whole number written at the start of `text` after any white space, and where it ends; nothing when
// none stands there.
std::optional<std::pair<size_t, size_t>> wholeNumberAt(std::string_view text, size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    return std::pair{value, static_cast<size_t>(end - text.data())};
}

// The objects a file keeps compressed in object streams, as their streams inflate, the value text of
// each by number.
struct Compressed {
    std::deque<std::string> streams;  // where `objects` point: a deque never moves what it holds
    // A stream later in the file overrides an earlier one, as a later revision's does.
    std::map<uint32_t, std::string_view> objects;
};

// The file's compressed objects when a stream holds a run of ten digits; none otherwise, as a whole
// number PDFium reads as 0 needs one. The streams are found by their type wherever they stand; one that
// does not inflate within the bound (or is encrypted) is passed over, and so keeps what PDFium wrote.
Compressed compressedHoldingTenDigits(std::string_view held) {
    // Object streams inflate to many times their size: all of a file's together are read this far.
    constexpr size_t budget = size_t{256} << 20;
    size_t spent = 0;
    bool holding = false;
    Compressed found;
    for (size_t at = held.find("/ObjStm"); at != std::string_view::npos && spent < budget;
         at = held.find("/ObjStm", at + 7)) {
        const size_t header = held.rfind("obj", at);
        const std::optional<std::pair<size_t, uint32_t>> start =
            header == std::string_view::npos ? std::nullopt : headerEndingAt(held, header + 3);
        const std::optional<PdfObjects::Value> dictionary =
            start ? PdfObjects::valueAt(held.substr(start->first)) : std::nullopt;
        const PdfObjects::Value* type = dictionary ? dictionary->find("Type") : nullptr;
        if (type == nullptr || !type->isName("ObjStm")) continue;
        size_t data = held.find("stream", at);
        const size_t end = data == std::string_view::npos ? data : held.find("endstream", data);
        if (end == std::string_view::npos) continue;
        data += 6;
        if (data < end && held[data] == '\r') ++data;
        if (data < end && held[data] == '\n') ++data;
        size_t length = end - data;
        if (const PdfObjects::Value* declared = dictionary->find("Length")) {
            if (const auto number = wholeNumberAt(declared->atom, 0); number && number->first <= length)
                length = number->first;
        }
        std::optional<std::string> text =
            PdfObjects::unfiltered(*dictionary, held.substr(data, length), budget - spent);
        const PdfObjects::Value* count = dictionary->find("N");
        const PdfObjects::Value* first = dictionary->find("First");
        const auto objects = count ? wholeNumberAt(count->atom, 0) : std::nullopt;
        const auto from = first ? wholeNumberAt(first->atom, 0) : std::nullopt;
        if (!text || !objects || !from || from->first > text->size()) continue;
        spent += text->size();
        holding = holding || holdsTenDigits(*text);
        const std::string_view kept = found.streams.emplace_back(std::move(*text));
        // Pairs of an object's number and where its value starts, after `First`.
        std::vector<std::pair<uint32_t, size_t>> listed;
        size_t cursor = 0;
        for (size_t i = 0; i < objects->first && cursor < from->first; ++i) {
            const auto number = wholeNumberAt(kept, cursor);
            const auto offset = number ? wholeNumberAt(kept, number->second) : std::nullopt;
            if (!offset || number->first > UINT32_MAX) break;
            listed.emplace_back(static_cast<uint32_t>(number->first), offset->first);
            cursor = offset->second;
        }
        for (size_t i = 0; i < listed.size(); ++i) {
            const size_t begin = from->first + listed[i].second;
            const size_t stop = i + 1 < listed.size() ? from->first + listed[i + 1].second : kept.size();
            if (begin < stop && stop <= kept.size())
                found.objects.insert_or_assign(listed[i].first, kept.substr(begin, stop - begin));
        }
    }
    return holding ? std::move(found) : Compressed{};
}

}  // namespace

bool keptPastWholeNumbers(File& file, std::span<const uint8_t> original) {
    const std::string_view held(reinterpret_cast<const char*>(original.data()), original.size());
    // One pass over the file: the objects holding a run of ten digits, where their values start, and
    // where each object's last header ends, as an update writes an object anew after it.
    std::vector<std::pair<size_t, uint32_t>> holdingRuns;
    std::map<uint32_t, size_t> last;
    std::optional<std::pair<size_t, uint32_t>> within;
    size_t run = tenDigitsFrom(held, 0);
    for (size_t at = held.find("obj");; at = held.find("obj", at + 3)) {
        for (const size_t stop = std::min(at, held.size()); run < stop; run = tenDigitsFrom(held, run + 10)) {
            if (within && (holdingRuns.empty() || holdingRuns.back() != *within))
                holdingRuns.push_back(*within);
        }
        if (at == std::string_view::npos) break;
        if (at >= 3 && held.substr(at - 3, 3) == "end") {
            within.reset();
        } else if (const std::optional<std::pair<size_t, uint32_t>> header = headerEndingAt(held, at + 3)) {
            within = header;
            last.insert_or_assign(header->second, header->first);
        }
    }
    const Compressed compressed = compressedHoldingTenDigits(held);
    // Most files hold no such number: only the ten digits of their cross-reference tables.
    if (holdingRuns.empty() && compressed.objects.empty()) return false;
    const std::optional<PdfObjects::Value> heldTrailer = trailerOf(held);
    if (!heldTrailer) return false;
    // The written file numbers its objects as PDFium did, so the two are read side by side from their
    // trailers, each written object once, whether the file writes it out or keeps it in a compressed stream.
    const auto heldObject = [&](uint32_t number) -> std::optional<PdfObjects::Value> {
        const auto found = last.find(number);
        if (found == last.end()) {
            const auto kept = compressed.objects.find(number);
            if (kept == compressed.objects.end()) return std::nullopt;
            return PdfObjects::valueAt(kept->second);
        }
        const size_t end = held.find("endobj", found->second);
        return PdfObjects::valueAt(
            held.substr(found->second, (end == std::string_view::npos ? held.size() : end) - found->second));
    };
    std::map<uint32_t, PdfObjects::Value> objects;
    std::map<uint32_t, PdfObjects::Stream> streams;
    std::vector<std::pair<uint32_t, uint32_t>> next;
    PdfObjects::Value trailer = file.trailer();
    putBack(trailer, *heldTrailer, 0, next);
    std::set<uint32_t> visited;
    while (!next.empty()) {
        const auto [number, heldNumber] = next.back();
        next.pop_back();
        if (!visited.insert(number).second || !file.atGenerationZero(number)) continue;
        std::optional<std::pair<PdfObjects::Value, bool>> now = file.object(number);
        const std::optional<PdfObjects::Value> value = now ? heldObject(heldNumber) : std::nullopt;
        if (!value || !putBack(now->first, *value, 0, next)) continue;
        if (!now->second) {
            objects.emplace(number, std::move(now->first));
        } else if (const std::optional<std::string_view> data = file.streamData(number)) {
            streams.emplace(number, PdfObjects::Stream{std::move(now->first), *data});
        }
    }
    if (objects.empty() && streams.empty()) return false;
    file.replace(objects, streams);
    return true;
}

std::string shortest(std::string_view token) {
    const std::string kept(token);
    if (token.empty() || token.find('.') == std::string_view::npos) return kept;
    const char first = token.front();
    if (first != '-' && first != '.' && (first < '0' || first > '9')) return kept;
    double read = 0;
    // Without an exponent, which PDFium does not read as part of a number.
    const auto [end, error] =
        std::from_chars(token.data(), token.data() + token.size(), read, std::chars_format::fixed);
    if (error != std::errc() || end != token.data() + token.size()) return kept;
    const auto value = static_cast<float>(read);
    if (!std::isfinite(value)) return kept;
    char digits[64];
    const auto [last, failed] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (failed != std::errc()) return kept;
    std::string text(digits, last);
    if (text.starts_with("0.")) {
        text.erase(0, 1);
    } else if (text.starts_with("-0.")) {
        text.erase(1, 1);
    } else if (text == "-0") {
        text = "0";
    }
    // Without its fraction such a number is one PDFium reads otherwise.
    if (text.find('.') == std::string::npos && readOtherwise(text)) return kept;
    return text;
}

bool shortened(File& written) {
    return editObjects(
        written,
        // Most objects hold no fraction at all, which their bytes show unscanned. The whole of them: the
        // word "stream" may stand in a name or a string ahead of a number, as in a font named Mainstream.
        [](std::string_view text) { return text.find('.') != std::string_view::npos; }, shortenedObject);
}

bool readable(File& written) { return editObjects(written, holdsTenDigits, readableObject); }

bool readsAsWritten(const File& written) {
    for (const auto& [number, offset] : written.offsets()) {
        const std::string_view text = written.span(number);
        // Most objects hold no number that long, which their bytes show unscanned.
        if (!holdsTenDigits(text)) continue;
        const size_t valueStart = text.find("obj");
        if (valueStart == std::string_view::npos) return false;
        bool otherwise = false;
        const bool scanned = PdfObjects::eachWord(text, valueStart + 3, [&](size_t at, size_t end) {
            otherwise = otherwise || readOtherwise(text.substr(at, end - at));
        });
        if (!scanned || otherwise) return false;
    }
    return true;
}

}  // namespace kivo::WrittenNumbers
