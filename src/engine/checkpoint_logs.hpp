#pragma once

// The recovery checkpoints of the open documents: a log each (see CheckpointLog), made on first use and
// kept while the document is open, and the write the last change left going on, which no later command
// begins before. Used by one thread at a time: the engine's, under the PDFium lock.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/checkpoint_log.hpp"
#include "engine/recovery_store.hpp"

namespace kivo {

class CheckpointLogs {
public:
    // The files of a checkpoint: on disk, or a fake's.
    using Files = std::function<std::unique_ptr<RecoveryStore::Files>(const std::string& recoveryId)>;

    explicit CheckpointLogs(Files files = RecoveryStore::files) : files_(std::move(files)) {}

    // The log of an open document's checkpoint.
    CheckpointLog& of(const std::string& sessionId);
    // Removes a checkpoint, through its document's log where it is open, so that the log forgets what it
    // wrote; fails as RecoveryStore::Files::remove does.
    void discard(const std::string& recoveryId);
    // Forgets the log of a document that closed; its checkpoint stays where it is.
    void forget(const std::string& sessionId);

    // After a change: its log's write, which the change's answer waits for (see last).
    void handOn(CheckpointLog& log) { last_ = log.handOn(); }
    // The write the last change left going on; none once awaited.
    const std::shared_future<void>& last() const noexcept { return last_; }
    // Before each command: waits for that write, so the command sees every checkpoint written, as a list
    // or a restore reads them. Never fails.
    void awaitLast() noexcept { CheckpointLog::await(std::exchange(last_, {})); }

private:
    Files files_;
    std::map<std::string, CheckpointLog> logs_;
    std::shared_future<void> last_;
};

}  // namespace kivo
