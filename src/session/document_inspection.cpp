#include "session/document_inspection.hpp"

#include "pdfium/module.hpp"
#include "session/running_command.hpp"
#include "session/session_internal.hpp"
#include "session/thread_pool.hpp"

namespace kivo {

const DocumentInspection::Content& DocumentInspection::content(std::int64_t revision, const Census& census) {
    if (content_ && content_->revision == revision) return *content_;
    if (content_) {
        // Let go of first, so that the census can change the counts by page in place (see
        // PageCensusCache::gather) rather than copy a long document's thousand of them.
        content_->annotationSubtypes.reset();
        ThreadPool::releaseLater(std::move(*content_));
        content_.reset();
    }
    Content content;
    try {
        // An inspection reports progress but is never cancelled; only the deadline stops it, within
        // a page PDFium cannot finish, and the engine is then started afresh.
        RunningCommand::Uncancellable section;
        content = read(revision, census);
    } catch (const EngineFailure& failure) {
        // A document past what the census reads is refused rather than shown without annotations.
        if (!pdfium::module::usable() || failure.code == FailureCode::resourceLimit) throw;
        content = Content{};
        content.revision = revision;
        content.metadata = metadata();
    }
    // A failed census is kept too, so the same revision is not walked again.
    content_ = std::move(content);
    return *content_;
}

DocumentInspection::Content DocumentInspection::read(std::int64_t revision, const Census& census) const {
    Content content;
    content.revision = revision;
    try {
        PageCensusCache::Census found = census();
        content.fields = std::move(found.fields);
        content.annotations = std::move(found.items);
        content.annotationSubtypes = std::move(found.subtypes);
    } catch (const EngineFailure& failure) {
        if (failure.code == FailureCode::cancelled || failure.code == FailureCode::resourceLimit ||
            !pdfium::module::usable()) {
            throw;
        }
        // Any other failure leaves the lists empty; the metadata is still read.
    }
    content.metadata = metadata();
    return content;
}

std::map<std::string, std::string> DocumentInspection::metadata() const {
    std::map<std::string, std::string> values;
    if (!document_) return values;
    for (const char* key :
         {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"}) {
        std::string value = session_detail::readWide([&](std::span<uint16_t> buffer) {
            return pdfium::FPDF_GetMetaText(document_.get(), key, buffer);
        });
        if (!value.empty()) values.emplace(key, std::move(value));
    }
    return values;
}

}  // namespace kivo
