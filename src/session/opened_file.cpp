/*
 * Indexes a PDF's bytes by finding every "obj" keyword that ends an "N G obj" header and
 * recording, per object number, where the value after its last such header starts. A lookup then
 * parses from there, up to the next "endobj". Objects held in compressed object streams are
 * inflated only when a question misses the written ones. That is done once, under one byte budget
 * for all streams together, and the inflated text is kept so that `compressed_` can point into it.
 * stream() locates data by /Length, resolving an indirect length through value(). trailer() reads
 * either a classic trailer or the dictionary of the cross-reference stream that startxref points
 * at.
 */
#include "session/opened_file.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kivo {

using PdfObjects::Value;

namespace {

// The number an atom is, when it is one at or above 0 that a size holds.
std::optional<size_t> wholeNumber(const Value& value) {
    // NaN fails `>= 0` and is refused. The cap (about 2^48) keeps the cast defined. A fraction is
    // truncated, so 3.7 reads as 3.
    const std::optional<double> read = PdfObjects::number(value);
    if (!read || !(*read >= 0) || *read > static_cast<double>(UINT32_MAX) * 65536) return std::nullopt;
    return static_cast<size_t>(*read);
}

}  // namespace

OpenedFile::OpenedFile(std::span<const uint8_t> bytes)
    : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {
    // "endobj" also contains "obj", but headerBefore refuses it because no space stands before its
    // "obj". With "12 0 obj" at 100 and again at 5000, starts_[12] ends as 5008, so the later
    // revision wins.
    for (size_t at = text_.find("obj"); at != std::string_view::npos; at = text_.find("obj", at + 3)) {
        if (const std::optional<uint32_t> number = headerBefore(at))
            starts_.insert_or_assign(*number, at + 3);
    }
}

std::optional<Value> OpenedFile::value(uint32_t number) const {
    const auto start = starts_.find(number);
    // A written object is preferred to a compressed one of the same number, so streams are
    // inflated only on a miss.
    if (start != starts_.end()) return PdfObjects::valueAt(body(start->second));
    readCompressed();
    const auto kept = compressed_.find(number);
    if (kept == compressed_.end()) return std::nullopt;
    return PdfObjects::valueAt(kept->second);
}

std::optional<std::pair<Value, std::string_view>> OpenedFile::stream(uint32_t number) const {
    const auto start = starts_.find(number);
    if (start == starts_.end()) return std::nullopt;
    const std::string_view text = body(start->second);
    const std::optional<Value> dictionary = PdfObjects::valueAt(text);
    if (!dictionary || !dictionary->isDictionary()) return std::nullopt;
    // The first "stream" in the body is taken. One CR, one LF, or CRLF after it is skipped to
    // reach the data.
    size_t data = text.find("stream");
    if (data == std::string_view::npos) return std::nullopt;
    data += 6;
    if (data < text.size() && text[data] == '\r') ++data;
    if (data < text.size() && text[data] == '\n') ++data;
    const Value* declared = dictionary->find("Length");
    std::optional<Value> indirect;
    if (declared != nullptr && declared->kind == Value::Kind::reference) {
        // This may call readCompressed from within readCompressed. Its flag is already set by
        // then, so it returns without recursing and sees only the streams inflated so far.
        indirect = value(declared->number);
        declared = indirect ? &*indirect : nullptr;
    }
    const std::optional<size_t> length = declared ? wholeNumber(*declared) : std::nullopt;
    // data never exceeds text.size(), so the subtraction cannot wrap. With a body of 100 bytes and
    // data at 20, a length of 90 is refused because only 80 bytes remain.
    if (!length || *length > text.size() - data) return std::nullopt;
    size_t end = data + *length;
    while (end < text.size() && PdfObjects::isSpace(static_cast<uint8_t>(text[end]))) ++end;
    if (text.substr(end, 9) != "endstream") return std::nullopt;
    return std::pair(*dictionary, text.substr(data, *length));
}

std::optional<Value> OpenedFile::trailer() const {
    const size_t keyword = text_.rfind("trailer");
    const size_t start = text_.rfind("startxref");
    // A "trailer" keyword before the last startxref, or with no startxref at all, is a classic
    // trailer. Its dictionary is the first value after the keyword.
    if (keyword != std::string_view::npos && (start == std::string_view::npos || keyword < start))
        return PdfObjects::valueAt(text_.substr(keyword + 7));
    if (start == std::string_view::npos) return std::nullopt;
    size_t offset = 0;
    size_t at = start + 9;
    while (at < text_.size() && PdfObjects::isSpace(static_cast<uint8_t>(text_[at]))) ++at;
    // The decimal offset must point inside the file.
    if (std::from_chars(text_.data() + at, text_.data() + text_.size(), offset).ec != std::errc() ||
        offset >= text_.size())
        return std::nullopt;
    const size_t header = text_.find("obj", offset);
    // The "obj" must end a real header and begin within 32 bytes of the offset. For offset 1000,
    // an "obj" at 1008 is accepted; one at 1040 is refused.
    if (header == std::string_view::npos || !headerBefore(header) || header > offset + 32)
        return std::nullopt;
    return PdfObjects::valueAt(text_.substr(header + 3));
}

bool OpenedFile::anyObject(const std::function<bool(std::string_view)>& holds) const {
    // Written objects are tried first. Object streams are inflated only if none of them answers
    // true.
    for (const auto& [number, start] : starts_) {
        if (holds(body(start))) return true;
    }
    readCompressed();
    return std::any_of(compressed_.begin(), compressed_.end(),
                       [&](const auto& kept) { return holds(kept.second); });
}

bool OpenedFile::namesTheEmptyName() const {
    const auto names = [](std::string_view text) {
        for (size_t at = text.find('/'); at != std::string_view::npos && at + 1 < text.size();
             at = text.find('/', at + 1)) {
            // A '/' followed by whitespace or a delimiter, such as "/ " or "//", names the empty
            // name. A '/' as the very last byte is not checked.
            if (!PdfObjects::isRegular(static_cast<uint8_t>(text[at + 1]))) return true;
        }
        return false;
    };
    if (names(text_)) return true;
    readCompressed();
    // This scans each inflated stream whole, including its header of number pairs.
    return std::any_of(inflated_.begin(), inflated_.end(), names);
}

void OpenedFile::readCompressed() const {
    if (compressedRead_) return;
    // The flag is set before any work, so the nested value() calls made through stream() cannot
    // start a second pass.
    compressedRead_ = true;
    if (text_.find("/ObjStm") == std::string_view::npos) return;
    // Object streams inflate to many times their size: all of a file's together are read this far.
    constexpr size_t budget = size_t{64} << 20;
    size_t spent = 0;
    // Streams are taken in object-number order, so the budget is spent in that order. Once it is
    // exhausted, the remaining streams stay unread.
    for (const auto& [number, start] : starts_) {
        if (body(start).find("/ObjStm") == std::string_view::npos) continue;
        const std::optional<std::pair<Value, std::string_view>> held = stream(number);
        const Value* type = held ? held->first.find("Type") : nullptr;
        if (type == nullptr || !type->isName("ObjStm") || spent >= budget) continue;
        std::optional<std::string> data = PdfObjects::unfiltered(held->first, held->second, budget - spent);
        const Value* count = held->first.find("N");
        const Value* first = held->first.find("First");
        const std::optional<size_t> objects = count ? wholeNumber(*count) : std::nullopt;
        const std::optional<size_t> from = first ? wholeNumber(*first) : std::nullopt;
        // A stream that fails to unfilter, lacks a readable /N or /First, or has /First past its
        // data is skipped whole.
        if (!data || !objects || !from || *from > data->size()) continue;
        spent += data->size();
        const std::string_view kept = inflated_.emplace_back(std::move(*data));
        // Pairs of an object's number and where its value starts after `First`, each read as a value.
        std::vector<std::pair<uint32_t, size_t>> listed;
        // Wrapping the header in brackets lets it parse as one array. If it does not parse, the
        // array is empty and nothing is listed.
        const Value pairs =
            PdfObjects::valueAt("[" + std::string(kept.substr(0, *from)) + "]").value_or(Value::array());
        for (size_t i = 0; i + 1 < pairs.items.size() && listed.size() < *objects; i += 2) {
            const std::optional<size_t> object = wholeNumber(pairs.items[i]);
            const std::optional<size_t> offset = wholeNumber(pairs.items[i + 1]);
            // The first bad pair ends the list; the pairs read before it are kept.
            if (!object || !offset || *object > UINT32_MAX || *offset > kept.size()) break;
            listed.emplace_back(static_cast<uint32_t>(*object), *from + *offset);
        }
        for (size_t i = 0; i < listed.size(); ++i) {
            // Each object runs to the next listed start, and the last one runs to the end of the
            // data. For example, with First 20, pairs "5 0 6 14" and 50 bytes, object 5 is [20,34)
            // and object 6 is [34,50). An offset that goes backwards gives an empty span, which is
            // skipped.
            const size_t end = i + 1 < listed.size() ? listed[i + 1].second : kept.size();
            if (listed[i].second < end && end <= kept.size())
                compressed_.insert_or_assign(listed[i].first,
                                             kept.substr(listed[i].second, end - listed[i].second));
        }
    }
}

std::optional<uint32_t> OpenedFile::headerBefore(size_t at) const {
    // A header's "obj" must not run on into a word, as it does in "object".
    if (at + 3 < text_.size() && PdfObjects::isRegular(static_cast<uint8_t>(text_[at + 3])))
        return std::nullopt;
    size_t cursor = at;
    uint32_t words[2] = {0, 0};
    // The generation is read first (w=1), then the number. Each must be preceded by whitespace,
    // and each must fit 32 bits. For "12 0 obj", words becomes {12, 0}.
    for (int w = 1; w >= 0; --w) {
        const size_t after = cursor;
        while (cursor > 0 && PdfObjects::isSpace(static_cast<uint8_t>(text_[cursor - 1]))) --cursor;
        const size_t last = cursor;
        if (last == after) return std::nullopt;
        while (cursor > 0 && text_[cursor - 1] >= '0' && text_[cursor - 1] <= '9') --cursor;
        if (cursor == last ||
            std::from_chars(text_.data() + cursor, text_.data() + last, words[w]).ec != std::errc())
            return std::nullopt;
    }
    // "x12 0 obj" is refused, because the number must not be glued to a preceding regular byte.
    if (cursor > 0 && PdfObjects::isRegular(static_cast<uint8_t>(text_[cursor - 1]))) return std::nullopt;
    return words[0];
}

size_t OpenedFile::bodyEnd(size_t start) const {
    const size_t end = text_.find("endobj", start);
    return end == std::string_view::npos ? text_.size() : end;
}

}  // namespace kivo
