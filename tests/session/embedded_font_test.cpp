/*
 * Checks that EmbeddedFont::written turns a face and its list of glyphs into PDF font objects. The
 * objects are a Type0 font using Identity-H, a CID font with a CIDToGIDMap and a W array, a
 * ToUnicode stream, and a font file cut down to the drawn glyphs. The helper inflated unpacks each
 * stream so its contents can be checked. The helper aesKey uses qpdf to make a 256-bit key, so the
 * same codes can be written again encrypted and compared stream by stream with the plain output.
 */
#include "session/embedded_font.hpp"

#include <gtest/gtest.h>
#include <hb.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string>

#include "outside_readers.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using PdfObjects::Value;

std::string inflated(const std::string& data) {
    // The buffer is fixed at 1 MiB, so a stream that inflates to more makes uncompress fail, and
    // the marker string comes back instead.
    std::string out(1 << 20, '\0');
    uLongf length = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                   data.size()) != Z_OK)
        return "not deflated";
    out.resize(length);
    return out;
}

// A key a reader finds from a password, for the encrypted variant; empty without qpdf.
std::optional<StandardSecurity> aesKey(const fs::path& dir) {
    // Without qpdf there is no key, and the encrypted half of the test is left out.
    if (!testing::haveTool("qpdf")) return std::nullopt;
    const fs::path plain = dir / "plain.pdf";
    const fs::path encrypted = dir / "encrypted.pdf";
    testing::writeFile(plain, testing::makePdf());
    // The user and owner passwords are both "pw". A nonzero exit from qpdf gives no key.
    if (testing::runTool("qpdf --encrypt pw pw 256 -- '" + plain.string() + "'", encrypted).status != 0)
        return std::nullopt;
    const std::string bytes = testing::readFile(encrypted);
    const std::optional<PdfObjects::File> file = PdfObjects::File::index(testing::bytesOf(bytes));
    return file ? StandardSecurity::of(*file, "pw") : std::nullopt;
}

// A reader drawing code k finds, through the map, a glyph of the cut font as wide as the face's glyph the
// code was given for, with the width the font lists and the characters the code stands for; the cut font
// is a few kilobytes, not the face; and encrypted, every stream decrypts to what the plain font holds.
TEST(EmbeddedFont, EachCodeDrawsItsGlyphAndReadsAsItsCharacters) {
    const TextBoxFaces::Face* face = TextBoxFaces::drawing(U'α');
    if (!face) GTEST_SKIP() << "no face draws Greek";
    // Entry k of glyphs is a glyph id paired with the text it stands for, and the font writes it
    // as code k+1.
    TextBoxFonts::FaceCodes codes{face, {}};
    for (const char16_t c : std::u16string(u"αβγ"))
        codes.glyphs.push_back({face->glyphOf(c), std::u16string(1, c)});
    // A second glyph of a character drawn with two stands for nothing of its own.
    codes.glyphs.push_back({face->glyphOf(U'δ'), u""});

    // Writing starts at object 10, so a next of 16 means objects 10 to 15 were used, six in all.
    const EmbeddedFont::Objects font = EmbeddedFont::written(codes, 10, nullptr);
    EXPECT_EQ(font.next, 16u);
    ASSERT_EQ(font.objects.count(10), 1u);
    const Value& type0 = font.objects.at(10);
    ASSERT_TRUE(type0.find("Encoding"));
    EXPECT_TRUE(type0.find("Encoding")->isName("Identity-H"));
    const uint32_t unicode = type0.find("ToUnicode")->number;
    const uint32_t descendant = type0.find("DescendantFonts")->items.at(0).number;
    const Value& cidFont = font.objects.at(descendant);
    const uint32_t map = cidFont.find("CIDToGIDMap")->number;
    const uint32_t file = font.objects.at(cidFont.find("FontDescriptor")->number).find("FontFile2")->number;

    const std::string cut = inflated(font.streams.at(file).second);
    // Length1 must equal the font file's size before compression.
    EXPECT_EQ(font.streams.at(file).first.find("Length1")->atom, std::to_string(cut.size()));
    EXPECT_LT(cut.size(), 20'000u) << "the face is cut to the glyphs drawn";
    const std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)> blob(
        hb_blob_create(cut.data(), static_cast<unsigned>(cut.size()), HB_MEMORY_MODE_READONLY, nullptr,
                       nullptr),
        &hb_blob_destroy);
    const std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> cutFace(hb_face_create(blob.get(), 0),
                                                                         &hb_face_destroy);
    const std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> cutFont(hb_font_create(cutFace.get()),
                                                                         &hb_font_destroy);
    // The cut font may hold the missing glyph plus one glyph per entry, and no more.
    ASSERT_LE(hb_face_get_glyph_count(cutFace.get()), codes.glyphs.size() + 1)
        << "missing glyph and those drawn";

    const std::string gids = inflated(font.streams.at(map).second);
    // CIDToGIDMap holds two bytes per code. Four glyphs give 10 bytes: code 0 plus codes 1 to 4.
    ASSERT_EQ(gids.size(), 2 * (codes.glyphs.size() + 1)) << "code 0 and one for each glyph";
    const std::vector<Value>& widths = cidFont.find("W")->items;
    // W is a single run: a first code of 1, then an array with one width per code.
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_EQ(widths[0].atom, "1");
    const std::string toUnicode = inflated(font.streams.at(unicode).second);
    for (size_t k = 0; k < codes.glyphs.size(); ++k) {
        SCOPED_TRACE(k + 1);
        const hb_codepoint_t original = codes.glyphs[k].first;
        // Code k+1's glyph sits big-endian at bytes 2(k+1) and 2(k+1)+1. For k=0 these are bytes 2
        // and 3.
        const hb_codepoint_t inCut = static_cast<unsigned char>(gids[2 * (k + 1)]) << 8 |
                                     static_cast<unsigned char>(gids[2 * (k + 1) + 1]);
        EXPECT_NE(inCut, 0u);
        EXPECT_EQ(hb_font_get_glyph_h_advance(cutFont.get(), inCut),
                  hb_font_get_glyph_h_advance(face->font(), original));
        EXPECT_EQ(widths[1].items.at(k).atom, std::to_string(face->widthOf(original)));
        char code[24];
        // For k=2 this gives "<0003>". Only codes with text appear in ToUnicode, so δ's "<0004>"
        // must be absent.
        std::snprintf(code, sizeof code, "<%04zX>", k + 1);
        EXPECT_EQ(toUnicode.find(code) != std::string::npos, !codes.glyphs[k].second.empty()) << toUnicode;
    }
    // α is U+03B1 and γ is U+03B3, each mapped from its own code.
    EXPECT_NE(toUnicode.find("<0001> <03B1>"), std::string::npos);
    EXPECT_NE(toUnicode.find("<0003> <03B3>"), std::string::npos);

    testing::TempDir dir;
    const std::optional<StandardSecurity> security = aesKey(dir.path());
    // With no key the test ends here and still passes.
    if (!security) return;
    const EmbeddedFont::Objects encrypted = EmbeddedFont::written(codes, 10, &*security);
    ASSERT_EQ(encrypted.streams.size(), font.streams.size());
    for (const auto& [number, stream] : encrypted.streams) {
        SCOPED_TRACE(number);
        // Encrypted bytes must differ from the plain ones, and Length must follow the encrypted
        // size. Decrypting with the object number must give back what the plain stream inflates
        // to.
        EXPECT_NE(stream.second, font.streams.at(number).second);
        EXPECT_EQ(stream.first.find("Length")->atom, std::to_string(stream.second.size()));
        const std::optional<std::string> decrypted = security->decryptedStream(number, stream.second);
        ASSERT_TRUE(decrypted);
        EXPECT_EQ(inflated(*decrypted), inflated(font.streams.at(number).second));
    }
}

}  // namespace
}  // namespace kivo
