#include "session/document_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>

#include "core/document_files.hpp"
#include "core/engine_failure.hpp"
#include "session/button_values.hpp"
#include "session/encrypted_strings.hpp"
#include "session/form_dictionary.hpp"
#include "session/generated_appearances.hpp"
#include "session/page_tree.hpp"
#include "session/signature_values.hpp"
#include "session/written_numbers.hpp"

namespace kivo {

namespace {

void writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EngineFailure(FailureCode::exportFailed, "PDFium could not write the file.");
        done += static_cast<size_t>(n);
    }
}

DocumentBytes::Shared unsignedCopy(const DocumentBytes::Shared& whole) {
    std::optional<std::string> plain = SignatureValues::withoutValues(whole->data());
    if (!plain) {
        throw EngineFailure(
            FailureCode::exportFailed,
            "Kivo PDF could not take the signatures out of a copy of this signed document, so "
            "no copy was written.");
    }
    return DocumentBytes::copied(*plain);
}

}  // namespace

DocumentBytes::Shared DocumentWriter::proven() const {
    // Whatever PDFium wrote is made readable before PDFium reads it again (see GeneratedAppearances below),
    // and after, as it then writes what it read so again.
    const auto readable = [](DocumentBytes::Shared& bytes) {
        if (!bytes) return;
        if (std::optional<std::string> numbers = WrittenNumbers::readable(bytes->data()))
            bytes = DocumentBytes::copied(*numbers);
    };
    DocumentBytes::Shared whole = document_.whole();
    readable(whole);
    // Read once, and only when a step needs it: it costs the document opened and written again.
    std::optional<DocumentBytes::Shared> opened;
    Pages proof = Pages::changed;
    const auto asOpened = [&] {
        if (!opened) {
            opened = document_.asOpened();
            readable(*opened);
        }
        return *opened;
    };
    std::optional<std::string> plain;
    if (GeneratedAppearances::present(whole->data())) {
        if (const DocumentBytes::Shared held = asOpened())
            plain = GeneratedAppearances::undone(whole->data(), held->data());
        const std::span<const uint8_t> kept =
            plain ? std::span(reinterpret_cast<const uint8_t*>(plain->data()), plain->size()) : whole->data();
        if (std::optional<std::string> dropped = GeneratedAppearances::dropped(kept))
            plain = std::move(dropped);
    }
    if (GeneratedAppearances::holdsWidgets(whole->data())) {
        const std::span<const uint8_t> kept =
            plain ? std::span(reinterpret_cast<const uint8_t*>(plain->data()), plain->size()) : whole->data();
        if (const DocumentBytes::Shared held = asOpened()) {
            if (std::optional<std::string> widgets = GeneratedAppearances::widgetsAsHeld(kept, held->data()))
                plain = std::move(widgets);
        }
    }
    // Written again, so that the appearances nothing refers to any more are left out.
    if (plain) {
        whole = document_.rewritten(DocumentBytes::copied(*plain));
        // Bytes made readable once stay so: only what PDFium wrote again needs it.
        readable(whole);
        proof = Pages::every;
    }
    if (const DocumentBytes::Shared held = document_.original()) {
        if (std::optional<std::string> states =
                GeneratedAppearances::emptyStatesKept(whole->data(), held->data()))
            whole = DocumentBytes::copied(*states);
    }
    // A number PDFium wrote so that it reads it otherwise may turn any page, edited or not. The steps
    // after this one write no number PDFium did not.
    if (!WrittenNumbers::readsAsWritten(whole->data())) proof = Pages::every;
    if (std::optional<std::string> exact = WrittenNumbers::shortened(whole->data())) {
        whole = DocumentBytes::copied(*exact);
    }
    // PDFium read a whole number past 32 bits as 0, and wrote that: the file's own goes back.
    if (const DocumentBytes::Shared held = document_.original()) {
        if (std::optional<std::string> kept =
                WrittenNumbers::keptPastWholeNumbers(whole->data(), held->data()))
            whole = DocumentBytes::copied(*kept);
    }
    if (std::optional<std::string> agreeing = ButtonValues::agreeing(whole->data(), asOpened)) {
        whole = DocumentBytes::copied(*agreeing);
    }
    // While the file has one revision, so that what was signed leaves no older copy behind.
    if (document_.holdsSignatures()) whole = unsignedCopy(whole);
    if (std::optional<std::string> sound = FormDictionary::soundForOtherReaders(whole->data())) {
        whole = DocumentBytes::copied(*sound);
    }
    if (std::optional<std::string> sound = PageTree::withoutLoops(whole->data())) {
        whole = DocumentBytes::copied(*sound);
        proof = Pages::every;
    }
    if (std::optional<std::string> filled =
            EncryptedStrings::emptyStringsFilled(whole->data(), document_.secret())) {
        whole = DocumentBytes::copied(*filled);
    }
    if (!document_.readsAsOpen(*whole, proof)) {
        throw EngineFailure(
            FailureCode::exportFailed,
            "Kivo PDF could not write this document so that it opens again, so the file was left "
            "as it was.");
    }
    return whole;
}

void DocumentWriter::write(const std::filesystem::path& to, const SafeFiles::ReplaceOptions& options) const {
    place(to, *proven(), options);
}

void DocumentWriter::place(const std::filesystem::path& to, const DocumentBytes& bytes,
                           const SafeFiles::ReplaceOptions& options) {
    try {
        DocumentFiles::replaceFile(
            to, [&bytes](int fd) { writeAll(fd, bytes.data()); }, options);
    } catch (const SafeFiles::WriteRefused& refused) {
        throw EngineFailure(refused.reason == SafeFiles::WriteRefused::Reason::foreignLink
                                ? FailureCode::permissionDenied
                                : FailureCode::file,
                            refused.what());
    }
}

}  // namespace kivo
