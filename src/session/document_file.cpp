/*
 * Rewrites a document's bytes through one PdfObjects::File index and keeps what a session has
 * learned about its bytes. Each static rewrite indexes the bytes and passes the index to a Fix,
 * which adds replacements and answers whether to go on. The result is then written out as an
 * appended update, a rewritten last revision or a whole file. forPdfium renames form keys for
 * PDFium and scans the raw text, outside streams, for "N G R" references at or past the latest
 * trailer's /Size. forPdfium, formOf and openedObjects remember the bytes they last read, so bytes
 * bound again are not read a second time.
 */
#include "session/document_file.hpp"

#include <algorithm>

#include "session/form_dictionary.hpp"

namespace kivo {

using PdfObjects::File;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool isDelimiter(char c) {
    return isSpace(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

// The number written at `at` (digits only), or nothing; `at` moves past it.
std::optional<std::uint64_t> numberAt(std::string_view text, size_t& at) {
    const size_t start = at;
    std::uint64_t value = 0;
    while (at < text.size() && isDigit(text[at]) && at - start < 12) value = value * 10 + (text[at++] - '0');
    // Fails when there are no digits or when a thirteenth digit follows, so an over-long run
    // cannot wrap: "123 " gives 123 with `at` left on the space, while thirteen digits give
    // nothing.
    if (at == start || (at < text.size() && isDigit(text[at]))) return std::nullopt;
    return value;
}

void skipSpace(std::string_view text, size_t& at) {
    while (at < text.size() && isSpace(text[at])) ++at;
}

// The highest N of every "N G R" in `text`.
std::uint64_t highestReferenceIn(std::string_view text) {
    std::uint64_t highest = 0;
    for (size_t r = text.find('R'); r != std::string_view::npos; r = text.find('R', r + 1)) {
        // Only an R that stands alone as a token counts; in "/Root" or "RGB" a non-delimiter
        // follows the R, so they are skipped.
        if (r + 1 < text.size() && !isDelimiter(text[r + 1])) continue;
        size_t at = r;
        const auto digitsBefore = [&] {
            const size_t end = at;
            while (at > 0 && isDigit(text[at - 1]) && end - at < 12) --at;
            return at < end && (at == 0 || isDelimiter(text[at - 1]));
        };
        const auto spaceBefore = [&] {
            if (at == 0 || !isSpace(text[at - 1])) return false;
            while (at > 0 && isSpace(text[at - 1])) --at;
            return true;
        };
        // Walks left from the R over spaces, the generation digits, spaces, then the object
        // number's digits, and each digit run must begin at a delimiter or at the start of the
        // text; for "12 0 R", `at` ends on the 1.
        if (!spaceBefore() || !digitsBefore() || !spaceBefore() || !digitsBefore()) continue;
        size_t from = at;
        if (const auto number = numberAt(text, from)) highest = std::max(highest, *number);
    }
    return highest;
}

// The same outside the streams of the bytes: a chance match in a stream's data would set a number
// aside for nothing.
std::uint64_t highestReference(std::string_view text) {
    std::uint64_t highest = 0;
    size_t from = 0;
    while (from < text.size()) {
        size_t opened = text.find("stream", from);
        // "endstream" also contains "stream", so those matches are stepped over and only an
        // opening keyword begins a skipped stretch.
        while (opened != std::string_view::npos && opened >= 3 && text.substr(opened - 3, 3) == "end")
            opened = text.find("stream", opened + 6);
        const size_t end = opened == std::string_view::npos ? text.size() : opened;
        highest = std::max(highest, highestReferenceIn(text.substr(from, end - from)));
        if (opened == std::string_view::npos) break;
        const size_t closed = text.find("endstream", opened + 6);
        // When no endstream follows, everything from the opening keyword onward stays unscanned.
        if (closed == std::string_view::npos) break;
        from = closed + 9;
    }
    return highest;
}

// The /Size of the trailer the last startxref points at, a table's or a cross-reference stream's; nothing
// when it cannot be found there.
std::optional<std::uint64_t> latestListedSize(std::string_view text) {
    const size_t startxref = text.rfind("startxref");
    if (startxref == std::string_view::npos) return std::nullopt;
    size_t at = startxref + 9;
    skipSpace(text, at);
    const std::optional<std::uint64_t> previous = numberAt(text, at);
    // The offset must lie before startxref, which also keeps the substr below within range.
    if (!previous || *previous >= startxref) return std::nullopt;
    std::string_view latest = text.substr(*previous, startxref - *previous);
    // A table's /Size sits in the trailer after it; the last "trailer" is taken in case the
    // stretch holds more than one.
    if (latest.substr(0, 4) == "xref") {
        const size_t trailer = latest.rfind("trailer");
        if (trailer == std::string_view::npos) return std::nullopt;
        latest = latest.substr(trailer);
    } else {
        // A cross-reference stream keeps /Size in its dictionary, ahead of its data, and the
        // stretch must begin with an object number and name /XRef.
        latest = latest.substr(0, latest.find("stream"));
        if (latest.empty() || !isDigit(latest[0]) || latest.find("/XRef") == std::string_view::npos)
            return std::nullopt;
    }
    size_t sizeAt = latest.find("/Size");
    if (sizeAt == std::string_view::npos) return std::nullopt;
    sizeAt += 5;
    skipSpace(latest, sizeAt);
    return numberAt(latest, sizeAt);
}

// What the session sets aside of `bytes`, or nothing when every number named is below /Size.
std::optional<DocumentFile::NamedNumbers> namedPastListed(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // With no /Size found, listed is 0 and the numbers are always returned. For example, a highest
    // reference of 41 with /Size 41 returns numbers, while /Size 42 returns nothing.
    DocumentFile::NamedNumbers numbers{highestReference(text), latestListedSize(text).value_or(0), false};
    if (numbers.named < numbers.listed) return std::nullopt;
    numbers.outlined = text.find("/Outlines") != std::string_view::npos;
    return numbers;
}

}  // namespace

std::optional<std::string> DocumentFile::appended(std::span<const uint8_t> written, const Fix& fix) {
    std::optional<File> file = File::index(written);
    // The Fix runs on the index before anything is written; when it answers false, nothing is
    // produced.
    if (!file || !fix(*file)) return std::nullopt;
    return file->appended();
}

DocumentBytes::Shared DocumentFile::revised(const DocumentBytes::Shared& bytes, size_t appendedAt,
                                            const Fix& fix) {
    const std::span<const uint8_t> all = bytes->data();
    // A nonzero appendedAt indexes only the revision that starts there, and the bytes before it
    // are kept as written.
    std::optional<File> file = appendedAt > 0 ? File::lastRevision(all, appendedAt) : File::index(all);
    if (!file || !fix(*file)) return nullptr;
    // When nothing was replaced, the same shared bytes are handed back rather than a copy.
    if (!file->replacing()) return bytes;
    return DocumentBytes::rewrittenFrom(*bytes, static_cast<int64_t>(file->tableOffset()), file->revised());
}

std::optional<std::string> DocumentFile::rewritten(std::span<const uint8_t> written, const Fix& fix) {
    std::optional<File> file = File::index(written);
    if (!file || !fix(*file) || !file->replacing()) return std::nullopt;
    return file->rewritten();
}

std::optional<std::string> DocumentFile::forOtherReaders(std::span<const uint8_t> bytes) {
    return FormDictionary::withAppearancesShown(bytes);
}

DocumentFile::ForPdfium DocumentFile::forPdfium(DocumentBytes::Shared bytes) {
    // Bytes already found to need no amendment, and still held somewhere, skip both scans; the
    // weak pointer expires once every holder releases them.
    if (unamended_.lock() == bytes) return {std::move(bytes), std::nullopt};
    const DocumentBytes::Shared given = bytes;
    if (std::optional<std::string> kept = FormDictionary::withAppearancesKept(bytes->data()))
        bytes = DocumentBytes::copied(*kept);
    std::optional<NamedNumbers> named = namedPastListed(bytes->data());
    // Only the caller's own bytes that name nothing past /Size are remembered; a renamed copy is
    // never stored.
    if (bytes == given && !named) unamended_ = bytes;
    return {std::move(bytes), std::move(named)};
}

DocumentFile::FormRead DocumentFile::formOf(const DocumentBytes::Shared& bytes,
                                            const std::function<std::optional<FormRead>()>& read) {
    // A hit returns the stored answer without calling `read`, and the weak pointer keeps this
    // cache from holding the bytes alive.
    if (formRead_.lock() == bytes) return formOfRead_;
    const std::optional<FormRead> found = read();
    // A failed read is not stored, so the next call with the same bytes calls `read` again.
    if (!found) return {};
    formRead_ = bytes;
    formOfRead_ = *found;
    return *found;
}

void DocumentFile::keepOpened(DocumentBytes::Shared bytes) {
    // Different bytes make the parsed objects stale, while the same bytes keep them.
    if (bytes != opened_) openedObjects_.reset();
    opened_ = std::move(bytes);
}

const OpenedFile* DocumentFile::openedObjects() const {
    if (!opened_) return nullptr;
    // The objects are parsed on first request and kept in the mutable member until keepOpened is
    // given different bytes.
    if (!openedObjects_) openedObjects_.emplace(opened_->data());
    return &*openedObjects_;
}

}  // namespace kivo
