/*
 * Embeds one text box's glyphs as a PDF font. subset() has HarfBuzz cut the face down to those
 * glyphs, tagged() names the result, and toUnicode() and cidToGid() build the two maps, all from
 * the same order of codes.glyphs. written() then puts together the font dictionaries and three
 * deflated streams under six consecutive object numbers. The code of the k-th entry in
 * codes.glyphs is k + 1, and code 0 is left to the subset's missing glyph, so the widths, both
 * maps and the subset's glyph list must all keep that one order.
 */
#include "session/embedded_font.hpp"

#include <hb-subset.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <optional>

#include "core/engine_failure.hpp"

namespace kivo::EmbeddedFont {

using PdfObjects::Value;

namespace {

Value atom(std::string text) { return Value{Value::Kind::atom, std::move(text), {}, {}, 0}; }
Value number(long long value) { return atom(std::to_string(value)); }
Value rounded(double value) { return number(std::llround(value)); }

// compressBound gives the largest size compress2 can need, so the buffer is sized to that and then
// cut to the length compress2 writes back into `length`; any result other than Z_OK fails with
// `internal`.
std::string deflated(std::string_view data) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw EngineFailure(FailureCode::internal, "A text box's font could not be compressed.");
    out.resize(length);
    return out;
}

// The font file cut to the glyphs `codes` name, and where each of them went in it.
struct Subset {
    std::string file;
    std::vector<hb_codepoint_t> glyphs;  // for code k + 1
};

// The plan renumbers the glyphs it keeps, so the new number of each glyph is read back from the
// plan's old-to-new mapping. out.glyphs follows the order of codes.glyphs, which makes entry k the
// glyph of code k + 1.
Subset subset(const TextBoxFonts::FaceCodes& codes) {
    using Input = std::unique_ptr<hb_subset_input_t, decltype(&hb_subset_input_destroy)>;
    using Plan = std::unique_ptr<hb_subset_plan_t, decltype(&hb_subset_plan_destroy)>;
    using Face = std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)>;
    using Blob = std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)>;
    const Input input(hb_subset_input_create_or_fail(), &hb_subset_input_destroy);
    if (!input) throw EngineFailure(FailureCode::internal, "A text box's font could not be cut.");
    hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
    for (const auto& [glyph, text] : codes.glyphs) hb_set_add(glyphs, glyph);
    // A reader draws the codes through the CIDToGIDMap: hinting and shaping tables are of no use there.
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const hb_tag_t tag :
         {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
          HB_TAG('k', 'e', 'r', 'n'), HB_TAG('m', 'o', 'r', 'x'), HB_TAG('g', 'a', 's', 'p')})
        hb_set_add(dropped, tag);
    // Hinting instructions are stripped as well, since nothing here uses them.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    const Plan plan(hb_subset_plan_create_or_fail(codes.face->face(), input.get()), &hb_subset_plan_destroy);
    // A plan that failed to create leaves `cut` null, so both failures end in the one throw below.
    const Face cut(plan ? hb_subset_plan_execute_or_fail(plan.get()) : nullptr, &hb_face_destroy);
    if (!cut) throw EngineFailure(FailureCode::internal, "A text box's font could not be cut.");
    const Blob blob(hb_face_reference_blob(cut.get()), &hb_blob_destroy);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    // The subset's bytes are copied out here, because the blob and the face are destroyed when
    // this function returns.
    Subset out{std::string(data, length), {}};
    const hb_map_t* moved = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
    for (const auto& [glyph, text] : codes.glyphs) out.glyphs.push_back(hb_map_get(moved, glyph));
    return out;
}

// Six capital letters before the face's name, the same for the same glyphs, as a subset's name carries.
std::string tagged(const TextBoxFonts::FaceCodes& codes) {
    // An FNV-style hash over the glyph ids in their order, so the same list in the same order
    // always gives the same tag.
    uint32_t hash = 2166136261u;
    for (const auto& [glyph, text] : codes.glyphs) hash = (hash ^ glyph) * 16777619u;
    std::string tag;
    // Takes six base-26 digits from the low end of the hash, where a remainder of 0 gives 'A' and
    // 25 gives 'Z'.
    for (int k = 0; k < 6; ++k, hash /= 26) tag += static_cast<char>('A' + hash % 26);
    return tag + "+" + codes.face->name();
}

// Four uppercase hexadecimal digits of the low 16 bits, e.g. 300 gives "012C".
std::string hex4(uint32_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
    return out;
}

// Writes one bfchar entry per mapped code, from code k + 1 to its UTF-16 units in hex. Entries are
// grouped into blocks of at most 100, and flushing an empty block writes nothing.
std::string toUnicode(const TextBoxFonts::FaceCodes& codes) {
    std::string entries;
    size_t inBlock = 0;
    std::string block;
    const auto flush = [&] {
        if (inBlock > 0) entries += std::to_string(inBlock) + " beginbfchar\n" + block + "endbfchar\n";
        block.clear();
        inBlock = 0;
    };
    for (size_t k = 0; k < codes.glyphs.size(); ++k) {
        const std::u16string& text = codes.glyphs[k].second;
        // A glyph standing for nothing of its own (one of several a character is drawn with) maps to none.
        if (text.empty() || text.size() > 256) continue;
        block += "<" + hex4(static_cast<uint32_t>(k + 1)) + "> <";
        for (const char16_t unit : text) block += hex4(unit);
        block += ">\n";
        // For example, 250 mapped glyphs give blocks of 100, 100 and 50, the last written by the
        // flush after the loop.
        if (++inBlock == 100) flush();
    }
    flush();
    return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
           entries + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Code k's glyph in the subset, two bytes each, from code 0 (the subset's missing glyph).
std::string cidToGid(const Subset& cut) {
    // Two zero bytes map code 0 to glyph 0. Each later code gets its glyph big-endian, so glyph
    // 0x0105 writes the bytes 0x01 0x05. Only the low 16 bits of a glyph are written.
    std::string map(2, '\0');
    for (const hb_codepoint_t glyph : cut.glyphs) {
        map += static_cast<char>(glyph >> 8 & 0xFF);
        map += static_cast<char>(glyph & 0xFF);
    }
    return map;
}

Value fontNamed(std::string_view subtype, const std::string& name) {
    Value font = Value::dictionary();
    font.set("Type", Value::name("Font"));
    font.set("Subtype", Value::name(subtype));
    font.set("BaseFont", Value::name(name));
    return font;
}

// Length counts the bytes as stored, after deflating and any encryption. Length1, passed only for
// the font file, is the font's size before deflating.
Value streamDictionary(const std::string& data, std::optional<size_t> plainLength = std::nullopt) {
    Value dictionary = Value::dictionary();
    dictionary.set("Length", number(static_cast<long long>(data.size())));
    if (plainLength) dictionary.set("Length1", number(static_cast<long long>(*plainLength)));
    dictionary.set("Filter", Value::name("FlateDecode"));
    return dictionary;
}

}  // namespace

// The numbers used are first (the Type0 font), then first+1 to first+5 for the descendant font,
// descriptor, font file, ToUnicode and CIDToGIDMap, so `next` is first + 6.
Objects written(const TextBoxFonts::FaceCodes& codes, uint32_t first, const StandardSecurity* security) {
    const TextBoxFaces::Face& face = *codes.face;
    const Subset cut = subset(codes);
    const std::string name = tagged(codes);
    const uint32_t descendant = first + 1, descriptor = first + 2, file = first + 3, unicode = first + 4,
                   map = first + 5;
    Objects out;
    out.next = first + 6;

    Value type0 = fontNamed("Type0", name);
    type0.set("Encoding", Value::name("Identity-H"));
    Value descendants = Value::array();
    descendants.items.push_back(Value::reference(descendant));
    type0.set("DescendantFonts", std::move(descendants));
    type0.set("ToUnicode", Value::reference(unicode));
    out.objects[first] = std::move(type0);

    Value cidFont = fontNamed("CIDFontType2", name);
    Value system = Value::dictionary();
    // The CIDSystemInfo strings belong to the descendant font's object, so they are encrypted
    // under that object's number.
    const auto text = [&](std::string_view plain) {
        return security != nullptr ? security->encryptedString(descendant, plain)
                                   : atom("(" + std::string(plain) + ")");
    };
    system.set("Registry", text("Adobe"));
    system.set("Ordering", text("Identity"));
    system.set("Supplement", number(0));
    cidFont.set("CIDSystemInfo", std::move(system));
    cidFont.set("FontDescriptor", Value::reference(descriptor));
    Value widths = Value::array();
    Value listed = Value::array();
    // W as [1 [w1 w2 …]] gives consecutive widths starting at code 1, in the order of
    // codes.glyphs, which matches the codes.
    for (const auto& [glyph, text] : codes.glyphs) listed.items.push_back(number(face.widthOf(glyph)));
    widths.items.push_back(number(1));
    widths.items.push_back(std::move(listed));
    cidFont.set("W", std::move(widths));
    cidFont.set("CIDToGIDMap", Value::reference(map));
    out.objects[descendant] = std::move(cidFont);

    Value described = Value::dictionary();
    described.set("Type", Value::name("FontDescriptor"));
    described.set("FontName", Value::name(name));
    // Symbolic: its glyphs are reached through the map, not by the standard Latin names.
    described.set("Flags", number(4));
    Value box = Value::array();
    for (const double edge : face.box()) box.items.push_back(rounded(edge));
    described.set("FontBBox", std::move(box));
    described.set("ItalicAngle", number(0));
    described.set("Ascent", rounded(face.ascent()));
    described.set("Descent", rounded(face.descent()));
    // CapHeight reuses the ascent.
    described.set("CapHeight", rounded(face.ascent()));
    described.set("StemV", number(80));
    described.set("FontFile2", Value::reference(file));
    out.objects[descriptor] = std::move(described);

    // Deflates first and encrypts the deflated bytes after, so that a reader decrypts and then
    // inflates; the dictionary's Length is taken from the final bytes.
    const auto stream = [&](uint32_t number, const std::string& plain, std::optional<size_t> fontLength) {
        std::string data = deflated(plain);
        if (security != nullptr) data = security->encryptedStream(number, data);
        Value dictionary = streamDictionary(data, fontLength);
        out.streams[number] = {std::move(dictionary), std::move(data)};
    };
    // Only the font file is given Length1, its subset size before deflating.
    stream(file, cut.file, cut.file.size());
    stream(unicode, toUnicode(codes), std::nullopt);
    stream(map, cidToGid(cut), std::nullopt);
    return out;
}

}  // namespace kivo::EmbeddedFont
