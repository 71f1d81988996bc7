#include <algorithm>

#include "session/running_command.hpp"
#include "session/session.hpp"
#include "session/thread_pool.hpp"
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
    if (cachedContent_ && cachedContent_->revision == revision_) return *cachedContent_;
    if (cachedContent_) {
        // Let go of first, so that the census can change the counts by page in place (see
        // PageCensusCache::gather) rather than copy a long document's thousand of them.
        cachedContent_->annotationSubtypes.reset();
        ThreadPool::releaseLater(std::move(*cachedContent_));
        cachedContent_.reset();
    }
    DocumentContent content;
    try {
        // An inspection reports progress but is never cut short.
        RunningCommand::Uninterruptible section;
        content = readContent(revision_);
    } catch (const EngineFailure& failure) {
        // A document past what the census reads is refused rather than shown without annotations.
        if (!module::usable() || failure.code == FailureCode::resourceLimit) throw;
        content = DocumentContent{};
        content.revision = revision_;
        content.metadata = metadata();
    }
    // A failed census is cached too, so the same revision is not walked again.
    cachedContent_ = std::move(content);
    return *cachedContent_;
}

Session::DocumentContent Session::readContent(std::int64_t revision) {
    DocumentContent content;
    content.revision = revision;
    try {
        PageCensusCache::Census census = documentCensus();
        content.fields = std::move(census.fields);
        content.annotations = std::move(census.items);
        content.annotationSubtypes = std::move(census.subtypes);
    } catch (const EngineFailure& failure) {
        if (failure.code == FailureCode::cancelled || failure.code == FailureCode::resourceLimit ||
            !module::usable()) {
            throw;
        }
        // Any other failure leaves the lists empty; the metadata is still read.
    }
    content.metadata = metadata();
    return content;
}

std::map<std::string, std::string> Session::metadata() const {
    std::map<std::string, std::string> values;
    if (!document_) return values;
    for (const char* key :
         {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"}) {
        std::string value = session_detail::readWide(
            [&](std::span<uint16_t> buffer) { return FPDF_GetMetaText(document_.get(), key, buffer); });
        if (!value.empty()) values.emplace(key, std::move(value));
    }
    return values;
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
