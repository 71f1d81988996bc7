#pragma once

// What a part of the workspace needs of the road to the worker: a command sent with its handlers,
// whether a worker runs, word when one is ready, and the exchange on show as `activity`. WorkerLink is
// the one the editor runs on; a part that takes this instead of the link is tested against a fake that
// answers as the test says. GUI thread only.
//
// send() never throws: every outcome reaches exactly one of its handlers (or the published state
// when the handler is absent), on the GUI thread and never before send() returns.

#include <QObject>

#include <functional>
#include <optional>
#include <string>

#include "core/commands.hpp"
#include "workspace/workspace_types.hpp"

namespace kivo {

class CommandSender : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<CommandActivity> activity READ activity WRITE setActivity NOTIFY activityChanged)

public:
    using SuccessHandler = std::function<void(const CommandResult&)>;
    // Besides the worker's codes, a handler gets the editor's own workerStopped and workerRestarting, and
    // unrecognized for a code the worker sent that this editor does not know.
    using FailureHandler = std::function<void(FailureCode code, const std::string& message)>;
    using CancelHandler = std::function<void()>;

    using QObject::QObject;

    // A request on the UI channel with a fresh id.
    static CommandRequest makeRequest(CommandMethod method, CommandParams params = {});

    // Sends `request`, showing `activity` while it runs; `clearsError` empties `errorMessage` first.
    // A failure without `onFailure` goes to `errorMessage`; a cancel says so in `status`.
    virtual void send(CommandRequest request, std::optional<std::string> activity, bool clearsError,
                      SuccessHandler onSuccess, FailureHandler onFailure = nullptr,
                      CancelHandler onCancelled = nullptr) = 0;
    // A worker was started and both connections stood; false again once it stops.
    virtual bool workerReady() const = 0;
    // A worker runs and the main connection stands.
    virtual bool running() const = 0;

    // The exchange on show with its progress; shown (`visible`) once it has taken 0.25 s.
    const std::optional<CommandActivity>& activity() const { return activity_; }
    // A run of several commands shows as one activity, under the id of the one the worker runs now, so
    // that a cancel reaches it; endActivity() takes it away once the run is over.
    void showActivity(CommandActivity activity);
    // The activity of the command `requestId` goes; any other stays.
    void endActivity(const std::string& requestId);

signals:
    void workerReadyChanged();
    void activityChanged();

protected:
    // Emits activityChanged only on a real change.
    void setActivity(std::optional<CommandActivity> value);

private:
    std::optional<CommandActivity> activity_;
};

}  // namespace kivo
