#pragma once

// A session's edit history as its document goes through it: the states an undo or a redo returns to
// (UndoHistory), how the state an edit leaves is kept (its change appended to the bytes the document
// was opened from where that reads back as the document does, within bounds; else the document written
// whole), and whether a change of the document could not be kept at all. Opening a state is the
// document's part: the history asks for it through `Document`, in an order that leaves the document and
// the history as they were when a state does not open. The session answers for its open document, a
// test for a fake.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/document_bytes.hpp"
#include "session/undo_history.hpp"

namespace kivo {

namespace testing {
class SessionProbe;
}

class DocumentHistory {
public:
    using State = UndoHistory::Snapshot;
    using AppendedBytes = std::function<void(const DocumentBytes::Shared&)>;

    // A state appends at most this many revisions to a whole write, and never more bytes than that write
    // holds, or this many for a short document whose first note outweighs it.
    static constexpr int maxAppendedRevisions = 8;
    static constexpr std::int64_t appendedFloor = 65'536;

    // What the history asks of the document whose states it keeps.
    class Document {
    public:
        virtual ~Document() = default;

        // The document as it stands: its bytes, its pages and what the census knows of them. The
        // generation is the history's to give.
        virtual State standing() const = 0;
        // Opens `state` in place of the document, with its pages and census. Fails as opening fails,
        // and then the document stays as it was.
        virtual void open(const State& state) = 0;
        // Whether a state can be opened: after a fault or a stop of the PDF engine it is about to be
        // replaced, and nothing may call into it.
        virtual bool engineUsable() const = 0;
        // Takes `state` as the document's without opening it, for the engine that replaces this one.
        virtual void take(State state) noexcept = 0;

        // The bytes the document was last opened from, which an edit's change is appended to.
        virtual const DocumentBytes& loaded() const = 0;
        // The document as it now stands, appended to loaded() (see DocumentBytes::appending) and written
        // whole (see DocumentBytes::writingReferenced). Fail as those do; appended() answers null when
        // the change cannot be kept as an append, and the whole write then stands for it.
        virtual DocumentBytes::Shared appended() = 0;
        virtual DocumentBytes::Shared whole() = 0;
        // Whether `bytes` open and read as the document does: as many pages, and each of `pageIds`
        // turned the same way and holding as many annotations.
        virtual bool readsAsOpen(const DocumentBytes& bytes,
                                 const std::vector<std::string>& pageIds) const = 0;
        // `bytes`, the change appended, become the document's bytes, the document staying open as it is.
        virtual void keepAppended(DocumentBytes::Shared bytes) = 0;
        // `bytes`, the document written whole, become its bytes and are opened in its place, so that what
        // it reads is what an undo returns to; the census reads the pages `changedPages` afresh. Fails as
        // opening fails.
        virtual void keepWhole(const DocumentBytes::Shared& bytes,
                               const std::vector<std::string>& changedPages) = 0;
    };

    // ---- One edit: checkpoint, the change, keep, then commit or rollback

    // Keeps the document as it stands, the state before the change, for undo.
    void checkpoint(const Document& document);
    // Keeps the document as it now stands, the pages `changedPages` changed, as its bytes: appended
    // where that is bounded and reads as the document does, else written whole. `appended`, when given,
    // is handed the appended bytes before they are checked, for work that can go on meanwhile and that
    // counts for nothing unless they become the document's. Fails with `unsupported` ("cannot keep an
    // undo history") when neither reads back, and from then on refuses every change (see
    // requireKeepable); else as the document's calls fail.
    void keep(Document& document, const std::vector<std::string>& changedPages,
              const AppendedBytes& appended);
    // The change stays (see UndoHistory::commit).
    void commit() { states_.commit(); }
    // Opens the state of the newest checkpoint again and forgets the checkpoint; without a usable engine
    // the document takes that state unopened. Never fails: a state that does not open stays
    // checkpointed, and the document as it is.
    void rollback(Document& document) noexcept;

    // ---- Undo and redo

    // Opens the state before (`back`) or after the newest change, then moves the history to it. Fails
    // with `emptyHistory`, or as the state fails to open, and then neither the document nor the history
    // changed.
    void step(Document& document, bool back);
    // Fails with `unsupported` once a change of the document could not be kept: its undo states and
    // recovery checkpoint would be lost, so it is not changed again.
    void requireKeepable() const;

    // ---- What the history holds

    const UndoHistory& states() const { return states_; }
    bool canUndo() const { return states_.canUndo(); }
    bool canRedo() const { return states_.canRedo(); }
    // Whether the document as it stands is the state last written to its source file (see UndoHistory).
    bool isSaved() const { return states_.isSaved(); }
    void markSaved() { states_.markSaved(); }
    void markUnsaved() { states_.markUnsaved(); }
    // Lets go the pages of every kept state that were mapped in from their files (see
    // DocumentBytes::releaseResident).
    void releaseResident() const noexcept;

private:
    friend class testing::SessionProbe;

    // The document as it stands, with the generation of the state in memory.
    State standing(const Document& document) const;
    // Opens `state` and takes back its generation.
    void open(Document& document, const State& state);

    UndoHistory states_;
    bool refused_ = false;
};

}  // namespace kivo
