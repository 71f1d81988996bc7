#include <algorithm>

#include "session/running_command.hpp"
#include "session/session.hpp"
#include "session/session_internal.hpp"
#include "session/session_warnings.hpp"

namespace kivo {

using namespace pdfium;

CommandResult Session::inspectResult() {
    CommandResult result;
    result.sessionId = id_;
    result.revision = revision_;
    result.pageCount = static_cast<std::int64_t>(pages_.size());
    result.pages = pages_;
    result.formType = form_.typeName();
    result.readOnly = readOnly_;
    const DocumentContent& content = documentContent();
    result.fields = content.fields;
    result.annotations = content.annotations;
    result.annotationSubtypes = content.annotationSubtypes;
    result.metadata = content.metadata;
    result.undoAvailable = history_.canUndo();
    result.redoAvailable = history_.canRedo();
    const bool dirty = !isSaved();
    result.dirty = dirty;
    result.saveState = dirty ? "unsaved" : "saved";
    result.sourcePath = sourcePath_;
    const bool changed = sourceChangedOnDisk();
    result.sourceChanged = changed;
    // The sentence goes into the result only; the session's own list stays as it is.
    std::vector<std::string> warnings = warnings_;
    if (changed) warnings.push_back(SessionWarnings::sourceChanged);
    result.warnings = std::move(warnings);
    return result;
}

const Session::DocumentContent& Session::documentContent() {
    return inspection_.content(revision_, [this] { return documentCensus(); });
}

void Session::refreshPageMetrics() {
    if (!document_) throw session_detail::documentClosed();
    const auto total = static_cast<std::int64_t>(pages_.size());
    for (std::int64_t i = 0; i < total; ++i) {
        RunningCommand::step(CommandPhase::measuringPages, i, total);
        // By position and without the form-fill notifications: only the metrics are wanted.
        OpenPage page = openPageAt(static_cast<int>(i), false);
        if (!page) continue;
        PageInfo& info = pages_[static_cast<size_t>(i)];
        info.width = session_detail::finiteOrZero(FPDF_GetPageWidthF(page.get()));
        info.height = session_detail::finiteOrZero(FPDF_GetPageHeightF(page.get()));
        // The page tree's reading, as at open: FPDFPage_GetRotation answers -1 for a page whose
        // /Type is missing or wrong, though the page shows and a reopened copy reads its turn.
        info.rotation = std::clamp(EPDF_GetPageRotationByIndex(document_.get(), static_cast<int>(i)), 0, 3);
        FS_RECTF box;
        info.box = FPDF_GetPageBoundingBox(page.get(), &box)
                       ? session_detail::shownBox(info, session_detail::fromPdfium(box))
                       : std::nullopt;
    }
}

}  // namespace kivo
