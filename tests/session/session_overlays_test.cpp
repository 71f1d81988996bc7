/*
 * Exercises the session's overlay editing: free-text boxes and image stamps are added through
 * Session, then checked by reading the new annotation back through PDFium, by listing it in the
 * page census, or by rendering the page. Two helpers write a solid-colour PNG and a uniformly grey
 * JPEG into the test directory for the stamp tests. lastAnnotation reopens the first page after
 * each addition, so the newest annotation is read from the document as it now stands. Refusal
 * tests check the failure code or message, and then check that the page still has no annotation.
 */
#include <cmath>
#include <cstdio>
#include <limits>

// After <cstdio>: it needs FILE and size_t declared.
#include <jpeglib.h>

#include "session_test.hpp"

namespace kivo::testing {
namespace {

using namespace pdfium;

// A `width` x `height` PNG, every pixel the same RGBA colour.
void writePng(const std::filesystem::path& path, int width, int height, std::array<std::uint8_t, 4> rgba) {
    // Holds width*height copies of the four RGBA bytes, row after row with no padding; a 4 x 4
    // image gives 64 bytes, which a row stride of 0 lets libpng compute from width and format.
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    // The simplified libpng API needs a zeroed png_image with its version set before it accepts
    // one.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // ASSERT_TRUE in a void helper returns only from this helper, so the calling test goes on with
    // a missing file.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

void writeJpeg(const std::filesystem::path& path, int width, int height) {
    // Binary mode, so the compressed bytes are written unchanged.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // Input size and colour space are set before jpeg_set_defaults, because libjpeg chooses its
    // defaults from in_color_space.
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row of width*3 samples, all 200, reused for every scanline, so each pixel is the same
    // grey (200, 200, 200); an 8-pixel row holds 24 samples.
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3, 200);
    // next_scanline advances by one for each row written, so this loop runs image_height times.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the remaining compressed data to the stdio destination, so it must come
    // before destroying the struct and closing the file.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

class SessionOverlays : public SessionTest {
protected:
    // The first page's last annotation: the one just added.
    static session_detail::FoundAnnotation lastAnnotation(Session& session) {
        const std::string pageId = session.pages().front().id;
        // The page is handed to the result along with the annotation handle read from it, so the
        // page stays open while the handle is in use.
        OpenPage page = session.loadPage(pageId);
        // New annotations are expected at the end of the page's list, so count minus one is the
        // one just added.
        const int index = FPDFPage_GetAnnotCount(page.get()) - 1;
        ScopedAnnotation annotation(FPDFPage_GetAnnot(page.get(), index));
        return session_detail::FoundAnnotation(std::move(page), std::move(annotation), pageId, index);
    }
};

TEST_F(SessionOverlays, TextBoxWritesItsDefaultAppearance) {
    auto session = open(makePdf());
    const std::string page = session->pages().front().id;
    struct Case {
        double size;
        std::string da;
    };
    // "DA" is written as "/Helv <size> Tf 0 g"; setting the font colour of 20, 20, 20 afterwards makes
    // PDFium restate it with that colour in front. PDFium refuses the colour for a size below 1, and
    // the refusal is ignored, so those keep the text as written.
    const std::string grey = ".078431375 .078431375 .078431375 rg ";
    // The size is truncated toward zero: 9.99 gives 9 and -3.7 gives -3. Both -3.7 and 0.5
    // (written as 0) are below 1, so the colour is refused and "0 g" stays. -9.2e18 still fits a
    // 64-bit integer (largest about 9.22e18), unlike the 9.3e18 that TextBoxRefusals rejects.
    const Case cases[] = {{9.99, grey + "/Helv 9 Tf"},
                          {14, grey + "/Helv 14 Tf"},
                          {-3.7, "/Helv -3 Tf 0 g"},
                          {0.5, "/Helv 0 Tf 0 g"},
                          {-9.2e18, "/Helv -9200000000000000000 Tf 0 g"}};
    // Each case adds one more box to the same page, so lastAnnotation finds the box from this
    // iteration.
    for (const Case& c : cases) {
        session->addTextBox(page, PDFRect{72, 600, 300, 650}, "Hello", c.size);
        const session_detail::FoundAnnotation added = lastAnnotation(*session);
        EXPECT_EQ(FPDFAnnot_GetSubtype(added.annotation()), FPDF_ANNOT_FREETEXT);
        EXPECT_EQ(session_detail::readStringKey(added.annotation(), "DA"), c.da) << c.size;
        EXPECT_EQ(session_detail::readStringKey(added.annotation(), "Contents"), "Hello");
        EXPECT_EQ(session_detail::readStringKey(added.annotation(), "Subj"), "text");
        // Only the length of NM, 36 characters, is fixed, so its value is not compared.
        EXPECT_EQ(session_detail::readStringKey(added.annotation(), "NM").size(), 36u);
        // Print is expected to be the only flag set.
        EXPECT_EQ(FPDFAnnot_GetFlags(added.annotation()), FPDF_ANNOT_FLAG_PRINT);
    }
}

TEST_F(SessionOverlays, ATextBoxLeavesTheFormAsReadersExpectIt) {
    const struct {
        const char* name;
        std::string pdf;
        bool form;
    } cases[] = {{"no form", makePdf(), false}, {"a form", makeFormPdf(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = open(c.pdf);
        session->addTextBox(session->pages().front().id, PDFRect{72, 600, 300, 650}, "Hello", 12);
        // The raw bytes of the saved file are searched, so the checks see what another reader
        // would get.
        session->writer().write(dir_.path() / "saved.pdf");
        const std::string saved = readFile(dir_.path() / "saved.pdf");
        // An AcroForm dictionary needs its Fields array; a document without a form gets none.
        EXPECT_EQ(saved.find("/AcroForm") != std::string::npos, c.form);
        EXPECT_EQ(saved.find("/Fields") != std::string::npos, c.form);
        // value_or treats an absent field list as empty, so the document without a form must
        // report 0 fields.
        EXPECT_EQ(openFile(dir_.path() / "saved.pdf")
                      ->inspectResult()
                      .fields.value_or(std::vector<FormFieldInfo>{})
                      .size(),
                  c.form ? 2u : 0u);
    }
}

TEST_F(SessionOverlays, TextBoxRefusals) {
    auto session = open(makePdf());
    const std::string page = session->pages().front().id;
    const PDFRect rect{72, 600, 300, 650};
    // Empty text is refused before anything is written, and is told apart by its message.
    EXPECT_EQ(failureOf([&] { session->addTextBox(page, rect, "", 12); }).message,
              "Text content is required.");
    // NaN, both infinities, and sizes beyond the 64-bit integer range (9.3e18, -9.3e18, 1e300) are
    // each refused as invalidArgument.
    for (const double size : {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 9.3e18, -9.3e18, 1e300}) {
        EXPECT_EQ(failureOf([&] { session->addTextBox(page, rect, "Hi", size); }).code,
                  FailureCode::invalidArgument)
            << size;
    }
    // An unknown page id is reported as invalidPage rather than invalidArgument.
    EXPECT_EQ(failureOf([&] { session->addTextBox("nope", rect, "Hi", 12); }).code, FailureCode::invalidPage);
    OpenPage open = session->loadPage(page);
    // Checked after every refusal above: none of them left an annotation on the page.
    EXPECT_EQ(FPDFPage_GetAnnotCount(open.get()), 0);
}

TEST_F(SessionOverlays, StampsFromPngAndJpegListWithTheirKind) {
    // A 4 x 4 opaque blue PNG and an 8 x 8 grey JPEG, one stamp of each kind.
    writePng(dir_.path() / "sig.png", 4, 4, {0, 0, 255, 255});
    writeJpeg(dir_.path() / "photo.jpg", 8, 8);
    auto session = open(makePdf());
    const std::string page = session->pages().front().id;
    session->addStamp(page, PDFRect{100, 500, 300, 550}, dir_.path() / "sig.png", "signature", "Signed");
    session->addStamp(page, PDFRect{100, 300, 200, 400}, dir_.path() / "photo.jpg", "image", "");

    // The census is expected in the order the stamps were added, the PNG signature first.
    const PageCensusCache::Census census = SessionProbe::census(*session);
    ASSERT_EQ(census.items.size(), 2u);
    EXPECT_EQ(census.items[0].kind, "signature");
    EXPECT_EQ(census.items[0].contents, "Signed");
    EXPECT_EQ(census.items[1].kind, "image");
    EXPECT_NE(census.items[0].id, census.items[1].id);

    // A square image stretched over a 200 x 50 rectangle, aspect ratio not kept.
    OpenPage open = session->loadPage(page);
    // Annotation 0 is the PNG stamp, and its appearance should consist of exactly one page object,
    // the image.
    ScopedAnnotation stamp(FPDFPage_GetAnnot(open.get(), 0));
    ASSERT_EQ(FPDFAnnot_GetObjectCount(stamp.get()), 1);
    float left = 0, bottom = 0, right = 0, top = 0;
    // The target rectangle spans 100 to 300 and 500 to 550, 200 x 50, while the source is 4 x 4;
    // bounds equal to the rectangle mean the image was stretched to fill it.
    ASSERT_TRUE(FPDFPageObj_GetBounds(FPDFAnnot_GetObject(stamp.get(), 0), &left, &bottom, &right, &top));
    EXPECT_NEAR(left, 100, 0.01);
    EXPECT_NEAR(bottom, 500, 0.01);
    EXPECT_NEAR(right, 300, 0.01);
    EXPECT_NEAR(top, 550, 0.01);
}

TEST_F(SessionOverlays, StampRefusals) {
    auto session = open(makePdf());
    const std::string page = session->pages().front().id;
    const PDFRect rect{100, 100, 200, 200};
    // A missing file is refused, and the message names it by file name only, not by its full path.
    EXPECT_EQ(
        failureOf([&] { session->addStamp(page, rect, dir_.path() / "logo.png", "image", ""); }).message,
        "Could not read image at logo.png.");
    // A file with a .png name but no image inside is read but refused as invalidArgument.
    writeFile(dir_.path() / "fake.png", "not an image");
    EXPECT_EQ(failureOf([&] { session->addStamp(page, rect, dir_.path() / "fake.png", "image", ""); }).code,
              FailureCode::invalidArgument);
    OpenPage open = session->loadPage(page);
    EXPECT_EQ(FPDFPage_GetAnnotCount(open.get()), 0);
}

// Half-transparent red over white must come out pink, not the dark red of premultiplied pixels
// taken as straight ones.
TEST_F(SessionOverlays, SemiTransparentStampIsNotDarkened) {
    writePng(dir_.path() / "tint.png", 4, 4, {255, 0, 0, 128});
    // A single blank 612 x 792 page, which the stamp then covers entirely.
    auto session = open(makePdf({TestPage{612, 792, "", false}}));
    const std::string page = session->pages().front().id;
    session->addStamp(page, PDFRect{0, 0, 612, 792}, dir_.path() / "tint.png", "image", "");

    const auto png = dir_.path() / "render.png";
    // At scale 0.1 the page is 61.2 x 79.2 pixels, so a 40 x 40 tile at the origin lies wholly on
    // the stamped page.
    RenderTile tile{0, 0, 40, 40, png.string()};
    PageRender::tiles(session->readPage(page), 0.1, {tile}, true);
    const DecodedPng decoded = decodePng(png);
    ASSERT_GT(decoded.width, 0u);
    // Straight alpha 128 over white gives red 255 and green = blue = 255 * (1 - 128/255) = 127.
    // Red at 128 with alpha 128, if taken as premultiplied, would blend to about 191, which the
    // bound of 250 rejects.
    const std::uint8_t* pixel = decoded.pixel(20, 20);
    EXPECT_GE(pixel[0], 250);
    EXPECT_NEAR(pixel[1], 127, 12);
    EXPECT_NEAR(pixel[2], 127, 12);
}

}  // namespace
}  // namespace kivo::testing
