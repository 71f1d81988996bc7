#include "session/session.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <unicode/ustring.h>

#include "core/text.hpp"
#include "pdfium/module.hpp"
#include "session/encrypted_strings.hpp"
#include "session/empty_owner.hpp"
#include "session/encryption_filters.hpp"
#include "session/field_tree.hpp"
#include "session/opened_file.hpp"
#include "session/fingerprint.hpp"
#include "session/form_dictionary.hpp"
#include "session/running_command.hpp"
#include "session/session_internal.hpp"
#include "session/session_warnings.hpp"
#include "session/shared_marks.hpp"
#include "session/signature_values.hpp"

namespace kivo {

using namespace pdfium;

namespace {

// A page may name an object its file lacks, which reads as null; PDFium numbers each object an edit or the
// loading of a page makes one past the highest number it has read, so one of them (a pop-up's appearance,
// say) took the number the page names and became the page's content. The numbers up to the highest the
// file names are used up in the loaded document instead: PDFium never numbers twice, so outline items made
// and taken out again, with the outline they needed, leave every named number as null as it was and
// nothing in the document. The bytes stay as they are: an update appended to them, with a null object of
// that number, changed what PDFium read of a file it repairs or whose objects lie past its trailer's
// /Size, and drew such pages blank. A document naming numbers so far past its objects that using them up
// would cost more than the document is left as it is.
void setNamedNumbersAside(pdfium::FPDF_DOCUMENT document, const DocumentFile::NamedNumbers& numbers,
                          int pageCount) {
    // Every number below /Size is one PDFium has read or listed, as is every page's.
    std::uint64_t read = numbers.listed == 0 ? 0 : numbers.listed - 1;
    for (int i = 0; i < pageCount; ++i) {
        const int page = EPDFDoc_GetPageObjectNumberByIndex(document, i);
        read = std::max(read, static_cast<std::uint64_t>(std::max(page, 0)));
    }
    constexpr std::uint64_t mostSetAside = 100'000;
    if (numbers.named <= read || numbers.named - read > mostSetAside) return;
    // An item is made at the end of the outline and taken out again; the outline's root, made for the
    // first one when the document has none, goes with the outline at the end.
    const bool outlined = numbers.outlined || FPDFBookmark_GetFirstChild(document, {});
    for (std::uint64_t n = read; n < numbers.named; ++n) {
        const FPDF_BOOKMARK item = EPDFBookmark_Create(document, u"");
        if (!item || !EPDFBookmark_Delete(document, item)) break;
    }
    if (!outlined) EPDFBookmark_Clear(document);
}

}  // namespace

namespace session_detail {

std::u16string toUtf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    // UTF-16 never needs more units than UTF-8 has bytes.
    std::u16string out(utf8.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                         utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

EngineFailure documentClosed() { return EngineFailure(FailureCode::internal, "Document is closed."); }

EngineFailure loadFailure(std::span<const uint8_t> bytes) {
    switch (FPDF_GetLastError()) {
        case FPDF_ERR_FILE: return EngineFailure(FailureCode::file, "The file could not be read.");
        case FPDF_ERR_FORMAT:
            return EngineFailure(FailureCode::unsupported, "This file is not a supported PDF.");
        case FPDF_ERR_PASSWORD:
            if (EncryptionFilters::differ(bytes)) {
                return EngineFailure(
                    FailureCode::unsupported,
                    "This file uses a kind of encryption Kivo PDF cannot open: its text and its "
                    "page contents are encrypted in different ways. No password changes that; "
                    "another PDF reader may open it.");
            }
            return EngineFailure(FailureCode::passwordRequired,
                                 "This PDF needs a password. The password is not logged.");
        case FPDF_ERR_SECURITY:
            return EngineFailure(FailureCode::unsupported, "This file uses an unsupported security scheme.");
        default: return EngineFailure(FailureCode::unsupported, "PDFium could not open this file.");
    }
}

PDFRect cropBoxAt(pdfium::FPDF_DOCUMENT document, int index, const PageInfo& measured) {
    // The box types of EPDF_GetPageBoxByIndex: 0 the media box, 1 the crop box (inherited, unclipped).
    constexpr int mediaBox = 0;
    constexpr int cropBox = 1;
    const auto read = [&](int type) -> std::optional<PDFRect> {
        FS_RECTF box;
        if (!EPDF_GetPageBoxByIndex(document, index, type, &box)) return std::nullopt;
        const PDFRect r = fromPdfium(box);
        return PDFRect{std::min(r.left, r.right), std::min(r.bottom, r.top), std::max(r.left, r.right),
                       std::max(r.bottom, r.top)};
    };
    const auto empty = [](const std::optional<PDFRect>& r) {
        return !r || r->width() <= 0 || r->height() <= 0;
    };
    // As PDFium shows a page: a missing media box is Letter, and the crop box is cut to the media box.
    std::optional<PDFRect> shown = read(mediaBox);
    if (empty(shown)) shown = PDFRect{0, 0, 612, 792};
    if (const std::optional<PDFRect> crop = read(cropBox); !empty(crop)) {
        shown = PDFRect{std::max(shown->left, crop->left), std::max(shown->bottom, crop->bottom),
                        std::min(shown->right, crop->right), std::min(shown->top, crop->top)};
        if (shown->width() <= 0 || shown->height() <= 0) shown = PDFRect{};
    }
    const PDFRect expected = measured.defaultBox();
    constexpr double tolerance = 0.01;
    if (std::abs(shown->width() - expected.width()) <= tolerance &&
        std::abs(shown->height() - expected.height()) <= tolerance)
        return *shown;
    // Some file the tree reading does not follow: the loaded page knows.
    ScopedPage page(FPDF_LoadPage(document, index));
    FS_RECTF box;
    if (page && FPDF_GetPageBoundingBox(page.get(), &box)) return fromPdfium(box);
    return expected;
}

}  // namespace session_detail

using session_detail::documentClosed;

namespace {

// Fails with `resourceLimit` when the pages list more annotations in all than the census reads,
// counting a list several pages share once for each: reading them would hold up every other open
// document and could exhaust the PDF engine's memory. `counts` holds each page's count, in page order.
void refusePastListedLimit(const std::vector<std::int64_t>& counts) {
    const auto pageCount = static_cast<std::int64_t>(counts.size());
    std::int64_t listed = 0;
    std::int64_t most = 0;
    std::int64_t mostOn = 0;
    for (std::int64_t i = 0; i < pageCount; ++i) {
        const std::int64_t onPage = counts[static_cast<size_t>(i)];
        listed += onPage;
        if (onPage > most) {
            most = onPage;
            mostOn = i;
        }
    }
    if (listed <= session_detail::listedAnnotationLimit) return;
    throw EngineFailure(
        FailureCode::resourceLimit,
        "This document lists " + groupedDigits(listed) + " annotations on its " + groupedDigits(pageCount) +
            " pages (" + groupedDigits(most) + " on page " + groupedDigits(mostOn + 1) + "), more than the " +
            groupedDigits(session_detail::listedAnnotationLimit) + " Kivo PDF reads in one document.");
}

// A plain copy PDFium writes, which is PDFium's own reading of the file, for what PDFium tells nothing
// of: the field tree itself, what a signature field holds, which list of marks a page names. Written
// once for all of them; null when PDFium cannot write it, which leaves each to PDFium, as before.
class PlainCopy {
public:
    explicit PlainCopy(FPDF_DOCUMENT document) : document_(document) {}
    const DocumentBytes* get() {
        if (tried_) return written_.get();
        tried_ = true;
        try {
            written_ = DocumentBytes::writingPlain(document_);
        } catch (const EngineFailure& failure) {
            if (!pdfium::module::usable() || failure.code == FailureCode::cancelled ||
                failure.code == FailureCode::resourceLimit)
                throw;
        }
        return written_.get();
    }

private:
    FPDF_DOCUMENT document_;
    bool tried_ = false;
    DocumentBytes::Shared written_;
};

std::optional<DocumentFile::FormRead> readForm(PlainCopy& copy) {
    const DocumentBytes* plain = copy.get();
    if (plain == nullptr) return std::nullopt;
    return DocumentFile::FormRead{FieldTree::paths(plain->data()).lattice(),
                                  SignatureValues::held(plain->data())};
}

// Which pages show one list of marks (see SharedMarks::groups), their page objects as PDFium reads
// them; each list named as the object reader reads the bytes (PDFium's own writes, and most files of one
// revision), else as they read to the reader of the file's objects as written, else as the plain copy
// holds it, which costs a whole write. No page shares a list with another where none tells.
std::vector<int> marksShared(FPDF_DOCUMENT document, std::span<const uint8_t> bytes, PlainCopy& copy) {
    const int count = std::max(FPDF_GetPageCount(document), 0);
    std::vector<int> objects(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        objects[static_cast<size_t>(i)] = EPDFDoc_GetPageObjectNumberByIndex(document, i);
    const auto listed = [&](const PdfObjects::File& file) {
        return SharedMarks::listObjects(
            [&](uint32_t number) -> std::optional<PdfObjects::Value> {
                std::optional<std::pair<PdfObjects::Value, bool>> object = file.object(number);
                if (!object) return std::nullopt;
                return std::move(object->first);
            },
            objects);
    };
    std::optional<std::vector<uint32_t>> lists;
    if (const std::optional<PdfObjects::File> file = PdfObjects::File::index(bytes)) lists = listed(*file);
    if (!lists) {
        const OpenedFile written(bytes);
        lists = SharedMarks::listObjects([&](uint32_t number) { return written.value(number); }, objects);
    }
    if (!lists) {
        const DocumentBytes* plain = copy.get();
        const std::optional<PdfObjects::File> file =
            plain ? PdfObjects::File::index(plain->data()) : std::nullopt;
        if (file) lists = listed(*file);
    }
    return SharedMarks::groups(objects, lists.value_or(std::vector<uint32_t>{}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Loading.

Session::Session()
    : id_(newUUIDString()), backingBytes_(DocumentBytes::empty()), loadedBytes_(DocumentBytes::empty()) {}

Session::~Session() { teardownDocument(); }

std::unique_ptr<Session> Session::bound(DocumentBytes::Shared bytes, std::optional<std::string> sourcePath,
                                        const std::optional<std::string>& password) {
    std::unique_ptr<Session> session(new Session());
    session->sourcePath_ = std::move(sourcePath);
    // Of an AES-256 password only the first 127 bytes of its UTF-8 count, and only those were hashed
    // into the file; the older handlers read only its first 32. PDFium hashes every byte it is given,
    // each of 64 rounds over 64 copies of it, so the password is cut before PDFium sees it: a longer one
    // then costs what the longest that counts costs. Every later load of the session's bytes uses it.
    std::optional<std::string> counted;
    if (password) counted = password->substr(0, longestPasswordBytes);
    if (counted && !counted->empty()) session->openPassword_ = counted;
    const bool namesEncryption = EncryptionFilters::nameEncryption(bytes->data());
    session->bind(std::move(bytes), counted, std::nullopt, false);
    session->file_.keepOpened(session->loadedBytes_);
    session->encryptionUnread_ =
        namesEncryption && FPDF_GetSecurityHandlerRevision(session->document_.get()) < 0;
    return session;
}

std::unique_ptr<Session> Session::load(DocumentBytes::Shared bytes, std::optional<std::string> sourcePath,
                                       const std::optional<std::string>& password) {
    std::unique_ptr<Session> session = bound(std::move(bytes), std::move(sourcePath), password);
    session->captureSourceStamp();
    return session;
}

std::unique_ptr<Session> Session::loadFile(const std::filesystem::path& path,
                                           const std::optional<std::string>& password) {
    // Time and size before the bytes are read: taken after, they would be those of a file replaced
    // while this one was read or loaded, and the replacement would pass for the file that was opened.
    SourceStamp stamp;
    stamp.measure(path.string());
    const DocumentBytes::Shared bytes = DocumentBytes::read(path);
    // The digest needs only the bytes, so it runs beside PDFium's load instead of after it; should
    // the load fail, the future's destructor waits for it before the bytes can go.
    const auto digest = [bytes] { return RecoveryStore::fingerprint(bytes->data()); };
    std::future<std::optional<std::string>> fingerprint;
    try {
        fingerprint = std::async(std::launch::async, digest);
    } catch (const std::system_error&) {
        fingerprint = std::async(std::launch::deferred, digest);  // no thread to be had: at get()
    }
    std::unique_ptr<Session> session = bound(bytes, path.string(), password);
    stamp.setFingerprint(fingerprint.get());
    session->stamp_ = std::move(stamp);
    return session;
}

void Session::bind(DocumentBytes::Shared bytes, const std::optional<std::string>& password,
                   std::optional<std::vector<PageInfo>> existingPages, bool measured,
                   const PageCensusCache::Kept* census) {
    DocumentFile::ForPdfium given = file_.forPdfium(bytes ? std::move(bytes) : DocumentBytes::empty());
    // Everything is read from the new document before the old one goes: bytes PDFium wrote but
    // cannot read back, or a cancel while measuring, leave the session with the document it had.
    pdfium::Document opened = openedFrom(given.bytes, password);
    const int formType = FPDF_GetFormType(opened.get());
    // No environment is fine: every later step then leaves the form calls out. A lattice gets none, as
    // PDFium would walk each of its paths before a page with the form could be drawn.
    PlainCopy plain(opened.get());
    const DocumentFile::FormRead form = formType == FORMTYPE_NONE
                                            ? DocumentFile::FormRead{}
                                            : file_.formOf(given.bytes, [&] { return readForm(plain); });
    if (!form.lattice) opened.openFormFill();
    // Only a field that holds a signature makes a signed file: PDFium counts every signature field, and
    // a blank form's box to sign made the form one nobody could fill. Without a reading, every such field
    // counts, as a file that may be signed is not made editable on a guess.
    const bool signedFile = form.signatures ? *form.signatures : FPDF_GetSignatureCount(opened.get()) > 0;

    const int count = FPDF_GetPageCount(opened.get());
    if (count < 1) throw EngineFailure(FailureCode::unsupported, "This file has no pages.");
    if (given.named) setNamedNumbersAside(opened.get(), *given.named, count);
    const bool keepPages = measured && existingPages && existingPages->size() == static_cast<size_t>(count);
    std::vector<PageInfo> pages =
        keepPages ? std::move(*existingPages) : measuredPages(opened.get(), count, existingPages);
    const std::optional<std::vector<std::int64_t>> listed =
        keepPages && census ? census->listed(pages) : std::nullopt;
    refusePastListedLimit(listed ? *listed : listedCounts(opened.get(), count));
    // Read whenever the pages are measured: on opening, and when pages come or go.
    const std::vector<int> shared =
        keepPages ? std::vector<int>{} : marksShared(opened.get(), given.bytes->data(), plain);

    teardownDocument();
    document_ = std::move(opened);
    file_.bound();
    loadedBytes_ = given.bytes;
    backingBytes_ = std::move(given.bytes);
    form_.bound(formType, form.lattice);
    warnAtBind(form.lattice, signedFile);
    pages_ = std::move(pages);
    for (size_t i = 0; i < shared.size() && i < pages_.size(); ++i) {
        const auto first = static_cast<size_t>(shared[i]);
        if (first != i && first < pages_.size()) marksShared_.join(pages_[i].id, pages_[first].id);
    }
    everyPageRead_ = !keepPages;
    if (!keepPages) discloseUnsupportedScripts();
}

pdfium::Document Session::openedFrom(DocumentBytes::Shared& bytes,
                                     const std::optional<std::string>& password) {
    const std::string* secret = secretFor(password);
    pdfium::Document opened = pdfium::Document::load(bytes->data(), bytes, secret);
    if (!opened && FPDF_GetLastError() == FPDF_ERR_PASSWORD) opened = openedOtherwise(bytes, secret);
    if (!opened) throw session_detail::loadFailure(bytes->data());
    return opened;
}

std::vector<PageInfo> Session::measuredPages(pdfium::FPDF_DOCUMENT document, int count,
                                             const std::optional<std::vector<PageInfo>>& existingPages) {
    std::vector<PageInfo> pages;
    pages.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        RunningCommand::step(CommandPhase::loadingPages, i, count);
        // Size and rotation come from the page tree: the same figures a loaded page reports, without
        // parsing every page's content, which made opening a long document several times slower.
        FS_SIZEF size;
        const int rotation = EPDF_GetPageRotationByIndex(document, i);
        if (!FPDF_GetPageSizeByIndexF(document, i, &size) || rotation < 0 || rotation > 3) {
            throw EngineFailure(
                FailureCode::unsupported,
                "Page " + std::to_string(i + 1) + " could not be loaded, so this file cannot be opened.");
        }
        PageInfo info;
        info.id = existingPages && existingPages->size() > static_cast<size_t>(i) ? (*existingPages)[i].id
                                                                                  : newUUIDString();
        info.index = i;
        info.width = session_detail::finiteOrZero(size.width);
        info.height = session_detail::finiteOrZero(size.height);
        info.rotation = rotation;
        info.box = session_detail::shownBox(info, session_detail::cropBoxAt(document, i, info));
        pages.push_back(std::move(info));
    }
    return pages;
}

std::vector<std::int64_t> Session::listedCounts(pdfium::FPDF_DOCUMENT document, int count) {
    std::vector<std::int64_t> listed;
    listed.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) listed.push_back(std::max(0, EPDFPage_GetAnnotCountRaw(document, i)));
    return listed;
}

void Session::warnAtBind(bool lattice, bool signedFile) {
    if (form_.isXfa()) warnings_.push_back(SessionWarnings::xfa);
    if (lattice &&
        std::find(warnings_.begin(), warnings_.end(), SessionWarnings::latticeForm) == warnings_.end())
        warnings_.push_back(SessionWarnings::latticeForm);
    readOnly_ = signedFile;
    if (readOnly_) warnings_.push_back(SessionWarnings::signedFile);
}

pdfium::Document Session::openedOtherwise(DocumentBytes::Shared& bytes, const std::string* secret) {
    if (secret == nullptr) {
        if (std::optional<EmptyOwner::Readable> readable = EmptyOwner::readable(bytes->data())) {
            DocumentBytes::Shared given = DocumentBytes::copied(readable->bytes);
            pdfium::Document opened = pdfium::Document::load(given->data(), given, nullptr);
            if (opened) {
                bytes = std::move(given);
                file_.heldEncryption() = std::move(readable->held);
            }
            return opened;
        }
    }
    if (!EncryptionFilters::differ(bytes->data())) return {};
    const EncryptedStrings::Appended appended =
        EncryptedStrings::stringsEncryptedLikeStreams(bytes->data(), secret ? *secret : std::string());
    if (appended.outcome == EncryptedStrings::Appended::Outcome::wrongPassword)
        throw EngineFailure(FailureCode::passwordRequired,
                            "This PDF needs a password. The password is not logged.");
    if (appended.outcome != EncryptedStrings::Appended::Outcome::done) return {};
    DocumentBytes::Shared readable = DocumentBytes::copied(appended.bytes);
    pdfium::Document opened = pdfium::Document::load(readable->data(), readable, secret);
    if (opened) bytes = std::move(readable);
    return opened;
}

const std::string* Session::secretFor(const std::optional<std::string>& password) const {
    const std::optional<std::string>& chosen = password ? password : openPassword_;
    return chosen && !chosen->empty() ? &*chosen : nullptr;
}

OpenPage Session::openPageAt(int index, bool notifyForm) const {
    const FPDF_PAGE page = FPDF_LoadPage(document_.get(), index);
    if (!page) return {};
    const FPDF_FORMHANDLE form = notifyForm ? form_.handle() : FPDF_FORMHANDLE{};
    OpenPage open(page, form);
    if (form) FORM_OnAfterLoadPage(page, form);
    return open;
}

const PageInfo& Session::pageEntry(std::string_view pageId) const {
    if (!document_) throw documentClosed();
    // A census, a search or reading ahead asks for every page in turn, each more than once: the page
    // last found and the one after it are looked at first, so such a walk is not a search per page,
    // which made inspecting a long document quadratic in its pages.
    for (const std::size_t guess : {lastPageEntry_, lastPageEntry_ + 1}) {
        if (guess < pages_.size() && pages_[guess].id == pageId) {
            lastPageEntry_ = guess;
            return pages_[guess];
        }
    }
    const auto found =
        std::find_if(pages_.begin(), pages_.end(), [&](const PageInfo& p) { return p.id == pageId; });
    if (found == pages_.end()) throw EngineFailure(FailureCode::invalidPage, "Unknown page id.");
    lastPageEntry_ = static_cast<std::size_t>(found - pages_.begin());
    return *found;
}

OpenPage Session::loadPage(std::string_view pageId) const {
    const PageInfo& info = pageEntry(pageId);
    OpenPage page = openPageAt(static_cast<int>(info.index), true);
    if (!page)
        throw EngineFailure(FailureCode::page, "Could not load page " + std::to_string(info.index + 1) + ".");
    return page;
}

const OpenPage& Session::readPage(std::string_view pageId) const {
    const PageInfo& info = pageEntry(pageId);
    return keptPage_.read(info.index, revision_, [&] { return loadPage(pageId); });
}

void Session::releaseResidentBytes() const noexcept {
    for (const DocumentBytes::Shared& bytes : {loadedBytes_, backingBytes_}) {
        if (bytes) bytes->releaseResident();
    }
    text_.releaseResident();
    history_.releaseResident();
}

void Session::dropKeptReads() noexcept {
    KeptPage::dropAny();
    DocumentText::stopAnyReading();
}

void Session::teardownDocument() noexcept {
    keptPage_.drop();
    text_.stopReading();
    census_.clear();
    text_.clear();
    form_.closing();
    document_.close();
    loadedBytes_ = DocumentBytes::empty();
}

void Session::discloseUnsupportedScripts() {
    if (std::find(warnings_.begin(), warnings_.end(), SessionWarnings::scripts) != warnings_.end()) return;
    if (document_ && FPDFDoc_GetJavaScriptActionCount(document_.get()) >= 1) {
        warnings_.push_back(SessionWarnings::scripts);
        return;
    }
    if (form_.hasFieldScripts(*this)) warnings_.push_back(SessionWarnings::scripts);
}

// ---------------------------------------------------------------------------------------------
// The source file's stamp.

void Session::captureSourceStamp() { stamp_.capture(sourcePath_); }

bool Session::sourceChangedOnDisk() { return stamp_.changed(sourcePath_); }

}  // namespace kivo
