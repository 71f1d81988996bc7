#pragma once

// One open PDF document inside the worker, as the command engine uses it: its bytes, the PDFium
// document opened from them, its pages with stable ids, the page kept for reading (KeptPage), its
// warnings and the stamp of its source file; and the parts that work on that document: its form
// (DocumentForm), its edit history (DocumentHistory), the census of its pages (DocumentCensus), what an
// inspection reports of a revision (DocumentInspection), its text (DocumentText), the document
// written whole for a file (DocumentWriter) and the annotations a person adds and changes
// (DocumentAnnotations). The engine reaches the text, the writer and the annotations directly, and
// renders the pages readPage gives (PageRender). Every operation runs with `PdfiumRuntime::lock()` held
// by the caller, and so does the destruction of a session (it closes the PDFium document). What the
// session's own source files share lies in session_internal.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/document_records.hpp"
#include "core/engine_failure.hpp"
#include "core/worker_limits.hpp"
#include "pdfium/fpdf.hpp"
#include "session/document_annotations.hpp"
#include "session/document_bytes.hpp"
#include "session/document_census.hpp"
#include "session/document_file.hpp"
#include "session/document_form.hpp"
#include "session/document_history.hpp"
#include "session/document_inspection.hpp"
#include "session/document_text.hpp"
#include "session/document_writer.hpp"
#include "session/kept_page.hpp"
#include "session/open_page.hpp"
#include "session/shared_marks.hpp"
#include "session/source_stamp.hpp"

namespace kivo {

struct RecoveryMeta;

namespace testing {
class SessionProbe;
}

// The text, the writer and the annotations ask the session for what they need of its document through
// their narrow interfaces, which it answers privately.
class Session final : private DocumentText::Document,
                      private DocumentWriter::Document,
                      private DocumentAnnotations::Document {
public:
    using DocumentContent = DocumentInspection::Content;

    // ---- Loading (session.cpp)

    // Opens `bytes` as a new session; an empty password counts as none. Fails with `file`,
    // `unsupported` or `passwordRequired` for a document PDFium refuses, `unsupported` for one
    // without pages or with a page that cannot be measured, and with `cancelled` or
    // `resourceLimit` while the pages are measured.
    static std::unique_ptr<Session> load(DocumentBytes::Shared bytes, std::optional<std::string> sourcePath,
                                         const std::optional<std::string>& password);
    // Reads the file at `path` and opens its bytes as load() does, with `path` as the source; the
    // source's fingerprint is that of the bytes read, not of a second reading, and its time and size
    // those the file had before it was read. Fails as DocumentBytes::read and load() do.
    static std::unique_ptr<Session> loadFile(const std::filesystem::path& path,
                                             const std::optional<std::string>& password);

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The page with that id, open. Fails with "Document is closed.", "Unknown page id." or
    // "Could not load page N.".
    OpenPage loadPage(std::string_view pageId) const override;
    // The same page for reading only (a render, its tiles, its text), kept open for the next read of
    // it at the same revision (see KeptPage). Valid until the next call, in any session, an edit or
    // another document; fails as loadPage does.
    const OpenPage& readPage(std::string_view pageId) const override;
    // Drops the page readPage keeps and the document text is read from, whichever sessions keep
    // them: a command that failed may have failed for memory.
    static void dropKeptReads() noexcept;
    // Lets go the pages of every state of the document that were mapped in from their files (see
    // DocumentBytes::releaseResident); for a worker with nothing to do.
    void releaseResidentBytes() const noexcept;
    // The entry of the open document's page with that id. Fails with "Document is closed." or
    // "Unknown page id.".
    const PageInfo& pageEntry(std::string_view pageId) const override;
    // Closes the form-fill environment and the document; safe to call repeatedly.
    void teardownDocument() noexcept;
    // Takes the stamp of the source file (see SourceStamp), or forgets it without a source.
    void captureSourceStamp();
    // Whether the source file changed since the stamp (see SourceStamp::changed).
    bool sourceChangedOnDisk();

    // ---- Text, writing and annotations (DocumentText, DocumentWriter and DocumentAnnotations)

    // What the text keeps is a cache of what reading found: a session read through a const reference
    // fills it too.
    DocumentText& text() const { return text_; }
    const DocumentWriter& writer() const { return writer_; }
    // Its changes are edits: each runs between checkpoint and refreshBacking.
    DocumentAnnotations& annotations() { return annotations_; }

    // ---- History (session_history.cpp, the work itself in DocumentHistory)

    // One edit as the engine makes it: checkpoint, the change, refreshBacking, then either
    // commitCheckpoint or rollbackCheckpoint, which reopens the state before and never fails (a
    // state that does not open again stays checkpointed, the document as it is).
    void checkpoint();
    // Takes the document as it now stands as the session's bytes, known to open and read as the
    // document does (its pages, and the turn and annotations of `changedPages`, the ids of the
    // pages the change touched): the bytes it was loaded from with its changes appended where that
    // holds, so the cost follows the change, not the length of the document; else the document
    // written whole, which the session then opens in its place (see DocumentHistory::keep). Fails
    // with `internal` when the document is closed, `exportFailed` when PDFium cannot write it, and
    // `unsupported` ("cannot keep an undo history") when neither reads back. `appended`, when given,
    // is handed the appended bytes before they are checked, for work that can go on meanwhile and
    // that counts for nothing unless they become the session's bytes.
    using AppendedBytes = DocumentHistory::AppendedBytes;
    void refreshBacking(const std::vector<std::string>& changedPages = {},
                        const AppendedBytes& appended = {});
    void commitCheckpoint() { history_.commit(); }
    void rollbackCheckpoint() noexcept;
    // Reopen the state before (after) the newest change. Fail with `emptyHistory`, or as the
    // state fails to open, and then nothing changed: the document stays open as it was, with its
    // generation and history. The warnings stay as they were either way.
    void undo();
    void redoLast();
    // Fails with `unsupported` for a document a change of which could not be kept (see
    // refreshBacking): its undo states and recovery checkpoint would be lost, so it is not changed
    // again; and for one whose encryption PDFium did not read (see encryptionUnread_).
    void requireKeepableHistory();
    // Opens the document as it stands from its bytes in a PDF engine that replaced the one it was
    // open in (PdfiumRuntime::restart), keeping its ids, history, census and warnings; the old
    // document goes without a call into its engine. Fails as opening its bytes does, and then holds
    // no document.
    void reopenInFreshEngine();
    // Adopts the source and saved state of a restored recovery checkpoint. When the original file
    // no longer matches the checkpoint, the document becomes an unsaved copy without a source.
    void applyRecovery(const RecoveryMeta& meta, bool originalChanged);
    // The original file's bytes, when they are still what the restored checkpoint was made from: what
    // annotations nobody edited are kept as, as they would be had the document never been closed.
    void keepOpenedFrom(DocumentBytes::Shared original);

    // ---- Inspection (session_inspect.cpp, the census in DocumentCensus and DocumentInspection)

    // The summary most document commands answer with. Never fails.
    CommandResult inspectResult();
    // The census of the current revision, computed at most once per revision; a census that
    // fails is taken as empty, so only a trap of the PDF engine fails this.
    const DocumentContent& documentContent();
    // Measures every page again (after rotations); ids and indexes stay. Fails with `internal`
    // when the document is closed.
    void refreshPageMetrics();

    // ---- Form fields (session_forms.cpp, the work itself in DocumentForm)

    // Every named form field, radio groups merged into one entry each.
    std::vector<FormFieldInfo> listFields() const;
    // Sets the field whose full name is exactly `name`, acting through the form-fill environment
    // as a user would (typing, selecting, clicking), then reads it back. Answers the ids of the
    // pages holding a widget of the field, each once, in page order. Fails with `notFound`,
    // `readOnly`, `unsupported`, `invalidArgument` (not one of the options) or `formFailed`
    // (the field did not take the value).
    std::vector<std::string> fillField(const std::string& name, const std::string& value);

    // ---- Page organisation (session_pages.cpp)

    // The complete new order as page ids. Fails with `invalidArgument` for anything but a
    // permutation of the pages, `organizeFailed` when PDFium cannot move them.
    void reorder(const std::vector<std::string>& pageIds);
    // Answers the ids of the remaining pages, in order. Fails as uniqueExisting does, with
    // `invalidArgument` for every page, and `organizeFailed`.
    std::vector<std::string> deletePages(const std::vector<std::string>& pageIds);
    // Keeps only these pages, in this order; answers the list.
    std::vector<std::string> extractPagesInPlace(const std::vector<std::string>& pageIds);
    // A detached copy holding these pages in this order, for a file: a page listed again is written
    // again, and an empty id is a blank page the size of the page before it. Fails with `invalidPage`
    // for an id of no page, `invalidArgument` for a list naming no page or longer than
    // maxSequencePages, and `organizeFailed` when PDFium cannot lay the pages out.
    std::unique_ptr<Session> sequenceCopy(const std::vector<std::string>& sequence) const;
    // An independent session holding the current document, with the same page ids. Fails with
    // `internal` when the document is closed, as DocumentWriter::proven does and as opening the copy
    // fails.
    std::unique_ptr<Session> detachedCopy() const;
    static constexpr std::size_t maxSequencePages = kivo::maxSequencePages;
    // Appends every page of `other` with its form fields, their top-level names numbered where
    // this document has them; answers the new pages' ids, in order. Fails with `mergeFailed`.
    std::vector<std::string> merge(const DocumentBytes::Shared& other);
    // Answers the list when it is non-empty, free of duplicates and names only pages of the
    // session; fails with `invalidArgument` or `invalidPage` otherwise.
    const std::vector<std::string>& uniqueExisting(const std::vector<std::string>& pageIds) const override;
    // 0 to 3 sets that many quarter turns; +-90, 180, 270 turn from `current`. Fails with
    // `invalidArgument` for anything else.
    static int nextRotation(int current, std::int64_t requested);
    // Turns the page as nextRotation says, from the turn the page tree reads. Fails as loadPage
    // does, and with `unsupported` for a page PDFium will not turn (one whose /Type is not /Page).
    void turnPage(std::string_view pageId, std::int64_t requested);

    // ---- State

    const std::string& id() const { return id_; }
    const std::optional<std::string>& sourcePath() const { return sourcePath_; }
    void setSourcePath(std::optional<std::string> path) { sourcePath_ = std::move(path); }
    const std::vector<PageInfo>& pages() const override { return pages_; }
    std::int64_t revision() const { return revision_; }
    void setRevision(std::int64_t revision) { revision_ = revision; }
    bool readOnly() const { return readOnly_; }
    const std::optional<std::string>& sourceFingerprint() const { return stamp_.fingerprint(); }
    const DocumentBytes::Shared& backingBytes() const { return backingBytes_; }
    // The state in memory is the one last written to the source file.
    bool isSaved() const { return history_.isSaved(); }
    // The state in memory has just been written to the source file.
    void markSaved() { history_.markSaved(); }
    bool isOpen() const { return static_cast<bool>(document_); }

private:
    friend class testing::SessionProbe;
    // The session's document as its history asks for it (session_history.cpp).
    class HistoryDocument;

    Session();
    // A new session over `bytes`, its source stamp not yet taken.
    static std::unique_ptr<Session> bound(DocumentBytes::Shared bytes, std::optional<std::string> sourcePath,
                                          const std::optional<std::string>& password);
    // Opens `bytes` in place of the current document; when they do not open, the current document
    // stays as it was. With `measured` and a page list of exactly
    // the document's page count, that list is taken as it stands and no page is loaded;
    // otherwise every page is measured, keeping the given ids position by position. Without a
    // password argument the password that opened the session is used again. `census`, what the
    // census knew of these very bytes when they were a state of the history, spares the walk over
    // every page for the limit on annotations when it is whole.
    void bind(DocumentBytes::Shared bytes, const std::optional<std::string>& password,
              std::optional<std::vector<PageInfo>> existingPages, bool measured,
              const PageCensusCache::Kept* census = nullptr);
    // The document PDFium opens from `bytes` with the password bind is given (see secretFor), or as
    // openedOtherwise opens it, which may replace `bytes`. Fails as load() does for a document PDFium
    // refuses.
    pdfium::Document openedFrom(DocumentBytes::Shared& bytes, const std::optional<std::string>& password);
    // The entries of the `count` pages of `document` measured from its page tree, keeping the ids of
    // `existingPages` position by position. Fails with `unsupported` for a page that cannot be measured,
    // and with `cancelled` or `resourceLimit` in between.
    static std::vector<PageInfo> measuredPages(pdfium::FPDF_DOCUMENT document, int count,
                                               const std::optional<std::vector<PageInfo>>& existingPages);
    // How many annotations each of the `count` pages lists, read from the page tree.
    static std::vector<std::int64_t> listedCounts(pdfium::FPDF_DOCUMENT document, int count);
    // The warnings and the read-only state of a document bind has just taken.
    void warnAtBind(bool lattice, bool signedFile);
    // Opens bytes PDFium refused for their password as other readers open them, when their encryption
    // leaves strings plain (see encrypted_strings.hpp) or, with no password, their owner password is
    // empty (see empty_owner.hpp): `bytes` are then replaced by what PDFium opened.
    // Null when they do not open so; fails with `passwordRequired` when the password opens neither as the
    // user's nor the owner's.
    pdfium::Document openedOtherwise(DocumentBytes::Shared& bytes, const std::string* secret);
    // The password to open bytes with: `password` when given, else the one that opened the
    // session; none for an empty one.
    const std::string* secretFor(const std::optional<std::string>& password) const;
    OpenPage openPageAt(int index, bool notifyForm) const;
    void discloseUnsupportedScripts();

    // Gives the page at `index` a page object of its own when the page tree lists its object at other
    // places too. Fails with `unsupported` when it cannot, the document then possibly opened anew:
    // only within an edit, which is then undone whole.
    void ownPageObject(int index);
    // Gives every page what it takes from the nodes above it, when moving it may change that (see
    // PageTree::inheritedHeld). Fails with `organizeFailed` when it cannot, the document then possibly
    // opened anew: only within an edit, which is then undone whole.
    void holdInherited();
    using Origin = DocumentFile::Origin;
    // Where each page of `order` (every page, in its new order) that stands elsewhere comes from, but
    // for pages that already came from somewhere.
    std::map<std::string, Origin> originsOfMoved(const std::vector<std::string>& order) const;
    // Whether each page of `again` has the size and turn the session reports, and each page that came
    // from elsewhere reads the words it read there: what a page loses when it is moved without what it
    // took from the page tree.
    bool keepsSizesAndMovedWords(pdfium::FPDF_DOCUMENT again) const;
    // Whether `again` reads as the document in memory does (see readsAsOpen).
    bool readsAlike(pdfium::FPDF_DOCUMENT again,
                    const std::optional<std::vector<std::string>>& pageIds) const;
    // Opens `bytes` in place of the document, with these pages, and takes `census` as what the census
    // knows of them (when given); the warnings stay as they were.
    void rebind(const DocumentBytes::Shared& bytes, const std::vector<PageInfo>& pages,
                const std::shared_ptr<const PageCensusCache::Kept>& census = nullptr);
    // Whether `bytes` open and read as the document in memory does: as many pages, and each page
    // of `pageIds` (every page without it) turned the same way and holding as many annotations.
    bool readsAsOpen(const DocumentBytes& bytes,
                     const std::optional<std::vector<std::string>>& pageIds) const;
    // Whether PDFium had to repair the file, or a stream of it is left open: what it reads on a page may
    // then depend on how the bytes are laid out.
    bool readDependsOnLayout() const;
    // The census of the pages in their order (see DocumentCensus::read).
    PageCensusCache::Census documentCensus() { return census_.read(*this); }

    // Empties the fields that live only on the pages `pageIds` (a set) and strips the appearances
    // of their text-like widgets; names PDFium cannot clear go into one warning.
    void clearFormFields(const std::vector<std::string>& pageIds);
    // Deletes the pages `pageIds` (a set) and rebinds, keeping the survivors' ids.
    void removePagesInPlace(const std::vector<std::string>& pageIds);

    // ---- What the parts ask of the document (session_history.cpp, beside the states)

    pdfium::FPDF_DOCUMENT opened() const override { return document_.get(); }
    DocumentBytes::Shared unchanged() const override;
    const std::string* secret() const override { return secretFor(std::nullopt); }
    DocumentBytes::Shared whole() const override;
    bool readsAsOpen(const DocumentBytes& bytes, DocumentWriter::Pages pages) const override;
    // A session is read-only for its signatures alone.
    bool holdsSignatures() const override { return readOnly_; }
    DocumentBytes::Shared asOpened() const override;
    const OpenedFile* openedObjects() const override { return file_.openedObjects(); }
    const EmptyOwner::Held* encryptionHeld() const override {
        return file_.heldEncryption() ? &*file_.heldEncryption() : nullptr;
    }

    // ---- What the annotations tell the census (see DocumentCensus)

    void forgetAddedTo(std::string_view pageId) override { census_.forgetAddedTo(pageId); }
    void forget(const std::string& pageId) override { census_.forget({pageId}); }
    // Takes the census of a page an edit has just changed (see DocumentCensus::recount).
    void recount(OpenPage& page, std::string_view pageId) override { census_.recount(*this, page, pageId); }
    std::vector<std::int64_t> showingMarksOf(std::string_view pageId) const override {
        return marksShared_.others(pageId, pages_);
    }

    const std::string id_;
    std::optional<std::string> sourcePath_;
    std::vector<PageInfo> pages_;
    std::int64_t revision_ = 1;
    bool readOnly_ = false;
    std::vector<std::string> warnings_;
    SourceStamp stamp_;
    DocumentHistory history_;
    DocumentBytes::Shared backingBytes_;
    DocumentBytes::Shared loadedBytes_;
    // The bytes around PDFium: those the session was opened from, what was found of those bound last,
    // where moved pages were read before, and every rewrite of them.
    DocumentFile file_;
    // The ids of the pages the edits since the document was opened changed, an undone one's too: the
    // pages a written file's proof reads besides the count (see DocumentWriter::Pages).
    std::vector<std::string> editedPages_;
    // Whether the bound document read every page's entry, as measuring the pages of a file does.
    bool everyPageRead_ = false;
    pdfium::Document document_;
    // Made from the document above, which it reads for as long as it lives.
    DocumentForm form_{document_};
    // The password that opened the document, as it was last given to PDFium.
    std::optional<std::string> openPassword_;
    static constexpr std::size_t longestPasswordBytes = 127;
    // The file names an encryption dictionary that PDFium did not apply (a damaged trailer hides it from
    // PDFium's rebuilt one): its streams are read as they stand, still encrypted, and every state or
    // file written from the document would hold them so, for no reader to open. Such a document is
    // read, but never changed or written.
    bool encryptionUnread_ = false;
    // The pages that show one list of marks, read each time the pages are measured.
    SharedMarks::Joined marksShared_;
    // Made from the document and its form above, which they read for as long as they live.
    DocumentCensus census_{document_, form_};
    DocumentInspection inspection_{document_};
    // Made from the session, which they ask for what they need of its document.
    mutable DocumentText text_{*this};
    const DocumentWriter writer_{*this};
    DocumentAnnotations annotations_{*this};
    // The page readPage keeps; declared after the document and its form, so that it closes first.
    mutable KeptPage keptPage_;
    // Where pageEntry last found a page: only a guess, checked against the id before it is used.
    mutable std::size_t lastPageEntry_ = 0;
};

}  // namespace kivo
