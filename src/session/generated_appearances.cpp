#include "session/generated_appearances.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "session/pdf_objects.hpp"

namespace kivo::GeneratedAppearances {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

constexpr std::string_view markKey = "PDFIUM_HasGeneratedAP";

// The kinds every reader draws from their own points, colour and icon, and whose appearance this program
// never draws itself; a text box's, a picture's and a field's are its own, whatever PDFium marked.
bool drawnFromItsPoints(const Value& annotation) {
    static constexpr std::string_view kinds[] = {
        "Text",   "Highlight", "Underline", "StrikeOut", "Squiggly", "Ink",  "Square",
        "Circle", "Line",      "Polygon",   "PolyLine",  "Popup",    "Caret"};
    const Value* subtype = annotation.find("Subtype");
    return subtype != nullptr && std::any_of(std::begin(kinds), std::end(kinds),
                                             [&](std::string_view kind) { return subtype->isName(kind); });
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
    for (const size_t place : places) {
        const std::optional<uint32_t> number = holder(starts, place);
        if (!number || changes.contains(*number)) continue;
        // Written again under generation 0, as every replacement is: an object of another generation stays.
        if (!file->span(*number).starts_with(std::to_string(*number) + " 0 obj")) continue;
        std::optional<std::pair<Value, bool>> object = file->object(*number);
        // The mark in a stream's data, or in an annotation written inside another object, stays as it is.
        if (!object || object->second || !object->first.isDictionary()) continue;
        Value& annotation = object->first;
        const Value* mark = annotation.find(markKey);
        if (mark == nullptr || mark->atom != "true" || !drawnFromItsPoints(annotation)) continue;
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
