// What the pointer and the line commands select on the shown page: the tools' gestures, the
// annotation under a click, the text under a rectangle, whole lines, and the annotations in
// reading order. Selecting changes nothing in the document.

#include <algorithm>
#include <cmath>

#include "core/text.hpp"
#include "workspace/annotation_description.hpp"
#include "workspace/canvas_mapping.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_private.hpp"

namespace kivo {
namespace {

// A gesture smaller than this both ways is a click.
constexpr double clickThreshold = 6;
// A click with the note tool makes a square of 24 units around the click. A click at (100, 200)
// gives the rectangle (88, 188)–(112, 212).
constexpr double clickNoteHalfSide = 12;
// The limit handed to graphemePrefix when a selection is quoted in the status line.
constexpr std::int64_t longestQuotedSelection = 200;

// Text within the limit comes back whole. Longer text is cut at the byte count the prefix reports
// and gets an ellipsis.
std::string quotedSelection(const std::string& text) {
    const GraphemePrefix prefix = graphemePrefix(text, longestQuotedSelection);
    if (prefix.bytes == text.size()) return text;
    return text.substr(0, prefix.bytes) + "…";
}

std::string lineStatus(std::int64_t low, std::int64_t high, std::size_t count, const std::string& text) {
    std::string status = low == high ? "Line " + std::to_string(low + 1)
                                     : "Lines " + std::to_string(low + 1) + "–" + std::to_string(high + 1);
    return status + " of " + std::to_string(count) + ": " + quotedSelection(text);
}

// Every edge counts as inside, and bottom is taken to lie below top.
bool contains(const PDFRect& rect, const PDFPoint& point) {
    return rect.left <= point.x && point.x <= rect.right && rect.bottom <= point.y && point.y <= rect.top;
}

}  // namespace

void Workspace::chooseTool(EditorTool tool) { setTool(tool); }

void Workspace::selectArea(const std::optional<PDFRect>& rect) { setSelection(rect); }

void Workspace::drawInk(std::vector<PDFPoint> points) { setInkPoints(std::move(points)); }

// The static empty list gives a reference that stays valid when there is no document or it has no
// annotation list.
const std::vector<AnnotationInfo>& Workspace::annotations() const {
    static const std::vector<AnnotationInfo> none;
    return inspect() && inspect()->annotations ? *inspect()->annotations : none;
}

// A linear search by id. The pointer goes into the list inspect() holds, so it lasts only as long
// as that list does.
const AnnotationInfo* Workspace::annotation(const std::string& annotationId) const {
    const auto& all = annotations();
    const auto found = std::find_if(all.begin(), all.end(), [&](const AnnotationInfo& candidate) {
        return candidate.id == annotationId;
    });
    return found != all.end() ? &*found : nullptr;
}

// A gesture is a click only when both its width and its height are under the threshold. A 4 × 10
// drag is therefore a drag.
void Workspace::applyTool(const PDFRect& end, const std::vector<PDFPoint>& points) {
    const bool click =
        std::abs(end.right - end.left) < clickThreshold && std::abs(end.top - end.bottom) < clickThreshold;
    const PDFPoint centre{(end.left + end.right) * 0.5, (end.bottom + end.top) * 0.5};
    switch (tool()) {
        case EditorTool::select:
            if (click) {
                hitTestAnnotation(centre);
                return;
            }
            // A dragged rectangle replaces any chosen annotation and any line selection with the
            // text under the rectangle.
            setSelectedAnnotationId(std::nullopt);
            setSelection(end);
            setSelectedText(text(end));
            d_->lineSelection_.reset();
            return;
        case EditorTool::highlight:
            // A click has no area to highlight, so it does nothing.
            if (click) return;
            setSelection(end);
            // The highlight carries the text it covers, not whatever was selected before.
            setSelectedText(text(end));
            highlightSelection();
            return;
        case EditorTool::note:
            addNote(click ? PDFRect{centre.x - clickNoteHalfSide, centre.y - clickNoteHalfSide,
                                    centre.x + clickNoteHalfSide, centre.y + clickNoteHalfSide}
                          : end);
            // The dragged box became the note.
            if (!click) forgetPlacement();
            return;
        case EditorTool::text:
            // The text, image and signature tools need a dragged box. Ink takes its points whether
            // or not the gesture was a click.
            if (!click) promptText(end);
            return;
        case EditorTool::ink: addInk(points); return;
        case EditorTool::image:
            if (!click) addImage(OverlayKind::image, end);
            return;
        case EditorTool::signature:
            if (!click) addImage(OverlayKind::signature, end);
            return;
    }
}

// Walks the list from last to first, so where rectangles overlap the one later in the worker's
// list is chosen. Without a shown page nothing is tested. A miss clears the annotation, the
// rectangle and the selected text.
void Workspace::hitTestAnnotation(const PDFPoint& point) {
    const auto& all = annotations();
    for (auto candidate = all.rbegin(); candidate != all.rend() && selectedPageId(); ++candidate) {
        if (candidate->pageId == *selectedPageId() && contains(candidate->rect, point)) {
            selectAnnotation(candidate->id);
            return;
        }
    }
    setSelectedAnnotationId(std::nullopt);
    setSelection(std::nullopt);
    setSelectedText("");
}

std::string Workspace::text(const PDFRect& rect) const {
    return PageText::textUnder(d_->shownPage_->pageChars(), rect);
}

// When the lines yield no selection nothing changes, including the stored line selection.
// Otherwise the line selection replaces any chosen annotation, the page is asked to reveal it, and
// the status quotes it.
void Workspace::selectLines(const LineSelection& lines) {
    const LineRange range = lines.range();
    const auto selected = PageText::selection(d_->shownPage_->pageLines(), range);
    if (!selected) return;
    d_->lineSelection_ = lines;
    setSelectedAnnotationId(std::nullopt);
    setSelection(selected->rect);
    setSelectedText(selected->text);
    emit revealRequested();
    setStatus(
        lineStatus(range.lowerBound, range.upperBound, d_->shownPage_->pageLines().size(), selected->text));
}

// LineSelection::moved works from the current line selection, which may be empty, within the
// page's line count. No result means there are no lines.
void Workspace::selectAdjacentLine(std::int64_t delta, bool extend) {
    const auto moved = LineSelection::moved(d_->lineSelection_, delta, extend,
                                            static_cast<std::int64_t>(d_->shownPage_->pageLines().size()));
    if (!moved) {
        setStatus("This page has no text to select.");
        return;
    }
    selectLines(*moved);
}

// With nothing selected, nothing is copied and the status stays as it was.
void Workspace::copySelection() {
    if (selectedText().empty()) return;
    d_->services_.clipboard->setText(selectedText());
    setStatus("Copied text");
}

void Workspace::selectAnnotation(const std::string& annotationId) {
    setSelectedAnnotationId(annotationId);
    const AnnotationInfo* found = annotation(annotationId);
    if (!found) return;
    // Showing the page clears the selection; the annotation's rectangle becomes the new one.
    const AnnotationInfo chosen = *found;
    select(chosen.pageId);
    setSelection(chosen.rect);
}

void Workspace::selectAdjacentAnnotation(std::int64_t step) {
    std::vector<AnnotationInfo> onPage;
    for (const AnnotationInfo& candidate : annotations()) {
        if (selectedPageId() && candidate.pageId == *selectedPageId()) onPage.push_back(candidate);
    }
    if (onPage.empty()) {
        setStatus("This page has no annotations.");
        return;
    }
    // Reading order: top to bottom, then left to right; ties keep the worker's order.
    std::stable_sort(onPage.begin(), onPage.end(), [](const AnnotationInfo& a, const AnnotationInfo& b) {
        return a.rect.top > b.rect.top || (a.rect.top == b.rect.top && a.rect.left < b.rect.left);
    });
    const auto n = static_cast<std::int64_t>(onPage.size());
    const auto current = std::find_if(onPage.begin(), onPage.end(), [&](const AnnotationInfo& candidate) {
        return candidate.id == selectedAnnotationId();
    });
    // With no annotation chosen on this page, a backward step starts at the last one and a forward
    // step at the first.
    std::int64_t position = step < 0 ? n - 1 : 0;
    // C++ `%` keeps the sign of a negative step, so n is added before the last `%`. For n 3, the
    // first one chosen and step −1, this gives (0 − 1 + 3) % 3 = 2, the last; step −4 gives the
    // same.
    if (current != onPage.end()) position = ((current - onPage.begin()) + step % n + n) % n;
    const AnnotationInfo chosen = onPage[static_cast<std::size_t>(position)];
    selectAnnotation(chosen.id);
    setStatus(CanvasAccessibility::describe(chosen) + " selected, " + std::to_string(position + 1) + " of " +
              std::to_string(n));
}

// A selection, when there is one, is the box. With no page, the box is placed by fixed PDF
// coordinates from x 72 and below y 720. Otherwise it starts 72 units in from the shown page's
// top-left corner, is mapped into PDF space and normalized so its edges are ordered after any
// turn.
PDFRect Workspace::overlayRect(double width, double height) const {
    if (selection()) return *selection();
    const auto page = currentPage();
    if (!page) return PDFRect{72, 720 - height, 72 + width, 720};
    // Measured on the page as shown: on a turned page a box laid along the unturned page stood on end.
    const QRectF shown(0, 0, page->width, page->height);
    return CanvasMapping::normalized(CanvasMapping::viewToPdf({72, 72}, *page, shown),
                                     CanvasMapping::viewToPdf({72 + width, 72 + height}, *page, shown));
}

}  // namespace kivo
