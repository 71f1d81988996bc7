#include "session/ink_reach.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/engine_failure.hpp"

namespace kivo {

using namespace pdfium;

namespace {

// The key PDFium marks an appearance it made up with.
constexpr std::string_view madeUpKey = "PDFIUM_HasGeneratedAP";

// The box the strokes of an ink annotation reach: their points, each grown by `reach`, as far as joins
// and caps stand out from them.
struct Strokes {
    FS_RECTF points;
    float reach = 1;
};

// The box `rect` with its corners in order, bottom below top.
FS_RECTF ordered(const FS_RECTF& rect) {
    return FS_RECTF{std::min(rect.left, rect.right), std::max(rect.top, rect.bottom),
                    std::max(rect.left, rect.right), std::min(rect.top, rect.bottom)};
}

// The box that holds both of two boxes whose corners are in order.
FS_RECTF united(const FS_RECTF& a, const FS_RECTF& b) {
    return FS_RECTF{std::min(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
}

// The width of the annotation's strokes, which PDFium also grows the rectangle by, half a side, as it makes
// their appearance up.
float strokeWidth(FPDF_ANNOTATION ink) {
    float unused = 0, width = 1;
    return FPDFAnnot_GetBorder(ink, &unused, &unused, &width) ? width : 1;
}

// Nothing when the annotation holds no stroke or a point that is not a number.
std::optional<Strokes> strokesBox(FPDF_ANNOTATION ink) {
    const unsigned long strokes = FPDFAnnot_GetInkListCount(ink);
    const float width = strokeWidth(ink);
    // Joins and caps stand out from the points by up to the stroke's width.
    const float reach = std::clamp(std::isfinite(width) ? width : 1.0f, 1.0f, 100.0f);
    std::optional<FS_RECTF> box;
    std::vector<FS_POINTF> points;
    for (unsigned long s = 0; s < strokes; ++s) {
        points.resize(FPDFAnnot_GetInkListPath(ink, s, {}));
        if (points.empty()) continue;
        FPDFAnnot_GetInkListPath(ink, s, points);
        for (const FS_POINTF& p : points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
            const FS_RECTF around{p.x - reach, p.y + reach, p.x + reach, p.y - reach};
            box = box ? united(*box, around) : around;
        }
    }
    if (!box) return std::nullopt;
    return Strokes{*box, reach};
}

// Whether the box `strokes` reaches lies inside `rect` but for part of a line's width.
bool inside(const Strokes& strokes, const FS_RECTF& rect) {
    const FS_RECTF box = ordered(rect);
    // A point this close to the edge loses no more than part of a line's width.
    constexpr float slack = 2;
    return strokes.points.left + strokes.reach >= box.left - slack &&
           strokes.points.right - strokes.reach <= box.right + slack &&
           strokes.points.bottom + strokes.reach >= box.bottom - slack &&
           strokes.points.top - strokes.reach <= box.top + slack;
}

bool madeUp(FPDF_ANNOTATION annotation) {
    return FPDFAnnot_GetSubtype(annotation) == FPDF_ANNOT_INK && FPDFAnnot_HasKey(annotation, madeUpKey);
}

}  // namespace

std::optional<FS_RECTF> InkReach::drawnAt(FPDF_ANNOTATION annotation) {
    FS_RECTF rect;
    if (!madeUp(annotation) || !FPDFAnnot_GetRect(annotation, &rect)) return std::nullopt;
    const std::optional<Strokes> strokes = strokesBox(annotation);
    if (!strokes || inside(*strokes, rect)) return std::nullopt;
    return strokes->points;
}

FS_RECTF InkReach::carried(FPDF_ANNOTATION ink, const FS_RECTF& to) {
    FS_RECTF rect;
    if (!FPDFAnnot_GetRect(ink, &rect))
        throw EngineFailure(FailureCode::unsupported, "Could not move the ink.");
    // Ink drawn off its rectangle is reported as its points grown by their reach, which a new size leaves
    // as it is: the points go from their own box onto the one `to` holds inside that reach.
    FS_RECTF a = ordered(rect), b = ordered(to);
    if (madeUp(ink)) {
        const std::optional<Strokes> strokes = strokesBox(ink);
        if (strokes && !inside(*strokes, rect)) {
            const float r = strokes->reach;
            a = FS_RECTF{strokes->points.left + r, strokes->points.top - r, strokes->points.right - r,
                         strokes->points.bottom + r};
            if (b.right - b.left > 2 * r && b.top - b.bottom > 2 * r)
                b = FS_RECTF{b.left + r, b.top - r, b.right - r, b.bottom + r};
        }
    }
    // A box of no width or height has no size to scale from: its strokes only move.
    const double sx = a.right > a.left ? (double(b.right) - b.left) / (double(a.right) - a.left) : 1;
    const double sy = a.top > a.bottom ? (double(b.top) - b.bottom) / (double(a.top) - a.bottom) : 1;
    const auto x = [&](float v) { return static_cast<float>(b.left + (double(v) - a.left) * sx); };
    const auto y = [&](float v) { return static_cast<float>(b.bottom + (double(v) - a.bottom) * sy); };
    std::vector<std::vector<FS_POINTF>> strokes(FPDFAnnot_GetInkListCount(ink));
    for (unsigned long s = 0; s < strokes.size(); ++s) {
        strokes[s].resize(FPDFAnnot_GetInkListPath(ink, s, {}));
        if (strokes[s].empty()) continue;
        FPDFAnnot_GetInkListPath(ink, s, strokes[s]);
        for (FS_POINTF& p : strokes[s]) p = FS_POINTF{x(p.x), y(p.y)};
    }
    // Strokes without a point have nothing to carry, and their list stays as the file wrote it.
    if (std::any_of(strokes.begin(), strokes.end(), [](const auto& stroke) { return !stroke.empty(); })) {
        if (!FPDFAnnot_RemoveInkList(ink))
            throw EngineFailure(FailureCode::unsupported, "Could not move the ink's strokes.");
        for (const std::vector<FS_POINTF>& stroke : strokes) {
            if (!stroke.empty() && FPDFAnnot_AddInkStroke(ink, stroke) < 0)
                throw EngineFailure(FailureCode::unsupported, "Could not move the ink's strokes.");
        }
    }
    const FS_RECTF held = ordered(rect);
    FS_RECTF moved{x(held.left), y(held.top), x(held.right), y(held.bottom)};
    if (FPDFAnnot_HasKey(ink, madeUpKey)) {
        FPDFAnnot_SetAP(ink, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr);
        // The rectangle PDFium grew making the dropped appearance up, as it will grow it again.
        const float width = strokeWidth(ink);
        const float half = std::isfinite(width) ? std::max(width, 0.0f) / 2 : 0;
        if (moved.right - moved.left > 2 * half && moved.top - moved.bottom > 2 * half)
            moved = FS_RECTF{moved.left + half, moved.top - half, moved.right - half, moved.bottom + half};
    }
    return moved;
}

InkReach::InkReach(FPDF_PAGE page) : generation_(module::generation()) {
    const int count = FPDFPage_GetAnnotCount(page);
    for (int i = 0; i < count; ++i) {
        ScopedAnnotation annotation(FPDFPage_GetAnnot(page, i));
        if (!annotation) continue;
        FS_RECTF rect;
        const std::optional<FS_RECTF> strokes = drawnAt(annotation.get());
        if (!strokes || !FPDFAnnot_GetRect(annotation.get(), &rect)) continue;
        held_.push_back(Held{std::move(annotation), rect});
        FPDFAnnot_SetRect(held_.back().annotation.get(), united(ordered(rect), *strokes));
    }
}

InkReach::~InkReach() {
    for (Held& held : held_) {
        // After a trap the annotations' instance is gone, and with it what was widened.
        if (!module::current(generation_)) break;
        try {
            FPDFAnnot_SetRect(held.annotation.get(), held.rect);
        } catch (const EngineFailure&) {}
    }
}

}  // namespace kivo
