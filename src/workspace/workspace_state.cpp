/*
 * Holds the workspace's published values, and sends each property's change signal only when its
 * setter gets a value different from the one held. Every setter goes through assign, which
 * compares with ==, stores the new value, then emits, so any slot reading the getter sees the new
 * value. setInspect first strips a reply down to its document fields, so replies that describe the
 * same document compare equal. currentPage and saveLabel are worked out on each call from inspect,
 * selectedPageId and savePhase.
 */
#include "workspace/workspace_state.hpp"

#include <utility>

namespace kivo {

WorkspaceState::WorkspaceState(QObject* parent) : QObject(parent) {}

// T needs ==. Setting the status to the same text twice emits statusChanged once, because the
// second call returns here.
template <class T>
void WorkspaceState::assign(T& field, T value, void (WorkspaceState::*changed)()) {
    if (field == value) return;
    // The field is written before the signal, so a slot connected to it reads the new value, not
    // the old.
    field = std::move(value);
    emit(this->*changed)();
}

void WorkspaceState::setSessionId(std::optional<std::string> value) {
    assign(sessionId_, std::move(value), &WorkspaceState::sessionIdChanged);
}

namespace {

// What a reply says of itself (a render's file and size, the pages an edit touched) is not the
// document's: kept, it would make two replies of one state differ and announce a change that is none.
CommandResult documentState(CommandResult&& reply) {
    // Any field not copied below keeps CommandResult's default; a document field added to
    // CommandResult has to be copied here, or inspect never holds it.
    CommandResult state;
    state.sessionId = std::move(reply.sessionId);
    state.revision = reply.revision;
    state.pageCount = reply.pageCount;
    state.pages = std::move(reply.pages);
    state.formType = std::move(reply.formType);
    state.readOnly = reply.readOnly;
    state.warnings = std::move(reply.warnings);
    state.fields = std::move(reply.fields);
    state.undoAvailable = reply.undoAvailable;
    state.redoAvailable = reply.redoAvailable;
    state.dirty = reply.dirty;
    state.saveState = std::move(reply.saveState);
    state.sourcePath = std::move(reply.sourcePath);
    state.sourceChanged = reply.sourceChanged;
    state.annotations = std::move(reply.annotations);
    state.metadata = std::move(reply.metadata);
    state.annotationSubtypes = std::move(reply.annotationSubtypes);
    return state;
}

}  // namespace

void WorkspaceState::setInspect(std::optional<CommandResult> value) {
    // The reduction comes before the comparison in assign, so two replies that differ only in
    // their per-reply parts raise no inspectChanged.
    if (value) value = documentState(std::move(*value));
    assign(inspect_, std::move(value), &WorkspaceState::inspectChanged);
}

void WorkspaceState::setSelectedPageId(std::optional<std::string> value) {
    assign(selectedPageId_, std::move(value), &WorkspaceState::selectedPageIdChanged);
}

void WorkspaceState::setStatus(std::string value) {
    assign(status_, std::move(value), &WorkspaceState::statusChanged);
}

void WorkspaceState::setErrorMessage(std::optional<std::string> value) {
    assign(errorMessage_, std::move(value), &WorkspaceState::errorMessageChanged);
}

void WorkspaceState::setSelection(std::optional<PDFRect> value) {
    assign(selection_, std::move(value), &WorkspaceState::selectionChanged);
}

void WorkspaceState::setSelectedAnnotationId(std::optional<std::string> value) {
    assign(selectedAnnotationId_, std::move(value), &WorkspaceState::selectedAnnotationIdChanged);
}

void WorkspaceState::setSelectedText(std::string value) {
    assign(selectedText_, std::move(value), &WorkspaceState::selectedTextChanged);
}

void WorkspaceState::setSearchQuery(std::string value) {
    assign(searchQuery_, std::move(value), &WorkspaceState::searchQueryChanged);
}

// Hits are compared element by element, so publishing the same list again emits nothing.
void WorkspaceState::setSearchHits(std::vector<SearchHit> value) {
    assign(searchHits_, std::move(value), &WorkspaceState::searchHitsChanged);
}

void WorkspaceState::setSearchHitIndex(std::int64_t value) {
    assign(searchHitIndex_, std::move(value), &WorkspaceState::searchHitIndexChanged);
}

void WorkspaceState::setTool(EditorTool value) {
    assign(tool_, std::move(value), &WorkspaceState::toolChanged);
}

void WorkspaceState::setWorkerNotice(std::optional<WorkerNotice> value) {
    assign(workerNotice_, std::move(value), &WorkspaceState::workerNoticeChanged);
}

void WorkspaceState::setSavePhase(SavePhase value) {
    assign(savePhase_, value, &WorkspaceState::savePhaseChanged);
}

void WorkspaceState::setPageJump(std::string value) {
    assign(pageJump_, std::move(value), &WorkspaceState::pageJumpChanged);
}

void WorkspaceState::setInkPoints(std::vector<PDFPoint> value) {
    assign(inkPoints_, std::move(value), &WorkspaceState::inkPointsChanged);
}

// Gives a copy of the first page whose id matches the selection; nothing when there is no reply,
// the reply has no pages, nothing is selected, or the selected id is not among the pages.
std::optional<PageInfo> WorkspaceState::currentPage() const {
    if (!inspect_ || !inspect_->pages || !selectedPageId_) return std::nullopt;
    for (const PageInfo& page : *inspect_->pages) {
        if (page.id == *selectedPageId_) return page;
    }
    return std::nullopt;
}

// The phases saving, failed and inRecovery win over the document's dirty flag. A missing dirty
// counts as clean. With phase saved and dirty true the label is "Unsaved"; with phase saving it is
// "Saving…" whatever dirty says.
std::string WorkspaceState::saveLabel() const {
    if (savePhase_ == SavePhase::saving) return "Saving…";
    if (savePhase_ == SavePhase::failed) return "Save failed";
    if (savePhase_ == SavePhase::inRecovery) return "Unsaved, in recovery";
    if (savePhase_ == SavePhase::unsaved || (inspect_ && inspect_->dirty.value_or(false))) return "Unsaved";
    return "Saved";
}

}  // namespace kivo
