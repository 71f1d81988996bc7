#include "session/system_faces.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "core/text.hpp"
#include "session/system_font_file.hpp"

namespace kivo::SystemFaces {
namespace {

namespace Charset = pdfium::Charset;

// What a face must hold for text of a character set: a language fontconfig knows the set's writing
// by, and a few characters of the set that no face for it lacks.
struct Script {
    int charset;
    const char* language;
    std::u32string_view characters;
};
constexpr Script latin{Charset::ansi, "en", U"Aaz"};
constexpr Script scripts[] = {
    {Charset::shiftJIS, "ja", U"\u3042\u30A2\u65E5\u672C"},
    {Charset::hangul, "ko", U"\uAC00\uD55C"},
    {Charset::johab, "ko", U"\uAC00\uD55C"},
    {Charset::simplifiedChinese, "zh-cn", U"\u4E2D\u56FD\u6587"},
    {Charset::traditionalChinese, "zh-tw", U"\u4E2D\u570B\u6587"},
    {Charset::greek, "el", U"\u03A9\u03B1\u03C9"},
    {Charset::turkish, "tr", U"\u011F\u015F\u0130"},
    {Charset::vietnamese, "vi", U"\u01B0\u1EA1\u1EC7"},
    {Charset::hebrew, "he", U"\u05D0\u05E9"},
    {Charset::arabic, "ar", U"\u0627\u0628\u0644"},
    {Charset::baltic, "lt", U"\u0105\u0117\u016B"},
    {Charset::cyrillic, "ru", U"\u0416\u044F\u0451"},
    {Charset::thai, "th", U"\u0E01\u0E44"},
    {Charset::easternEuropean, "pl", U"\u0142\u0151\u010D"},
};

const Script& scriptOf(int charset) {
    const auto found = std::find_if(std::begin(scripts), std::end(scripts),
                                    [&](const Script& s) { return s.charset == charset; });
    return found != std::end(scripts) ? *found : latin;
}

// The family a request names, as fontconfig knows families: PDFium names a standard font with its
// style ("Helvetica-Bold", "Times-Roman") and gives the weight and slant apart. Empty for a name
// fontconfig cannot take: not UTF-8 (a Chinese name in its own encoding), or holding controls.
std::string familyOf(std::string_view name) {
    if (!isValidUTF8(name) ||
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return {};
    for (std::string_view style : {"-Roman", "-Bold", "-Italic", "-Oblique", "-BoldItalic", "-BoldOblique"}) {
        if (name.size() > style.size() && name.ends_with(style))
            return std::string(name.substr(0, name.size() - style.size()));
    }
    return std::string(name);
}

// The kind of face to fall back on when the family is not installed.
const char* genericOf(int pitchFamily) {
    if (pitchFamily & pdfium::Pitch::fixed) return "monospace";
    if (pitchFamily & pdfium::Pitch::roman) return "serif";
    return "sans-serif";
}

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

FcConfig* g_config = nullptr;
std::once_flag g_prepared;

// Files read for faces, kept while they fit the budget: PDFium asks again for each document that
// names the font, and a CJK collection is some 20 MB to read.
class Files {
public:
    std::shared_ptr<const std::string> read(const std::string& path) {
        const std::lock_guard lock(mutex_);
        if (const auto known = kept_.find(path); known != kept_.end()) return known->second;
        std::error_code error;
        // A face may be a link within the font folders; it is the file it names that must be the system's.
        const std::filesystem::path target = std::filesystem::canonical(path, error);
        if (error) return nullptr;
        std::optional<std::string> bytes = SystemFontFile::read(target);
        if (!bytes) return nullptr;
        auto shared = std::make_shared<const std::string>(std::move(*bytes));
        if (keptBytes_ + shared->size() <= budget) {
            keptBytes_ += shared->size();
            kept_.emplace(path, shared);
        }
        return shared;
    }

private:
    static constexpr std::size_t budget = std::size_t{96} << 20;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::string>> kept_;
    std::size_t keptBytes_ = 0;
};

Files& files() {
    static Files read;
    return read;
}

// The request as a pattern fontconfig completes by its configuration: the family, the kind to fall
// back on, the language and characters of the script, the weight and slant.
std::unique_ptr<FcPattern, PatternDeleter> patternFor(const pdfium::FontRequest& request,
                                                      const Script& script, FcCharSet* characters) {
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    if (!pattern) return nullptr;
    const std::string family = familyOf(request.family);
    if (!family.empty())
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern.get(), FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(genericOf(request.pitchFamily)));
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(script.language));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, characters);
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(std::clamp(request.weight, 1, 1000)));
    FcPatternAddInteger(pattern.get(), FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (request.pitchFamily & pdfium::Pitch::fixed) FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    if (!FcConfigSubstitute(g_config, pattern.get(), FcMatchPattern)) return nullptr;
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

// A face of the system's: its file, its index there and its family.
struct Found {
    std::string file;
    std::uint32_t index = 0;
    std::string family;
};

// A face PDFium can read from memory: a TrueType or OpenType face, not an instance of a variable font,
// holding every character of the script, in a file of the system's own.
std::optional<Found> usable(FcPattern* font, const FcCharSet* characters) {
    FcChar8* file = nullptr;
    FcChar8* format = nullptr;
    FcChar8* family = nullptr;
    FcCharSet* holds = nullptr;
    int index = 0;
    FcBool variable = FcFalse;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
        FcPatternGetCharSet(font, FC_CHARSET, 0, &holds) != FcResultMatch)
        return std::nullopt;
    const std::string_view kind(reinterpret_cast<const char*>(format));
    if (kind != "TrueType" && kind != "CFF") return std::nullopt;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FcPatternGetBool(font, FC_VARIABLE, 0, &variable);
    if (variable || index < 0 || index > 0xffff || !FcCharSetIsSubset(characters, holds)) return std::nullopt;
    const std::string path(reinterpret_cast<const char*>(file));
    if (!files().read(path)) return std::nullopt;
    FcPatternGetString(font, FC_FAMILY, 0, &family);
    return Found{path, static_cast<std::uint32_t>(index),
                 family != nullptr ? reinterpret_cast<const char*>(family) : ""};
}

std::optional<Found> find(const pdfium::FontRequest& request, const Script& script) {
    std::unique_ptr<FcCharSet, CharSetDeleter> characters(FcCharSetCreate());
    if (!characters) return std::nullopt;
    for (char32_t c : script.characters) FcCharSetAddChar(characters.get(), c);
    const auto pattern = patternFor(request, script, characters.get());
    if (!pattern) return std::nullopt;
    FcResult result = FcResultNoMatch;
    // The best match costs a pass over the fonts; sorting them all, several times that, is left for
    // when the best is no face PDFium can take.
    const std::unique_ptr<FcPattern, PatternDeleter> best(FcFontMatch(g_config, pattern.get(), &result));
    if (best) {
        if (auto found = usable(best.get(), characters.get())) return found;
    }
    const std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(g_config, pattern.get(), FcFalse, nullptr, &result));
    if (!sorted) return std::nullopt;
    // Faces holding the characters come first; past the first few dozen none will.
    for (int k = 0; k < std::min(sorted->nfont, 64); ++k) {
        if (auto found = usable(sorted->fonts[k], characters.get())) return found;
    }
    return std::nullopt;
}

// The answers given so far: a document may name the same font in a dictionary on every page, and each
// is a request of its own. Forgotten all at once when full.
class Answers {
public:
    using Key = std::tuple<std::string, int, int, bool, int>;
    std::optional<std::optional<Found>> known(const Key& key) {
        const std::lock_guard lock(mutex_);
        const auto found = answers_.find(key);
        if (found == answers_.end()) return std::nullopt;
        return found->second;
    }
    void keep(Key key, std::optional<Found> answer) {
        const std::lock_guard lock(mutex_);
        if (answers_.size() >= most) answers_.clear();
        answers_.emplace(std::move(key), std::move(answer));
    }

private:
    static constexpr std::size_t most = 512;
    std::mutex mutex_;
    std::map<Key, std::optional<Found>> answers_;
};

Answers& answers() {
    static Answers given;
    return given;
}

}  // namespace

void prepare() {
    std::call_once(g_prepared, [] {
        // Nothing of the user's: the confined worker could not read it, and a face from a folder the
        // user may write could be any bytes.
        FcConfigEnableHome(FcFalse);
        g_config = FcInitLoadConfigAndFonts();
    });
}

std::optional<pdfium::SystemFace> choose(const pdfium::FontRequest& request) {
    if (request.charset == Charset::symbol) return std::nullopt;
    prepare();
    if (g_config == nullptr) return std::nullopt;
    const Script& script = scriptOf(request.charset);
    Answers::Key key{familyOf(request.family), script.charset, request.weight, request.italic,
                     request.pitchFamily};
    std::optional<std::optional<Found>> answer = answers().known(key);
    if (!answer) {
        answer = find(request, script);
        answers().keep(std::move(key), *answer);
    }
    if (!*answer) return std::nullopt;
    std::shared_ptr<const std::string> bytes = files().read((*answer)->file);
    if (!bytes) return std::nullopt;
    return pdfium::SystemFace{(*answer)->family, std::move(bytes), (*answer)->index};
}

void install() { pdfium::useSystemFaces(choose); }

}  // namespace kivo::SystemFaces
