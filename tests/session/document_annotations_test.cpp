/*
 * Exercises a session's annotation editing: adding highlights, notes, ink, text boxes and image
 * stamps, then moving, rewriting and removing them. Each edit is checked through the census
 * listing and by reading the annotation back with PDFium. An annotation is reached by the
 * 36-character id it gets when added, by its /NM name, or by a page id plus "#" and its position;
 * that position shifts when an earlier annotation is removed. Small PNG and JPEG writers make
 * stamp images in the test's temporary folder. The last test runs each edit against a document
 * class of its own that logs every call the editor makes, showing which pages each edit loads,
 * forgets or hands back for recounting.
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

using DocumentAnnotationsTest = SessionTest;

// Returns the first item of the given kind, or null when none has it; callers that dereference the
// result without a check rely on the kind being listed.
const AnnotationInfo* byKind(const std::vector<AnnotationInfo>& items, const std::string& kind) {
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const AnnotationInfo& a) { return a.kind == kind; });
    return found == items.end() ? nullptr : &*found;
}

TEST_F(DocumentAnnotationsTest, AddedAnnotationsCarryNewIds) {
    const auto session = open(makePdf({{612, 792}, {612, 792}}));
    // The second page is edited, so the page id recorded on each item shows it is the page
    // actually changed, not simply the first.
    const std::string page = session->pages()[1].id;
    session->annotations().addHighlight(page, PDFRect{72, 680, 200, 704}, "look");
    session->annotations().addNote(page, PDFRect{10, 20, 30, 40}, "a note");
    // Empty contents are accepted here; only a text box refuses empty text.
    session->annotations().addInk(page, {{10, 10}, {20, 30}, {15, 12}}, "");

    // The census holds exactly the three added annotations, each with its own id and the page it
    // was added to.
    const auto items = SessionProbe::census(*session).items;
    ASSERT_EQ(items.size(), 3u);
    for (const AnnotationInfo& item : items) {
        EXPECT_EQ(item.id.size(), 36u) << item.kind;
        EXPECT_EQ(item.pageId, page);
    }
    EXPECT_NE(items[0].id, items[1].id);
    const AnnotationInfo* highlight = byKind(items, "highlight");
    ASSERT_NE(highlight, nullptr);
    EXPECT_EQ(highlight->contents, "look");
    EXPECT_EQ(highlight->rect, (PDFRect{72, 680, 200, 704}));
    EXPECT_EQ(byKind(items, "note")->contents, "a note");
    // The stroke's box grown by 2 points; PDFium widens it by half its line width when it draws
    // the stroke.
    const PDFRect ink = byKind(items, "ink")->rect;
    EXPECT_NEAR(ink.left, 8, 0.5);
    EXPECT_NEAR(ink.bottom, 8, 0.5);
    EXPECT_NEAR(ink.right, 22, 0.5);
    EXPECT_NEAR(ink.top, 32, 0.5);

    FoundAnnotation found = SessionProbe::findAnnotation(*session, highlight->id);
    // An added annotation carries only the print flag and a subject naming its kind.
    EXPECT_EQ(pdfium::FPDFAnnot_GetFlags(found.annotation()), pdfium::FPDF_ANNOT_FLAG_PRINT);
    EXPECT_EQ(session_detail::readStringKey(found.annotation(), "Subj"), "highlight");
    EXPECT_EQ(found.pageId(), page);
}

TEST_F(DocumentAnnotationsTest, RefusedInput) {
    const auto session = open(makePdf());
    // Too few ink points fail before the page is even looked up.
    for (const std::vector<PDFPoint>& points : {std::vector<PDFPoint>{}, std::vector<PDFPoint>{{1, 1}}}) {
        // The page id is unknown, yet the failure is about the points, which shows the count is
        // checked first; a message mismatch fails the whole comparison.
        EXPECT_EQ(failureOf([&] { session->annotations().addInk("no such page", points, ""); }),
                  EngineFailure(FailureCode::invalidArgument, "Ink requires at least two points."));
    }
    // An empty rectangle does not stop a note before the page lookup; the unknown page is what
    // gets reported.
    EXPECT_EQ(failureOf([&] { session->annotations().addNote("no such page", PDFRect{}, ""); }).code,
              FailureCode::invalidPage);
    const EngineFailure notFound(FailureCode::notFound, "No annotation matches that id.");
    EXPECT_EQ(
        failureOf([&] { session->annotations().updateAnnotation("nothing", std::nullopt, std::nullopt); }),
        notFound);
    // A position id on a page with no annotations finds nothing and gets the same message as an
    // unknown name.
    EXPECT_EQ(failureOf([&] { session->annotations().removeAnnotation(session->pages()[0].id + "#0"); }),
              notFound);
}

TEST_F(DocumentAnnotationsTest, FallbackIdsFollowPositions) {
    const auto session = open(makeAnnotatedPdf());
    const std::string page = session->pages()[0].id;
    {
        // The /NM name and the position id reach the same annotation, the third on the page.
        FoundAnnotation byName = SessionProbe::findAnnotation(*session, "H-1");
        EXPECT_EQ(byName.index(), 2);
        FoundAnnotation byPosition = SessionProbe::findAnnotation(*session, page + "#2");
        EXPECT_EQ(session_detail::readStringKey(byPosition.annotation(), "NM"), "H-1");
        FoundAnnotation note = SessionProbe::findAnnotation(*session, page + "#3");
        EXPECT_EQ(session_detail::readStringKey(note.annotation(), "Contents"), "a note");
    }
    // Removing returns the id of the page it changed.
    EXPECT_EQ(session->annotations().removeAnnotation(page + "#0"), page);
    // Everything after the removed annotation moved up by one.
    FoundAnnotation note = SessionProbe::findAnnotation(*session, page + "#2");
    EXPECT_EQ(session_detail::readStringKey(note.annotation(), "Contents"), "a note");
    EXPECT_EQ(SessionProbe::findAnnotation(*session, "H-1").index(), 1);
}

TEST_F(DocumentAnnotationsTest, UpdatesMoveAndRewrite) {
    const auto session = open(makePdf());
    const std::string page = session->pages()[0].id;
    session->annotations().addHighlight(page, PDFRect{10, 10, 50, 20}, "");
    const std::string id = SessionProbe::census(*session).items.at(0).id;

    // Each update returns the page id; the second call changes the rectangle and the text in one
    // go.
    EXPECT_EQ(session->annotations().updateAnnotation(id, PDFRect{100, 100, 150, 120}, std::nullopt), page);
    EXPECT_EQ(
        session->annotations().updateAnnotation(id, PDFRect{200, 300, 260, 320}, std::string("new words")),
        page);
    EXPECT_EQ(session->annotations().updateAnnotation(id, std::nullopt, std::nullopt),
              page);  // nothing to change is fine

    FoundAnnotation found = SessionProbe::findAnnotation(*session, id);
    // The moved highlight keeps one quad, rebuilt from the rectangle with corners top-left,
    // top-right, bottom-left, bottom-right: {200, 300, 260, 320} gives 200,320 260,320 200,300
    // 260,300.
    ASSERT_EQ(pdfium::FPDFAnnot_CountAttachmentPoints(found.annotation()), 1u);
    pdfium::FS_QUADPOINTSF quad;
    pdfium::FPDFAnnot_GetAttachmentPoints(found.annotation(), 0, &quad);
    EXPECT_EQ((std::vector<float>{quad.x1, quad.y1, quad.x2, quad.y2, quad.x3, quad.y3, quad.x4, quad.y4}),
              (std::vector<float>{200, 320, 260, 320, 200, 300, 260, 300}));
    // Releases the page and annotation that found holds before the census reads the page on its
    // own.
    found.close();

    const AnnotationInfo item = SessionProbe::census(*session).items.at(0);
    EXPECT_EQ(item.rect, (PDFRect{200, 300, 260, 320}));
    EXPECT_EQ(item.contents, "new words");

    EXPECT_EQ(session->annotations().removeAnnotation(id), page);
    // After removal the page lists no annotations at all.
    EXPECT_TRUE(SessionProbe::census(*session).items.empty());
}

TEST_F(DocumentAnnotationsTest, MovedHighlightOfSeveralQuadsCoversOnlyTheNewRectangle) {
    // The highlight holds two quads, 10..300 by 40..60 and 10..200 by 10..30, inside one rectangle
    // covering both.
    const auto session = open(assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Highlight /Rect [10 10 300 60] /C [1 1 0] "
        "/QuadPoints [10 60 300 60 10 40 300 40 10 30 200 30 10 10 200 10] >>",
    }));
    const std::string id = session->pages()[0].id + "#0";
    session->annotations().updateAnnotation(id, PDFRect{400, 400, 450, 420}, std::nullopt);
    FoundAnnotation found = SessionProbe::findAnnotation(*session, id);
    const size_t quads = pdfium::FPDFAnnot_CountAttachmentPoints(found.annotation());
    // However many quads remain, each must run from 400, 420 at top-left to 450, 400 at
    // bottom-right, so no piece of the old two-part shape survives the move.
    ASSERT_GE(quads, 1u);
    for (size_t q = 0; q < quads; ++q) {
        pdfium::FS_QUADPOINTSF quad;
        pdfium::FPDFAnnot_GetAttachmentPoints(found.annotation(), q, &quad);
        EXPECT_EQ((std::vector<float>{quad.x1, quad.y1, quad.x4, quad.y4}),
                  (std::vector<float>{400, 420, 450, 400}));
    }
}

TEST_F(DocumentAnnotationsTest, SampleAnnotations) {
    const auto session = openSample("annotated.pdf");
    // The sample folder is optional; without it the test is skipped, not failed.
    if (!session) GTEST_SKIP() << "sample folder absent";
    const auto census = SessionProbe::census(*session);
    // Reading the sample must find at least one subtype.
    EXPECT_FALSE(census.subtypes->empty());
    for (const AnnotationInfo& item : census.items) {
        // Every listed annotation can be found again by the id it was listed with.
        FoundAnnotation found = SessionProbe::findAnnotation(*session, item.id);
        EXPECT_EQ(found.pageId(), item.pageId);
    }
}

// A `width` x `height` PNG, every pixel the same RGBA colour.
void writePng(const std::filesystem::path& path, int width, int height, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> pixels;
    // Repeats the four RGBA bytes once per pixel, width times height times, in row order.
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 lets libpng compute rows from the width; a failed write stops the calling
    // test through the fatal assertion.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// Writes a `width` x `height` RGB JPEG of one flat grey, through libjpeg's standard stdio
// destination.
void writeJpeg(const std::filesystem::path& path, int width, int height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    // The colour space must be set before jpeg_set_defaults, which picks its defaults from it.
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row of mid-grey samples, three per pixel, reused for every scanline.
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3, 200);
    // Writes one scanline per call until libjpeg's counter reaches the image height.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the compressed data before the compressor is destroyed and the file
    // closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

class DocumentAnnotationsOverlays : public SessionTest {
protected:
    // The first page's last annotation: the one just added.
    static FoundAnnotation lastAnnotation(Session& session) {
        // Always looks at the first page, the one every test in this fixture edits.
        const std::string pageId = session.pages().front().id;
        OpenPage page = session.loadPage(pageId);
        // The highest index is the annotation appended last.
        const int index = FPDFPage_GetAnnotCount(page.get()) - 1;
        ScopedAnnotation annotation(FPDFPage_GetAnnot(page.get(), index));
        // The loaded page is moved into the result together with the annotation, so the page stays
        // open for as long as the handle is used.
        return FoundAnnotation(std::move(page), std::move(annotation), pageId, index);
    }
};

TEST_F(DocumentAnnotationsOverlays, TextBoxWritesItsDefaultAppearance) {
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
    // Sizes are truncated toward zero, so 9.99 is written as 9 and -3.7 as -3; the two sizes below
    // 1 keep the text as written, without the colour in front.
    const Case cases[] = {{9.99, grey + "/Helv 9 Tf"},
                          {14, grey + "/Helv 14 Tf"},
                          {-3.7, "/Helv -3 Tf 0 g"},
                          {0.5, "/Helv 0 Tf 0 g"},
                          {-9.2e18, "/Helv -9200000000000000000 Tf 0 g"}};
    for (const Case& c : cases) {
        session->annotations().addTextBox(page, PDFRect{72, 600, 300, 650}, "Hello", c.size);
        const FoundAnnotation added = lastAnnotation(*session);
        EXPECT_EQ(FPDFAnnot_GetSubtype(added.annotation()), FPDF_ANNOT_FREETEXT);
        // The size is passed with each case's failure message, so a failing row names the size
        // that produced it.
        EXPECT_EQ(session_detail::readStringKey(added.annotation(), "DA"), c.da) << c.size;
        EXPECT_EQ(session_detail::readStringKey(added.annotation(), "Contents"), "Hello");
        EXPECT_EQ(session_detail::readStringKey(added.annotation(), "Subj"), "text");
        // A 36-character /NM is the same id length the census reports for added annotations.
        EXPECT_EQ(session_detail::readStringKey(added.annotation(), "NM").size(), 36u);
        EXPECT_EQ(FPDFAnnot_GetFlags(added.annotation()), FPDF_ANNOT_FLAG_PRINT);
    }
}

TEST_F(DocumentAnnotationsOverlays, ATextBoxLeavesTheFormAsReadersExpectIt) {
    const struct {
        const char* name;
        std::string pdf;
        bool form;
    } cases[] = {{"no form", makePdf(), false}, {"a form", makeFormPdf(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = open(c.pdf);
        session->annotations().addTextBox(session->pages().front().id, PDFRect{72, 600, 300, 650}, "Hello",
                                          12);
        // Saving and reading the raw bytes shows what a reader outside the session would find.
        session->writer().write(dir_.path() / "saved.pdf");
        const std::string saved = readFile(dir_.path() / "saved.pdf");
        // An AcroForm dictionary needs its Fields array; a document without a form gets none.
        EXPECT_EQ(saved.find("/AcroForm") != std::string::npos, c.form);
        EXPECT_EQ(saved.find("/Fields") != std::string::npos, c.form);
        // Reopening the saved file checks that the form's fields still read: the form file keeps
        // its two fields, and the plain file reports none.
        EXPECT_EQ(openFile(dir_.path() / "saved.pdf")
                      ->inspectResult()
                      .fields.value_or(std::vector<FormFieldInfo>{})
                      .size(),
                  c.form ? 2u : 0u);
    }
}

TEST_F(DocumentAnnotationsOverlays, TextBoxRefusals) {
    auto session = open(makePdf());
    const std::string page = session->pages().front().id;
    const PDFRect rect{72, 600, 300, 650};
    // An empty text is refused with its own message before anything is added.
    EXPECT_EQ(failureOf([&] { session->annotations().addTextBox(page, rect, "", 12); }).message,
              "Text content is required.");
    // NaN, both infinities and magnitudes of 9.3e18 and above are refused as sizes, while -9.2e18
    // in the test above is accepted.
    for (const double size : {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 9.3e18, -9.3e18, 1e300}) {
        EXPECT_EQ(failureOf([&] { session->annotations().addTextBox(page, rect, "Hi", size); }).code,
                  FailureCode::invalidArgument)
            << size;
    }
    EXPECT_EQ(failureOf([&] { session->annotations().addTextBox("nope", rect, "Hi", 12); }).code,
              FailureCode::invalidPage);
    // After every refusal the page still holds no annotation, so a refused text box leaves nothing
    // half-added.
    OpenPage open = session->loadPage(page);
    EXPECT_EQ(FPDFPage_GetAnnotCount(open.get()), 0);
}

TEST_F(DocumentAnnotationsOverlays, StampsFromPngAndJpegListWithTheirKind) {
    writePng(dir_.path() / "sig.png", 4, 4, {0, 0, 255, 255});
    writeJpeg(dir_.path() / "photo.jpg", 8, 8);
    auto session = open(makePdf());
    const std::string page = session->pages().front().id;
    session->annotations().addStamp(page, PDFRect{100, 500, 300, 550}, dir_.path() / "sig.png", "signature",
                                    "Signed");
    session->annotations().addStamp(page, PDFRect{100, 300, 200, 400}, dir_.path() / "photo.jpg", "image",
                                    "");

    const PageCensusCache::Census census = SessionProbe::census(*session);
    ASSERT_EQ(census.items.size(), 2u);
    // Stamps are listed in the order they were added.
    EXPECT_EQ(census.items[0].kind, "signature");
    EXPECT_EQ(census.items[0].contents, "Signed");
    EXPECT_EQ(census.items[1].kind, "image");
    EXPECT_NE(census.items[0].id, census.items[1].id);

    // A square image stretched over a 200 x 50 rectangle, aspect ratio not kept.
    OpenPage open = session->loadPage(page);
    ScopedAnnotation stamp(FPDFPage_GetAnnot(open.get(), 0));
    ASSERT_EQ(FPDFAnnot_GetObjectCount(stamp.get()), 1);
    float left = 0, bottom = 0, right = 0, top = 0;
    // The stamp's single page object spans the whole rectangle 100..300 by 500..550, though its
    // image is square.
    ASSERT_TRUE(FPDFPageObj_GetBounds(FPDFAnnot_GetObject(stamp.get(), 0), &left, &bottom, &right, &top));
    EXPECT_NEAR(left, 100, 0.01);
    EXPECT_NEAR(bottom, 500, 0.01);
    EXPECT_NEAR(right, 300, 0.01);
    EXPECT_NEAR(top, 550, 0.01);
}

TEST_F(DocumentAnnotationsOverlays, StampRefusals) {
    auto session = open(makePdf());
    const std::string page = session->pages().front().id;
    const PDFRect rect{100, 100, 200, 200};
    EXPECT_EQ(failureOf([&] {
                  // The message names only the file, not its folder.
                  session->annotations().addStamp(page, rect, dir_.path() / "logo.png", "image", "");
              }).message,
              "Could not read image at logo.png.");
    // Bytes that do not decode as an image fail as an invalid argument rather than as an
    // unreadable file.
    writeFile(dir_.path() / "fake.png", "not an image");
    EXPECT_EQ(failureOf([&] {
                  session->annotations().addStamp(page, rect, dir_.path() / "fake.png", "image", "");
              }).code,
              FailureCode::invalidArgument);
    OpenPage open = session->loadPage(page);
    // Neither refusal leaves an annotation behind.
    EXPECT_EQ(FPDFPage_GetAnnotCount(open.get()), 0);
}

// Half-transparent red over white must come out pink, not the dark red of premultiplied pixels
// taken as straight ones.
TEST_F(DocumentAnnotationsOverlays, SemiTransparentStampIsNotDarkened) {
    // Red at alpha 128 over white should give about 255 × (1 − 128/255) ≈ 127 in green and blue;
    // premultiplied pixels misread as straight would come out darker.
    writePng(dir_.path() / "tint.png", 4, 4, {255, 0, 0, 128});
    auto session = open(makePdf({TestPage{612, 792, "", false}}));
    const std::string page = session->pages().front().id;
    session->annotations().addStamp(page, PDFRect{0, 0, 612, 792}, dir_.path() / "tint.png", "image", "");

    const auto png = dir_.path() / "render.png";
    RenderTile tile{0, 0, 40, 40, png.string()};
    // At scale 0.1 the 612 × 792 page is about 61 × 79 pixels, so the 40 × 40 tile at the origin
    // lies wholly under the full-page stamp.
    PageRender::tiles(session->readPage(page), 0.1, {tile}, true);
    const DecodedPng decoded = decodePng(png);
    ASSERT_GT(decoded.width, 0u);
    // The middle of the tile, well away from any edge.
    const std::uint8_t* pixel = decoded.pixel(20, 20);
    EXPECT_GE(pixel[0], 250);
    EXPECT_NEAR(pixel[1], 127, 12);
    EXPECT_NEAR(pixel[2], 127, 12);
}

// Three pages with ids "p1" to "p3", opened as a session opens its document: the second holds a text box
// the editor made, the third a note named "N-3". It logs what the annotations tell it and the pages they
// load, and can answer that no document is open.
class EditedDocument final : public DocumentAnnotations::Document {
public:
    // Builds the three-page PDF in memory and loads PDFium's document straight from those bytes.
    EditedDocument() {
        bytes_ = DocumentBytes::copied(assemblePdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [7 0 R] >>",
            "<< /Type /Annot /Subtype /FreeText /Rect [72 600 300 650] /Subj (text) /Contents (old) "
            "/DA (/Helv 12 Tf 0 g) >>",
            "<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /NM (N-3) /Contents (a note) >>",
        }));
        document_ = pdfium::Document::load(bytes_->data(), bytes_, nullptr);
        // Page i is given id "p" plus i + 1, so p1 is page index 0.
        for (int i = 0; i < 3; ++i) pages_.push_back(PageInfo{"p" + std::to_string(i + 1), i, 612, 792});
    }

    // Set before an edit to make opened() report that no document is open.
    bool closed = false;
    // Mutable because the const overrides also record what they are asked.
    mutable std::vector<std::string> log;

    const std::vector<PageInfo>& pages() const override { return pages_; }
    OpenPage loadPage(std::string_view pageId) const override {
        // The load is logged before the lookup, so an unknown id still appears in the log before
        // the invalidPage failure.
        log.push_back("load " + std::string(pageId));
        for (const PageInfo& page : pages_) {
            if (page.id == pageId)
                return OpenPage(FPDF_LoadPage(document_.get(), static_cast<int>(page.index)), {});
        }
        throw EngineFailure(FailureCode::invalidPage, "Unknown page id.");
    }
    // A closed document answers with a null handle, which the editor must refuse before it reads
    // any image.
    FPDF_DOCUMENT opened() const override { return closed ? FPDF_DOCUMENT{} : document_.get(); }
    void forgetAddedTo(std::string_view pageId) override {
        log.push_back("adding to " + std::string(pageId));
    }
    void forget(const std::string& pageId) override { log.push_back("forget " + pageId); }
    // Records how many annotations the handed-back page holds at the moment it is passed for
    // recounting.
    void recount(OpenPage& page, std::string_view pageId) override {
        log.push_back("recount " + std::string(pageId) + " of " +
                      std::to_string(FPDFPage_GetAnnotCount(page.get())));
    }

private:
    // Declared before document_, so it is destroyed after it and the bytes PDFium reads from
    // outlive the document.
    DocumentBytes::Shared bytes_;
    pdfium::Document document_;
    std::vector<PageInfo> pages_;
};

// What each edit tells the document, in order: the census hears of a page before an annotation is added to
// it, changed or removed, and is handed the page to count again only where the page as it stands reads as a
// fresh loading would (not after a note or ink, whose rectangle the next loading changes). A refused edit
// tells nothing, and a closed document is refused before the image is read. An annotation is looked for in
// page order up to the first match. Only a text box drawn in the machine's fonts is kept for the
// revision, until the next edit begins.
TEST_F(DocumentAnnotationsTest, EachEditTellsTheCensusOfThePagesItChanges) {
    // A real image for the stamp row; the closed-document row names a file that is never written.
    writePng(dir_.path() / "logo.png", 4, 4, {0, 0, 255, 255});
    const std::filesystem::path logo = dir_.path() / "logo.png";
    const PDFRect rect{100, 100, 200, 150};
    using Edit = std::function<void(DocumentAnnotations&)>;
    const struct {
        const char* name;
        Edit edit;
        std::vector<std::string> told;
        // A default Thrown means the edit is expected to succeed.
        Thrown failure{};
        // Whether the edit leaves any drawn fonts kept for the revision.
        bool drawnInFaces = false;
        bool closed = false;
    } rows[] = {
        {"highlight",
         [&](auto& a) { a.addHighlight("p1", rect, "h"); },
         {"adding to p1", "load p1", "recount p1 of 1"}},
        {"note", [&](auto& a) { a.addNote("p3", rect, "n"); }, {"adding to p3", "load p3"}},
        {"ink",
         [&](auto& a) {
             // Two points pass the point check, so the page is loaded.
             a.addInk("p1", {{10, 10}, {20, 30}}, "i");
         },
         {"adding to p1", "load p1"}},
        {"ink of one point",
         [&](auto& a) {
             // One point fails before any page is told of the edit, which is why this row's log is
             // empty.
             a.addInk("p1", {{10, 10}}, "i");
         },
         {},
         Thrown{FailureCode::invalidArgument, "Ink requires at least two points."}},
        {"text box in Helvetica",
         [&](auto& a) { a.addTextBox("p2", rect, "Hello", 12); },
         {"adding to p2", "load p2", "recount p2 of 2"}},
        {"text box in Thai",
         [&](auto& a) { a.addTextBox("p1", rect, "สวัสดี", 12); },
         {"adding to p1", "load p1", "recount p1 of 1"},
         Thrown{},
         true},
        {"empty text box",
         [&](auto& a) { a.addTextBox("p1", rect, "", 12); },
         {},
         Thrown{FailureCode::invalidArgument, "Text content is required."}},
        {"stamp",
         [&](auto& a) { a.addStamp("p3", rect, logo, "image", ""); },
         {"adding to p3", "load p3", "recount p3 of 2"}},
        {"stamp on a closed document",
         [&](auto& a) { a.addStamp("p3", rect, dir_.path() / "none.png", "image", ""); },
         {},
         Thrown{FailureCode::internal, "Document is closed."},
         false,
         true},
        {"new text of the text box",
         [&](auto& a) { a.updateAnnotation("p2#0", std::nullopt, std::string("สวัสดี")); },
         {"load p1", "load p2", "forget p2"},
         Thrown{},
         true},
        {"moved text box",
         [&](auto& a) { a.updateAnnotation("p2#0", rect, std::nullopt); },
         {"load p1", "load p2", "forget p2"}},
        {"text box given text no font shows",
         [&](auto& a) { a.updateAnnotation("p2#0", std::nullopt, std::string("\x01")); },
         {"load p1", "load p2"},
         Thrown{FailureCode::invalidArgument,
                "A text box shows only the characters a font on this computer draws, so it cannot show "
                "U+0001. Nothing changed."}},
        {"note by name",
         [&](auto& a) { a.updateAnnotation("N-3", std::nullopt, std::string("new")); },
         {"load p1", "load p2", "load p3", "forget p3"}},
        {"removed note",
         [&](auto& a) { a.removeAnnotation("N-3"); },
         {"load p1", "load p2", "load p3", "forget p3"}},
        {"unknown id",
         [&](auto& a) { a.removeAnnotation("p1#0"); },
         {"load p1", "load p2", "load p3"},
         Thrown{FailureCode::notFound, "No annotation matches that id."}},
    };
    // Each row covers one kind of edit: after a search for "p2#0" the log shows p1 loaded first,
    // because the search walks pages in order up to the first match, and an unknown id loads all
    // three pages.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh document for each row, so one row's log and edits never reach the next.
        EditedDocument document;
        document.closed = row.closed;
        DocumentAnnotations annotations(document);
        // Compares the whole failure, code and message, against the row's expected one.
        EXPECT_EQ(failureOf([&] { row.edit(annotations); }), row.failure);
        EXPECT_EQ(document.log, row.told);
        EXPECT_EQ(!annotations.drawnFonts().empty(), row.drawnInFaces);
        // Beginning the next edit must drop whatever fonts the previous one kept.
        annotations.beginEdit();
        EXPECT_TRUE(annotations.drawnFonts().empty());
    }
}

}  // namespace
}  // namespace kivo::testing
