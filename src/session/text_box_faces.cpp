#include "session/text_box_faces.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include <unicode/uscript.h>

#include "session/system_font_file.hpp"

namespace kivo::TextBoxFaces {

namespace {

struct FaceFile {
    std::string path;
    std::string name;
    std::string resourceName;
};
// From fonts-dejavu-core, fonts-droid-fallback and fonts-symbola; the Noto faces (fonts-noto-core) are
// named after their scripts.
const FaceFile dejaVu{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans", "KvSans"};
const FaceFile droid{"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "DroidSansFallbackFull",
                     "KvCJK"};
const FaceFile symbola{"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", "Symbola", "KvSymbols"};
constexpr const char* notoFolder = "/usr/share/fonts/truetype/noto/";

}  // namespace

Face::Face(std::string postscriptName, std::string resourceName, std::string bytes)
    : name_(std::move(postscriptName)),
      resourceName_(std::move(resourceName)),
      bytes_(std::move(bytes)),
      blob_(hb_blob_create(bytes_.data(), static_cast<unsigned>(bytes_.size()), HB_MEMORY_MODE_READONLY,
                           nullptr, nullptr),
            &hb_blob_destroy),
      face_(hb_face_create(blob_.get(), 0), &hb_face_destroy),
      font_(hb_font_create(face_.get()), &hb_font_destroy) {
    unitsPerEm_ = std::max(1u, hb_face_get_upem(face_.get()));
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font_.get(), &extents);
    ascent_ = thousandths(extents.ascender);
    descent_ = thousandths(extents.descender);
    // The font's own box, as the 'head' table gives it; the extents stand in when it has none.
    box_ = {0, descent_, 1000, ascent_};
    hb_blob_t* head = hb_face_reference_table(face_.get(), HB_TAG('h', 'e', 'a', 'd'));
    unsigned length = 0;
    const char* data = hb_blob_get_data(head, &length);
    if (length >= 44) {
        const auto at = [&](unsigned offset) {
            return static_cast<int16_t>(static_cast<uint8_t>(data[offset]) << 8 |
                                        static_cast<uint8_t>(data[offset + 1]));
        };
        box_ = {thousandths(at(36)), thousandths(at(38)), thousandths(at(40)), thousandths(at(42))};
    }
    hb_blob_destroy(head);
    hb_font_make_immutable(font_.get());
}

hb_codepoint_t Face::glyphOf(char32_t c) const {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(font_.get(), c, &glyph) ? glyph : 0;
}

int Face::widthOf(hb_codepoint_t glyph) const {
    return static_cast<int>(std::lround(thousandths(hb_font_get_glyph_h_advance(font_.get(), glyph))));
}

namespace {

// The faces read so far, each at its first need, kept for the life of the process; a file found absent
// or not the system's own is remembered as such, so that no file is read twice.
class Faces {
public:
    const Face* at(const FaceFile& file) {
        const std::lock_guard lock(mutex_);
        return read(file);
    }

    // The Noto face of `script`, sans serif where there is one.
    const Face* forScript(UScriptCode script) {
        if (isShared(script) || script == USCRIPT_UNKNOWN || script == USCRIPT_INVALID_CODE) return nullptr;
        const std::lock_guard lock(mutex_);
        if (const auto known = byScript_.find(script); known != byScript_.end()) return known->second;
        // The file names spell the script's name without its underscores ("Canadian_Aboriginal").
        std::string name = script == USCRIPT_NKO ? "NKo" : uscript_getName(script);
        std::erase(name, '_');
        const Face* found = nullptr;
        for (const char* style : {"NotoSans", "NotoSerif"}) {
            const std::string stem = style + name + "-Regular";
            found = read(
                {notoFolder + stem + ".ttf", stem, std::string("KvNoto") + uscript_getShortName(script)});
            if (found != nullptr) break;
        }
        return byScript_[script] = found;
    }

private:
    const Face* read(const FaceFile& file) {
        if (const auto known = byPath_.find(file.path); known != byPath_.end()) return known->second.get();
        std::unique_ptr<const Face>& face = byPath_[file.path];
        if (std::optional<std::string> bytes = SystemFontFile::read(file.path)) {
            face = std::make_unique<const Face>(file.name, file.resourceName, std::move(*bytes));
            if (hb_face_get_glyph_count(face->face()) == 0) face.reset();
        }
        return face.get();
    }

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<const Face>> byPath_;
    std::map<UScriptCode, const Face*> byScript_;
};

Faces& faces() {
    static Faces read;
    return read;
}

// The order faces are asked in for a character; null stands for the Noto face of its script.
const FaceFile* const asked[] = {&dejaVu, nullptr, &droid, &symbola};

// The first face in that order that `draws` accepts, each read only once those before it are refused.
template <typename Draws>
const Face* firstOf(UScriptCode script, const Draws& draws) {
    for (const FaceFile* file : asked) {
        const Face* face = file != nullptr ? faces().at(*file) : faces().forScript(script);
        if (face != nullptr && draws(*face)) return face;
    }
    return nullptr;
}

}  // namespace

const Face* drawing(char32_t c) {
    const auto draws = [c](const Face& face) { return face.glyphOf(c) != 0; };
    if (const Face* face = firstOf(scriptOf(c), draws)) return face;
    UScriptCode scripts[64];  // a danda is written in twenty
    UErrorCode status = U_ZERO_ERROR;
    const int count = uscript_getScriptExtensions(static_cast<UChar32>(c), scripts, 64, &status);
    for (int k = 0; U_SUCCESS(status) && k < count; ++k) {
        const Face* face = faces().forScript(scripts[k]);
        if (face != nullptr && draws(*face)) return face;
    }
    return nullptr;
}

UScriptCode scriptOf(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    return U_SUCCESS(status) ? script : USCRIPT_COMMON;
}

bool isShared(UScriptCode script) { return script == USCRIPT_COMMON || script == USCRIPT_INHERITED; }

const Face* drawingAll(std::u32string_view characters) {
    if (characters.empty()) return nullptr;
    const auto own =
        std::find_if(characters.begin(), characters.end(), [](char32_t c) { return !isShared(scriptOf(c)); });
    return firstOf(own != characters.end() ? scriptOf(*own) : USCRIPT_COMMON, [characters](const Face& face) {
        return std::all_of(characters.begin(), characters.end(),
                           [&](char32_t c) { return face.glyphOf(c) != 0; });
    });
}

const Face* fallback() {
    for (const FaceFile* file : asked) {
        const Face* face = file != nullptr ? faces().at(*file) : nullptr;
        if (face != nullptr) return face;
    }
    return nullptr;
}

}  // namespace kivo::TextBoxFaces
