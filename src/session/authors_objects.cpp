/*
 * Indexes a PDF's raw bytes by object number without a full parse. The constructor finds each "N G
 * obj" header by searching for "obj" and checking backward. When the file mentions /ObjStm, it
 * inflates object streams into inflated_ and indexes their members in compressed_. value, stream
 * and namesTheEmptyName then read from text_ and these maps, and directly written objects win over
 * compressed ones.
 */
#include "session/authors_objects.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kivo {

using PdfObjects::Value;

AuthorsObjects::AuthorsObjects(std::span<const uint8_t> bytes)
    : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {
    // Each hit is tried as a header. "endobj" also contains "obj" but fails headerBefore, because
    // a letter stands before it.
    for (size_t at = text_.find("obj"); at != std::string_view::npos; at = text_.find("obj", at + 3)) {
        if (const std::optional<uint32_t> number = headerBefore(at))
            starts_.insert_or_assign(*number, at + 3);
    }
    if (text_.find("/ObjStm") != std::string_view::npos) readCompressed();
}

std::optional<Value> AuthorsObjects::value(uint32_t number) const {
    const auto start = starts_.find(number);
    if (start == starts_.end()) {
        const auto kept = compressed_.find(number);
        if (kept == compressed_.end()) return std::nullopt;
        return PdfObjects::valueAt(kept->second);
    }
    // The body runs from just past "obj" to the next "endobj", or to the end of the text when none
    // follows.
    return PdfObjects::valueAt(text_.substr(start->second, bodyEnd(start->second) - start->second));
}

bool AuthorsObjects::namesTheEmptyName() const {
    const auto names = [](std::string_view text) {
        for (size_t at = text.find('/'); at != std::string_view::npos && at + 1 < text.size();
             at = text.find('/', at + 1)) {
            // A '/' followed by whitespace or a delimiter opens a name of no characters, as in "/
            // /X" or "/]". A '/' as the very last byte is not counted.
            if (!PdfObjects::isRegular(static_cast<uint8_t>(text[at + 1]))) return true;
        }
        return false;
    };
    return names(text_) || std::any_of(inflated_.begin(), inflated_.end(), names);
}

std::optional<std::pair<Value, std::string_view>> AuthorsObjects::stream(uint32_t object) const {
    const auto start = starts_.find(object);
    const std::optional<Value> dictionary = value(object);
    // A compressed object is no stream.
    if (start == starts_.end() || !dictionary || !dictionary->isDictionary()) return std::nullopt;
    const std::string_view body = text_.substr(start->second, bodyEnd(start->second) - start->second);
    size_t data = body.find("stream");
    if (data == std::string_view::npos) return std::nullopt;
    data += 6;
    // Skipping an optional CR and then an optional LF accepts CRLF, LF or a lone CR after the
    // keyword.
    if (data < body.size() && body[data] == '\r') ++data;
    if (data < body.size() && body[data] == '\n') ++data;
    const Value* declared = dictionary->find("Length");
    std::optional<Value> indirect;
    // A /Length given as a reference is resolved one level through value. If that object is
    // missing, the length is unknown and nothing is returned.
    if (declared != nullptr && declared->kind == Value::Kind::reference) {
        indirect = value(declared->number);
        declared = indirect ? &*indirect : nullptr;
    }
    const std::optional<double> length = declared ? number(*declared) : std::nullopt;
    // The length must fit in what remains of the body after the keyword, so the data never reaches
    // past the object.
    if (!length || *length < 0 || *length > static_cast<double>(body.size() - data)) return std::nullopt;
    const auto size = static_cast<size_t>(*length);
    size_t end = data + size;
    while (end < body.size() && PdfObjects::isSpace(static_cast<uint8_t>(body[end]))) ++end;
    if (body.substr(end, 9) != "endstream") return std::nullopt;
    return std::pair(*dictionary, body.substr(data, size));
}

std::optional<double> AuthorsObjects::number(const Value& value) {
    if (value.kind != Value::Kind::atom) return std::nullopt;
    double read = 0;
    const char* begin = value.atom.data();
    const auto [end, error] = std::from_chars(begin, begin + value.atom.size(), read);
    // The whole atom must parse: "12" gives 12, while "12R" or "/Name" give nothing.
    if (error != std::errc() || end != begin + value.atom.size()) return std::nullopt;
    return read;
}

void AuthorsObjects::readCompressed() {
    // Object streams inflate to many times their size: all of a file's together are read this far.
    constexpr size_t budget = size_t{64} << 20;
    size_t spent = 0;
    for (const auto& [number, start] : starts_) {
        if (text_.substr(start, bodyEnd(start) - start).find("/ObjStm") == std::string_view::npos) continue;
        const std::optional<std::pair<Value, std::string_view>> held = stream(number);
        const Value* type = held ? held->first.find("Type") : nullptr;
        // Once the budget is spent, later streams are skipped; unfiltered is given only what is
        // left of it.
        if (type == nullptr || !type->isName("ObjStm") || spent >= budget) continue;
        std::optional<std::string> data = PdfObjects::unfiltered(held->first, held->second, budget - spent);
        const Value* count = held->first.find("N");
        const Value* first = held->first.find("First");
        const std::optional<double> objects = count ? AuthorsObjects::number(*count) : std::nullopt;
        const std::optional<double> from = first ? AuthorsObjects::number(*first) : std::nullopt;
        if (!data || !objects || !from || *from < 0 || *from > static_cast<double>(data->size())) continue;
        spent += data->size();
        const std::string_view kept = inflated_.emplace_back(std::move(*data));
        // Pairs of an object's number and where its value starts after `First`, each read as a value.
        std::vector<std::pair<uint32_t, size_t>> listed;
        PdfObjects::Value pairs =
            PdfObjects::valueAt("[" + std::string(kept.substr(0, static_cast<size_t>(*from))) + "]")
                .value_or(Value::array());
        for (size_t i = 0; i + 1 < pairs.items.size() && listed.size() < *objects; i += 2) {
            const std::optional<double> object = AuthorsObjects::number(pairs.items[i]);
            const std::optional<double> offset = AuthorsObjects::number(pairs.items[i + 1]);
            if (!object || !offset || *object < 0 || *object > UINT32_MAX || *offset < 0) break;
            listed.emplace_back(static_cast<uint32_t>(*object), static_cast<size_t>(*from + *offset));
        }
        for (size_t i = 0; i < listed.size(); ++i) {
            // With /First 10 and "7 0 8 5", object 7 spans bytes 10 to 15 and object 8 runs from
            // 15 to the end. A member whose offset is not below the next one is dropped.
            const size_t end = i + 1 < listed.size() ? listed[i + 1].second : kept.size();
            if (listed[i].second < end && end <= kept.size())
                compressed_.insert_or_assign(listed[i].first,
                                             kept.substr(listed[i].second, end - listed[i].second));
        }
    }
}

std::optional<uint32_t> AuthorsObjects::headerBefore(size_t at) const {
    // A regular character right after "obj" means a longer word such as "objx", not a header.
    if (at + 3 < text_.size() && PdfObjects::isRegular(static_cast<uint8_t>(text_[at + 3])))
        return std::nullopt;
    size_t cursor = at;
    uint32_t words[2] = {0, 0};
    // Walks backward, reading the generation (w = 1) and then the number (w = 0). Each needs
    // whitespace after it and at least one digit, and from_chars fails on values past uint32.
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
    // A regular character before the number, as in "x12 0 obj", rejects the header. "12 0 obj"
    // gives 12.
    if (cursor > 0 && PdfObjects::isRegular(static_cast<uint8_t>(text_[cursor - 1]))) return std::nullopt;
    return words[0];
}

size_t AuthorsObjects::bodyEnd(size_t start) const {
    const size_t end = text_.find("endobj", start);
    // With no "endobj" after it, the object runs to the end of the file.
    return end == std::string_view::npos ? text_.size() : end;
}

}  // namespace kivo
