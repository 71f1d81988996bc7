// Bringing back the document that was open when the worker stopped, from its checkpoint or its
// file, and opening a listed recovery checkpoint as the document.

#include "core/render_cache.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_private.hpp"

namespace kivo {

// Holds only while a lost document is recorded and it equals `lost`. The handlers below check it
// first, so an answer that comes back after another document was opened or restored, or after a
// give-up, leaves the current document alone.
bool Workspace::isPending(const LostDocument& lost) const {
    return d_->lostDocument_ && *d_->lostDocument_ == lost;
}

// The worker restores from the checkpoint keyed by the lost document's session id. Success goes to
// adoptLost, failure to lostAttemptFailed and cancelling to giveUp. The failure handler gets a
// retry that calls this method again with the typed password. `tried` records whether this attempt
// already carried one, which picks the prompt's title.
void Workspace::restoreLost(const LostDocument& lost, const std::optional<std::string>& password) {
    CommandParams params;
    params.recoveryId = lost.sessionId;
    params.password = password;
    d_->restoringLost_ = true;
    send(
        makeRequest(CommandMethod::restoreRecovery, std::move(params)), "Restoring " + lost.name, true,
        [this, lost](const CommandResult& result) {
            adoptLost(result, lost,
                      "Kivo PDF started it again and restored " + lost.name +
                          " from its last recovery checkpoint. Undo history from before the stop is gone.");
        },
        [this, lost, tried = password.has_value()](FailureCode code, const std::string& message) {
            lostAttemptFailed(lost, code, message, tried,
                              [this, lost](const std::string& typed) { restoreLost(lost, typed); });
        },
        [this, lost] { giveUp(lost, "the restore was cancelled"); });
}

// Same path as restoreLost, but the worker opens the document's file at `path` instead of a
// checkpoint. A password retry reopens the same path.
void Workspace::reopenLost(const LostDocument& lost, const std::string& path,
                           const std::optional<std::string>& password) {
    CommandParams params;
    params.path = path;
    params.password = password;
    d_->restoringLost_ = true;
    send(
        makeRequest(CommandMethod::open, std::move(params)), "Opening " + lost.name, true,
        [this, lost](const CommandResult& result) {
            std::string outcome = "Kivo PDF started it again and opened " + lost.name + " from its file.";
            // A document with unsaved changes and no checkpoint comes back only as its file was on
            // disk, so the notice says those changes are gone.
            if (lost.dirty) outcome += " Its unsaved changes had no recovery checkpoint and are lost.";
            adoptLost(result, lost, outcome);
        },
        [this, lost, path, tried = password.has_value()](FailureCode code, const std::string& message) {
            lostAttemptFailed(lost, code, message, tried, [this, lost, path](const std::string& typed) {
                reopenLost(lost, path, typed);
            });
        },
        [this, lost] { giveUp(lost, "the restore was cancelled"); });
}

void Workspace::lostAttemptFailed(const LostDocument& lost, FailureCode code, const std::string& message,
                                  bool triedPassword, const std::function<void(const std::string&)>& retry) {
    if (!isPending(lost)) return;
    // The worker stopped under it: the document stays pending and the stop decides what follows.
    // A connection that broke under a worker that goes on running decides nothing, so that one gives up.
    if (code == FailureCode::workerStopped && d_->link_->workerEnded(250)) return;
    // Cleared here because every path below ends this attempt. A retry sets it again when it
    // resends.
    d_->restoringLost_ = false;
    if (code != FailureCode::passwordRequired) {
        giveUp(lost, message);
        return;
    }
    // The first refusal, made without a password, asks plainly. A refusal after a password was
    // sent says that password failed.
    const std::string title = triedPassword ? "That password did not open " + lost.name : "Password required";
    const auto typed =
        askPassword(title, "Enter the password for " + lost.name +
                               " to open it again after the PDF worker stopped. The password is not "
                               "stored or logged.");
    // A dismissed prompt gives no value and ends in giveUp. A typed one is handed to the retry,
    // which sends the request again.
    if (typed) {
        retry(*typed);
    } else {
        giveUp(lost, "no password was entered");
    }
}

void Workspace::adoptLost(const CommandResult& result, const LostDocument& lost, const std::string& outcome) {
    if (!isPending(lost)) {
        // The user opened another document meanwhile; this copy would stay open unseen.
        if (result.sessionId) closeSession(*result.sessionId);
        return;
    }
    // The pending state is cleared before adopt, so isPending is false from here on and any late
    // handler for this document does nothing.
    d_->lostDocument_.reset();
    d_->restoringLost_ = false;
    adopt(result, "Opened " + lost.name + " again", false, RenderInvalidation::all());
    const auto& pages = result.pages;
    // The page shown before the stop is selected again only if its index still fits. With
    // pageIndex 5 and three pages, or a negative index, nothing is selected here and adopt's
    // choice stands.
    if (pages && lost.pageIndex >= 0 && lost.pageIndex < static_cast<std::int64_t>(pages->size())) {
        select((*pages)[static_cast<std::size_t>(lost.pageIndex)].id);
    }
    noticeAfterRestart(outcome);
}

// Ends a pending restore for good: it drops the document and tells the person why. It then
// refreshes the checkpoint list so what is offered matches what is left.
void Workspace::giveUp(const LostDocument& lost, const std::string& reason) {
    if (!isPending(lost)) return;
    d_->lostDocument_.reset();
    d_->restoringLost_ = false;
    forgetDocument();
    std::string clause = reason;
    // Drops one trailing period so the reason fits inside the sentence. "File is damaged." becomes
    // "...: File is damaged." with a single period.
    if (clause.ends_with('.')) clause.pop_back();
    noticeAfterRestart("Kivo PDF started it again, but could not open " + lost.name + ": " + clause + ".");
    setStatus("Could not open " + lost.name + " again");
    d_->checkpoints_->refresh();
}

void Workspace::restoreRecovery(const std::string& recoveryId) { restoreRecovery(recoveryId, std::nullopt); }

// The open session is read before sending so closeReplacedSession can close it once the restored
// one arrives. The checkpoint's name is looked up now for the password prompt's wording.
void Workspace::restoreRecovery(const std::string& recoveryId, const std::optional<std::string>& password) {
    const std::optional<std::string> previous = sessionId();
    CommandParams params;
    params.recoveryId = recoveryId;
    params.password = password;
    const std::string name = d_->checkpoints_->name(recoveryId);
    send(
        makeRequest(CommandMethod::restoreRecovery, std::move(params)), "Restoring", true,
        [this, previous](const CommandResult& result) {
            // A listed checkpoint replaces any lost document still pending, so that document's
            // later handlers see isPending false and stop.
            d_->lostDocument_.reset();
            d_->restoringLost_ = false;
            closeReplacedSession(previous, result);
            emit documentReplaced();
            adopt(result, "Restored unsaved work", false, RenderInvalidation::all());
            d_->checkpoints_->dismiss();
        },
        // An encrypted checkpoint opens the way its file would.
        retryWithPassword(name, password.has_value(), [this, recoveryId](const std::string& password) {
            restoreRecovery(recoveryId, password);
        }));
}

}  // namespace kivo
