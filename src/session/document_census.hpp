#pragma once

// What the census finds in a session's document, page by page: the annotations the editor lists, the
// fields of the form's widgets, and how many annotations of each subtype. A page is read from its
// annotation list where that gives what the page loaded into the form environment gives, else loaded;
// what was read is kept (see PageCensusCache) until a change reaches the page. The document and its form
// are the session's; walks over the pages go through the session handed to each call. Every call runs
// with PdfiumRuntime::lock() held, as the session's own do.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdfium/fpdf.hpp"
#include "session/document_bytes.hpp"
#include "session/page_census_cache.hpp"

namespace kivo {

class DocumentForm;
class OpenPage;
class Session;

namespace session_detail {
class LoadedReads;
}

class DocumentCensus {
public:
    DocumentCensus(const pdfium::Document& document, const DocumentForm& form)
        : document_(document), form_(form) {}
    DocumentCensus(const DocumentCensus&) = delete;
    DocumentCensus& operator=(const DocumentCensus&) = delete;

    // ---- Reading

    // The census of `session`'s pages in their order, radio groups merged into one field each: a page
    // known as it stands, every other page read and kept. Fails as PageCensusCache::gather does, with
    // `resourceLimit` as LoadedReads does, and as Session::loadPage does.
    PageCensusCache::Census read(const Session& session);
    // One page's census: from its annotation list where that gives what the loaded page gives, else from
    // the page loaded, which `loaded` bounds. Fails as Session::loadPage and LoadedReads do.
    PageCensusCache::PageCensus readPage(const Session& session, const std::string& pageId,
                                         session_detail::LoadedReads& loaded) const;
    // The census of a page open already.
    PageCensusCache::PageCensus readPage(OpenPage& page, const std::string& pageId) const;
    // Keeps the census of a page an edit has just changed, read from the page it still has open, so the
    // census after the edit does not load and parse that page once more. Fails as Session::pageEntry does.
    void recount(const Session& session, OpenPage& page, std::string_view pageId);

    // ---- What a change does to what is known

    // See PageCensusCache::forget and forgetAddedTo.
    void forget(const std::vector<std::string>& pageIds) { cache_.forget(pageIds); }
    void forgetAddedTo(std::string_view pageId) { cache_.forgetAddedTo(pageId); }
    // An edit begins: until it is kept, no known page is taken as it stands without being placed again.
    void beginEdit() { cache_.beginEdit(); }
    // The edit was kept as `appended`, the bytes `loaded` with the change appended. When it changed
    // only annotation lists the pages it forgot by name hold themselves, every other known page stands
    // as before the edit.
    void editAppended(const Session& session, const DocumentBytes& appended, const DocumentBytes& loaded);
    // What is known but for the pages `changedPages`, for the document written whole and opened again:
    // its pages are placed again before they are taken as known (see PageCensusCache::Kept).
    std::shared_ptr<const PageCensusCache::Kept> keptWithout(
        const std::vector<std::string>& changedPages) const;
    // A copy of what is known, and such a copy taken back (see PageCensusCache::snapshot and adopt).
    std::shared_ptr<const PageCensusCache::Kept> snapshot() const { return cache_.snapshot(); }
    void adopt(const std::shared_ptr<const PageCensusCache::Kept>& kept) { cache_.adopt(kept); }
    // Forgets every page, for another document.
    void clear() { cache_.clear(); }

private:
    // Where the page stands for the cache. Fails as Session::pageEntry does.
    PageCensusCache::Placement placement(const Session& session, const std::string& pageId) const;
    void count(PageCensusCache::PageCensus& census, pdfium::FPDF_ANNOTATION annotation,
               const std::string& pageId, int index) const;
    bool listsStayTheirPagesOwn(const Session& session, const DocumentBytes& appended,
                                const DocumentBytes& loaded) const;

    const pdfium::Document& document_;
    const DocumentForm& form_;
    PageCensusCache cache_;
};

}  // namespace kivo
