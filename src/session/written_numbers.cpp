#include "session/written_numbers.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "session/pdf_objects.hpp"

namespace kivo::WrittenNumbers {

using PdfObjects::File;

namespace {

bool isSpace(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isDelimiter(char c) {
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '[':
        case ']':
        case '{':
        case '}':
        case '/':
        case '%': return true;
        default: return false;
    }
}
bool isRegular(char c) { return !isSpace(c) && !isDelimiter(c); }

// `object` (from its "N 0 obj" on) with every number of its value, or of its stream's dictionary, as
// short as `shortest` makes it, and every other byte as PDFium wrote it: stream data, strings, names,
// spacing. A scan of the tokens, not a reading of the value, which on a long document cost as much
// again as all the rest of the writer's steps. Nothing when no number gets shorter, or when the value
// does not scan (a string or a nesting left open, a stray delimiter), which then stays as written.
std::optional<std::string> shortenedObject(std::string_view object, size_t valueStart) {
    std::string out(object.substr(0, valueStart));
    bool changed = false;
    int depth = 0;
    size_t at = valueStart;
    const auto copyTo = [&](size_t end) {
        out.append(object.substr(at, end - at));
        at = end;
    };
    while (at < object.size()) {
        const char c = object[at];
        if (isSpace(c)) {
            copyTo(at + 1);
        } else if (c == '%') {
            size_t end = at;
            while (end < object.size() && object[end] != '\n' && object[end] != '\r') ++end;
            copyTo(end);
        } else if (c == '<' && at + 1 < object.size() && object[at + 1] == '<') {
            ++depth;
            copyTo(at + 2);
        } else if (c == '>' && at + 1 < object.size() && object[at + 1] == '>') {
            if (--depth < 0) return std::nullopt;
            copyTo(at + 2);
        } else if (c == '[') {
            ++depth;
            copyTo(at + 1);
        } else if (c == ']') {
            if (--depth < 0) return std::nullopt;
            copyTo(at + 1);
        } else if (c == '(') {
            size_t end = at + 1;
            int open = 1;
            while (end < object.size() && open > 0) {
                const char d = object[end++];
                if (d == '\\') {
                    ++end;
                } else if (d == '(') {
                    ++open;
                } else if (d == ')') {
                    --open;
                }
            }
            if (open > 0 || end > object.size()) return std::nullopt;
            copyTo(end);
        } else if (c == '<') {
            const size_t end = object.find('>', at);
            if (end == std::string_view::npos) return std::nullopt;
            copyTo(end + 1);
        } else if (c == '/') {
            size_t end = at + 1;
            while (end < object.size() && isRegular(object[end])) ++end;
            copyTo(end);
        } else if (isRegular(c)) {
            size_t end = at;
            while (end < object.size() && isRegular(object[end])) ++end;
            const std::string_view token = object.substr(at, end - at);
            // What follows the value at the outermost level is PDFium's own: the data, then the end.
            if (depth == 0 && (token == "stream" || token == "endobj")) break;
            std::string text = shortest(token);
            changed |= text != token;
            out += text;
            at = end;
        } else {
            return std::nullopt;  // a brace, or a closing delimiter nothing opened
        }
    }
    if (!changed || depth != 0) return std::nullopt;
    copyTo(object.size());
    return out;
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
    std::map<uint32_t, std::string> texts;
    for (const auto& [number, offset] : file->offsets()) {
        // Most objects hold no fraction at all, which their bytes up to any stream data show unscanned.
        const std::string_view text = file->span(number);
        if (text.substr(0, text.find("stream")).find('.') == std::string_view::npos) continue;
        // Written again under generation 0, as every replacement is: an object of another generation stays.
        const std::string header = std::to_string(number) + " 0 obj";
        if (!text.starts_with(header)) continue;
        if (std::optional<std::string> shorter = shortenedObject(text, header.size()))
            texts.emplace(number, std::move(*shorter));
    }
    if (texts.empty()) return std::nullopt;
    // A copy of each object left behind would be an object the saved file holds and nothing refers to.
    return file->rewritten(texts);
}

}  // namespace kivo::WrittenNumbers
