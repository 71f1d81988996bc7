#include "session/text_box_fonts.hpp"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "session/pdf_objects.hpp"

namespace kivo::TextBoxFonts {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

// The appearance streams of the text boxes `value` holds, directly or in its arrays and dictionaries
// (a page's list of annotations written inside the page).
void collectAppearances(const File& file, const Value& value, std::set<uint32_t>& into) {
    if (value.isDictionary()) {
        const Value* subtype = value.find("Subtype");
        if (subtype != nullptr && subtype->isName("FreeText")) {
            const std::optional<Value> appearances = file.resolvedDictionary(value.find("AP"));
            const Value* normal = appearances ? appearances->find("N") : nullptr;
            if (normal != nullptr && normal->kind == Value::Kind::reference) into.insert(normal->number);
            return;
        }
        for (const auto& [key, entry] : value.entries) collectAppearances(file, entry, into);
    }
    for (const Value& item : value.items) collectAppearances(file, item, into);
}

Value helvetica() {
    Value font = Value::dictionary();
    font.set("Type", Value::name("Font"));
    font.set("Subtype", Value::name("Type1"));
    font.set("BaseFont", Value::name("Helvetica"));
    font.set("Encoding", Value::name("WinAnsiEncoding"));
    return font;
}

}  // namespace

DocumentBytes::Shared added(const DocumentBytes::Shared& bytes, int64_t revisionStart) {
    const std::span<const uint8_t> all = bytes->data();
    if (revisionStart < 0 || static_cast<size_t>(revisionStart) >= all.size()) return bytes;
    const std::span<const uint8_t> written = all.subspan(static_cast<size_t>(revisionStart));
    constexpr std::string_view subtype = "/FreeText";
    if (::memmem(written.data(), written.size(), subtype.data(), subtype.size()) == nullptr) return bytes;
    const std::optional<File> file =
        revisionStart > 0 ? File::lastRevision(all, static_cast<size_t>(revisionStart)) : File::index(all);
    if (!file) return nullptr;

    std::set<uint32_t> appearances;
    for (const auto& [number, offset] : file->offsets()) {
        if (const auto object = file->object(number)) collectAppearances(*file, object->first, appearances);
    }
    const uint32_t font = file->size();
    std::map<uint32_t, PdfObjects::Stream> streams;
    for (const uint32_t number : appearances) {
        std::optional<std::pair<Value, bool>> object = file->object(number);
        if (!object || !object->second || !object->first.isDictionary()) continue;
        Value& dictionary = object->first;
        const Value* form = dictionary.find("Subtype");
        if (form == nullptr || !form->isName("Form") || dictionary.find("Resources")) continue;
        const std::optional<std::string_view> data = file->streamData(number);
        if (!data) continue;
        Value fonts = Value::dictionary();
        fonts.set("Helv", Value::reference(font));
        Value resources = Value::dictionary();
        resources.set("Font", std::move(fonts));
        dictionary.set("Resources", std::move(resources));
        streams[number] = PdfObjects::Stream{std::move(dictionary), *data};
    }
    if (streams.empty()) return bytes;
    return DocumentBytes::rewrittenFrom(*bytes, static_cast<int64_t>(file->tableOffset()),
                                        file->revised({{font, helvetica()}}, streams));
}

}  // namespace kivo::TextBoxFonts
