#pragma once

// What an inspection of a session reports of its document's current revision: the census of its pages
// (read by DocumentCensus) and the document's metadata, read at most once per revision and kept until
// the next revision is inspected. The document is the session's, and so is the census handed to each
// call. Every call runs with PdfiumRuntime::lock() held, as the session's own do.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/document_records.hpp"
#include "core/shared_value.hpp"
#include "pdfium/fpdf.hpp"
#include "session/page_census_cache.hpp"

namespace kivo {

class DocumentInspection {
public:
    // The content of a document, valid for one revision.
    struct Content {
        std::int64_t revision = 0;
        std::vector<FormFieldInfo> fields;
        std::vector<AnnotationInfo> annotations;
        // Shared with the answers that report them; none is an empty list, as ever.
        SharedValue<std::map<std::string, std::map<std::string, std::int64_t>>> annotationSubtypes{
            std::map<std::string, std::map<std::string, std::int64_t>>{}};
        std::map<std::string, std::string> metadata;
    };
    // Takes the census of the document's pages.
    using Census = std::function<PageCensusCache::Census()>;

    explicit DocumentInspection(const pdfium::Document& document) : document_(document) {}
    DocumentInspection(const DocumentInspection&) = delete;
    DocumentInspection& operator=(const DocumentInspection&) = delete;

    // The content of `revision`, read with `census` unless the content kept is that revision's. An
    // inspection reports progress but is never cut short by a cancel; a census that fails for anything
    // but memory is taken as empty and kept as well, so the same revision is not walked again. Fails
    // with `resourceLimit` for a document past what the census reads, and for a trap of the PDF engine.
    const Content& content(std::int64_t revision, const Census& census);
    // The content of `revision` read afresh, and kept nowhere. Fails with `cancelled` or `resourceLimit`
    // as the census does, and for a trap; on any other failure of the census the lists stay empty.
    Content read(std::int64_t revision, const Census& census) const;
    // The entries of the document's information dictionary that are not empty; none without a document.
    std::map<std::string, std::string> metadata() const;

private:
    const pdfium::Document& document_;
    std::optional<Content> content_;
};

}  // namespace kivo
