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
    if (GeneratedAppearances::present(whole->data())) {
        std::optional<std::string> plain;
        if (const DocumentBytes::Shared held = asOpened())
            plain = GeneratedAppearances::undone(whole->data(), held->data());
        const std::span<const uint8_t> kept =
            plain ? std::span(reinterpret_cast<const uint8_t*>(plain->data()), plain->size()) : whole->data();
        if (std::optional<std::string> dropped = GeneratedAppearances::dropped(kept))
            plain = std::move(dropped);
        // Written again, so that the appearances nothing refers to any more are left out.
        if (plain) {
            whole = document_.rewritten(DocumentBytes::copied(*plain));
            // Bytes made readable once stay so: only what PDFium wrote again needs it.
            readable(whole);
            proof = Pages::every;
        }
    }
    // A number PDFium wrote so that it reads it otherwise may turn any page, edited or not. The steps
    // after this one write no number PDFium did not.
    if (!WrittenNumbers::readsAsWritten(whole->data())) proof = Pages::every;
    if (std::optional<std::string> exact = WrittenNumbers::shortened(whole->data())) {
        whole = DocumentBytes::copied(*exact);
    }
    if (std::optional<std::string> agreeing = ButtonValues::agreeing(whole->data(), asOpened)) {
        whole = DocumentBytes::copied(*agreeing);
    }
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
    const DocumentBytes::Shared whole = proven();
    try {
        DocumentFiles::replaceFile(
            to, [&whole](int fd) { writeAll(fd, whole->data()); }, options);
    } catch (const SafeFiles::WriteRefused& refused) {
        throw EngineFailure(refused.reason == SafeFiles::WriteRefused::Reason::foreignLink
                                ? FailureCode::permissionDenied
                                : FailureCode::file,
                            refused.what());
    }
}

}  // namespace kivo
