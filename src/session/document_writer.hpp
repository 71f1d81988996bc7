#pragma once

// The document written whole for a file or a copy, as every file handed out is: PDFium's whole save, with
// the annotations nobody edited as the document held them when it was opened and without the appearances
// PDFium made up for the others that would hide them (see generated_appearances.hpp), its numbers as short
// as their values (see written_numbers.hpp), the value of each box ticked or cleared naming the state its
// widgets show (see button_values.hpp), and the form and the page tree as other readers need them (see
// form_dictionary.hpp and page_tree.hpp), its empty strings as its encryption writes them (see
// encrypted_strings.hpp); and proven to open and read as the document does before
// anything is written, so that no save reports success for a file nothing can open and a file that fails
// the proof stays as it was. The document is the session's, asked through `Document`; a test answers for
// a stand-in. Every call runs with PdfiumRuntime::lock() held, as the session's own do.

#include <filesystem>
#include <string>

#include "core/safe_files.hpp"
#include "session/document_bytes.hpp"
#include "session/empty_owner.hpp"
#include "session/opened_file.hpp"
#include "session/pdf_objects.hpp"

namespace kivo {

class DocumentWriter {
public:
    // The pages a proof reads alike beside the count. Reading a page of the written file costs PDFium
    // as much as its share of the whole save, so a long document's proof walked every page again after
    // the save had. What PDFium wrote it read from the document; only the pages an edit changed since
    // the document was opened, and any page when the writer's own steps rewrote the page tree or the
    // annotations or PDFium wrote a number it reads otherwise (see WrittenNumbers::readsAsWritten), may
    // read otherwise.
    enum class Pages { every, changed };

    // What the writer asks of the document it writes.
    class Document {
    public:
        virtual ~Document() = default;
        // The document written whole (see DocumentBytes::writingReferenced). Fails with `internal` when
        // the document is closed and `exportFailed` when PDFium cannot write it.
        virtual DocumentBytes::Shared whole() const = 0;
        // Whether `bytes` open and read as the document does: as many pages, and each of `pages` read
        // alike (see Pages).
        virtual bool readsAsOpen(const DocumentBytes& bytes, Pages pages) const = 0;
        // The document as it was opened, written whole by PDFium before any page of it loaded, so with
        // none of the appearances PDFium makes up as a page loads; null when that cannot be had.
        virtual DocumentBytes::Shared asOpened() const = 0;
        // The objects of the bytes the document was opened from, as the file held them, read once and kept
        // (see opened_file.hpp); null when not kept.
        virtual const OpenedFile* openedObjects() const { return nullptr; }
        // Whether the document is signed. Such a document is never written in place, and what is written
        // of it is a copy to work on: its signature fields hold no value (see signature_values.hpp).
        virtual bool holdsSignatures() const { return false; }
        // The password that opened the document, or none (an empty one, or a document not encrypted).
        virtual const std::string* secret() const { return nullptr; }
        // The user entries of the file's encryption where PDFium read others (see empty_owner.hpp), which
        // a written file holds again; null otherwise.
        virtual const EmptyOwner::Held* encryptionHeld() const { return nullptr; }
    };

    explicit DocumentWriter(const Document& document) : document_(document) {}
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    // The document written whole as other readers need it. Fails as Document::whole does, and with
    // `exportFailed` when those bytes do not open and read as the document does, or hold a signature.
    DocumentBytes::Shared proven() const;
    // Writes proven() through a new hidden sibling with a random name and renames it into place, so a
    // reader sees the old or the new file whole (SafeFiles::replaceFile, which says who keeps which
    // permissions). Fails as proven() does (the file then stays as it was), with `permissionDenied` at a
    // followed link of another user, `file` when something else took the destination's name during the
    // write, or a filesystem_error.
    void write(const std::filesystem::path& to, const SafeFiles::ReplaceOptions& options = {}) const;
    // The same for bytes proven() answered, for a caller with something to do between the two.
    static void place(const std::filesystem::path& to, const DocumentBytes& bytes,
                      const SafeFiles::ReplaceOptions& options = {});

private:
    // PDFium's whole save `whole`, indexed as `file`, given every step's replacements in their order;
    // answers the pages its proof reads alike.
    Pages fixed(PdfObjects::File& file, const DocumentBytes& whole) const;

    const Document& document_;
};

}  // namespace kivo
