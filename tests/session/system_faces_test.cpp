// The system's faces PDFium is given for fonts a document does not carry: each holds the script asked
// for, goes into the engine once however many weights and pages ask for it, and no page whose fonts are
// all embedded asks for one, so that such pages are drawn as they always were.

#include "session/system_faces.hpp"

#include <hb.h>

#include <functional>
#include <set>
#include <sstream>
#include <tuple>

#include "outside_readers.hpp"
#include "session_test.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;
using pdfium::FontRequest;
namespace Charset = pdfium::Charset;

struct HbFace {
    explicit HbFace(const pdfium::SystemFace& chosen)
        : blob(hb_blob_create(chosen.file->data(), static_cast<unsigned>(chosen.file->size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr)),
          face(hb_face_create(blob, chosen.index)),
          font(hb_font_create(face)) {}
    HbFace(const HbFace&) = delete;
    HbFace& operator=(const HbFace&) = delete;
    ~HbFace() {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    bool draws(std::u16string_view text) const {
        hb_codepoint_t glyph = 0;
        for (char16_t c : text)
            if (c != u' ' && !hb_font_get_nominal_glyph(font, c, &glyph)) return false;
        return !text.empty();
    }
    hb_blob_t* blob;
    hb_face_t* face;
    hb_font_t* font;
};

// Each request is answered with a face that draws its script, of the family named where the system has it
// (spelt as a document spells it, without blanks); a symbol font is left to PDFium, which asks again
// without the symbol set.
TEST(SystemFaces, EachRequestIsAnsweredWithAFaceThatDrawsItsScript) {
    const struct {
        const char* what;
        FontRequest request;
        std::u16string text;
        const char* family = nullptr;
    } cases[] = {
        {"Chinese named in its own encoding",
         {400, false, Charset::simplifiedChinese, 0, "\xBA\xDA\xCC\xE5"},
         u"我们都是黑体字"},
        {"Chinese, traditional",
         {400, false, Charset::traditionalChinese, pdfium::Pitch::roman, "MingLiU"},
         u"繁體字型國家"},
        {"Japanese", {400, false, Charset::shiftJIS, 0, "MS-Mincho"}, u"日本語のテキストです"},
        {"Korean, bold", {700, false, Charset::hangul, 0, "Batang"}, u"한국어 텍스트입니다"},
        {"Cyrillic", {400, false, Charset::cyrillic, 0, "Arial"}, u"Привет мир"},
        {"Cyrillic in a family the system has",
         {400, false, Charset::cyrillic, 0, "DejaVu Serif"},
         u"Привет мир",
         "DejaVu Serif"},
        {"Greek", {400, false, Charset::greek, pdfium::Pitch::roman, "Times"}, u"Αλφάβητο"},
        {"Hebrew", {400, false, Charset::hebrew, 0, "David"}, u"שלום עולם"},
        {"Arabic", {400, false, Charset::arabic, 0, "Tahoma"}, u"مرحبا بالعالم"},
        {"Thai", {400, false, Charset::thai, 0, "Angsana New"}, u"สวัสดี"},
        {"Vietnamese", {400, true, Charset::vietnamese, 0, "Arial"}, u"Tiếng Việt"},
        {"Turkish", {400, false, Charset::turkish, 0, "Verdana"}, u"Türkçe ğış"},
        {"Polish", {400, false, Charset::easternEuropean, 0, "Verdana"}, u"Zażółć gęślą"},
        {"Latvian", {400, false, Charset::baltic, 0, "Verdana"}, u"Latviešu ķēķis"},
        {"Latin in a standard font", {700, false, Charset::ansi, 0, "Helvetica-Bold"}, u"Latin"},
        {"Latin in an unknown font", {400, false, Charset::ansi, 0, "Frutiger-Light"}, u"Latin"},
        {"Latin in a family the system has",
         {400, false, Charset::ansi, pdfium::Pitch::fixed, "DejaVuSansMono"},
         u"Latin",
         "DejaVu Sans Mono"},
    };
    for (const auto& c : cases) {
        const auto chosen = SystemFaces::choose(c.request);
        ASSERT_TRUE(chosen) << c.what;
        EXPECT_TRUE(HbFace(*chosen).draws(c.text)) << c.what << ": " << chosen->family;
        if (c.family != nullptr) EXPECT_EQ(chosen->family, c.family) << c.what;
    }
    EXPECT_FALSE(SystemFaces::choose({400, false, Charset::symbol, 0, "DejaVu Sans"})) << "a symbol font";
}

// The dark pixels of a page as PDFium draws it at 72 dpi, forms and annotations included.
int darkPixels(const Session& session, const std::string& pageId) {
    using namespace pdfium;
    const OpenPage page = session.loadPage(pageId);
    const int width = static_cast<int>(FPDF_GetPageWidthF(page.get()));
    const int height = static_cast<int>(FPDF_GetPageHeightF(page.get()));
    ScopedBitmap bitmap(FPDFBitmap_Create(width, height, 1));
    FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF);
    FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, width, height, 0, FPDF_ANNOT);
    const std::span<std::uint8_t> pixels = bitmapPixels(bitmap.get());
    const auto stride = static_cast<std::size_t>(FPDFBitmap_GetStride(bitmap.get()));
    int dark = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) dark += pixels[y * stride + x * 4 + 1] < 128;
    return dark;
}

// PDFium's requests, answered as the session answers them and counted, for as long as it lives.
class WatchedFaces {
public:
    WatchedFaces() {
        pdfium::useSystemFaces([this](const FontRequest& request) {
            ++asked;
            auto chosen = SystemFaces::choose(request);
            if (chosen) chosen_.insert({chosen->family, chosen->index, chosen->file->size()});
            return chosen;
        });
    }
    ~WatchedFaces() { SystemFaces::install(); }
    std::size_t distinctFaces() const { return chosen_.size(); }
    int asked = 0;

private:
    std::set<std::tuple<std::string, std::uint32_t, std::size_t>> chosen_;
};

using SystemFacesTest = SessionTest;

// A single font (the Cyrillic face) and a collection (the CJK face) asked for under three weights each,
// on three pages each drawn twice: each face goes into the engine once, and every page is drawn.
TEST_F(SystemFacesTest, EachFaceGoesIntoTheEngineOnceHoweverManyWeightsAndPagesAskForIt) {
    const std::vector<std::string> cyrillic{"afii10033", "afii10082", "afii10074",
                                            "afii10067", "afii10070", "afii10084"};
    std::vector<std::vector<UnembeddedText>> pages;
    // Flag 0x80000 makes PDFium take the stem width as the weight it asks for.
    for (int stemV : {70, 80, 90}) {
        pages.push_back({{"PTSans", "", {}, "TrueType", cyrillic, 32 | 0x80000, stemV},
                         {"STSong-Light", "GB1", u"中文字体我们都是", "Type1", {}, 32 | 0x80000, stemV}});
    }
    const WatchedFaces faces;
    const std::uint64_t before = pdfium::facesCopiedIn();
    const auto session = open(makeUnembeddedFontPdf(pages));
    for (int pass = 0; pass < 2; ++pass) {
        for (const PageInfo& page : session->pages())
            EXPECT_GT(darkPixels(*session, page.id), 200) << page.index;
    }
    EXPECT_GE(faces.asked, 2);
    EXPECT_EQ(pdfium::facesCopiedIn() - before, faces.distinctFaces()) << faces.asked << " requests";
}

// A fresh engine, started after a fault ended the last one, is given the system's faces as the first was.
TEST_F(SystemFacesTest, AnEngineStartedAfterAFaultIsGivenTheFacesToo) {
    const std::string pdf = makeUnembeddedFontPdf({{{"STSong-Light", "GB1", u"中文字体我们都是"}}});
    for (int engine = 1; engine <= 2; ++engine) {
        const auto session = open(pdf);
        EXPECT_GT(darkPixels(*session, session->pages()[0].id), 200) << "engine " << engine;
        ASSERT_TRUE(PdfiumRuntime::restart());
    }
}

// The pages of every sample and reproducer whose fonts poppler finds all embedded, and which carry no
// annotation (PDFium draws a form field or a note without an appearance in a standard font the file does
// not carry), are drawn without asking for a face of the system's: as PDFium drew them before it was
// given any. A glyph an embedded font lacks would ask for one.
TEST_F(SystemFacesTest, PagesWhoseFontsAreAllEmbeddedAskForNoFace) {
    if (!haveTool("pdffonts")) GTEST_SKIP() << "poppler is not installed";
    int drawn = 0;
    for (const fs::path& file : everySampleAndReproducer({"field-tree-repeated-kids.pdf"})) {
        const ToolRun fonts = runTool("pdffonts", file, false);
        std::istringstream lines(fonts.output);
        std::string header, line;
        std::getline(lines, header);
        const std::size_t embedded = header.find("emb");
        bool allEmbedded = fonts.status == 0 && embedded != std::string::npos && std::getline(lines, line);
        while (allEmbedded && std::getline(lines, line)) allEmbedded = line.compare(embedded, 3, "yes") == 0;
        if (!allEmbedded) continue;
        const WatchedFaces faces;
        std::unique_ptr<Session> session;
        try {
            session = openFile(file);
        } catch (const std::exception&) {
            continue;  // a file the worker refuses draws nothing
        }
        for (const PageInfo& page : session->pages()) {
            if (pdfium::FPDFPage_GetAnnotCount(session->loadPage(page.id).get()) > 0) continue;
            const int before = faces.asked;
            darkPixels(*session, page.id);
            EXPECT_EQ(faces.asked, before) << file.filename() << " page " << page.index + 1;
            ++drawn;
        }
    }
    if (everySampleAndReproducer().empty()) GTEST_SKIP() << "the sample documents are absent";
    EXPECT_GE(drawn, 20) << "pages with every font embedded";
}

}  // namespace
}  // namespace kivo::testing
