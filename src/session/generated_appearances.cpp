#include "session/generated_appearances.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "session/authors_objects.hpp"
#include "session/pdf_objects.hpp"

namespace kivo::GeneratedAppearances {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

constexpr std::string_view markKey = "PDFIUM_HasGeneratedAP";
// How far a point may stand outside the rectangle and still count as inside: a line's half width.
constexpr double slack = 2;

std::optional<double> number(const Value& value) { return AuthorsObjects::number(value); }

// The numbers of an array, each an (x, y) pair in turn; nothing when one is not a number.
std::optional<std::vector<double>> numbers(const Value* array) {
    if (array == nullptr || array->kind != Value::Kind::array) return std::nullopt;
    std::vector<double> read;
    for (const Value& item : array->items) {
        const std::optional<double> value = number(item);
        if (!value) return std::nullopt;
        read.push_back(*value);
    }
    return read;
}

// Whether a mark whose appearance PDFium made up lies outside its own rectangle: its quad points (the
// text-marking kinds) or its ink. Every reader draws such a mark from its points when it has no
// appearance, and draws an appearance inside the rectangle, so only there does PDFium's appearance lose
// it. Every other mark, this program's own among them, keeps the appearance PDFium gave it.
bool drawnOutsideItsRectangle(const Value& annotation) {
    const Value* subtype = annotation.find("Subtype");
    if (subtype == nullptr) return false;
    std::vector<double> points;
    if (subtype->isName("Highlight") || subtype->isName("Underline") || subtype->isName("StrikeOut") ||
        subtype->isName("Squiggly")) {
        const auto quads = numbers(annotation.find("QuadPoints"));
        if (!quads) return false;
        points = *quads;
    } else if (subtype->isName("Ink")) {
        const Value* strokes = annotation.find("InkList");
        if (strokes == nullptr || strokes->kind != Value::Kind::array) return false;
        for (const Value& stroke : strokes->items) {
            const auto read = numbers(&stroke);
            if (!read) return false;
            points.insert(points.end(), read->begin(), read->end());
        }
    } else {
        return false;
    }
    const auto rect = numbers(annotation.find("Rect"));
    if (!rect || rect->size() != 4 || points.size() % 2 != 0) return false;
    const double left = std::min((*rect)[0], (*rect)[2]) - slack,
                 right = std::max((*rect)[0], (*rect)[2]) + slack;
    const double bottom = std::min((*rect)[1], (*rect)[3]) - slack,
                 top = std::max((*rect)[1], (*rect)[3]) + slack;
    for (size_t i = 0; i < points.size(); i += 2) {
        if (points[i] < left || points[i] > right || points[i + 1] < bottom || points[i + 1] > top)
            return true;
    }
    return false;
}

bool madeUp(const Value& value) {
    const Value* mark = value.isDictionary() ? value.find(markKey) : nullptr;
    return mark != nullptr && mark->atom == "true";
}

// The width PDFium strokes ink at: the border style's, else the border array's, else 1.
double borderWidth(const Value& annotation, const File& file) {
    if (const std::optional<Value> style = file.resolvedDictionary(annotation.find("BS"))) {
        if (const Value* width = style->find("W")) return number(*width).value_or(0);
    }
    if (const std::optional<Value> border = file.resolvedArray(annotation.find("Border"));
        border && border->items.size() > 2)
        return number(border->items[2]).value_or(0);
    return 1;
}

// Whether `now` is the rectangle `before` (of `annotation`, as `file` holds it) became when PDFium made
// the annotation's appearance up: grown by half the stroke's width for ink, an icon's square at its
// first corner for a note. PDFium computes in single precision.
bool rectangleMadeUp(const Value& annotation, const Value* now, const Value* before, const File& file) {
    if (now != nullptr && before != nullptr && serialise(*now) == serialise(*before)) return true;
    const auto written = numbers(now), read = numbers(before);
    const Value* subtype = annotation.find("Subtype");
    if (!written || !read || written->size() != 4 || read->size() != 4 || subtype == nullptr) return false;
    std::vector<float> expected(read->begin(), read->end());
    if (subtype->isName("Ink")) {
        // Grown from the rectangle put right, its corners in either order.
        const auto half = static_cast<float>(borderWidth(annotation, file) / 2);
        expected = {std::min(expected[0], expected[2]) - half, std::min(expected[1], expected[3]) - half,
                    std::max(expected[0], expected[2]) + half, std::max(expected[1], expected[3]) + half};
    } else if (subtype->isName("Text")) {
        constexpr float icon = 20;
        expected = {expected[0], expected[1], expected[0] + icon, expected[1] + icon};
    } else {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (std::abs((*written)[i] - expected[i]) > 1e-3 * std::max(1.0, std::abs(double(expected[i]))))
            return false;
    }
    return true;
}

// Whether the annotation `now`, which holds PDFium's mark, is `before` but for what PDFium made up as it
// made its appearance: the appearance, the mark and the rectangle. Any other difference is an edit.
bool sameButMadeUp(const Value& now, const Value& before, const File& file) {
    if (!now.isDictionary() || !before.isDictionary() || madeUp(before)) return false;
    const auto ignored = [](std::string_view key) { return key == "AP" || key == markKey || key == "Rect"; };
    size_t compared = 0;
    for (const auto& [key, value] : now.entries) {
        if (ignored(key)) continue;
        const Value* held = before.find(key);
        if (held == nullptr || serialise(*held) != serialise(value)) return false;
        ++compared;
    }
    const auto counted = std::count_if(before.entries.begin(), before.entries.end(),
                                       [&](const auto& entry) { return !ignored(entry.first); });
    return compared == static_cast<size_t>(counted) &&
           rectangleMadeUp(now, now.find("Rect"), before.find("Rect"), file);
}

// An annotation list's entry as a dictionary: written in the list, or an object of its own.
std::optional<Value> annotationAt(const Value& entry, const File& file) {
    return file.resolvedDictionary(&entry);
}

// What an annotation holds but for what PDFium makes up as it draws it: every entry but its appearance,
// its mark and its rectangle, as written (PDFium writes a dictionary's keys in order).
std::string heldText(const Value& annotation) {
    std::string text;
    for (const auto& [key, value] : annotation.entries) {
        if (key == "AP" || key == markKey || key == "Rect") continue;
        text += key + " " + serialise(value) + "\n";
    }
    return text;
}

// Puts back into the annotation list `now` of a page, `written` holding it, each annotation PDFium made an
// appearance up for that is an annotation of the page's list `before` (read at the same place first, then
// at any other, the list having gained or lost entries) but for what PDFium made up: an object of its own
// that the opened document held under the same number takes that value again, any other entry becomes the
// entry the opened document held. Answers whether the list changed, and adds the objects that did to
// `changes`. Each list is read once, and an annotation is looked for elsewhere only among those holding
// the same, a few at most, so a long list costs what reading it does.
bool restoreList(Value& now, const Value& before, const File& written, const File& opened,
                 std::map<uint32_t, Value>& changes) {
    constexpr size_t fewAlike = 8;
    std::vector<std::optional<Value>> held;
    std::multimap<std::string, size_t> byText;
    bool changed = false;
    for (size_t i = 0; i < now.items.size(); ++i) {
        Value& entry = now.items[i];
        const std::optional<Value> annotation = annotationAt(entry, written);
        if (!annotation || !madeUp(*annotation)) continue;
        if (held.empty()) {
            for (const Value& item : before.items) {
                held.push_back(annotationAt(item, opened));
                if (held.back() && !madeUp(*held.back()))
                    byText.emplace(heldText(*held.back()), held.size() - 1);
            }
        }
        const auto alike = [&](size_t j) {
            return j < held.size() && held[j] && sameButMadeUp(*annotation, *held[j], opened);
        };
        std::optional<size_t> found;
        if (alike(i)) {
            found = i;
        } else {
            const auto [first, last] = byText.equal_range(heldText(*annotation));
            size_t tried = 0;
            for (auto j = first; !found && j != last && tried < fewAlike; ++j, ++tried) {
                if (alike(j->second)) found = j->second;
            }
        }
        if (!found) continue;
        const Value& place = before.items[*found];
        if (entry.kind == Value::Kind::reference && place.kind == Value::Kind::reference &&
            entry.number == place.number) {
            changes.insert_or_assign(entry.number, *held[*found]);
        } else {
            entry = place.kind == Value::Kind::reference ? *held[*found] : place;
            changed = true;
        }
    }
    return changed;
}

// The objects `value` refers to, at any depth.
void referencesIn(const Value& value, std::set<uint32_t>& into) {
    if (value.kind == Value::Kind::reference) into.insert(value.number);
    for (const Value& item : value.items) referencesIn(item, into);
    for (const auto& [key, entry] : value.entries) referencesIn(entry, into);
}

// Whether the widget `now` of `written` is `before` of `opened` but for the appearance PDFium gave it, and
// every field above it reads alike in both.
// `fieldsAlike` says, for each field already read, whether it and every field above it read alike in both:
// a radio group's widgets share one parent, often a large one, which is read once for all of them.
bool widgetNobodyEdited(const Value& now, const Value& before, const File& written, const File& opened,
                        std::map<uint32_t, bool>& fieldsAlike) {
    // The state shown is compared too: ticking a box whose field held the value already changes it alone.
    const auto ignored = [](std::string_view key) { return key == "AP" || key == markKey; };
    const auto entriesAlike = [&](const Value& a, const Value& b) {
        size_t compared = 0;
        for (const auto& [key, value] : a.entries) {
            if (ignored(key)) continue;
            const Value* held = b.find(key);
            if (held == nullptr || serialise(*held) != serialise(value)) return false;
            ++compared;
        }
        return compared ==
               static_cast<size_t>(std::count_if(b.entries.begin(), b.entries.end(),
                                                 [&](const auto& e) { return !ignored(e.first); }));
    };
    if (!entriesAlike(now, before)) return false;
    std::vector<uint32_t> chain;
    bool alike = true;
    std::optional<std::pair<Value, bool>> held;  // holds the field `up` points into
    const Value* up = now.find("Parent");
    for (int depth = 0; up != nullptr; ++depth) {
        // The same /Parent entry, so the same field number, read above.
        if (up->kind != Value::Kind::reference || depth > PdfObjects::maxDepth) {
            alike = false;
            break;
        }
        const uint32_t number = up->number;
        if (const auto known = fieldsAlike.find(number); known != fieldsAlike.end()) {
            alike = known->second;
            break;
        }
        chain.push_back(number);
        const std::optional<std::pair<Value, bool>> field = written.object(number);
        held = opened.object(number);
        if (!field || !held || serialise(field->first) != serialise(held->first)) {
            alike = false;
            break;
        }
        up = held->first.find("Parent");
    }
    for (const uint32_t number : chain) fieldsAlike.emplace(number, alike);
    return alike;
}

// The appearance states (/N, /D) of a widget's /AP, each written in the dictionary as it is.
std::vector<std::pair<std::string, const Value*>> stateLists(const Value& widget) {
    std::vector<std::pair<std::string, const Value*>> lists;
    const Value* appearance = widget.find("AP");
    if (appearance == nullptr || !appearance->isDictionary()) return lists;
    for (const char* kind : {"N", "D"}) {
        const Value* states = appearance->find(kind);
        if (states != nullptr && states->isDictionary()) lists.emplace_back(kind, states);
    }
    return lists;
}

// Puts into each widget of `written` the appearance states of an empty name the opened file's widget of
// the same number has, which PDFium read nothing of: a radio button's "on" state may be named so, and other
// readers show it. The file's widget is that one when it is a widget with the same parent and state shown,
// and each of its other states stands in the one written, naming the same object: PDFium made no appearance
// of its own for it then. An appearance such a state names that `written` lacks is carried over from the
// file as it stands there. Answers the widgets changed; `streams` gains the appearances carried. Nothing in
// an encrypted file, whose objects the file and PDFium encrypt apart.
std::map<uint32_t, Value> emptyStatesPutBack(const File& written, std::span<const uint8_t> original,
                                             std::map<uint32_t, PdfObjects::Stream>& streams) {
    std::map<uint32_t, Value> changed;
    if (written.trailer().find("Encrypt") != nullptr) return changed;
    const AuthorsObjects authors(original);
    if (!authors.namesTheEmptyName()) return changed;
    for (const auto& [number, offset] : written.offsets()) {
        if (written.span(number).find("/Widget") == std::string_view::npos ||
            !written.atGenerationZero(number))
            continue;
        const std::optional<std::pair<Value, bool>> now = written.object(number);
        if (!now || now->second || !now->first.isDictionary()) continue;
        const Value& widget = now->first;
        const std::optional<Value> held = authors.value(number);
        if (!held || !held->isDictionary() || held->find("Subtype") == nullptr ||
            !held->find("Subtype")->isName("Widget"))
            continue;
        const auto sameEntry = [&](std::string_view key) {
            const Value* a = held->find(key);
            const Value* b = widget.find(key);
            return (a == nullptr) == (b == nullptr) && (a == nullptr || serialise(*a) == serialise(*b));
        };
        if (!sameEntry("Parent") || !sameEntry("AS")) continue;
        Value restored = widget;
        std::map<uint32_t, PdfObjects::Stream> carried;
        bool alike = true, added = false;
        for (const auto& [kind, states] : stateLists(*held)) {
            Value* appearance = restored.find("AP");
            Value* into = appearance ? appearance->find(kind) : nullptr;
            if (into == nullptr || !into->isDictionary()) {
                alike = false;
                break;
            }
            for (const auto& [state, named] : states->entries) {
                if (!state.empty()) {
                    const Value* now = into->find(state);
                    alike = alike && now != nullptr && serialise(*now) == serialise(named);
                    continue;
                }
                if (into->find(state) != nullptr) continue;
                // The appearance named: the same object in `written`, or the file's own carried over.
                if (named.kind != Value::Kind::reference || written.offsets().count(named.number) != 0 ||
                    streams.count(named.number) != 0) {
                    const std::optional<std::pair<Value, bool>> there =
                        named.kind == Value::Kind::reference ? written.object(named.number) : std::nullopt;
                    alike = alike && named.kind == Value::Kind::reference && there && there->second;
                } else {
                    std::optional<std::pair<Value, std::string_view>> stream = authors.stream(named.number);
                    std::set<uint32_t> refers;
                    if (stream) {
                        stream->first.set(
                            "Length",
                            Value{Value::Kind::atom, std::to_string(stream->second.size()), {}, {}, 0});
                        referencesIn(stream->first, refers);
                    }
                    // What the appearance names in turn (its resources) stands in `written` already.
                    for (const uint32_t other : refers) alike = alike && written.offsets().count(other) != 0;
                    if (stream)
                        carried.emplace(named.number, PdfObjects::Stream{stream->first, stream->second});
                    alike = alike && stream.has_value();
                }
                into->entries.emplace_back(state, named);
                added = true;
            }
        }
        if (!alike || !added) continue;
        streams.merge(carried);
        changed.emplace(number, std::move(restored));
    }
    return changed;
}

}  // namespace

bool holdsWidgets(std::span<const uint8_t> written) {
    const std::string_view text(reinterpret_cast<const char*>(written.data()), written.size());
    return text.find("/Widget") != std::string_view::npos;
}

bool widgetsAsHeld(File& written, const File& opened) {
    File* const file = &written;
    const File* const before = &opened;
    // Which widgets nobody edited, and the objects the appearances of the others name, which stay as
    // PDFium wrote them.
    std::vector<std::pair<uint32_t, Value>> unedited;
    std::set<uint32_t> kept;
    std::map<uint32_t, bool> fieldsAlike;
    for (const auto& [number, offset] : file->offsets()) {
        // Most objects say they are no widget without a parse.
        if (file->span(number).find("/Widget") == std::string_view::npos || !file->atGenerationZero(number))
            continue;
        const std::optional<std::pair<Value, bool>> now = file->object(number);
        if (!now || now->second || !now->first.isDictionary()) continue;
        const Value* subtype = now->first.find("Subtype");
        if (subtype == nullptr || !subtype->isName("Widget")) continue;
        const std::optional<std::pair<Value, bool>> held = before->object(number);
        if (held && !held->second &&
            widgetNobodyEdited(now->first, held->first, *file, *before, fieldsAlike)) {
            if (serialise(now->first) != serialise(held->first)) unedited.emplace_back(number, held->first);
        } else if (const Value* appearance = now->first.find("AP")) {
            referencesIn(*appearance, kept);
        }
    }
    // Each object a widget's appearance names as the opened document held it: the same object in the
    // written bytes, or written there again as held, in place of one PDFium drew over or where none
    // stands; a widget whose appearance cannot be had so keeps the one PDFium wrote.
    const bool encrypted = file->trailer().find("Encrypt") != nullptr;
    std::map<uint32_t, Value> changes;
    std::map<uint32_t, PdfObjects::Stream> streams;
    const auto carried = [&](const auto& self, const Value& value, int depth,
                             std::map<uint32_t, Value>& objects,
                             std::map<uint32_t, PdfObjects::Stream>& data) -> bool {
        std::set<uint32_t> named;
        referencesIn(value, named);
        for (const uint32_t number : named) {
            if (objects.count(number) != 0 || data.count(number) != 0 || changes.count(number) != 0 ||
                streams.count(number) != 0)
                continue;
            const std::optional<std::pair<Value, bool>> held = before->object(number);
            if (!held || depth > PdfObjects::maxDepth) return false;
            const bool present = file->offsets().count(number) != 0;
            const std::optional<std::pair<Value, bool>> now = present ? file->object(number) : std::nullopt;
            const std::optional<std::string_view> heldData =
                held->second ? before->streamData(number) : std::nullopt;
            if (held->second && !heldData) return false;
            if (now && now->second == held->second && serialise(now->first) == serialise(held->first) &&
                (!held->second || file->streamData(number) == heldData))
                continue;
            if (encrypted || kept.count(number) != 0 || (present && !file->atGenerationZero(number)))
                return false;
            if (held->second) {
                data.emplace(number, PdfObjects::Stream{held->first, *heldData});
            } else {
                objects.emplace(number, held->first);
            }
            if (!self(self, held->first, depth + 1, objects, data)) return false;
        }
        return true;
    };
    // What one widget needs is gathered apart, and taken only when all of it can be had.
    for (const auto& [number, held] : unedited) {
        std::map<uint32_t, Value> objects{{number, held}};
        std::map<uint32_t, PdfObjects::Stream> data;
        const Value* appearance = held.find("AP");
        if (appearance != nullptr && !carried(carried, *appearance, 0, objects, data)) continue;
        changes.merge(objects);
        streams.merge(data);
    }
    if (changes.empty() && streams.empty()) return false;
    written.replace(changes, streams);
    return true;
}

bool emptyStatesKept(File& written, std::span<const uint8_t> original) {
    std::map<uint32_t, PdfObjects::Stream> streams;
    const std::map<uint32_t, Value> changes = emptyStatesPutBack(written, original, streams);
    if (changes.empty()) return false;
    written.replace(changes, streams);
    return true;
}

bool present(std::span<const uint8_t> written) {
    return !PdfObjects::trueKeys(written, "/" + std::string(markKey)).empty();
}

bool undone(File& written, const File& opened) {
    File* const file = &written;
    const File* const before = &opened;
    std::map<uint32_t, Value> changes;
    for (const auto& [number, offset] : file->offsets()) {
        // Only a page lists annotations; most objects say they are none without a parse.
        if (file->span(number).find("/Annots") == std::string_view::npos) continue;
        if (!file->atGenerationZero(number)) continue;
        std::optional<std::pair<Value, bool>> page = file->object(number);
        const std::optional<std::pair<Value, bool>> held = before->object(number);
        if (!page || !held || page->second || held->second || !page->first.isDictionary()) continue;
        Value* list = page->first.find("Annots");
        const std::optional<Value> heldList = before->resolvedArray(held->first.find("Annots"));
        if (list == nullptr || !heldList) continue;
        if (list->kind == Value::Kind::array) {
            if (restoreList(*list, *heldList, *file, *before, changes))
                changes.insert_or_assign(number, std::move(page->first));
        } else if (list->kind == Value::Kind::reference) {
            std::optional<std::pair<Value, bool>> own = file->object(list->number);
            if (own && !own->second && own->first.kind == Value::Kind::array &&
                restoreList(own->first, *heldList, *file, *before, changes))
                changes.insert_or_assign(list->number, std::move(own->first));
        }
    }
    if (changes.empty()) return false;
    written.replace(changes);
    return true;
}

bool dropped(File& written) {
    const std::string key = "/" + std::string(markKey);
    std::map<uint32_t, Value> changes;
    for (const auto& [number, offset] : written.offsets()) {
        // Most objects say they hold no mark without a parse.
        const std::string_view text = written.span(number);
        if (!PdfObjects::holds(text, key) ||
            PdfObjects::trueKeys(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), key)
                .empty())
            continue;
        if (!written.atGenerationZero(number)) continue;
        std::optional<std::pair<Value, bool>> object = written.object(number);
        // The mark in a stream's data, or in an annotation written inside another object, stays as it is.
        if (!object || object->second || !object->first.isDictionary()) continue;
        Value& annotation = object->first;
        const Value* mark = annotation.find(markKey);
        if (mark == nullptr || mark->atom != "true" || !drawnOutsideItsRectangle(annotation)) continue;
        annotation.erase(markKey);
        annotation.erase("AP");
        changes.emplace(number, std::move(annotation));
    }
    if (changes.empty()) return false;
    written.replace(changes);
    return true;
}

}  // namespace kivo::GeneratedAppearances
