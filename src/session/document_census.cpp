#include "session/document_census.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "session/document_form.hpp"
#include "session/ink_reach.hpp"
#include "session/pdf_objects.hpp"
#include "session/session.hpp"
#include "session/session_internal.hpp"

namespace kivo {

using namespace pdfium;

namespace {

// Whether an annotation's census read from its page's list is what the page loaded into the form
// environment gives. The form environment answers for a widget's state and export value; and
// loading draws an appearance for an annotation that has none of its own, which moves a note's or
// an ink drawing's rectangle. Of an annotation of no kind the editor lists, only the subtype counts.
bool countsUnloaded(FPDF_ANNOTATION annotation) {
    const int subtype = FPDFAnnot_GetSubtype(annotation);
    if (subtype == FPDF_ANNOT_WIDGET) return false;
    return session_detail::annotationKind(annotation, subtype) == "other" ||
           EPDFAnnot_HasAppearanceStream(annotation, FPDF_ANNOT_APPEARANCEMODE_NORMAL);
}

// Where a highlight, underline, squiggle or strike-out reaching outside its rectangle is drawn: PDFium
// and other readers draw such a mark over its quadrilaterals, so the box they span, when that box does
// not lie within the rectangle the file gives. Nothing otherwise.
std::optional<FS_RECTF> quadsOutside(FPDF_ANNOTATION annotation, const FS_RECTF& rect) {
    const int subtype = FPDFAnnot_GetSubtype(annotation);
    if (subtype != FPDF_ANNOT_HIGHLIGHT && subtype != FPDF_ANNOT_UNDERLINE &&
        subtype != FPDF_ANNOT_SQUIGGLY && subtype != FPDF_ANNOT_STRIKEOUT)
        return std::nullopt;
    const size_t count = FPDFAnnot_CountAttachmentPoints(annotation);
    std::optional<FS_RECTF> box;
    for (size_t q = 0; q < count; ++q) {
        FS_QUADPOINTSF quad;
        if (!FPDFAnnot_GetAttachmentPoints(annotation, q, &quad)) continue;
        for (const auto& [x, y] : {std::pair{quad.x1, quad.y1}, std::pair{quad.x2, quad.y2},
                                   std::pair{quad.x3, quad.y3}, std::pair{quad.x4, quad.y4}}) {
            if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
            if (!box) box = FS_RECTF{x, y, x, y};
            box = FS_RECTF{std::min(box->left, x), std::max(box->top, y), std::max(box->right, x),
                           std::min(box->bottom, y)};
        }
    }
    if (!box) return std::nullopt;
    const float left = std::min(rect.left, rect.right), right = std::max(rect.left, rect.right);
    const float bottom = std::min(rect.bottom, rect.top), top = std::max(rect.bottom, rect.top);
    if (box->left >= left && box->right <= right && box->bottom >= bottom && box->top <= top)
        return std::nullopt;
    return box;
}

}  // namespace

PageCensusCache::Census DocumentCensus::read(const Session& session) {
    const DocumentForm::Reading reading(form_);
    session_detail::LoadedReads loaded;
    PageCensusCache::Census census = cache_.gather(
        session.pages(), [&](const std::string& pageId) { return readPage(session, pageId, loaded); },
        [&](const std::string& pageId) { return placement(session, pageId); });
    census.fields = DocumentForm::mergeRadioFields(census.widgets);
    census.widgets = {};
    return census;
}

PageCensusCache::PageCensus DocumentCensus::readPage(const Session& session, const std::string& pageId,
                                                     session_detail::LoadedReads& loaded) const {
    const PageInfo& info = session.pageEntry(pageId);
    PageCensusCache::PageCensus census;
    if (session_detail::forEachAnnotationUnparsed(
            document_.get(), static_cast<int>(info.index), countsUnloaded,
            [&](FPDF_ANNOTATION annotation, int index) { count(census, annotation, pageId, index); })) {
        return census;
    }
    loaded.beforeLoading();
    OpenPage page = session.loadPage(pageId);
    return readPage(page, pageId);
}

PageCensusCache::PageCensus DocumentCensus::readPage(OpenPage& page, const std::string& pageId) const {
    PageCensusCache::PageCensus census;
    session_detail::forEachAnnotationOn(
        page, pageId, [&](OpenPage&, FPDF_ANNOTATION annotation, const std::string&, int index) {
            count(census, annotation, pageId, index);
        });
    return census;
}

void DocumentCensus::recount(const Session& session, OpenPage& page, std::string_view pageId) {
    const DocumentForm::Reading reading(form_);
    const std::string id(pageId);
    PageCensusCache::PageCensus census = readPage(page, id);
    const PageCensusCache::Placement now = placement(session, id);
    census.pageObject = now.pageObject;
    census.listed = now.listed;
    cache_.keep(id, std::move(census));
}

PageCensusCache::Placement DocumentCensus::placement(const Session& session,
                                                     const std::string& pageId) const {
    const int index = static_cast<int>(session.pageEntry(pageId).index);
    return PageCensusCache::Placement{EPDFDoc_GetPageObjectNumberByIndex(document_.get(), index),
                                      EPDFPage_GetAnnotCountRaw(document_.get(), index)};
}

void DocumentCensus::count(PageCensusCache::PageCensus& census, FPDF_ANNOTATION annotation,
                           const std::string& pageId, int index) const {
    using namespace session_detail;
    const int subtype = FPDFAnnot_GetSubtype(annotation);
    ++census.subtypes[subtypeName(subtype)];
    if (const int object = EPDFAnnot_GetObjectNumber(annotation); object != 0)
        census.annotationObjects.insert(object);
    if (subtype == FPDF_ANNOT_POPUP) return;
    if (subtype == FPDF_ANNOT_WIDGET) {
        if (auto field = form_.widgetField(annotation, pageId)) census.fields.push_back(std::move(*field));
        return;
    }
    std::string kind = annotationKind(annotation, subtype);
    if (kind == "other") return;
    AnnotationInfo item;
    const std::string name = readStringKey(annotation, "NM");
    item.id = name.empty() ? pageId + "#" + std::to_string(index) : name;
    item.kind = std::move(kind);
    item.pageId = pageId;
    FS_RECTF rect;
    if (!FPDFAnnot_GetRect(annotation, &rect)) rect = FS_RECTF{};
    // Ink drawn off its rectangle is marked, and found by a click, where a person sees it.
    // So is a highlight whose rectangle misses its quadrilaterals.
    item.rect =
        fromPdfium(InkReach::drawnAt(annotation).value_or(quadsOutside(annotation, rect).value_or(rect)));
    item.contents = readStringKey(annotation, "Contents");
    census.items.push_back(std::move(item));
}

void DocumentCensus::editAppended(const Session& session, const DocumentBytes& appended,
                                  const DocumentBytes& loaded) {
    if (listsStayTheirPagesOwn(session, appended, loaded)) cache_.editStayedOnItsPages();
}

// An edit of one page's annotations changes the list its page object names. When the page holds
// that list itself, only pages of the same page object can see the change, and the census forgot
// those with it; a list named by reference may be another page's too (PDFium offers no call that
// tells), so then every page is placed again. The append holds each page object the edit loaded,
// as PDFium writes it, so the object reader can tell the two apart.
bool DocumentCensus::listsStayTheirPagesOwn(const Session& session, const DocumentBytes& appended,
                                            const DocumentBytes& loaded) const {
    const std::map<std::string, int>& forgotten = cache_.forgottenByName();
    if (forgotten.empty()) return false;
    const std::optional<PdfObjects::File> revision =
        PdfObjects::File::lastRevision(appended.data(), static_cast<size_t>(loaded.count()));
    if (!revision) return false;
    const std::vector<PageInfo>& pages = session.pages();
    for (const auto& [pageId, object] : forgotten) {
        const auto page =
            std::find_if(pages.begin(), pages.end(), [&](const PageInfo& p) { return p.id == pageId; });
        if (page == pages.end() || object <= 0 ||
            EPDFDoc_GetPageObjectNumberByIndex(document_.get(), static_cast<int>(page->index)) != object) {
            return false;
        }
        const auto written = revision->object(static_cast<uint32_t>(object));
        if (!written || written->second || !written->first.isDictionary()) return false;
        const PdfObjects::Value* list = written->first.find("Annots");
        if (list != nullptr && list->kind != PdfObjects::Value::Kind::array) return false;
    }
    return true;
}

std::shared_ptr<const PageCensusCache::Kept> DocumentCensus::keptWithout(
    const std::vector<std::string>& changedPages) const {
    auto kept = std::make_shared<PageCensusCache::Pages>(*cache_.snapshot()->pages);
    for (const std::string& pageId : changedPages) kept->erase(pageId);
    return std::make_shared<const PageCensusCache::Kept>(PageCensusCache::Kept{kept, false});
}

}  // namespace kivo
