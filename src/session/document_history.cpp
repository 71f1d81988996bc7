#include "session/document_history.hpp"

#include <algorithm>

#include "core/engine_failure.hpp"

namespace kivo {

namespace {

EngineFailure cannotKeepHistory() {
    return EngineFailure(FailureCode::unsupported,
                         "Kivo PDF cannot keep an undo history for this file, so it will not change it. "
                         "Nothing changed.");
}

// An undo state is the loaded bytes with the change appended where that is known to read back as the
// document does, and the document written whole otherwise. Appending is not trusted to a file with
// objects of a later generation or a stream left open (see DocumentBytes::Layers), and it is bounded: a
// state appends at most maxAppendedRevisions times to a whole write, and never more than that write's
// length (or appendedFloor, for short documents whose first note outweighs them). So however many undos,
// redos and restores came before, a state costs at most twice the document, and its chain of
// cross-reference sections stays short. The floor is enough for a note or two on a page of a short
// document; past it a whole write costs little more, and each append rewrites every annotation of the
// pages it touches, so a longer chain grew a 135 KB document's checkpoint to 1.3 MB.
//
// Answers the appended bytes when they may be kept, else null.
DocumentBytes::Shared boundedAppend(DocumentHistory::Document& document) {
    const DocumentBytes& loaded = document.loaded();
    const DocumentBytes::Layers& below = loaded.layers();
    if (loaded.count() == 0 || !below.onlyGenerationZero || !below.everyStreamEnds ||
        below.appended >= DocumentHistory::maxAppendedRevisions) {
        return nullptr;
    }
    DocumentBytes::Shared appended = document.appended();
    if (!appended) return nullptr;
    const DocumentBytes::Layers& layers = appended->layers();
    const bool bounded =
        layers.appended <= DocumentHistory::maxAppendedRevisions &&
        appended->count() - layers.baseLength <= std::max(layers.baseLength, DocumentHistory::appendedFloor);
    return bounded ? appended : nullptr;
}

}  // namespace

DocumentHistory::State DocumentHistory::standing(const Document& document) const {
    State state = document.standing();
    state.generation = states_.generation();
    return state;
}

void DocumentHistory::checkpoint(const Document& document) { states_.checkpoint(standing(document)); }

void DocumentHistory::keep(Document& document, const std::vector<std::string>& changedPages,
                           const AppendedBytes& appendedBytes) {
    if (DocumentBytes::Shared appended = boundedAppend(document)) {
        if (appendedBytes) appendedBytes(appended);
        if (document.readsAsOpen(*appended, changedPages)) {
            document.keepAppended(std::move(appended));
            return;
        }
    }
    const DocumentBytes::Shared whole = document.whole();
    if (!document.readsAsOpen(*whole, changedPages)) {
        refused_ = true;
        throw cannotKeepHistory();
    }
    document.keepWhole(whole, changedPages);
}

// A checkpoint that cannot be opened again stays where it was, and so does the document.
void DocumentHistory::rollback(Document& document) noexcept {
    if (!states_.canUndo()) return;
    // Stopped by a fault or for its time, the engine is about to be replaced and every document opened in
    // the fresh one from its state: the state before the edit is taken back whole without the engine, or
    // the edit that changed nothing would leave a step to undo.
    if (!document.engineUsable()) {
        State before = *states_.takeCheckpoint();
        states_.restore(before.generation);
        document.take(std::move(before));
        return;
    }
    try {
        open(document, states_.undoStack().back());
        states_.takeCheckpoint();
    } catch (const std::exception&) {
        // The caller is already failing; a rollback has nothing further to report.
    }
}

// The state is opened before the history moves, so a state that cannot be opened leaves the
// document, its generation and both stacks as they were.
void DocumentHistory::step(Document& document, bool back) {
    State current = standing(document);
    open(document, states_.next(back));
    if (back) {
        states_.stepBack(std::move(current));
    } else {
        states_.stepForward(std::move(current));
    }
}

// Only a document whose change could not be kept is refused before the change: every change proves
// its own state in keep.
void DocumentHistory::requireKeepable() const {
    if (refused_) throw cannotKeepHistory();
}

void DocumentHistory::open(Document& document, const State& state) {
    document.open(state);
    states_.restore(state.generation);
}

void DocumentHistory::releaseResident() const noexcept {
    for (const std::vector<State>* states : {&states_.undoStack(), &states_.redoStack()}) {
        for (const State& state : *states) {
            if (state.bytes) state.bytes->releaseResident();
        }
    }
}

}  // namespace kivo
