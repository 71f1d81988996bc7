#pragma once

// The one owner of every rewrite of a document's bytes around PDFium. Each rewrite indexes the bytes
// PDFium wrote once (see pdf_objects.hpp), lets object-level fixers add to that index's one set of
// replacements (PdfObjects::File::replace), each reading the objects as the fixers before it left them,
// and writes the bytes once: as an update appended to them (a page given an object of its own, what
// pages inherit held by each, a merge's form carried over, strings encrypted as streams for PDFium to
// open), as the last revision written again (the fonts of text boxes), or whole (the document written
// for a file, see document_writer.hpp, which proves the result). The fixers live beside what they know of
// the format (page_tree.hpp, merged_form.hpp, text_box_fonts.hpp, ...); none of them indexes or writes.
//
// It owns as well what a session knows of its bytes: those it was opened from and the one reader of
// them, what was found of the bytes it bound last (their amendments for PDFium, their form, their page
// tree) and where moved pages were read before. Two rewrites stay byte renames of one key, the same length
// (see form_dictionary.hpp), as they read bytes the object reader does not take: the person's file before
// PDFium reads it (forPdfium), and the states PDFium appended to it, for a checkpoint or a merge
// (forOtherReaders).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "session/document_bytes.hpp"
#include "session/empty_owner.hpp"
#include "session/opened_file.hpp"
#include "session/pdf_objects.hpp"

namespace kivo {

class DocumentFile {
public:
    // ---- Rewrites

    // Adds to the file's replacements; answers whether the file is to be written with them.
    using Fix = std::function<bool(PdfObjects::File&)>;

    // `written` (a file PDFium wrote whole) followed by one update holding what `fix` replaced; nothing
    // when the bytes are not one the object reader takes or `fix` answers false.
    static std::optional<std::string> appended(std::span<const uint8_t> written, const Fix& fix);
    // `bytes` with the revision PDFium appended at `appendedAt` (for 0, the file PDFium wrote whole)
    // written again with what `fix` replaced: the same bytes when it replaced nothing, and null when that
    // revision is not one the object reader takes or `fix` answers false. Fails as
    // DocumentBytes::rewrittenFrom does.
    static DocumentBytes::Shared revised(const DocumentBytes::Shared& bytes, size_t appendedAt,
                                         const Fix& fix);
    // `written` (a file PDFium wrote whole) written once more whole with what `fix` replaced, every object
    // nothing replaced as it stands (see PdfObjects::File::rewritten); nothing when the bytes are not one
    // the object reader takes, `fix` answers false or replaced nothing.
    static std::optional<std::string> rewritten(std::span<const uint8_t> written, const Fix& fix);

    // `bytes` PDFium was given or wrote with every /NeedAppearances key forPdfium renamed under its own name
    // again, for other readers (see FormDictionary::withAppearancesShown); nothing when none is there.
    static std::optional<std::string> forOtherReaders(std::span<const uint8_t> bytes);

    // ---- One session's bytes

    // What the file names past the objects it lists (see DocumentFile::forPdfium).
    struct NamedNumbers {
        std::uint64_t named = 0;   // the highest number the file names
        std::uint64_t listed = 0;  // the latest trailer's /Size, 0 when it cannot be found
        bool outlined = false;     // the file names an outline
    };
    // The bytes PDFium is given for bytes a session binds, and what they name past their objects.
    struct ForPdfium {
        DocumentBytes::Shared bytes;
        std::optional<NamedNumbers> named;
    };
    // `bytes` with every /NeedAppearances key renamed for PDFium (see FormDictionary::withAppearancesKept),
    // the same length, nothing else moved; and, when they name an object number at or past their latest
    // trailer's /Size, those numbers, which the session sets aside in the loaded document. Bytes last found
    // needing neither are not read again while anything holds them: an undo returning to them costs no
    // second reading of a long document.
    ForPdfium forPdfium(DocumentBytes::Shared bytes);

    // What a plain copy PDFium writes tells of a document's form, PDFium telling nothing of the tree itself,
    // nor of what a signature field holds.
    struct FormRead {
        bool lattice = false;  // the field tree is a lattice
        // Whether a signature field holds a signature; none when the copy could not be read.
        std::optional<bool> signatures;
    };
    // What `read` reads of the form of `bytes`, read once for the same bytes bound again (the first edit,
    // an undo back to them): the reading writes the whole document. Nothing read when `read` answers none.
    FormRead formOf(const DocumentBytes::Shared& bytes, const std::function<std::optional<FormRead>()>& read);

    // The bytes the session was opened from, as PDFium read them: what an annotation nobody edited held;
    // null when not kept.
    const DocumentBytes::Shared& opened() const { return opened_; }
    void keepOpened(DocumentBytes::Shared bytes);
    // The objects of those bytes as the file wrote them, read once for as long as they are kept; null
    // without them.
    const OpenedFile* openedObjects() const;

    // Forgets what was found of the page tree of the bytes bound before.
    void bound() {
        sharedPageObjects_.reset();
        inheritedHeld_ = false;
    }
    // Whether the page tree of the bound document lists a page object at two places, once asked. Moving
    // pages keeps the answer; every other change of the tree binds the document anew.
    std::optional<bool>& sharedPageObjects() { return sharedPageObjects_; }
    // Whether every page of the bound document holds what moving it could change, once made so.
    bool& inheritedHeld() { return inheritedHeld_; }

    // Where a page was read before a move, a merge or a copy brought it where it stands.
    struct Origin {
        DocumentBytes::Shared bytes;
        int index = 0;
        bool ownPassword = true;  // opened with the session's password, else none
    };
    // Where each page a move, a merge or a copy brought to where it stands was read before, by page id:
    // the proof of a written file reads the page's words there.
    std::map<std::string, Origin>& movedFrom() { return movedFrom_; }
    const std::map<std::string, Origin>& movedFrom() const { return movedFrom_; }
    // The file's own user entries of its encryption, where PDFium was given others to open it with no
    // password: what every file written of the document holds.
    std::optional<EmptyOwner::Held>& heldEncryption() { return heldEncryption_; }
    const std::optional<EmptyOwner::Held>& heldEncryption() const { return heldEncryption_; }

private:
    DocumentBytes::Shared opened_;
    mutable std::optional<OpenedFile> openedObjects_;
    // The bytes forPdfium last found needing none of its amendments, while anything else holds them.
    std::weak_ptr<const DocumentBytes> unamended_;
    // The bytes formOf last read the form of, and what it read.
    std::weak_ptr<const DocumentBytes> formRead_;
    FormRead formOfRead_;
    std::optional<bool> sharedPageObjects_;
    bool inheritedHeld_ = false;
    std::map<std::string, Origin> movedFrom_;
    std::optional<EmptyOwner::Held> heldEncryption_;
};

}  // namespace kivo
