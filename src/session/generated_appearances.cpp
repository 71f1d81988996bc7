#include "session/generated_appearances.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "session/pdf_objects.hpp"

namespace kivo::GeneratedAppearances {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

constexpr std::string_view markKey = "PDFIUM_HasGeneratedAP";
// How far a point may stand outside the rectangle and still count as inside: a line's half width.
constexpr double slack = 2;

std::optional<double> number(const Value& value) {
    if (value.kind != Value::Kind::atom) return std::nullopt;
    double read = 0;
    const char* begin = value.atom.data();
    const auto [end, error] = std::from_chars(begin, begin + value.atom.size(), read);
    if (error != std::errc() || end != begin + value.atom.size()) return std::nullopt;
    return read;
}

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

// The number of the object whose bytes hold `place`, from the objects' starts in file order.
std::optional<uint32_t> holder(const std::vector<std::pair<size_t, uint32_t>>& starts, size_t place) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), std::pair(place, UINT32_MAX));
    if (after == starts.begin()) return std::nullopt;
    return std::prev(after)->second;
}

}  // namespace

std::optional<std::string> dropped(std::span<const uint8_t> written) {
    const std::vector<size_t> places = PdfObjects::trueKeys(written, "/" + std::string(markKey));
    if (places.empty()) return std::nullopt;
    const std::optional<File> file = File::index(written);
    if (!file) return std::nullopt;
    std::vector<std::pair<size_t, uint32_t>> starts;
    for (const auto& [number, offset] : file->offsets()) starts.emplace_back(offset, number);
    std::sort(starts.begin(), starts.end());

    std::map<uint32_t, Value> changes;
    // Each object is read once, however many marks its bytes hold (a string may hold the key over and over).
    std::set<uint32_t> read;
    for (const size_t place : places) {
        const std::optional<uint32_t> number = holder(starts, place);
        if (!number || !read.insert(*number).second) continue;
        // Written again under generation 0, as every replacement is: an object of another generation stays.
        if (!file->span(*number).starts_with(std::to_string(*number) + " 0 obj")) continue;
        std::optional<std::pair<Value, bool>> object = file->object(*number);
        // The mark in a stream's data, or in an annotation written inside another object, stays as it is.
        if (!object || object->second || !object->first.isDictionary()) continue;
        Value& annotation = object->first;
        const Value* mark = annotation.find(markKey);
        if (mark == nullptr || mark->atom != "true" || !drawnOutsideItsRectangle(annotation)) continue;
        annotation.erase(markKey);
        annotation.erase("AP");
        changes.emplace(*number, std::move(annotation));
    }
    if (changes.empty()) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(written.data()), file->tableOffset());
    out += file->revised(changes, {});
    return out;
}

}  // namespace kivo::GeneratedAppearances
