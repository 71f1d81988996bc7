#include "session/document_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>

#include "core/document_files.hpp"
#include "core/engine_failure.hpp"
#include "session/button_values.hpp"
#include "session/document_file.hpp"
#include "session/empty_owner.hpp"
#include "session/encrypted_strings.hpp"
#include "session/form_dictionary.hpp"
#include "session/generated_appearances.hpp"
#include "session/page_tree.hpp"
#include "session/pdf_objects.hpp"
#include "session/signature_values.hpp"
#include "session/written_numbers.hpp"

namespace kivo {

namespace {

EngineFailure cannotOpen() {
    return EngineFailure(FailureCode::exportFailed,
                         "Kivo PDF could not write this document so that it opens again, so the file was "
                         "left as it was.");
}

void writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EngineFailure(FailureCode::exportFailed, "PDFium could not write the file.");
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void signaturesKept() {
    throw EngineFailure(FailureCode::exportFailed,
                        "Kivo PDF could not take the signatures out of a copy of this signed document, so "
                        "no copy was written.");
}

}  // namespace

DocumentBytes::Shared DocumentWriter::proven() const {
    const DocumentBytes::Shared whole = document_.whole();
    // PDFium's whole save indexed once: each step reads the objects as the steps before it left them and
    // adds its own to the one set of replacements, written once at the end.
    bool indexed = false;
    bool replacing = false;
    Pages proof = Pages::changed;
    const std::optional<std::string> rewritten =
        DocumentFile::rewritten(whole->data(), [&](PdfObjects::File& file) {
            indexed = true;
            proof = fixed(file, *whole);
            replacing = file.replacing();
            return true;
        });
    if (!indexed) {
        if (document_.holdsSignatures()) signaturesKept();
        if (document_.encryptionHeld() != nullptr) throw cannotOpen();
        if (!document_.readsAsOpen(*whole, Pages::every)) throw cannotOpen();
        return whole;
    }
    // The replacements hold what PDFium lost of the file: PDFium's bytes alone are no copy of it.
    if (replacing && !rewritten) {
        if (document_.holdsSignatures()) signaturesKept();
        throw cannotOpen();
    }
    const DocumentBytes::Shared written = rewritten ? DocumentBytes::copied(*rewritten) : whole;
    if (!document_.readsAsOpen(*written, proof)) throw cannotOpen();
    return written;
}

DocumentWriter::Pages DocumentWriter::fixed(PdfObjects::File& file, const DocumentBytes& whole) const {
    // Read once, and only when a step needs it: it costs the document opened and written again.
    DocumentBytes::Shared opened;
    std::optional<std::optional<PdfObjects::File>> openedFile;
    const auto openedObjects = [&]() -> const PdfObjects::File* {
        if (!openedFile) {
            opened = document_.asOpened();
            openedFile = opened ? PdfObjects::File::index(opened->data()) : std::nullopt;
        }
        return *openedFile ? &**openedFile : nullptr;
    };
    // The tables of the file PDFium read, which it copies as objects nothing refers to (see
    // DocumentBytes::writingReferenced), are no part of what any page draws.
    file.dropLeftoverTables();
    Pages proof = Pages::changed;
    bool appearances = false;
    if (GeneratedAppearances::present(whole.data())) {
        // Read from the file itself where it can be, as a write of the document as opened costs what the
        // save does.
        const OpenedFile* const original = document_.openedObjects();
        std::optional<bool> restored =
            original ? GeneratedAppearances::undoneWhereHeldNone(file, *original) : std::nullopt;
        if (!restored) {
            if (const PdfObjects::File* held = openedObjects())
                restored = GeneratedAppearances::undone(file, *held);
        }
        appearances = restored.value_or(false);
        appearances = GeneratedAppearances::dropped(file) || appearances;
    }
    if (GeneratedAppearances::holdsWidgets(whole.data())) {
        if (const PdfObjects::File* held = openedObjects())
            appearances = GeneratedAppearances::widgetsAsHeld(file, *held) || appearances;
    }
    if (appearances) {
        // What no annotation names any more (the appearances PDFium made, the fonts it added for them) is
        // left out of the file, as PDFium leaves it out of the file read and written again.
        file.dropEmptyKeys();
        file.dropUnreferenced();
        proof = Pages::every;
    }
    const OpenedFile* const original = document_.openedObjects();
    if (original != nullptr && GeneratedAppearances::holdsWidgets(whole.data()))
        GeneratedAppearances::emptyStatesKept(file, *original);
    WrittenNumbers::readable(file);
    // A number PDFium wrote so that it reads it otherwise may turn any page, edited or not. The steps
    // after this one write no number PDFium did not.
    if (!WrittenNumbers::readsAsWritten(file)) proof = Pages::every;
    WrittenNumbers::shortened(file);
    // PDFium read a whole number past 32 bits as 0, and wrote that: the file's own goes back.
    if (original != nullptr) WrittenNumbers::keptPastWholeNumbers(file, *original);
    ButtonValues::agreeing(file, openedObjects);
    // While the file has one revision, so that what was signed leaves no older copy behind.
    if (document_.holdsSignatures() && !SignatureValues::withoutValues(file)) signaturesKept();
    FormDictionary::soundForOtherReaders(file);
    if (PageTree::withoutLoops(file)) proof = Pages::every;
    EncryptedStrings::emptyStringsFilled(file, document_.secret());
    // Written with the entries PDFium read, the file would open with no password as the user's, and its
    // own passwords would open it no more.
    if (const EmptyOwner::Held* held = document_.encryptionHeld();
        held && !EmptyOwner::keptAsHeld(file, *held))
        throw cannotOpen();
    return proof;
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
