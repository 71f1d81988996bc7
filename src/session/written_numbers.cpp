#include "session/written_numbers.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "session/pdf_objects.hpp"

namespace kivo::WrittenNumbers {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

// Shortens every number `value` holds; answers whether one changed.
bool shortenIn(Value& value, int depth) {
    if (depth > PdfObjects::maxDepth) return false;
    bool changed = false;
    switch (value.kind) {
        case Value::Kind::atom: {
            std::string text = shortest(value.atom);
            changed = text != value.atom;
            value.atom = std::move(text);
            break;
        }
        case Value::Kind::array:
            for (Value& item : value.items) changed |= shortenIn(item, depth + 1);
            break;
        case Value::Kind::dictionary:
            for (auto& [key, entry] : value.entries) changed |= shortenIn(entry, depth + 1);
            break;
        case Value::Kind::reference: break;
    }
    return changed;
}

}  // namespace

std::string shortest(std::string_view token) {
    const std::string kept(token);
    if (token.empty() || token.find('.') == std::string_view::npos) return kept;
    const char first = token.front();
    if (first != '-' && first != '.' && (first < '0' || first > '9')) return kept;
    double read = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), read);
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
    return text;
}

std::optional<std::string> shortened(std::span<const uint8_t> written) {
    const std::optional<File> file = File::index(written);
    if (!file) return std::nullopt;
    std::map<uint32_t, Value> objects;
    std::map<uint32_t, PdfObjects::Stream> streams;
    for (const auto& [number, offset] : file->offsets()) {
        // Most objects hold no fraction at all, which their bytes up to any stream data show unparsed.
        const std::string_view text = file->span(number);
        if (text.substr(0, text.find("stream")).find('.') == std::string_view::npos) continue;
        // Written again under generation 0, as every replacement is: an object of another generation stays.
        if (!text.starts_with(std::to_string(number) + " 0 obj")) continue;
        std::optional<std::pair<Value, bool>> object = file->object(number);
        if (!object || !shortenIn(object->first, 0)) continue;
        if (!object->second) {
            objects.emplace(number, std::move(object->first));
        } else if (const std::optional<std::string_view> data = file->streamData(number)) {
            streams.emplace(number, PdfObjects::Stream{std::move(object->first), *data});
        }
    }
    if (objects.empty() && streams.empty()) return std::nullopt;
    // A copy of each object left behind would be an object the saved file holds and nothing refers to.
    return file->rewritten(objects, streams);
}

}  // namespace kivo::WrittenNumbers
