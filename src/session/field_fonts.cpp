/*
 * Works out which characters of a typed value an embedded form font cannot draw. undrawn decodes
 * the UTF-8 value and finds the font's descriptor, through the first descendant for a Type0 font.
 * It gives each wanted character a code: simple fonts through their base encoding and
 * /Differences, Identity-encoded composite fonts through their ToUnicode CMap. Where the
 * descriptor carries a TrueType or OpenType program, each code is followed to a glyph, and Program
 * says whether that glyph has an outline. Unembedded fonts, Type3 fonts and composites under
 * another encoding report nothing.
 */
#include "session/field_fonts.hpp"

#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kivo::FieldFonts {

using PdfObjects::File;
using PdfObjects::Value;

namespace {

// Larger than any font program a form carries; a program or map past these is not read.
constexpr size_t largestProgram = 32 << 20;
constexpr size_t largestMap = 4 << 20;

using Codes = std::map<char32_t, uint32_t>;

// Follows one reference at most: a direct value comes back as it is, and a reference gives its
// object's value whether or not that object is a stream. A null pointer or an object that does not
// read gives nothing.
std::optional<Value> resolved(const File& file, const Value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->kind != Value::Kind::reference) return *value;
    std::optional<std::pair<Value, bool>> object = file.object(value->number);
    if (!object) return std::nullopt;
    return std::move(object->first);
}

// The unfiltered data of the stream `value` refers to.
std::optional<std::string> streamOf(const File& file, const Value* value, size_t limit) {
    // Only a reference to a stream object gives data; a direct value or a reference to anything
    // else gives nothing.
    if (value == nullptr || value->kind != Value::Kind::reference) return std::nullopt;
    const std::optional<std::pair<Value, bool>> object = file.object(value->number);
    const std::optional<std::string_view> data =
        object && object->second ? file.streamData(value->number) : std::nullopt;
    if (!data) return std::nullopt;
    return PdfObjects::unfiltered(object->first, *data, limit);
}

// ---- Simple fonts: a code for each character from the encoding and its differences

// The characters of one of the encodings ICU holds, by code; 0 where it has none.
std::array<char32_t, 256> table(const char* converterName) {
    // Codes below 0x20 stay 0, as does any byte without a single UTF-16 unit. The stop callback
    // makes an unmapped byte an error rather than a substitute, and resetting after each byte
    // keeps one failure from reaching the next.
    std::array<char32_t, 256> out{};
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(converterName, &status),
                                                                       &ucnv_close);
    if (U_FAILURE(status) || !converter) return out;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int code = 0x20; code < 0x100; ++code) {
        const char byte = static_cast<char>(code);
        UChar unit[2];
        status = U_ZERO_ERROR;
        const int32_t count = ucnv_toUChars(converter.get(), unit, 2, &byte, 1, &status);
        ucnv_reset(converter.get());
        if (U_SUCCESS(status) && count == 1) out[static_cast<size_t>(code)] = unit[0];
    }
    return out;
}

// The base encoding a simple font names; without one, the printable ASCII codes, which every other
// encoding of a simple font keeps, but for the two quotes.
std::array<char32_t, 256> baseEncoding(const Value* name) {
    // Both tables are built once, on the first call. Any other name, StandardEncoding among them,
    // falls to the ASCII table, where 0x7F and above also map to nothing.
    static const std::array<char32_t, 256> winAnsi = table("windows-1252");
    static const std::array<char32_t, 256> macRoman = table("macintosh");
    if (name != nullptr && name->isName("WinAnsiEncoding")) return winAnsi;
    if (name != nullptr && name->isName("MacRomanEncoding")) return macRoman;
    std::array<char32_t, 256> ascii{};
    for (char32_t c = 0x20; c < 0x7F; ++c) ascii[c] = c == '\'' || c == '`' ? 0 : c;
    return ascii;
}

// The character a glyph name of a font's differences stands for: a name "uniXXXX" or "uXXXX" spells
// it; of the others, only the printable ASCII characters' names are known. 0 for any other name.
char32_t characterNamed(std::string_view name) {
    // Built once: the 95 names run in ASCII order from space, so index k maps to 0x20 + k ("at" is
    // index 32, giving 0x40; "A" is index 33, giving 0x41), plus the two curly quotes.
    static const std::map<std::string_view, char32_t> names = [] {
        static constexpr std::array<std::string_view, 95> ascii = {"space",       "exclam",
                                                                   "quotedbl",    "numbersign",
                                                                   "dollar",      "percent",
                                                                   "ampersand",   "quotesingle",
                                                                   "parenleft",   "parenright",
                                                                   "asterisk",    "plus",
                                                                   "comma",       "hyphen",
                                                                   "period",      "slash",
                                                                   "zero",        "one",
                                                                   "two",         "three",
                                                                   "four",        "five",
                                                                   "six",         "seven",
                                                                   "eight",       "nine",
                                                                   "colon",       "semicolon",
                                                                   "less",        "equal",
                                                                   "greater",     "question",
                                                                   "at",          "A",
                                                                   "B",           "C",
                                                                   "D",           "E",
                                                                   "F",           "G",
                                                                   "H",           "I",
                                                                   "J",           "K",
                                                                   "L",           "M",
                                                                   "N",           "O",
                                                                   "P",           "Q",
                                                                   "R",           "S",
                                                                   "T",           "U",
                                                                   "V",           "W",
                                                                   "X",           "Y",
                                                                   "Z",           "bracketleft",
                                                                   "backslash",   "bracketright",
                                                                   "asciicircum", "underscore",
                                                                   "grave",       "a",
                                                                   "b",           "c",
                                                                   "d",           "e",
                                                                   "f",           "g",
                                                                   "h",           "i",
                                                                   "j",           "k",
                                                                   "l",           "m",
                                                                   "n",           "o",
                                                                   "p",           "q",
                                                                   "r",           "s",
                                                                   "t",           "u",
                                                                   "v",           "w",
                                                                   "x",           "y",
                                                                   "z",           "braceleft",
                                                                   "bar",         "braceright",
                                                                   "asciitilde"};
        std::map<std::string_view, char32_t> out;
        for (size_t k = 0; k < ascii.size(); ++k) out.emplace(ascii[k], static_cast<char32_t>(0x20 + k));
        out.emplace("quoteleft", 0x2018);
        out.emplace("quoteright", 0x2019);
        return out;
    }();
    if (const auto known = names.find(name); known != names.end()) return known->second;
    // Otherwise "uni" needs exactly four hex digits and "u" four to six, upper case only.
    // "uni20AC" gives 0x20AC and "u1F600" gives 0x1F600, while "uni20ac", "u12" or anything past
    // 0x10FFFF give 0.
    const size_t digits = name.starts_with("uni") ? 3 : name.starts_with("u") ? 1 : 0;
    if (digits == 0 || name.size() < digits + 4 || name.size() > digits + 6 ||
        (digits == 3 && name.size() != 7))
        return 0;
    char32_t c = 0;
    for (const char h : name.substr(digits)) {
        const int value = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (value < 0) return 0;
        c = c << 4 | static_cast<char32_t>(value);
    }
    return c <= 0x10FFFF ? c : 0;
}

// An /Encoding dictionary supplies its /BaseEncoding, a bare name is itself the base, and no
// encoding gives the ASCII default; /Differences then overwrite codes of that table.
Codes simpleCodes(const File& file, const Value& font, const std::set<char32_t>& wanted) {
    const std::optional<Value> encoding = resolved(file, font.find("Encoding"));
    std::array<char32_t, 256> byCode =
        baseEncoding(encoding && encoding->isDictionary() ? encoding->find("BaseEncoding")
                     : encoding                           ? &*encoding
                                                          : nullptr);
    if (encoding && encoding->isDictionary()) {
        if (const std::optional<Value> differences = resolved(file, encoding->find("Differences"))) {
            // A number sets the next code and each name fills it and moves on, so [65 /B /C] puts
            // 'B' at 65 and 'C' at 66. A name before any number or past 255 is ignored, and an
            // unknown name clears its code to 0.
            long code = -1;
            for (const Value& item : differences->items) {
                if (item.kind != Value::Kind::atom || item.atom.empty()) continue;
                if (item.atom[0] == '/') {
                    if (code >= 0 && code < 256)
                        byCode[static_cast<size_t>(code++)] = characterNamed(item.atom.substr(1));
                } else {
                    code = std::strtol(item.atom.c_str(), nullptr, 10);
                }
            }
        }
    }
    // Codes are walked upward and try_emplace keeps the first, so a character at several codes
    // gets its lowest; only wanted characters are kept.
    Codes codes;
    for (uint32_t code = 0; code < byCode.size(); ++code) {
        if (byCode[code] != 0 && wanted.contains(byCode[code])) codes.try_emplace(byCode[code], code);
    }
    return codes;
}

// ---- Composite fonts: a code for each character from the ToUnicode map

uint32_t codeOf(std::string_view bytes) {
    // Big-endian value of at most the first four bytes: <0041> gives 0x41 and <01020304> gives
    // 0x01020304.
    uint32_t code = 0;
    for (const char b : bytes.substr(0, 4)) code = code << 8 | static_cast<uint8_t>(b);
    return code;
}

// The one character UTF-16 big-endian bytes hold, or 0.
char32_t characterOf(std::string_view bytes) {
    // Two bytes are taken as one unit as they stand; four must be a high then a low surrogate.
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Other lengths, and four bytes that
    // are no pair, give 0.
    if (bytes.size() == 2) return static_cast<char32_t>(codeOf(bytes));
    if (bytes.size() != 4) return 0;
    const uint32_t high = codeOf(bytes.substr(0, 2)), low = codeOf(bytes.substr(2));
    if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return 0;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The tokens of a CMap as far as its ranges need them: hex strings (as their bytes), "[" and "]", and
// words.
struct Token {
    enum class Kind { hex, open, close, word } kind;
    std::string text;
};

std::optional<Token> nextToken(std::string_view map, size_t& at) {
    while (at < map.size() && PdfObjects::isSpace(static_cast<uint8_t>(map[at]))) ++at;
    if (at >= map.size()) return std::nullopt;
    const char c = map[at];
    if (c == '[' || c == ']') {
        ++at;
        return Token{c == '[' ? Token::Kind::open : Token::Kind::close, {}};
    }
    // A hex string becomes its bytes: OR 0x20 lower-cases letters, a non-hex byte inside is passed
    // over and an odd last digit is dropped, so <00 4> gives the single byte 0x00. The closing '>'
    // is stepped over; with none, `at` ends past the map and the next call returns nothing.
    if (c == '<') {
        std::string bytes;
        int half = -1;
        for (++at; at < map.size() && map[at] != '>'; ++at) {
            const char h = static_cast<char>(map[at] | 0x20);
            const int value = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
            if (value < 0) continue;
            if (half < 0) {
                half = value;
            } else {
                bytes += static_cast<char>(half << 4 | value);
                half = -1;
            }
        }
        ++at;
        return Token{Token::Kind::hex, std::move(bytes)};
    }
    // A word is a run of regular bytes; a delimiter with no use here, such as '/' or '(', becomes
    // a one-byte word.
    const size_t start = at;
    while (at < map.size() && PdfObjects::isRegular(static_cast<uint8_t>(map[at]))) ++at;
    if (at == start) ++at;  // a delimiter this reading has no use for
    return Token{Token::Kind::word, std::string(map.substr(start, at - start))};
}

// The code a ToUnicode map gives each of `wanted`, the first it lists. One pass over the map, each
// range checked against the wanted characters rather than walked.
Codes mappedCodes(std::string_view map, const std::set<char32_t>& wanted) {
    Codes codes;
    // Records a code only for a wanted character and only the first time, whichever section lists
    // it first.
    const auto found = [&](char32_t c, uint32_t code) {
        if (wanted.contains(c)) codes.try_emplace(c, code);
    };
    // Any word sets the section anew: beginbfchar and beginbfrange open one, and any other word,
    // an end keyword or a count among them, closes it. The pending tokens are dropped.
    enum class Section { none, chars, ranges } section = Section::none;
    std::vector<Token> pending;
    size_t at = 0;
    while (const std::optional<Token> token = nextToken(map, at)) {
        if (token->kind == Token::Kind::word) {
            section = token->text == "beginbfchar"    ? Section::chars
                      : token->text == "beginbfrange" ? Section::ranges
                                                      : Section::none;
            pending.clear();
            continue;
        }
        if (section == Section::none) continue;
        // bfchar tokens come in pairs, source then destination, and a pair is used only when both
        // are hex strings: <0003> <0041> gives 'A' code 3.
        if (section == Section::chars) {
            pending.push_back(*token);
            if (pending.size() < 2) continue;
            if (pending[0].kind == Token::Kind::hex && pending[1].kind == Token::Kind::hex)
                found(characterOf(pending[1].text), codeOf(pending[0].text));
            pending.clear();
            continue;
        }
        // bfrange tokens gather as low and high until a third arrives to decide the form.
        if (pending.size() < 2) {
            pending.push_back(*token);
            continue;
        }
        const uint32_t low = codeOf(pending[0].text), high = codeOf(pending[1].text);
        pending.clear();
        // A hex destination starts a run: each wanted character from first to first + (high − low)
        // gets low plus its offset, so <0010> <0015> <0041> gives 'C' code 0x12. Only the wanted
        // characters are tried, so a range over all codes costs no more than a short one.
        if (token->kind == Token::Kind::hex) {
            const char32_t first = characterOf(token->text);
            for (const char32_t c : wanted) {
                if (first != 0 && high >= low && c >= first && c - first <= high - low)
                    found(c, low + (c - first));
            }
            continue;
        }
        // An array gives one destination per code from low on. Its items are read straight from
        // the map here, those past high are read and ignored, and the first non-hex token,
        // normally "]", ends it. Any other third token drops the range.
        if (token->kind != Token::Kind::open) continue;
        for (uint32_t code = low; const std::optional<Token> item = nextToken(map, at); ++code) {
            if (item->kind != Token::Kind::hex) break;
            if (code <= high) found(characterOf(item->text), code);
        }
    }
    return codes;
}

// ---- The font's program

class Program {
public:
    // The blob points into bytes_ without copying it, so bytes_ is declared, and built, before
    // blob_, with the face and the font after. Members are destroyed in reverse, the font first.
    // An empty program gives a face with no glyphs, so draws refuses everything.
    explicit Program(std::string bytes)
        : bytes_(std::move(bytes)),
          blob_(hb_blob_create(bytes_.data(), static_cast<unsigned>(bytes_.size()), HB_MEMORY_MODE_READONLY,
                               nullptr, nullptr),
                &hb_blob_destroy),
          face_(hb_face_create(blob_.get(), 0), &hb_face_destroy),
          font_(hb_font_create(face_.get()), &hb_font_destroy) {}

    // Whether glyph `glyph` is one the program outlines, or white space `c` is drawn with.
    bool draws(hb_codepoint_t glyph, char32_t c) const {
        // Glyph 0 and any glyph past the face's count are refused. A valid glyph for white space
        // counts as drawn without an outline; any other needs a nonzero width or height.
        if (glyph == 0 || glyph >= hb_face_get_glyph_count(face_.get())) return false;
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) return true;
        hb_glyph_extents_t extents{};
        return hb_font_get_glyph_extents(font_.get(), glyph, &extents) &&
               (extents.width != 0 || extents.height != 0);
    }
    // The glyph the program's own character map gives `c` (or, in a symbol font, its code).
    hb_codepoint_t glyphOf(char32_t c, uint32_t code) const {
        // A nonzero glyph from the Unicode map wins. Otherwise a code below 0x100 is looked up at
        // 0xF000 + code, where symbol fonts' maps put their codes, so code 0x41 is tried as
        // 0xF041; 0 means none.
        hb_codepoint_t glyph = 0;
        if (hb_font_get_nominal_glyph(font_.get(), c, &glyph) && glyph != 0) return glyph;
        if (code < 0x100 && hb_font_get_nominal_glyph(font_.get(), 0xF000 + code, &glyph)) return glyph;
        return 0;
    }

private:
    std::string bytes_;
    std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)> blob_;
    std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> face_;
    std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> font_;
};

// What a font descriptor says of the program: none carried, one HarfBuzz reads, or one it does not (a
// Type 1 or bare CFF program, whose glyphs are then taken as there).
struct Carried {
    // True when the descriptor names FontFile, FontFile2 or FontFile3, whether or not the program
    // then reads.
    bool embedded = false;
    // Set for FontFile2 and for a FontFile3 whose stream's /Subtype is OpenType, even when the
    // stream does not read.
    std::optional<Program> program;
};

Carried carried(const File& file, const std::optional<Value>& descriptor) {
    Carried out;
    if (!descriptor || !descriptor->isDictionary()) return out;
    const Value* trueType = descriptor->find("FontFile2");
    const Value* other = descriptor->find("FontFile3");
    out.embedded = trueType != nullptr || other != nullptr || descriptor->find("FontFile") != nullptr;
    bool openType = trueType != nullptr;
    // FontFile3's /Subtype is read from its stream's dictionary, and only when the entry is a
    // reference; FontFile2 needs no such check.
    if (!openType && other != nullptr && other->kind == Value::Kind::reference) {
        const std::optional<std::pair<Value, bool>> stream = file.object(other->number);
        const Value* subtype = stream ? stream->first.find("Subtype") : nullptr;
        openType = subtype != nullptr && subtype->isName("OpenType");
    }
    if (!openType) return out;
    if (std::optional<std::string> bytes =
            streamOf(file, trueType != nullptr ? trueType : other, largestProgram))
        out.program.emplace(std::move(*bytes));
    else out.program.emplace(std::string());  // a program that does not read draws nothing
    return out;
}

}  // namespace

std::vector<char32_t> undrawn(const File& file, const Value& font, std::string_view utf8) {
    // Code points come through ICU from UTF-8. Line breaks are kept out of the wanted set, and the
    // loop below skips every character not in it, so they are never reported.
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    std::u32string text;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
        text.push_back(static_cast<char32_t>(unicode.char32At(i)));
    std::set<char32_t> wanted;
    for (const char32_t c : text) {
        if (c != '\n' && c != '\r') wanted.insert(c);
    }
    // For a Type0 font the descriptor and CIDToGIDMap come from the first descendant. With no
    // descendant nothing is described, the font counts as not embedded and nothing is reported.
    const Value* subtype = font.find("Subtype");
    const bool composite = subtype != nullptr && subtype->isName("Type0");
    std::optional<Value> described = font;
    if (composite) {
        const std::optional<Value> descendants = file.resolvedArray(font.find("DescendantFonts"));
        described = descendants && !descendants->items.empty() ? resolved(file, &descendants->items.front())
                                                               : std::nullopt;
    }
    const Carried program =
        carried(file, described ? resolved(file, described->find("FontDescriptor")) : std::nullopt);
    // A font the file does not carry is drawn in a face each reader picks for its name, which PDFium's
    // appearance already reckons with.
    if (!program.embedded) return {};

    std::optional<Codes> codes;
    // A glyph for each code, where the codes do not reach the program through its character map.
    std::optional<std::string> glyphMap;
    bool identityGlyphs = false;
    // Only Identity-H or Identity-V makes code and CID the same two bytes, so the ToUnicode code
    // can stand for the CID below; any other encoding reports nothing.
    if (composite) {
        const Value* encoding = font.find("Encoding");
        const bool identity =
            encoding != nullptr && (encoding->isName("Identity-H") || encoding->isName("Identity-V"));
        // A predefined map of Unicode codes (a font the file does not carry, mostly) is taken as readers
        // take it: a code for every character.
        if (!identity) return {};
        const std::optional<std::string> map = streamOf(file, font.find("ToUnicode"), largestMap);
        // Without a readable ToUnicode no character has a code, so every wanted character but
        // white space is reported.
        codes = map ? mappedCodes(*map, wanted) : Codes{};
        const Value* toGlyphs = described ? described->find("CIDToGIDMap") : nullptr;
        // With no CIDToGIDMap, or with /Identity, the CID is the glyph. Otherwise the stream holds
        // two big-endian bytes per CID, and one that does not read leaves an empty map in which
        // every glyph is 0 and so undrawn.
        identityGlyphs = toGlyphs == nullptr || toGlyphs->isName("Identity");
        if (!identityGlyphs) glyphMap = streamOf(file, toGlyphs, largestMap).value_or(std::string());
    } else {
        if (subtype != nullptr && subtype->isName("Type3")) return {};
        codes = simpleCodes(file, font, wanted);
    }

    std::vector<char32_t> out;
    std::set<char32_t> named;
    // Characters are reported in the order they first appear, each once, through `named`.
    for (const char32_t c : text) {
        if (!wanted.contains(c) || named.contains(c)) continue;
        const auto code = codes->find(c);
        // A character with a code counts as drawn unless a Program says its glyph has no outline.
        // Where no Program is made, as for FontFile or a FontFile3 that is not OpenType, a code
        // alone is enough.
        bool drawn = code != codes->end();
        if (drawn && program.program) {
            // The glyph comes from the program's map for a simple font, from the code itself under
            // identity CIDs, or from the two bytes at 2·code of the CIDToGIDMap, so code 5 reads
            // bytes 10 and 11. A CID past the map's end keeps glyph 0.
            hb_codepoint_t glyph = 0;
            if (!composite) {
                glyph = program.program->glyphOf(c, code->second);
            } else if (identityGlyphs) {
                glyph = code->second;
            } else if (glyphMap && 2 * size_t{code->second} + 1 < glyphMap->size()) {
                glyph = static_cast<hb_codepoint_t>(static_cast<uint8_t>((*glyphMap)[2 * code->second]) << 8 |
                                                    static_cast<uint8_t>((*glyphMap)[2 * code->second + 1]));
            }
            drawn = program.program->draws(glyph, c);
        }
        // White space is never reported, with or without a code or glyph.
        if (!drawn && u_isUWhiteSpace(static_cast<UChar32>(c))) drawn = true;
        if (drawn) continue;
        named.insert(c);
        out.push_back(c);
    }
    return out;
}

}  // namespace kivo::FieldFonts
