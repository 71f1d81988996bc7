#include "session/button_values.hpp"

#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "session/pdf_objects.hpp"

namespace kivo::ButtonValues {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

constexpr std::int64_t pushButtonFlag = 1 << 16;

struct Field {
    std::vector<uint32_t> widgets;
    std::set<std::string> onStates;  // the /AS of each widget that is not /Off
};

// The field of each widget with an /AS in a file PDFium wrote, by the field's object number: the widget
// itself when it holds a name, else the nearest node above it that does. Only check boxes and radio
// buttons, whose /FT (inherited) is /Btn and which are no push buttons.
std::map<uint32_t, Field> buttonFields(const File& file) {
    std::map<uint32_t, Field> fields;
    // Each node above the widgets parsed once: a radio group's field, its /Opt a thousand labels long,
    // was parsed again for each of its thousand widgets.
    std::map<uint32_t, std::optional<Value>> parsed;
    const auto dictionary = [&](uint32_t number) -> const Value* {
        const auto [entry, fresh] = parsed.try_emplace(number);
        if (fresh) {
            std::optional<std::pair<Value, bool>> object = file.object(number);
            if (object && !object->second && object->first.isDictionary())
                entry->second = std::move(object->first);
        }
        return entry->second ? &*entry->second : nullptr;
    };
    for (const auto& [number, offset] : file.offsets()) {
        const std::string_view text = file.span(number);
        if (text.find("/AS") == std::string_view::npos || !file.atGenerationZero(number)) continue;
        const std::optional<std::pair<Value, bool>> widget = file.object(number);
        if (!widget || widget->second || !widget->first.isDictionary()) continue;
        const Value* state = widget->first.find("AS");
        if (state == nullptr || state->kind != Value::Kind::atom || !state->atom.starts_with("/")) continue;
        std::optional<uint32_t> field;
        const Value* type = nullptr;
        const Value* flags = nullptr;
        const Value* node = &widget->first;
        uint32_t at = number;
        for (int depth = 0; depth < PdfObjects::maxDepth; ++depth) {
            if (type == nullptr) type = node->find("FT");
            if (flags == nullptr) flags = node->find("Ff");
            if (!field && node->find("T")) field = at;
            const Value* parent = node->find("Parent");
            if (parent == nullptr || parent->kind != Value::Kind::reference || parent->number == at) break;
            const Value* above = dictionary(parent->number);
            if (above == nullptr) break;
            at = parent->number;
            node = above;
        }
        if (!field || type == nullptr || !type->isName("Btn")) continue;
        if (flags != nullptr && (std::atoll(flags->atom.c_str()) & pushButtonFlag) != 0) continue;
        Field& entry = fields[*field];
        entry.widgets.push_back(number);
        if (state->atom != "/Off") entry.onStates.insert(state->atom);
    }
    return fields;
}

// The entry `key` of the object `number` as written, or "" for none.
std::string entryText(const File& file, uint32_t number, std::string_view key) {
    const std::optional<std::pair<Value, bool>> object = file.object(number);
    const Value* entry = object && object->first.isDictionary() ? object->first.find(key) : nullptr;
    return entry ? PdfObjects::serialise(*entry) : std::string();
}

}  // namespace

bool agreeing(File& written, const std::function<const File*()>& opened) {
    File* const file = &written;
    const File* held = nullptr;
    std::map<uint32_t, Value> changes;
    for (const auto& [number, field] : buttonFields(*file)) {
        // Radio buttons that show two states at once leave nothing to agree with.
        if (field.onStates.size() > 1) continue;
        const std::string shown = field.onStates.empty() ? "/Off" : *field.onStates.begin();
        const std::string value = entryText(*file, number, "V");
        if (value == shown || (value.empty() && shown == "/Off")) continue;
        if (held == nullptr && (held = opened()) == nullptr) return false;
        if (!held->offsets().contains(number)) continue;
        bool changed = entryText(*held, number, "V") != value;
        for (const uint32_t widget : field.widgets)
            changed = changed || entryText(*held, widget, "AS") != entryText(*file, widget, "AS");
        if (!changed) continue;
        std::optional<std::pair<Value, bool>> object = file->object(number);
        if (!object || object->second || !file->atGenerationZero(number)) continue;
        object->first.set("V", Value::name(std::string_view(shown).substr(1)));
        changes.emplace(number, std::move(object->first));
    }
    if (changes.empty()) return false;
    written.replace(changes);
    return true;
}

}  // namespace kivo::ButtonValues
