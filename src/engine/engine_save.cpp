// Saving and exporting. Both write the whole document through a hidden sibling that then takes
// the destination's place; neither changes the document's content or its revision.

#include "engine/document_engine.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/checkpoint_log.hpp"
#include "engine/recovery_store.hpp"
#include "engine/request_checks.hpp"
#include "session/running_command.hpp"
#include "session/session.hpp"
#include "core/engine_failure.hpp"

namespace kivo {
namespace {

EngineFailure invalid(std::string message) {
    return EngineFailure(FailureCode::invalidArgument, std::move(message));
}

// The answer to a copy of a signed document says what the copy is (see DocumentWriter::Document).
CommandResult copyResult(Session& session) {
    CommandResult result = session.inspectResult();
    if (!session.readOnly()) return result;
    std::vector<std::string> warnings = result.warnings.value_or(std::vector<std::string>{});
    warnings.push_back("The copy is unsigned: its signatures stay in the signed file only.");
    result.warnings = std::move(warnings);
    return result;
}

void refuseChangedSource(Session& session, bool force) {
    if (!force && session.sourceChangedOnDisk()) {
        throw EngineFailure(FailureCode::sourceChanged,
                            "The file on disk has changed. Save As, or pass force to overwrite.");
    }
}

// Whether `path` is the document's own file: the same file where both exist, else the same name.
bool namesOwnFile(const Session& session, const std::string& path) {
    if (!session.sourcePath()) return false;
    std::error_code error;
    const bool same = std::filesystem::equivalent(*session.sourcePath(), path, error);
    if (!error) return same;
    return std::filesystem::path(*session.sourcePath()).lexically_normal() ==
           std::filesystem::path(path).lexically_normal();
}

// The written file becomes the document's own: the document counts as saved, the outside-change
// guard watches the new file, and the crash checkpoint is no longer needed. The session's bytes stay as
// they are: every edit already took the document as it stands as them, and the file was written from the
// document itself, so a refresh would only cost a write and a proof, and could report a written file as
// failed. Runs once the file was put in place, when the save is done whatever follows: a cancel arriving
// now is too late to be honoured (see saveDocument).
void adopt(Session& session, CheckpointLog& checkpoint, const std::string& path) {
    session.setSourcePath(path);
    session.markSaved();
    session.captureSourceStamp();
    try {
        checkpoint.discard();
    } catch (...) {
        // A stale checkpoint is only clutter; the save itself succeeded.
    }
}

// Puts the document, as `writer` proved it, in the file at `path`; before that the checkpoint of unsaved
// changes learns what the file will hold, so that a worker or broker ending after the rename, before adopt
// removes the checkpoint, leaves one that a restore finds saved in that file rather than a file changed
// under it. A checkpoint that cannot learn it stays as it was: the save is what was asked for.
void writeNoted(Session& session, CheckpointLog& checkpoint, const std::string& path,
                const SafeFiles::ReplaceOptions& options) {
    const DocumentBytes::Shared whole = session.writer().proven();
    if (!session.isSaved()) {
        RecoveryStore::Pending pending = RecoveryStore::pending(session);
        pending.meta.savingPath = path;
        pending.meta.savingFingerprint = RecoveryStore::fingerprint(whole->data());
        try {
            if (pending.meta.savingFingerprint) checkpoint.write(pending);
        } catch (const std::exception&) {
            // Only the safety net is the worse for it, as after any checkpoint that could not be written.
        }
    }
    DocumentWriter::place(path, *whole, options);
}

}  // namespace

void DocumentEngine::readBeforeWriting(Session& session) { session.documentContent(); }

void DocumentEngine::guardOwnFile(Session& session, const std::string& path, bool force) {
    if (namesOwnFile(session, path)) refuseChangedSource(session, force);
}

CommandResponse DocumentEngine::saveDocument(const CommandRequest& request) {
    requireMCPMutation(request);
    Session& session = requireSession(request, "export");
    readBeforeWriting(session);
    const CommandParams& p = request.params;
    const std::optional<SaveMode> mode = fromRawValue<SaveMode>(p.saveMode.value_or("save"));
    if (session.readOnly() && mode != SaveMode::saveCopy) {
        throw EngineFailure(FailureCode::readOnly,
                            "Signed files stay read-only. Use Save a Copy for an unsigned working file.");
    }
    const bool force = p.force.value_or(false);
    const SafeFiles::ReplaceOptions options = RequestChecks::writeOptions(request.channel);
    // Once the file is in place the answer must say so: from there to the answer, including reading
    // what the answer reports, neither a cancel nor the memory limit may turn it into "Nothing changed".
    std::optional<RunningCommand::Uncancellable> done;
    if (!mode) throw invalid("saveMode must be save, saveAs, or saveCopy.");
    if (*mode == SaveMode::save && !session.sourcePath())
        throw invalid("Save As is required for a document without a path.");
    if (*mode != SaveMode::save && !p.destination)
        throw invalid(std::string(rawValue(*mode)) + " requires destination.");
    const std::string& named = *mode == SaveMode::save ? *session.sourcePath() : *p.destination;
    const std::string path = RequestChecks::writeDestination(named, request.channel).string();
    requireGrantedPath(path, request);
    // The guard is about the document's own file: a write over it must not hide that it changed, while
    // one to another file keeps both, as the question about a changed file offers.
    if (*mode == SaveMode::save) {
        refuseChangedSource(session, force);
    } else {
        guardOwnFile(session, path, force);
    }
    if (*mode == SaveMode::saveCopy) {
        // A copy changes neither the document nor its bytes: every edit already took the document as
        // it stands as the session's bytes, and the copy is written from the document itself.
        session.writer().write(path, options);
        done.emplace();
        return CommandResponse::success(request.id, copyResult(session));
    }
    writeNoted(session, checkpoints_.of(session.id()), path, options);
    done.emplace();
    adopt(session, checkpoints_.of(session.id()), path);
    return CommandResponse::success(request.id, session.inspectResult());
}

CommandResponse DocumentEngine::exportDocument(const CommandRequest& request) {
    requireMCPMutation(request);
    Session& session = requireSession(request, "export");
    readBeforeWriting(session);
    const auto& destination = request.params.destination;
    if (!destination) throw invalid("export_document requires destination.");
    const std::string path = RequestChecks::writeDestination(*destination, request.channel).string();
    requireGrantedPath(path, request);
    guardOwnFile(session, path, request.params.force.value_or(false));
    session.writer().write(path, RequestChecks::writeOptions(request.channel));
    return CommandResponse::success(request.id, copyResult(session));
}

}  // namespace kivo
