#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "session/document_annotations.hpp"
#include "session/image_pixels.hpp"
#include "session/ink_reach.hpp"
#include "session/session_internal.hpp"
#include "session/text_box_appearance.hpp"
#include "session/text_box_frame.hpp"
#include "pdfium/support.hpp"

namespace kivo {

using namespace pdfium;
using namespace session_detail;

namespace {

// The corners in the order (left, top), (right, top), (left, bottom), (right, bottom).
FS_QUADPOINTSF quadOf(const PDFRect& rect) {
    const FS_RECTF r = toPdfium(rect);
    return FS_QUADPOINTSF{r.left, r.top, r.right, r.top, r.left, r.bottom, r.right, r.bottom};
}

// The whole points of a font size, toward zero. A size that is not finite, or whose whole part
// is outside 64 bits, has no text form a reader could use.
std::int64_t wholeFontSize(double size) {
    const double whole = std::trunc(size);
    // -2^63 is representable exactly; 2^63 is the first value past the top.
    if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) {
        throw EngineFailure(FailureCode::invalidArgument, "The font size must be a finite number of points.");
    }
    return static_cast<std::int64_t>(whole);
}

// Gives a new annotation a fresh id and its subject. A refused write here leaves a usable
// annotation, so neither is checked.
void writeIdentity(FPDF_ANNOTATION annotation, std::string_view subject) {
    FPDFAnnot_SetStringValue(annotation, "NM", toUtf16(newUUIDString()));
    FPDFAnnot_SetStringValue(annotation, "Subj", toUtf16(subject));
}

// Carries the picture of a stamp the editor placed (one image object) from its box `from` onto the resized
// box `to`, so that it fills the box as it did; PDFium otherwise draws it at its old size in the larger
// box. A move alone needs nothing: readers fit the appearance to the moved box. A picture turned for a
// turned page keeps its turn, stretched along the page's axes.
void stretchPicture(FPDF_ANNOTATION stamp, const FS_RECTF& from, const FS_RECTF& to) {
    if (FPDFAnnot_GetObjectCount(stamp) != 1) return;
    const FPDF_PAGEOBJECT picture = FPDFAnnot_GetObject(stamp, 0);
    if (FPDFPageObj_GetType(picture) != FPDF_PAGEOBJ_IMAGE) return;
    const double fromWidth = std::abs(from.right - from.left);
    const double fromHeight = std::abs(from.top - from.bottom);
    if (!(fromWidth > 0) || !(fromHeight > 0)) return;
    const double sx = std::abs(to.right - to.left) / fromWidth;
    const double sy = std::abs(to.top - to.bottom) / fromHeight;
    if (sx == 1 && sy == 1) return;
    const double e = std::min(to.left, to.right) - std::min(from.left, from.right) * sx;
    const double f = std::min(to.bottom, to.top) - std::min(from.bottom, from.top) * sy;
    FPDFPageObj_Transform(picture, sx, 0, 0, sy, e, f);
    // The picture keeps the clip of the box it was last drawn in, which would cut off what the box gained.
    FPDFPageObj_TransformClipPath(picture, sx, 0, 0, sy, e, f);
    FPDFAnnot_UpdateObject(stamp, picture);
}

// The rectangle a text box at `rect` on `page`, drawn for `turns` quarter turns, takes to show every line of
// `text` at `size` points: `rect` itself, grown downward as the page is shown (upward where the page ends
// below it) when the text needs more lines than it holds, since text cut at the box's bottom is lost to
// anyone reading it. Fails with `invalidArgument` when the page cannot hold them at the box's width, or a
// character is wider than the box.
FS_RECTF heldWhole(FPDF_PAGE page, const FS_RECTF& rect, int turns, std::string_view text, double size) {
    const std::optional<double> needed = TextBoxAppearance::heightNeeded(rect, turns, text, size);
    // A box too narrow for a character cuts it off however tall it grows.
    if (needed && std::isinf(*needed))
        throw EngineFailure(FailureCode::invalidArgument,
                            "At " + TextBoxFrame::figure(size) +
                                " points a character of this text is wider than the box. Drag a wider box or "
                                "choose a smaller size. Nothing changed.");
    FS_RECTF bounds;
    if (!needed || !FPDF_GetPageBoundingBox(page, &bounds)) return rect;
    if (std::optional<FS_RECTF> grown = TextBoxFrame::grown(rect, turns, *needed, bounds)) return *grown;
    throw EngineFailure(FailureCode::invalidArgument,
                        "At " + TextBoxFrame::figure(size) +
                            " points this text needs more lines than the page has room for at the box's "
                            "width. Drag a wider box, choose a smaller size or shorten the text. Nothing "
                            "changed.");
}

// A box wholly outside the page is kept in the file where no reader shows it, and a text box grown there
// would still show nothing, so it is refused rather than added unseen.
void requireOnThePage(FPDF_PAGE page, const PDFRect& rect, std::string_view what) {
    FS_RECTF bounds;
    if (!FPDF_GetPageBoundingBox(page, &bounds)) return;
    const double left = std::min(rect.left, rect.right), right = std::max(rect.left, rect.right);
    const double bottom = std::min(rect.bottom, rect.top), top = std::max(rect.bottom, rect.top);
    const double pageLeft = std::min(bounds.left, bounds.right),
                 pageRight = std::max(bounds.left, bounds.right);
    const double pageBottom = std::min(bounds.bottom, bounds.top),
                 pageTop = std::max(bounds.bottom, bounds.top);
    if (right > pageLeft && left < pageRight && top > pageBottom && bottom < pageTop) return;
    throw EngineFailure(FailureCode::invalidArgument,
                        std::string(what) +
                            " lies wholly outside the page, where no reader shows it. Place it on "
                            "the page. Nothing changed.");
}

}  // namespace

void DocumentAnnotations::addHighlight(std::string_view pageId, const PDFRect& rect,
                                       std::string_view contents) {
    addHighlight(pageId, std::vector<PDFRect>{rect}, contents);
}

void DocumentAnnotations::addHighlight(std::string_view pageId, const std::vector<PDFRect>& areas,
                                       std::string_view contents) {
    if (areas.empty()) throw EngineFailure(FailureCode::invalidArgument, "A highlight needs an area.");
    PDFRect rect = areas.front();
    for (const PDFRect& area : areas) {
        rect = PDFRect{std::min(rect.left, area.left), std::min(rect.bottom, area.bottom),
                       std::max(rect.right, area.right), std::max(rect.top, area.top)};
    }
    requireOwnMarks(pageId, "added to");
    document_.forgetAddedTo(pageId);
    OpenPage page = document_.loadPage(pageId);
    ScopedAnnotation annotation(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_HIGHLIGHT));
    if (!annotation) {
        throw EngineFailure(FailureCode::unsupported,
                            "Highlight annotations are not available on this page.");
    }
    FPDFAnnot_SetRect(annotation.get(), toPdfium(rect));
    FPDFAnnot_SetColor(annotation.get(), FPDFANNOT_COLORTYPE_Color, 255, 214, 0, 140);
    for (const PDFRect& area : areas) FPDFAnnot_AppendAttachmentPoints(annotation.get(), quadOf(area));
    FPDFAnnot_SetFlags(annotation.get(), FPDF_ANNOT_FLAG_PRINT);
    FPDFAnnot_SetStringValue(annotation.get(), "Contents", toUtf16(contents));
    writeIdentity(annotation.get(), "highlight");
    document_.recount(page, pageId);
}

void DocumentAnnotations::addNote(std::string_view pageId, const PDFRect& rect, std::string_view contents) {
    requireOwnMarks(pageId, "added to");
    document_.forgetAddedTo(pageId);
    OpenPage page = document_.loadPage(pageId);
    ScopedAnnotation annotation(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_TEXT));
    if (!annotation) throw EngineFailure(FailureCode::unsupported, "Notes are not available on this page.");
    FPDFAnnot_SetRect(annotation.get(), toPdfium(rect));
    FPDFAnnot_SetFlags(annotation.get(), FPDF_ANNOT_FLAG_PRINT);
    setAnnotString(annotation.get(), "Contents", contents);
    writeIdentity(annotation.get(), "note");
    // No recount here: loading the page again draws the note's icon and sets its rectangle to the
    // icon's, and the census reports the rectangle as a fresh loading finds it.
}

void DocumentAnnotations::addInk(std::string_view pageId, const std::vector<PDFPoint>& points,
                                 std::string_view contents) {
    if (points.size() < 2)
        throw EngineFailure(FailureCode::invalidArgument, "Ink requires at least two points.");
    requireOwnMarks(pageId, "added to");
    document_.forgetAddedTo(pageId);
    OpenPage page = document_.loadPage(pageId);
    ScopedAnnotation annotation(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_INK));
    if (!annotation)
        throw EngineFailure(FailureCode::unsupported, "Ink annotations are not available on this page.");
    const auto [minX, maxX] = std::minmax_element(
        points.begin(), points.end(), [](const PDFPoint& a, const PDFPoint& b) { return a.x < b.x; });
    const auto [minY, maxY] = std::minmax_element(
        points.begin(), points.end(), [](const PDFPoint& a, const PDFPoint& b) { return a.y < b.y; });
    FPDFAnnot_SetRect(annotation.get(),
                      toPdfium(PDFRect{minX->x - 2, minY->y - 2, maxX->x + 2, maxY->y + 2}));
    std::vector<FS_POINTF> stroke;
    stroke.reserve(points.size());
    for (const PDFPoint& p : points)
        stroke.push_back(FS_POINTF{static_cast<float>(p.x), static_cast<float>(p.y)});
    if (FPDFAnnot_AddInkStroke(annotation.get(), stroke) < 0) {
        throw EngineFailure(FailureCode::unsupported, "Could not store the ink stroke.");
    }
    FPDFAnnot_SetColor(annotation.get(), FPDFANNOT_COLORTYPE_Color, 20, 20, 20, 255);
    FPDFAnnot_SetFlags(annotation.get(), FPDF_ANNOT_FLAG_PRINT);
    setAnnotString(annotation.get(), "Contents", contents);
    writeIdentity(annotation.get(), "ink");
    // No recount here: loading the page again gives the stroke an appearance and widens its
    // rectangle by the border, and the census reports the rectangle as a fresh loading finds it.
}

std::string DocumentAnnotations::updateAnnotation(std::string_view id, const std::optional<PDFRect>& rect,
                                                  const std::optional<std::string>& contents) {
    FoundAnnotation found = find(id);
    const FPDF_ANNOTATION annotation = found.annotation();
    const bool textBox = FPDFAnnot_GetSubtype(annotation) == FPDF_ANNOT_FREETEXT;
    if (textBox && contents) TextBoxAppearance::requireShowable(*contents);
    FS_RECTF before{};
    const bool known = FPDFAnnot_GetRect(annotation, &before);
    std::optional<FS_RECTF> placed;
    if (rect) placed = toPdfium(*rect);
    const int pageTurns = FPDFPage_GetRotation(found.page());
    if (textBox && (rect || contents) && (rect || known)) {
        // A box the editor draws again holds every line of what it then says.
        if (const std::optional<int> turns =
                TextBoxAppearance::redrawnFor(annotation, pageTurns, contents.has_value())) {
            const FS_RECTF at = placed.value_or(before);
            const FS_RECTF held = heldWhole(found.page(), at, *turns,
                                            contents ? *contents : readStringKey(annotation, "Contents"),
                                            TextBoxFrame::styleOf(readStringKey(annotation, "DA")).size);
            if (rect || held.top != at.top || held.bottom != at.bottom || held.left != at.left ||
                held.right != at.right)
                placed = held;
        }
    }
    document_.forget(found.pageId());
    if (placed && known && FPDFAnnot_GetSubtype(annotation) == FPDF_ANNOT_INK) {
        // The editor moves ink from where the census reported it, so its strokes go from there too.
        placed = InkReach::carried(annotation, *placed);
    }
    if (placed) {
        FPDFAnnot_SetRect(annotation, *placed);
        if (known && FPDFAnnot_GetSubtype(annotation) == FPDF_ANNOT_STAMP)
            stretchPicture(annotation, before, *placed);
        if (FPDFAnnot_GetSubtype(annotation) == FPDF_ANNOT_HIGHLIGHT) {
            // PDFium cannot delete quadrilaterals, so every one it has becomes the new one: the
            // highlight then covers exactly the new rectangle.
            const FS_QUADPOINTSF quad = quadOf(*rect);
            const size_t quads = FPDFAnnot_CountAttachmentPoints(annotation);
            if (quads == 0) FPDFAnnot_AppendAttachmentPoints(annotation, quad);
            for (size_t q = 0; q < quads; ++q) FPDFAnnot_SetAttachmentPoints(annotation, q, quad);
        }
    }
    if (contents) setAnnotString(annotation, "Contents", *contents);
    if (textBox && (rect || contents))
        TextBoxAppearance::redraw(annotation, pageTurns, contents.has_value(), drawnFonts_);
    return found.pageId();
}

std::string DocumentAnnotations::removeAnnotation(std::string_view id) {
    FoundAnnotation found = find(id);
    requireOwnMarks(found.pageId(), "removed from");
    document_.forget(found.pageId());
    found.closeAnnotation();
    if (!FPDFPage_RemoveAnnot(found.page(), found.index())) {
        throw EngineFailure(FailureCode::unsupported, "Could not remove that annotation.");
    }
    return found.pageId();
}

void DocumentAnnotations::addTextBox(std::string_view pageId, const PDFRect& rect, std::string_view contents,
                                     double fontSize) {
    if (contents.empty()) throw EngineFailure(FailureCode::invalidArgument, "Text content is required.");
    TextBoxAppearance::requireShowable(contents);
    requireOwnMarks(pageId, "added to");
    document_.forgetAddedTo(pageId);
    const std::int64_t size = wholeFontSize(fontSize);

    OpenPage page = document_.loadPage(pageId);
    requireOnThePage(page.get(), rect, "The text box");
    const FS_RECTF placed = heldWhole(page.get(), toPdfium(rect), FPDFPage_GetRotation(page.get()), contents,
                                      static_cast<double>(size));
    ScopedAnnotation annotation(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_FREETEXT));
    if (!annotation)
        throw EngineFailure(FailureCode::unsupported, "Text boxes are not available on this page.");
    FPDFAnnot_SetRect(annotation.get(), placed);
    FPDFAnnot_SetFlags(annotation.get(), FPDF_ANNOT_FLAG_PRINT);
    setAnnotString(annotation.get(), "Contents", contents);
    // The font colour of 20, 20, 20 is written into "DA" as PDFium's font-colour call writes it (which
    // refuses a size below 1): that call would also give a document without a form an AcroForm with no Fields
    // array, which other readers report as broken.
    const std::string font = "/Helv " + std::to_string(size) + " Tf";
    setAnnotString(annotation.get(), "DA",
                   size >= 1 ? ".078431375 .078431375 .078431375 rg " + font : font + " 0 g");
    writeIdentity(annotation.get(), "text");
    TextBoxAppearance::draw(annotation.get(), FPDFPage_GetRotation(page.get()), drawnFonts_);
    document_.recount(page, pageId);
}

void DocumentAnnotations::addStamp(std::string_view pageId, const PDFRect& rect,
                                   const std::filesystem::path& image, std::string_view subject,
                                   std::string_view contents) {
    if (!document_.opened()) throw documentClosed();
    const ImagePixels pixels = ImagePixels::bgra(image);
    requireOwnMarks(pageId, "added to");
    document_.forgetAddedTo(pageId);

    OpenPage page = document_.loadPage(pageId);
    requireOnThePage(page.get(), rect, "The picture");
    ScopedAnnotation annotation(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_STAMP));
    if (!annotation) throw EngineFailure(FailureCode::unsupported, "Stamps are not available on this page.");
    FPDFAnnot_SetRect(annotation.get(), toPdfium(rect));

    ScopedPageObject picture(FPDFPageObj_NewImageObj(document_.opened()));
    if (!picture) throw EngineFailure(FailureCode::unsupported, "Could not create an image object.");
    if (!setImageBGRA(picture.get(), pixels.bytes.data(), pixels.width, pixels.height, pixels.stride)) {
        throw EngineFailure(FailureCode::unsupported, "Could not embed the image.");
    }
    // The image's unit square is stretched over the rectangle as the page is shown, so that a picture
    // placed on a turned page stands upright before the person who placed it; the aspect ratio is the
    // caller's.
    const TextBoxFrame::Frame frame = TextBoxFrame::frameOf(toPdfium(rect), FPDFPage_GetRotation(page.get()));
    const auto& m = frame.matrix;
    FS_MATRIX matrix;
    matrix.a = static_cast<float>(frame.width * m[0]);
    matrix.b = static_cast<float>(frame.width * m[1]);
    matrix.c = static_cast<float>(frame.height * m[2]);
    matrix.d = static_cast<float>(frame.height * m[3]);
    matrix.e = static_cast<float>(m[4]);
    matrix.f = static_cast<float>(m[5]);
    FPDFPageObj_SetMatrix(picture.get(), matrix);
    if (!FPDFAnnot_AppendObject(annotation.get(), picture.get())) {
        throw EngineFailure(FailureCode::unsupported, "Could not attach the image to the page.");
    }
    picture.release();  // the annotation owns it now

    FPDFAnnot_SetFlags(annotation.get(), FPDF_ANNOT_FLAG_PRINT);
    setAnnotString(annotation.get(), "Contents", contents);
    writeIdentity(annotation.get(), subject);
    document_.recount(page, pageId);
}

// PDFium offers no call that gives a page a list of marks of its own, so a mark is refused on a page
// another shows the marks of, which it would reach too. A change to a mark it lists goes on: that mark is
// one object for every page that shows it, in the file as in the session.
void DocumentAnnotations::requireOwnMarks(std::string_view pageId, std::string_view change) const {
    const std::vector<std::int64_t> others = document_.showingMarksOf(pageId);
    if (others.empty()) return;
    std::int64_t index = 0;
    for (const PageInfo& page : document_.pages())
        if (page.id == pageId) index = page.index;
    constexpr size_t named = 5;
    std::string pages;
    for (size_t i = 0; i < others.size() && i < named; ++i) {
        const bool last = i + 1 == others.size();
        pages += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(others[i] + 1);
    }
    if (others.size() > named) pages += " and " + std::to_string(others.size() - named) + " more";
    throw EngineFailure(FailureCode::unsupported,
                        "Page " + std::to_string(index + 1) + " shares its marks with page" +
                            (others.size() > 1 ? "s " : " ") + pages + " in this file, so a mark cannot be " +
                            std::string(change) + " one alone. Nothing changed.");
}

FoundAnnotation DocumentAnnotations::find(std::string_view id) const {
    for (const PageInfo& info : document_.pages()) {
        OpenPage page = document_.loadPage(info.id);
        const int count = FPDFPage_GetAnnotCount(page.get());
        for (int j = 0; j < count; ++j) {
            ScopedAnnotation annotation(FPDFPage_GetAnnot(page.get(), j));
            if (!annotation) continue;
            if (readStringKey(annotation.get(), "NM") == id || info.id + "#" + std::to_string(j) == id) {
                return FoundAnnotation(std::move(page), std::move(annotation), info.id, j);
            }
        }
    }
    throw EngineFailure(FailureCode::notFound, "No annotation matches that id.");
}

}  // namespace kivo
