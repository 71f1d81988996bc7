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

// Nothing when the annotation holds no stroke or a point that is not a number.
std::optional<Strokes> strokesBox(FPDF_ANNOTATION ink) {
    const unsigned long strokes = FPDFAnnot_GetInkListCount(ink);
    float unused = 0, width = 1;
    FPDFAnnot_GetBorder(ink, &unused, &unused, &width);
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
            box = box ? FS_RECTF{std::min(box->left, around.left), std::max(box->top, around.top),
                                 std::max(box->right, around.right), std::min(box->bottom, around.bottom)}
                      : around;
        }
    }
    if (!box) return std::nullopt;
    return Strokes{*box, reach};
}

}  // namespace

InkReach::InkReach(FPDF_PAGE page) : generation_(module::generation()) {
    const int count = FPDFPage_GetAnnotCount(page);
    for (int i = 0; i < count; ++i) {
        ScopedAnnotation annotation(FPDFPage_GetAnnot(page, i));
        if (!annotation || FPDFAnnot_GetSubtype(annotation.get()) != FPDF_ANNOT_INK ||
            !FPDFAnnot_HasKey(annotation.get(), madeUpKey))
            continue;
        FS_RECTF rect;
        if (!FPDFAnnot_GetRect(annotation.get(), &rect)) continue;
        const std::optional<Strokes> strokes = strokesBox(annotation.get());
        if (!strokes) continue;
        const float left = std::min(rect.left, rect.right), right = std::max(rect.left, rect.right);
        const float bottom = std::min(rect.top, rect.bottom), top = std::max(rect.top, rect.bottom);
        // A point this close to the edge loses no more than part of a line's width.
        constexpr float slack = 2;
        if (strokes->points.left + strokes->reach >= left - slack &&
            strokes->points.right - strokes->reach <= right + slack &&
            strokes->points.bottom + strokes->reach >= bottom - slack &&
            strokes->points.top - strokes->reach <= top + slack)
            continue;
        const FS_RECTF wide{std::min(left, strokes->points.left), std::max(top, strokes->points.top),
                            std::max(right, strokes->points.right), std::min(bottom, strokes->points.bottom)};
        held_.push_back(Held{std::move(annotation), rect});
        FPDFAnnot_SetRect(held_.back().annotation.get(), wide);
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
