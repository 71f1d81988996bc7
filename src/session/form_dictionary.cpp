#include "session/form_dictionary.hpp"

#include <map>
#include <string_view>

#include "session/pdf_objects.hpp"

namespace kivo::FormDictionary {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

constexpr std::string_view shownKey = "/NeedAppearances";
// Of the same length, so that no offset in the file moves; no other reader knows it.
constexpr std::string_view hiddenKey = "/KivoAppearances";
static_assert(shownKey.size() == hiddenKey.size());

// `bytes` with every `from` set to true renamed `to`, or nothing when there is none.
std::optional<std::string> renamed(std::string_view bytes, std::string_view from, std::string_view to) {
    const std::vector<size_t> places =
        PdfObjects::trueKeys(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), from);
    if (places.empty()) return std::nullopt;
    std::string out(bytes);
    for (const size_t at : places) out.replace(at, to.size(), to);
    return out;
}

std::optional<std::string> renamed(std::span<const uint8_t> bytes, std::string_view from,
                                   std::string_view to) {
    return renamed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), from, to);
}

const Value* reference(const Value* value) {
    return value != nullptr && value->kind == Value::Kind::reference ? value : nullptr;
}

// The catalog's /AcroForm given a /Fields array where it has none, as one changed object.
void withFields(File& written) {
    File* const file = &written;
    const Value* root = reference(file->trailer().find("Root"));
    std::optional<Value> catalog = root ? file->resolvedDictionary(root) : std::nullopt;
    const Value* entry = catalog ? catalog->find("AcroForm") : nullptr;
    std::optional<Value> form = file->resolvedDictionary(entry);
    if (!form || form->find("Fields")) return;
    form->set("Fields", Value::array());
    // The form keeps its object: in an encrypted file its strings are encrypted for that number.
    if (reference(entry)) return file->replace(entry->number, *form);
    catalog->set("AcroForm", std::move(*form));
    file->replace(root->number, *catalog);
}

}  // namespace

std::optional<std::string> withAppearancesKept(std::span<const uint8_t> bytes) {
    return renamed(bytes, shownKey, hiddenKey);
}

std::optional<std::string> withAppearancesShown(std::span<const uint8_t> written) {
    return renamed(written, hiddenKey, shownKey);
}

bool hidesAppearances(std::span<const uint8_t> written) {
    return !PdfObjects::trueKeys(written, hiddenKey).empty();
}

void soundForOtherReaders(File& written) {
    bool form = false;
    std::map<uint32_t, std::string> shown;
    for (const auto& [number, offset] : written.offsets()) {
        const std::string_view text = written.span(number);
        form = form || PdfObjects::holds(text, "/AcroForm");
        if (std::optional<std::string> restored = renamed(text, hiddenKey, shownKey))
            shown.emplace(number, std::move(*restored));
    }
    for (auto& [number, text] : shown) written.replace(number, std::move(text));
    if (form) withFields(written);
}

}  // namespace kivo::FormDictionary
