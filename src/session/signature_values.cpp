/*
 * Finds and removes signature values in a PDF read through PdfObjects::File. eachSignatureValue
 * walks the /AcroForm field tree depth first with an explicit stack, carrying the signature type
 * down /Kids. held uses it to tell whether any signature value has non-empty /Contents.
 * withoutValues uses it to erase each /V, together with the catalog's /Perms and the form's
 * /SigFlags. It gathers the edits in a map and hands them to File::replace only when every edit
 * could be made.
 */
#include "session/signature_values.hpp"

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "session/field_tree.hpp"
#include "session/pdf_objects.hpp"

namespace kivo::SignatureValues {
namespace {

using PdfObjects::File;
using PdfObjects::Value;

// A field the walk reached: its object number (0 for a dictionary written inside another object) and its
// dictionary.
using Visit = std::function<bool(uint32_t number, const Value& field)>;

// Calls `visit` for each signature field holding a /V, each field once, down to FieldTree::maxDepth;
// stops when `visit` answers false, and answers false then.
bool eachSignatureValue(const File& file, const Value& form, const Visit& visit) {
    // A form with no readable /Fields array has nothing to visit, and that counts as a complete
    // walk.
    const std::optional<Value> fields = file.resolvedArray(form.find("Fields"));
    if (!fields) return true;
    struct Pending {
        uint32_t number;
        Value field;
        bool signature;
        int depth;
    };
    std::vector<Pending> pending;
    std::set<uint32_t> seen;
    const auto push = [&](const std::vector<Value>& kids, bool signature, int depth) {
        if (depth > FieldTree::maxDepth) return;
        // Kids are pushed in reverse, so the stack pops them in listed order; once past maxDepth,
        // nothing more is pushed.
        for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid) {
            if (kid->isDictionary()) {
                // A dictionary written inline has no number, so it gets 0 and is never checked
                // against seen.
                pending.push_back({0, *kid, signature, depth});
            } else if (kid->kind == Value::Kind::reference && seen.insert(kid->number).second) {
                std::optional<std::pair<Value, bool>> object = file.object(kid->number);
                if (object && object->first.isDictionary())
                    pending.push_back(
                        {object->second ? 0 : kid->number, std::move(object->first), signature, depth});
            }
        }
    };
    push(fields->items, false, 0);
    while (!pending.empty()) {
        const Pending node = std::move(pending.back());
        pending.pop_back();
        const Value* type = node.field.find("FT");
        // A field without /FT takes its parent's type; for example, a kid with no /FT under a /FT
        // /Sig parent counts as a signature.
        const bool signature = type != nullptr ? type->isName("Sig") : node.signature;
        // A field is visited before its kids, and its kids are walked afterwards, whatever the
        // visit does.
        if (signature && node.field.find("V") != nullptr && !visit(node.number, node.field)) return false;
        if (const std::optional<Value> kids = file.resolvedArray(node.field.find("Kids")))
            push(kids->items, signature, node.depth + 1);
    }
    return true;
}

std::optional<Value> formOf(const File& file, const Value& catalog) {
    return file.resolvedDictionary(catalog.find("AcroForm"));
}

bool isSignatureDictionary(const Value& value) {
    const Value* type = value.find("Type");
    // Either a /ByteRange entry or /Type /Sig marks a dictionary as a signature.
    return value.find("ByteRange") != nullptr || (type != nullptr && type->isName("Sig"));
}

}  // namespace

std::optional<bool> held(std::span<const uint8_t> plainFile) {
    const std::optional<File> file = File::index(plainFile);
    if (!file) return std::nullopt;
    const std::optional<Value> catalog = file->resolvedDictionary(file->trailer().find("Root"));
    const std::optional<Value> form = catalog ? formOf(*file, *catalog) : std::nullopt;
    // A file that indexes but has no readable form holds no value, so the answer is false; a file
    // that does not index gives nothing.
    if (!form) return false;
    bool found = false;
    // The lambda answers !found, so the walk stops at the first value with non-empty /Contents.
    eachSignatureValue(*file, *form, [&](uint32_t, const Value& field) {
        const std::optional<Value> signature = file->resolvedDictionary(field.find("V"));
        const Value* contents = signature ? signature->find("Contents") : nullptr;
        // /Contents given by reference counts only when the object's flag is clear.
        if (contents != nullptr && contents->kind == Value::Kind::reference) {
            const std::optional<std::pair<Value, bool>> object = file->object(contents->number);
            found = object && !object->second && !PdfObjects::stringBytes(object->first).empty();
        } else {
            found = contents != nullptr && !PdfObjects::stringBytes(*contents).empty();
        }
        return !found;
    });
    return found;
}

bool withoutValues(File& written) {
    File* const file = &written;
    const Value* root = file->trailer().find("Root");
    // Edits are keyed by object number, so a catalog written inside the trailer cannot be
    // rewritten.
    if (root == nullptr || root->kind != Value::Kind::reference) return false;

    std::map<uint32_t, Value> changes;
    // The object `number` as this rewrite leaves it so far; none when it cannot be written again.
    const auto changed = [&](uint32_t number) -> Value* {
        if (const auto found = changes.find(number); found != changes.end()) return &found->second;
        std::optional<std::pair<Value, bool>> object = file->object(number);
        // Refuses flagged objects, non-dictionaries and objects not at generation 0; the first
        // read is stored in changes, so later edits to one object build on each other.
        if (!object || object->second || !object->first.isDictionary() || !file->atGenerationZero(number))
            return nullptr;
        return &changes.emplace(number, std::move(object->first)).first->second;
    };
    std::vector<uint32_t> named;  // the signature dictionaries the values and /Perms refer to
    const auto refersTo = [&](const Value* value) {
        if (value != nullptr && value->kind == Value::Kind::reference) named.push_back(value->number);
    };

    const std::optional<Value> catalog = file->resolvedDictionary(root);
    if (!catalog) return false;
    // Notes the dictionaries /Perms refers to before removing /Perms from the catalog, so they can
    // be emptied below.
    if (const Value* perms = catalog->find("Perms")) {
        if (const std::optional<Value> entries = file->resolvedDictionary(perms)) {
            for (const auto& [key, entry] : entries->entries) refersTo(&entry);
        }
        Value* target = changed(root->number);
        if (target == nullptr) return false;
        target->erase("Perms");
    }
    const Value* entry = catalog->find("AcroForm");
    // Set only when /AcroForm is a reference; otherwise the form lives inside the catalog, and the
    // catalog is the object rewritten.
    const std::optional<uint32_t> formNumber = entry != nullptr && entry->kind == Value::Kind::reference
                                                   ? std::optional(entry->number)
                                                   : std::nullopt;
    if (const std::optional<Value> form = formOf(*file, *catalog)) {
        const bool every = eachSignatureValue(*file, *form, [&](uint32_t number, const Value& field) {
            // A field with number 0 cannot be edited, so the walk stops and the whole rewrite
            // fails.
            Value* target = number == 0 ? nullptr : changed(number);
            if (target == nullptr) return false;
            refersTo(field.find("V"));
            target->erase("V");
            return true;
        });
        // Nothing has reached the file yet, so a refused field leaves it untouched.
        if (!every) return false;
        if (form->find("SigFlags") != nullptr) {
            Value* holder = changed(formNumber.value_or(root->number));
            if (holder == nullptr) return false;
            // With an inline form, holder is the catalog, and the flag is erased from its
            // /AcroForm entry.
            Value* flagged = formNumber ? holder : holder->find("AcroForm");
            if (flagged != nullptr) flagged->erase("SigFlags");
        }
    }
    for (const uint32_t number : named) {
        // Skips the catalog and any object already edited, so an object that is both a field and a
        // referenced value keeps its field edit.
        if (number == root->number || changes.count(number) != 0) continue;
        const std::optional<std::pair<Value, bool>> object = file->object(number);
        if (object && !object->second && isSignatureDictionary(object->first) &&
            file->atGenerationZero(number))
            changes.emplace(number, Value{});
    }
    // All edits reach the file in one call, and only after every earlier step succeeded.
    written.replace(changes);
    return true;
}

}  // namespace kivo::SignatureValues
