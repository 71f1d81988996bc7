#include <algorithm>
#include <cmath>
#include <map>

#include "pdfium/module.hpp"
#include "session/empty_owner.hpp"
#include "session/recovery_meta.hpp"
#include "session/session.hpp"
#include "session/session_internal.hpp"
#include "session/session_warnings.hpp"
#include "session/text_box_fonts.hpp"

namespace kivo {

using session_detail::documentClosed;

// What the history asks of the session's document, answered from the session's own state. A state's
// census was read from the document its bytes were proven to read as, so it stands for them: opening
// the state takes it back instead of walking the pages again.
class Session::HistoryDocument final : public DocumentHistory::Document {
public:
    explicit HistoryDocument(Session& session) : session_(session) {}

    DocumentHistory::State standing() const override {
        return DocumentHistory::State{session_.backingBytes_, session_.pages_, 0,
                                      session_.census_.snapshot()};
    }
    void open(const DocumentHistory::State& state) override {
        session_.rebind(state.bytes, state.pages, state.census);
    }
    bool engineUsable() const override { return pdfium::module::usable(); }
    void take(DocumentHistory::State state) noexcept override {
        session_.backingBytes_ = std::move(state.bytes);
        session_.pages_ = std::move(state.pages);
        session_.census_.adopt(state.census);
    }

    const DocumentBytes& loaded() const override { return *session_.loadedBytes_; }
    // A text box the edit drew gets its font in the revision (none when the revision is beyond the
    // object reader, which the whole write then gives), and the document is opened from those bytes.
    DocumentBytes::Shared appended() override {
        written_ = DocumentBytes::appending(session_.document_.get(), *session_.loadedBytes_);
        return TextBoxFonts::added(written_, session_.loadedBytes_->count(),
                                   session_.annotations_.drawnFonts(), session_.secretFor(std::nullopt));
    }
    DocumentBytes::Shared whole() override {
        DocumentBytes::Shared whole = session_.whole();
        // As written when the object reader cannot take them, which it can every whole save PDFium writes.
        if (DocumentBytes::Shared completed = TextBoxFonts::added(
                whole, 0, session_.annotations_.drawnFonts(), session_.secretFor(std::nullopt)))
            whole = std::move(completed);
        return whole;
    }
    bool readsAsOpen(const DocumentBytes& bytes, const std::vector<std::string>& pageIds) const override {
        return session_.readsAsOpen(bytes, pageIds);
    }
    void keepAppended(DocumentBytes::Shared bytes) override {
        // The page objects the census looks at are PDFium's, as written before any font was added.
        session_.census_.editAppended(session_, written_ ? *written_ : *bytes, *session_.loadedBytes_);
        if (bytes == written_) {
            session_.backingBytes_ = std::move(bytes);
        } else {
            session_.rebind(bytes, session_.pages_, session_.census_.snapshot());
        }
    }
    // From here on the document is the one opened from these bytes: what it reads is what an undo
    // returns to and a save writes, and the next append builds on them, not on a longer chain. What
    // the census read stays, so the next census need not read every page again; each page is placed
    // again first, as the rewrite may have given objects other numbers. The pages the change touched
    // are read afresh, as the reopened document has them.
    void keepWhole(const DocumentBytes::Shared& bytes,
                   const std::vector<std::string>& changedPages) override {
        session_.rebind(bytes, session_.pages_, session_.census_.keptWithout(changedPages));
    }

private:
    Session& session_;
    // The bytes PDFium appended for this change, before a text box's font was added to them.
    DocumentBytes::Shared written_;
};

void Session::checkpoint() {
    // An edit loads the pages it changes itself; a second open copy of one would not see the change.
    keptPage_.drop();
    // PDFium writes every object it has read into an appended revision, changed or not. Measuring the
    // pages of a file read every page's entry, so the first edit of a long document appended all of
    // them again (618 KB of 1,053 pages for one highlight), and its proof, checkpoint and undo state
    // paid for that. The same bytes loaded afresh, with the pages and census as they were read, leave
    // the edit to write what it touches, as every edit after an undo already did.
    if (everyPageRead_) rebind(backingBytes_, pages_, census_.snapshot());
    history_.checkpoint(HistoryDocument(*this));
    census_.beginEdit();
    annotations_.beginEdit();
}

void Session::refreshBacking(const std::vector<std::string>& changedPages, const AppendedBytes& appended) {
    // First, so that however the rest ends, no page the change touched is searched by its old text.
    text_.forget(changedPages);
    for (const std::string& id : changedPages) {
        if (std::find(editedPages_.begin(), editedPages_.end(), id) == editedPages_.end())
            editedPages_.push_back(id);
    }
    if (!document_) throw documentClosed();
    HistoryDocument document(*this);
    history_.keep(document, changedPages, appended);
}

namespace {

// Characters on the page at `index`, or -1 when it does not load.
int characterCount(pdfium::FPDF_DOCUMENT document, int index) {
    const pdfium::ScopedPage page(pdfium::FPDF_LoadPage(document, index));
    if (!page) return -1;
    const pdfium::ScopedTextPage text(pdfium::FPDFText_LoadPage(page.get()));
    return text ? pdfium::FPDFText_CountChars(text.get()) : -1;
}

// The text of the page at `index` as PDFium reads it, UTF-16 as it gives it; nothing when the page does not
// load.
std::optional<std::vector<uint16_t>> pageWords(pdfium::FPDF_DOCUMENT document, int index) {
    const pdfium::ScopedPage page(pdfium::FPDF_LoadPage(document, index));
    if (!page) return std::nullopt;
    const pdfium::ScopedTextPage text(pdfium::FPDFText_LoadPage(page.get()));
    if (!text) return std::nullopt;
    const int count = std::max(pdfium::FPDFText_CountChars(text.get()), 0);
    std::vector<uint16_t> words(static_cast<size_t>(count) + 1, 0);
    if (count > 0) pdfium::FPDFText_GetText(text.get(), 0, count, words);
    return words;
}

}  // namespace

// Reads no page's content, so it costs little however long the document is; and only the pages
// named, when they are, so an edit of one page of a long document reads that page's entry alone.
// A file PDFium had to repair, or one with a stream left open, is the exception: what it reads on a
// page may then depend on how the bytes are laid out, so the pages' text is compared as well.
bool Session::readsAsOpen(const DocumentBytes& bytes,
                          const std::optional<std::vector<std::string>>& pageIds) const {
    const pdfium::Document again = pdfium::Document::load(bytes.data(), {}, secretFor(std::nullopt));
    return again && readsAlike(again.get(), pageIds);
}

bool Session::readsAlike(pdfium::FPDF_DOCUMENT again,
                         const std::optional<std::vector<std::string>>& pageIds) const {
    const int count = pdfium::FPDF_GetPageCount(again);
    if (count != static_cast<int>(pages_.size()) || count != pdfium::FPDF_GetPageCount(document_.get()))
        return false;
    const bool repaired = readDependsOnLayout();
    const auto readsAlike = [&](int i) {
        return pdfium::EPDF_GetPageRotationByIndex(again, i) ==
                   pdfium::EPDF_GetPageRotationByIndex(document_.get(), i) &&
               pdfium::EPDFPage_GetAnnotCountRaw(again, i) ==
                   pdfium::EPDFPage_GetAnnotCountRaw(document_.get(), i) &&
               (!repaired || characterCount(again, i) == characterCount(document_.get(), i));
    };
    if (!pageIds) {
        for (int i = 0; i < count; ++i) {
            if (!readsAlike(i)) return false;
        }
        return true;
    }
    for (const std::string& id : *pageIds) {
        const auto page =
            std::find_if(pages_.begin(), pages_.end(), [&](const PageInfo& p) { return p.id == id; });
        if (page != pages_.end() && !readsAlike(static_cast<int>(page->index))) return false;
    }
    return true;
}

// The size and turn come from the page tree, so every page's costs little. The words cost a page read
// in each document, so only the pages that came from elsewhere are read: the words of any other page
// are read from the same objects they were.
bool Session::keepsSizesAndMovedWords(pdfium::FPDF_DOCUMENT again) const {
    for (const PageInfo& page : pages_) {
        const int index = static_cast<int>(page.index);
        pdfium::FS_SIZEF size;
        if (!pdfium::FPDF_GetPageSizeByIndexF(again, index, &size) ||
            std::abs(session_detail::finiteOrZero(size.width) - page.width) > 0.01 ||
            std::abs(session_detail::finiteOrZero(size.height) - page.height) > 0.01 ||
            std::clamp(pdfium::EPDF_GetPageRotationByIndex(again, index), 0, 3) != page.rotation)
            return false;
    }
    // Each document a page came from is opened once.
    std::map<const DocumentBytes*, pdfium::Document> origins;
    for (const PageInfo& page : pages_) {
        const auto moved = file_.movedFrom().find(page.id);
        if (moved == file_.movedFrom().end() || !moved->second.bytes) continue;
        const Origin& origin = moved->second;
        auto opened = origins.find(origin.bytes.get());
        if (opened == origins.end()) {
            opened =
                origins
                    .emplace(origin.bytes.get(),
                             pdfium::Document::load(origin.bytes->data(), {},
                                                    origin.ownPassword ? secretFor(std::nullopt) : nullptr))
                    .first;
        }
        // A document that no longer opens proves nothing either way.
        if (!opened->second) continue;
        if (pageWords(opened->second.get(), origin.index) != pageWords(again, static_cast<int>(page.index)))
            return false;
    }
    return true;
}

bool Session::readDependsOnLayout() const {
    return !pdfium::FPDF_DocumentHasValidCrossReferenceTable(document_.get()) ||
           !loadedBytes_->layers().everyStreamEnds;
}

// What such a file reads on any page may change with the layout a whole write gives it: every page then.
bool Session::readsAsOpen(const DocumentBytes& bytes, DocumentWriter::Pages pages) const {
    // A file written with the file's own user entries of its encryption is read as it was opened.
    std::optional<EmptyOwner::Readable> readable;
    pdfium::Document again = pdfium::Document::load(bytes.data(), {}, secretFor(std::nullopt));
    if (!again && file_.heldEncryption() && (readable = EmptyOwner::readable(bytes.data()))) {
        again = pdfium::Document::load(
            std::span(reinterpret_cast<const uint8_t*>(readable->bytes.data()), readable->bytes.size()), {},
            nullptr);
    }
    if (!again) return false;
    const bool every = pages == DocumentWriter::Pages::every || readDependsOnLayout();
    return readsAlike(again.get(), every ? std::nullopt : std::optional(editedPages_)) &&
           keepsSizesAndMovedWords(again.get());
}

DocumentBytes::Shared Session::whole() const {
    if (!document_) throw documentClosed();
    if (encryptionUnread_) {
        throw EngineFailure(FailureCode::exportFailed,
                            "Kivo PDF cannot read this file's encryption, as the part of the file that "
                            "names it is damaged, so it reads the contents still encrypted; a file written "
                            "from it would hold them so, and nothing could open them. The file was left as "
                            "it was.");
    }
    return DocumentBytes::writingReferenced(document_.get(), secretFor(std::nullopt));
}

DocumentBytes::Shared Session::asOpened() const {
    const DocumentBytes::Shared& bytes = file_.opened();
    if (!bytes) return nullptr;
    const pdfium::Document opened = pdfium::Document::load(bytes->data(), bytes, secretFor(std::nullopt));
    if (!opened) return nullptr;
    try {
        return DocumentBytes::writing(opened.get());
    } catch (const EngineFailure&) {
        return nullptr;  // the document is then written as PDFium writes it
    }
}

DocumentBytes::Shared Session::unchanged() const {
    return document_ && backingBytes_ == loadedBytes_ ? loadedBytes_ : nullptr;
}

void Session::requireKeepableHistory() {
    if (!document_) throw documentClosed();
    if (encryptionUnread_) {
        throw EngineFailure(FailureCode::unsupported,
                            "Kivo PDF cannot read this file's encryption, as the part of the file that "
                            "names it is damaged, so it reads the contents still encrypted and will not "
                            "change it. Nothing changed.");
    }
    history_.requireKeepable();
}

void Session::rollbackCheckpoint() noexcept {
    // The change may have reached pages before it failed, and the state before may not open again.
    text_.clear();
    HistoryDocument document(*this);
    history_.rollback(document);
}

// The warnings never change either way, so one raised after loading survives and none is doubled.
void Session::rebind(const DocumentBytes::Shared& bytes, const std::vector<PageInfo>& pages,
                     const std::shared_ptr<const PageCensusCache::Kept>& census) {
    const std::vector<std::string> warnings = warnings_;
    try {
        bind(bytes, std::nullopt, pages, true, census.get());
    } catch (...) {
        warnings_ = warnings;
        throw;
    }
    warnings_ = warnings;
    census_.adopt(census);
}

void Session::reopenInFreshEngine() {
    const std::shared_ptr<const PageCensusCache::Kept> census = census_.snapshot();
    teardownDocument();
    rebind(backingBytes_, pages_, census);
}

void Session::undo() {
    HistoryDocument document(*this);
    history_.step(document, true);
}

void Session::redoLast() {
    HistoryDocument document(*this);
    history_.step(document, false);
}

void Session::keepOpenedFrom(DocumentBytes::Shared original) {
    // A checkpoint holds the entries PDFium read; the file's own go back into what is written.
    if (!file_.heldEncryption() && !secretFor(std::nullopt)) {
        if (std::optional<EmptyOwner::Readable> readable = EmptyOwner::readable(original->data()))
            file_.heldEncryption() = std::move(readable->held);
    }
    file_.keepOpened(std::move(original));
}

void Session::applyRecovery(const RecoveryMeta& meta, bool originalChanged) {
    if (originalChanged) {
        history_.markUnsaved();
        sourcePath_.reset();
        stamp_.setFingerprint(std::nullopt);
        warnings_.push_back(SessionWarnings::recoveryCopy);
        return;
    }
    sourcePath_ = meta.sourcePath;
    stamp_.setFingerprint(meta.sourceFingerprint);
    if (meta.dirty || !meta.sourcePath) {
        history_.markUnsaved();
    } else {
        history_.markSaved();
    }
}

}  // namespace kivo
