/*
 * Shared helpers for annotations read and written through PDFium. They provide a memory and time
 * budget that aborts a long annotation read, UTF-8 wrappers over the annotation string calls, and
 * mappings from subtype codes to names and to the kinds the session reports.
 */
#include <unicode/unistr.h>

#include "core/text.hpp"
#include "session/session_internal.hpp"

namespace kivo::session_detail {

using namespace pdfium;

namespace {

std::string lowercased(const std::string& text) {
    std::string out;
    // ICU lowercases the whole Unicode text, not only ASCII letters.
    icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
    return out;
}

}  // namespace

// Records the engine's memory size and a monotonic time once, as the baseline for every later
// beforeLoading check.
LoadedReads::LoadedReads()
    : memoryAtStart_(pdfium::module::memorySize()), startedAt_(monotonicNanoseconds()) {}

void LoadedReads::beforeLoading() const {
    const std::uint64_t memory = pdfium::module::memorySize();
    std::string what;
    // The first test keeps the unsigned subtraction from wrapping when the engine's memory has
    // shrunk since the start. Memory is tested before time, so memory names the reason when both
    // are over.
    if (memory > memoryAtStart_ && memory - memoryAtStart_ > growthLimit) {
        what = "took more than " + groupedDigits(static_cast<std::int64_t>(growthLimit >> 20)) +
               " MB of the PDF engine's memory";
    } else if (monotonicNanoseconds() - startedAt_ > timeLimitNanoseconds) {
        what = "took longer than " +
               groupedDigits(static_cast<std::int64_t>(timeLimitNanoseconds / 1'000'000'000)) + " seconds";
    } else {
        return;
    }
    throw EngineFailure(
        FailureCode::resourceLimit,
        "Reading this document's annotations " + what +
            ", more than Kivo PDF lets one command take while every other document waits, so the "
            "command stopped. Nothing changed.");
}

std::string readStringKey(FPDF_ANNOTATION annotation, std::string_view key) {
    return readWide(
        [&](std::span<uint16_t> buffer) { return FPDFAnnot_GetStringValue(annotation, key, buffer); });
}

void setAnnotString(FPDF_ANNOTATION annotation, std::string_view key, std::string_view value) {
    if (!FPDFAnnot_SetStringValue(annotation, key, toUtf16(value))) {
        // The key is named in the message, for example "Could not write DA on field."
        throw EngineFailure(FailureCode::formFailed, "Could not write " + std::string(key) + " on field.");
    }
}

std::string subtypeName(std::int32_t subtype) {
    switch (subtype) {
        case 1: return "Text";
        case 2: return "Link";
        case 3: return "FreeText";
        case 4: return "Line";
        case 5: return "Square";
        case 6: return "Circle";
        case 7: return "Polygon";
        case 8: return "PolyLine";
        case 9: return "Highlight";
        case 10: return "Underline";
        case 11: return "Squiggly";
        case 12: return "StrikeOut";
        case 13: return "Stamp";
        case 14: return "Caret";
        case 15: return "Ink";
        case 16: return "Popup";
        case 17: return "FileAttachment";
        case 20: return "Widget";
        case 21: return "Screen";
        case 24: return "Watermark";
        case 28: return "Redact";
        // Codes without a case, such as 18 or 19, read as "Other".
        default: return "Other";
    }
}

std::string annotationKind(FPDF_ANNOTATION annotation, std::int32_t subtype) {
    switch (subtype) {
        case FPDF_ANNOT_TEXT: return "note";
        case FPDF_ANNOT_FREETEXT: return "text";
        case FPDF_ANNOT_HIGHLIGHT: return "highlight";
        case FPDF_ANNOT_INK: return "ink";
        case FPDF_ANNOT_STAMP: {
            // "signature" and "image" are subjects too: any non-empty subject names the kind.
            const std::string subject = lowercased(readStringKey(annotation, "Subj"));
            return subject.empty() ? "image" : subject;
        }
        default: return "other";
    }
}

}  // namespace kivo::session_detail
