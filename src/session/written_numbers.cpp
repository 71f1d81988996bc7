#include "session/written_numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "session/opened_file.hpp"
#include "session/pdf_objects.hpp"

namespace kivo::WrittenNumbers {

using PdfObjects::File;

namespace {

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

}  // namespace

bool keptPastWholeNumbers(File& file, const OpenedFile& original) {
    // Most files hold no such number: only the ten digits of their cross-reference tables.
    if (!original.anyObject(holdsTenDigits)) return false;
    const std::optional<PdfObjects::Value> heldTrailer = original.trailer();
    if (!heldTrailer) return false;
    // The written file numbers its objects as PDFium did, so the two are read side by side from their
    // trailers, each written object once, whether the file writes it out or keeps it in a compressed stream.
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
        const std::optional<PdfObjects::Value> value = now ? original.value(heldNumber) : std::nullopt;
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
