#include "session/document_text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "pdfium/module.hpp"
#include "session/running_command.hpp"
#include "session/session_internal.hpp"
#include "session/wide_string.hpp"

namespace kivo {

using namespace pdfium;

namespace {

std::string decodeUnits(const std::u16string& units) {
    return WideString::decode({reinterpret_cast<const uint16_t*>(units.data()), units.size()});
}

// A search stops collecting here; the rest of the pages still report progress.
constexpr std::size_t maxSearchHits = 200;

// Where a query occurs on a page, as PDFium's character index and count of each match, at most `limit`.
using Matches = std::vector<std::pair<int, int>>;

bool outsideBasicPlane(const std::u16string& units) {
    return std::any_of(units.begin(), units.end(),
                       [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; });
}

// Whether the page draws text (outside forms) that PDFium's text reading holds no character of.
bool textWithoutCharacters(FPDF_PAGE page) {
    const int objects = FPDFPage_CountObjects(page);
    for (int i = 0; i < objects; ++i) {
        if (FPDFPageObj_GetType(FPDFPage_GetObject(page, i)) == FPDF_PAGEOBJ_TEXT) return true;
    }
    return false;
}

char16_t keptUnit(unsigned int code) { return static_cast<char16_t>(code <= 0xFFFF ? code : 0xFFFD); }

Matches pdfiumMatches(FPDF_TEXTPAGE textPage, const std::u16string& what, std::size_t limit) {
    Matches out;
    ScopedSearch handle(FPDFText_FindStart(textPage, what, 0, 0));
    if (!handle) return out;
    while (out.size() < limit && FPDFText_FindNext(handle.get())) {
        const int count = FPDFText_GetSchCount(handle.get());
        if (count <= 0) break;  // a match of nothing would be found again and again
        out.emplace_back(FPDFText_GetSchResultIndex(handle.get()), count);
    }
    return out;
}

// The page's characters as PDFium reports them, one UTF-16 unit each: a character beyond the Basic
// Multilingual Plane reported whole becomes U+FFFD.
std::u16string pageUnits(FPDF_TEXTPAGE textPage) {
    const int count = std::max(0, FPDFText_CountChars(textPage));
    std::u16string units;
    units.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) units += keptUnit(FPDFText_GetUnicode(textPage, i));
    return units;
}

// PDFium keeps a character outside the Basic Multilingual Plane as two characters, one per surrogate, yet
// reads the query's pair as one character, so its search never finds one. Such a query is matched here
// against the page's characters (see pageUnits), ignoring case as PDFium's search does.
Matches unitMatches(const std::u16string& units, const std::u16string& what, std::size_t limit) {
    Matches out;
    const icu::UnicodeString page(units.data(), static_cast<int32_t>(units.size()));
    const icu::UnicodeString query(what.data(), static_cast<int32_t>(what.size()));
    const int count = page.length();
    const int length = query.length();
    for (int start = 0; start + length <= count && out.size() < limit;) {
        if (page.caseCompare(start, length, query, U_FOLD_CASE_DEFAULT) == 0) {
            out.emplace_back(start, length);
            start += length;
        } else {
            ++start;
        }
    }
    return out;
}

// The query trimmed, or the failure a blank one or one holding U+0000 gets.
std::string_view checkedQuery(std::string_view query) {
    const std::string_view trimmed = trimWhitespaceAndNewlines(query);
    if (trimmed.empty()) throw EngineFailure(FailureCode::invalidArgument, "search requires a query.");
    // PDFium takes the query up to its first U+0000, and an empty one never finishes.
    if (trimmed.find('\0') != std::string_view::npos) {
        throw EngineFailure(FailureCode::invalidArgument, "A search query cannot hold the character U+0000.");
    }
    return trimmed;
}

}  // namespace

namespace session_detail {

std::u16string utf16Units(std::uint32_t code) {
    if (code >= 0x10000 && code <= 0x10FFFF) {
        const std::uint32_t v = code - 0x10000;
        return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
    }
    if (code > 0x10FFFF) return std::u16string(1, u'\uFFFD');
    // Surrogate values pass through as they are; decoding turns a lone one into U+FFFD.
    return std::u16string(1, static_cast<char16_t>(code));
}

}  // namespace session_detail

DocumentText* DocumentText::reader_ = nullptr;

std::uint64_t DocumentText::Document::engineMemory() const { return pdfium::module::memorySize(); }

DocumentText::Extracted DocumentText::extract(std::string_view pageId) {
    const OpenPage& page = document_.readPage(pageId);
    ScopedTextPage textPage(FPDFText_LoadPage(page.get()));
    Extracted result;
    if (!textPage) return result;
    const int count = std::max(0, FPDFText_CountChars(textPage.get()));
    result.chars.reserve(static_cast<size_t>(count));
    std::u16string text;
    std::u16string units;
    units.reserve(static_cast<size_t>(count));
    // PDFium hands out a character beyond the Basic Multilingual Plane as two characters, one per
    // surrogate. The first of them carries the whole character and the second an empty text, so
    // runs keep PDFium's indexes and still join into the page text.
    unsigned int code = count > 0 ? FPDFText_GetUnicode(textPage.get(), 0) : 0;
    bool lowHalf = false;
    for (int i = 0; i < count; ++i) {
        const unsigned int next = i + 1 < count ? FPDFText_GetUnicode(textPage.get(), i + 1) : 0;
        double left = 0, right = 0, bottom = 0, top = 0;
        if (!FPDFText_GetCharBox(textPage.get(), i, &left, &right, &bottom, &top))
            left = right = bottom = top = 0;
        const std::u16string own = session_detail::utf16Units(code);
        units += keptUnit(code);
        // PDFium gives a glyph's code where its font names no character for it, which reads as a letter
        // often enough (a Type 3 font's codes are mostly ASCII), but a control character never.
        result.unnamed = result.unnamed || (code < 0x20 && code != '\t' && code != '\n' && code != '\r' &&
                                            FPDFText_HasUnicodeMapError(textPage.get(), i) == 1);
        TextRun run;
        run.index = i;
        const bool pairStart = code >= 0xD800 && code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
        if (code != 0) {
            text += own;
            if (pairStart) {
                run.unicode = decodeUnits(own + session_detail::utf16Units(next));
            } else if (!lowHalf) {
                run.unicode = decodeUnits(own);
            }
        } else {
            // Kept as a run so that indexes stay PDFium's, but it adds nothing to the text.
            run.unicode = std::string(1, '\0');
        }
        run.left = session_detail::finiteOrZero(left);
        run.bottom = session_detail::finiteOrZero(bottom);
        run.right = session_detail::finiteOrZero(right);
        run.top = session_detail::finiteOrZero(top);
        result.chars.push_back(std::move(run));
        lowHalf = pairStart;
        code = next;
    }
    result.text = decodeUnits(text);
    if (count == 0) result.unnamed = textWithoutCharacters(page.get());
    keep(std::string(pageId), units);
    return result;
}

bool DocumentText::keep(const std::string& pageId, std::u16string_view units, bool makeRoom) {
    const PageInfo& info = document_.pageEntry(pageId);
    return kept_.keep(pageId, units,
                      EPDFDoc_GetPageObjectNumberByIndex(document_.opened(), static_cast<int>(info.index)),
                      makeRoom);
}

ScopedPage DocumentText::textPageSource(int index) {
    const DocumentBytes::Shared loaded = document_.unchanged();
    if (!loaded) {
        stopReading();
        return ScopedPage(FPDF_LoadPage(document_.opened(), index));
    }
    // The engine's memory is looked at every few pages: what they loaded is opened again when it grew,
    // and after many pages in any case, since what pages load may also fill memory the engine had free.
    constexpr int pagesPerLook = 32;
    constexpr int mostPages = 256;
    bool full = false;
    if (reading_ && readingPages_ > 0 && readingPages_ % pagesPerLook == 0) {
        const std::uint64_t memory = document_.engineMemory();
        full = memory > readingMemory_ || readingPages_ >= mostPages;
        readingMemory_ = memory;
    }
    if (!reading_ || readingBytes_ != loaded || full) {
        stopReading();
        stopAnyReading();
        reading_ = pdfium::Document::load(loaded->data(), loaded, document_.secret());
        if (!reading_) return ScopedPage(FPDF_LoadPage(document_.opened(), index));
        readingBytes_ = loaded;
        readingMemory_ = document_.engineMemory();
        reader_ = this;
    }
    ++readingPages_;
    return ScopedPage(FPDF_LoadPage(reading_.get(), index));
}

bool DocumentText::readAhead() {
    // After an edit that only appended to the bytes, the document holds what they do not.
    if (!document_.unchanged()) return false;
    const std::vector<PageInfo>& pages = document_.pages();
    while (readAheadFrom_ < pages.size()) {
        const PageInfo& info = pages[readAheadFrom_++];
        if (kept_.knows(info.id)) continue;
        const ScopedPage page = textPageSource(static_cast<int>(info.index));
        if (!page) return true;
        const ScopedTextPage textPage(FPDFText_LoadPage(page.get()));
        // A page without a text page is searched as one whose text was never kept.
        if (!textPage) return true;
        return keep(info.id, pageUnits(textPage.get()), false);
    }
    return false;
}

void DocumentText::stopReading() noexcept {
    reading_.close();
    readingBytes_.reset();
    readingPages_ = 0;
    if (reader_ == this) reader_ = nullptr;
}

void DocumentText::stopAnyReading() noexcept {
    if (reader_ != nullptr) reader_->stopReading();
}

void DocumentText::releaseResident() const noexcept {
    if (readingBytes_) readingBytes_->releaseResident();
}

std::vector<SearchHit> DocumentText::search(std::string_view query,
                                            const std::optional<std::string>& pageId) {
    const std::string_view trimmed = checkedQuery(query);
    std::vector<std::string> ids;
    if (pageId) {
        ids.push_back(*pageId);
    } else {
        for (const PageInfo& page : document_.pages()) ids.push_back(page.id);
    }
    return searchPages(trimmed, ids);
}

std::vector<SearchHit> DocumentText::search(std::string_view query, const std::vector<std::string>& pageIds) {
    const std::string_view trimmed = checkedQuery(query);
    return searchPages(trimmed, document_.uniqueExisting(pageIds));
}

std::vector<SearchHit> DocumentText::searchPages(std::string_view trimmed,
                                                 const std::vector<std::string>& ids) {
    const std::u16string what = session_detail::toUtf16(trimmed);
    const bool unitWise = outsideBasicPlane(what);
    const std::optional<std::string> letters = KeptPageText::comparable(what);
    std::vector<SearchHit> hits;
    const auto total = static_cast<std::int64_t>(ids.size());
    for (std::int64_t k = 0; k < total; ++k) {
        RunningCommand::step(CommandPhase::searching, k, total);
        // Once the cap is reached the remaining pages still take their progress steps, so a
        // cancel keeps working, but add nothing.
        if (hits.size() >= maxSearchHits) continue;
        const std::string& id = ids[static_cast<size_t>(k)];
        // A page whose text was read before is read again only when it may hold the query.
        if (!kept_.mayHold(id, letters)) continue;
        // Text comes from the page's content alone: the form environment, which loading for an edit
        // or a render needs, would only add each page's widgets and links to what is thrown away.
        const ScopedPage page = textPageSource(static_cast<int>(document_.pageEntry(id).index));
        ScopedTextPage textPage(FPDFText_LoadPage(page.get()));
        if (!textPage) continue;
        const bool known = kept_.knows(id);
        const std::u16string units = unitWise || !known ? pageUnits(textPage.get()) : std::u16string();
        // Its letters, now kept, may already rule it out, sparing PDFium's search a second reading of its
        // text.
        if (!known && keep(id, units) && !kept_.mayHold(id, letters)) continue;
        const std::size_t room = maxSearchHits - hits.size();
        const Matches matches =
            unitWise ? unitMatches(units, what, room) : pdfiumMatches(textPage.get(), what, room);
        for (const auto& [start, count] : matches) {
            SearchHit hit;
            hit.pageId = id;
            hit.index = start;
            hit.count = count;
            const int rects = FPDFText_CountRects(textPage.get(), start, count);
            for (int r = 0; r < rects; ++r) {
                double left = 0, top = 0, right = 0, bottom = 0;
                FPDFText_GetRect(textPage.get(), r, &left, &top, &right, &bottom);
                hit.rects.push_back(
                    PDFRect{session_detail::finiteOrZero(left), session_detail::finiteOrZero(bottom),
                            session_detail::finiteOrZero(right), session_detail::finiteOrZero(top)});
            }
            std::vector<uint16_t> buffer(count < 1 ? 1 : static_cast<size_t>(count) + 1, 0);
            FPDFText_GetText(textPage.get(), start, count, buffer);
            hit.preview = controlsAsSpaces(WideString::decode(buffer));
            hits.push_back(std::move(hit));
        }
    }
    return hits;
}

}  // namespace kivo
