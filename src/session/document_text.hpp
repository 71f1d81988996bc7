#pragma once

// The text of a session's document as reading it finds it: a page's characters with their boxes, the
// matches of a search, and reading ahead, which keeps the text of one page after another while the
// worker has nothing else to do. What was read is kept (see KeptPageText) until a change names its page
// or the document closes, so that a search reads only the pages that may hold its query.
//
// A search and reading ahead load pages from a document of their own while the session's document
// holds nothing its bytes do not: PDFium's incremental save, which every edit's undo state is, writes
// again every object its document holds loaded, so what they load (content, fonts, images) must not stay
// in the session's document. That document is opened from the same bytes, and again before it holds
// much (see below); it stays open from one command to the next, as a search of a long document
// comes a few pages a request and opening it again walks the page tree from its root. One is open in
// the whole process: reading in another document closes it.
//
// It is opened again when the engine's memory grew while it read its last 32 pages, and after 256 pages
// in any case: what pages load (their fonts above all) stays with it, and the engine never gives memory
// back, so a document whose pages bring fonts of their own is opened again every 32 pages. Pages that
// share their fonts grow nothing, and opening it again every 32 pages only loaded those fonts once more:
// a fifth of a first search of 1,053 such pages.
//
// The document is the session's, asked through `Document`; a test answers for a stand-in. Every call
// runs with PdfiumRuntime::lock() held, which also guards which text holds the document read from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document_records.hpp"
#include "pdfium/fpdf.hpp"
#include "session/document_bytes.hpp"
#include "session/kept_page_text.hpp"
#include "session/open_page.hpp"

namespace kivo {

namespace testing {
class SessionProbe;
}

class DocumentText {
public:
    struct Extracted {
        std::string text;
        std::vector<TextRun> chars;
        // Characters drawn whose fonts do not say which they are (no character map, no names a reader
        // knows): PDFium gives their codes instead, or no character at all.
        bool unnamed = false;
    };

    // What reading asks of the document it reads.
    class Document {
    public:
        virtual ~Document() = default;
        // The pages in order.
        virtual const std::vector<PageInfo>& pages() const = 0;
        // The entry of the page with that id. Fails with "Document is closed." or "Unknown page id.".
        virtual const PageInfo& pageEntry(std::string_view pageId) const = 0;
        // The list when it is non-empty, free of duplicates and names only pages of the document; fails
        // with `invalidArgument` or `invalidPage` otherwise.
        virtual const std::vector<std::string>& uniqueExisting(
            const std::vector<std::string>& pageIds) const = 0;
        // The page open for reading, kept for the next read. Fails as pageEntry does, and with `page`
        // when it does not load.
        virtual const OpenPage& readPage(std::string_view pageId) const = 0;
        // The open document, or none.
        virtual pdfium::FPDF_DOCUMENT opened() const = 0;
        // The bytes the open document was opened from, while it holds no change they do not; else none.
        virtual DocumentBytes::Shared unchanged() const = 0;
        // The password those bytes open with, as PDFium is handed it; null when none.
        virtual const std::string* secret() const = 0;
        // The engine's memory now (see pdfium::module::memorySize).
        virtual std::uint64_t engineMemory() const;
    };

    explicit DocumentText(const Document& document) : document_(document) {}
    DocumentText(const DocumentText&) = delete;
    DocumentText& operator=(const DocumentText&) = delete;
    ~DocumentText() { stopReading(); }

    // ---- Reading

    // The page's text and its characters, one run per PDFium character. Fails as readPage does.
    Extracted extract(std::string_view pageId);
    // Matches of the trimmed query (case-insensitive), on one page or all, at most 200. Fails with
    // `invalidArgument` for a blank query or one holding U+0000, and as pageEntry does.
    std::vector<SearchHit> search(std::string_view query, const std::optional<std::string>& pageId);
    // The same on the pages named, in the order named; fails as uniqueExisting does for the list.
    std::vector<SearchHit> search(std::string_view query, const std::vector<std::string>& pageIds);
    // Keeps the text of the next page, in page order, whose text is not kept yet, so that a search to
    // come reads only the pages that may hold its query. False once every page was passed, the kept
    // text has no room for the page without letting another go, or the document holds a change its
    // bytes do not. Fails as loading the page fails.
    bool readAhead();
    // Closes the document pages are read from, and what it loaded with it.
    void stopReading() noexcept;
    // The same whichever text holds it.
    static void stopAnyReading() noexcept;

    // ---- What a change does to what is kept

    // Forgets the text of these pages (see KeptPageText::forget).
    void forget(const std::vector<std::string>& pageIds) { kept_.forget(pageIds); }
    // Forgets the text of every page.
    void clear() noexcept { kept_.clear(); }
    // Lets go the pages of the bytes read from that were mapped in from their file (see
    // DocumentBytes::releaseResident).
    void releaseResident() const noexcept;

private:
    friend class testing::SessionProbe;

    // The page at `index` to read text from: from the document of its own while the session's holds
    // nothing its bytes do not, else from the session's.
    pdfium::ScopedPage textPageSource(int index);
    // Matches of a checked query on the pages `ids`, in their order, at most 200.
    std::vector<SearchHit> searchPages(std::string_view trimmed, const std::vector<std::string>& ids);
    // Keeps the text of a page the document has open, one UTF-16 unit per PDFium character.
    bool keep(const std::string& pageId, std::u16string_view units, bool makeRoom = true);

    const Document& document_;
    KeptPageText kept_;
    // The position in the pages that reading ahead goes on from.
    std::size_t readAheadFrom_ = 0;
    // The document text is read from, the bytes it was opened from, how many pages it read and the
    // engine's memory when it last looked.
    pdfium::Document reading_;
    DocumentBytes::Shared readingBytes_;
    int readingPages_ = 0;
    std::uint64_t readingMemory_ = 0;
    static DocumentText* reader_;
};

}  // namespace kivo
