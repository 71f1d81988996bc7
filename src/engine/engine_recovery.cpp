// The recovery commands: list the checkpoints an earlier worker left behind, reopen one as a new
// session, or throw one away.

#include <exception>

#include "engine/document_engine.hpp"
#include "engine/recovery_store.hpp"
#include "session/document_bytes.hpp"
#include "session/session.hpp"
#include "core/engine_failure.hpp"

namespace kivo {
namespace {

// Only a file that is there, readable and different proves a change; a file that is gone or
// unreadable gives no reason to detach the recovered document from its path.
bool originalChanged(const RecoveryMeta& meta) {
    if (!meta.sourcePath || !meta.sourceFingerprint) return false;
    const std::optional<std::string> current = RecoveryStore::fingerprint(*meta.sourcePath);
    return current && *current != *meta.sourceFingerprint;
}

// The description as the disk bears it out: where the save it names put its file in place before the
// worker could remove the checkpoint, that file holds the document as it stood, and the document is
// that file's, saved.
RecoveryMeta borneOut(RecoveryMeta meta) {
    if (!meta.savingPath || !meta.savingFingerprint) return meta;
    if (RecoveryStore::fingerprint(*meta.savingPath) != meta.savingFingerprint) return meta;
    meta.sourcePath = meta.savingPath;
    meta.sourceFingerprint = meta.savingFingerprint;
    meta.dirty = false;
    return meta;
}

}  // namespace

CommandResponse DocumentEngine::listRecovery(const CommandRequest& request) {
    CommandResult result;
    result.recoveries = RecoveryStore::list();
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::restoreRecovery(const CommandRequest& request) {
    const auto& recoveryId = request.params.recoveryId;
    if (!recoveryId)
        throw EngineFailure(FailureCode::invalidArgument, "restore_recovery requires recoveryId.");
    RecoveryStore::Checkpoint checkpoint = RecoveryStore::load(*recoveryId);
    checkpoint.meta = borneOut(std::move(checkpoint.meta));
    const bool changed = originalChanged(checkpoint.meta);

    std::shared_ptr<Session> session =
        Session::load(std::move(checkpoint.bytes), changed ? std::nullopt : checkpoint.meta.sourcePath,
                      request.params.password);
    session->applyRecovery(checkpoint.meta, changed);
    // The checkpoint holds appearances PDFium made up for annotations nobody edited; the file they came
    // from, unchanged, holds them as they were.
    if (!changed && checkpoint.meta.sourcePath && checkpoint.meta.sourceFingerprint) {
        try {
            DocumentBytes::Shared original = DocumentBytes::read(*checkpoint.meta.sourcePath);
            if (RecoveryStore::fingerprint(original->data()) == checkpoint.meta.sourceFingerprint)
                session->keepOpenedFrom(std::move(original));
        } catch (const EngineFailure&) {
            // Gone or unreadable: the checkpoint's own bytes stand for it, as before.
        }
    }
    // A failure here (a cancel, say) drops the new session unregistered.
    session->documentContent();
    sessions_.emplace(session->id(), session);

    // The checkpoint moves to the new session's folder; the old one goes only once the new one
    // is safely on disk. A document its file holds whole needs none.
    if (session->isSaved()) {
        discardQuietly(*recoveryId);
        return CommandResponse::success(request.id, session->inspectResult());
    }
    try {
        checkpoints_.of(session->id()).write(RecoveryStore::pending(*session));
    } catch (const std::exception&) {
        // The document is open all the same, and the checkpoint it came from stays for a later worker
        // to offer again; its first edit writes it a checkpoint of its own.
        return CommandResponse::success(request.id, session->inspectResult());
    }
    if (*recoveryId != session->id()) discardQuietly(*recoveryId);
    return CommandResponse::success(request.id, session->inspectResult());
}

void DocumentEngine::discardQuietly(const std::string& recoveryId) {
    try {
        checkpoints_.discard(recoveryId);
    } catch (const std::exception&) {
        // Only clutter: a restored document with unsaved changes has its checkpoint under its own name.
    }
}

CommandResponse DocumentEngine::discardRecovery(const CommandRequest& request) {
    const auto& recoveryId = request.params.recoveryId;
    if (!recoveryId)
        throw EngineFailure(FailureCode::invalidArgument, "discard_recovery requires recoveryId.");
    checkpoints_.discard(*recoveryId);
    return CommandResponse::success(request.id, CommandResult{});
}

}  // namespace kivo
