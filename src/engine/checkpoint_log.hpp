#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "engine/recovery_store.hpp"

namespace kivo {

class Session;

// The writer of one open document's recovery checkpoint, owned by the engine beside the document for
// as long as it is open. It alone knows what this process wrote to the checkpoint: the state the
// file holds and its description names, and bytes written ahead to the file's end that no description
// names yet. From that it writes a change in place, adding to the file's end or cutting it, where the
// file holds exactly what it wrote there; everywhere else it writes the checkpoint whole. A kill at any
// moment leaves a description naming a whole state the file holds (see RecoveryStore::load).
//
// An edit's writes may go on on the shared pool while the edit goes on (see writeAside); the log never
// runs two writes at once and waits for those going on before it does anything else, when it goes too.
// Used by one thread at a time: the engine's, under the PDFium lock.
class CheckpointLog {
public:
    // The log of the checkpoint `recoveryId` on disk.
    explicit CheckpointLog(std::string recoveryId);
    // The same through other files, a fake's say.
    CheckpointLog(std::string recoveryId, std::unique_ptr<RecoveryStore::Files> files);
    ~CheckpointLog();
    CheckpointLog(const CheckpointLog&) = delete;
    CheckpointLog& operator=(const CheckpointLog&) = delete;

    // Writes the checkpoint: in place where it can (see above), else whole. A state whose form's flag
    // asks other readers to build appearances is a file like any other, and stands whole under its
    // own name. Fails as RecoveryStore::Files does; what the file then holds is no longer known, so the
    // next write is whole.
    void write(const RecoveryStore::Pending& pending);

    // Adds `bytes` to the end of the checkpoint file ahead of the write that names them, where the file
    // holds what this log last wrote there and `bytes` only add to it: a write of the same bytes that
    // follows then writes only the description. Until then the description names what the file held
    // before, which is what a restore reads. Does nothing where an in-place write could not be done,
    // and makes no folder; fails as `write` does.
    void writeAhead(const DocumentBytes::Shared& bytes);

    // Forgets what was written and removes the checkpoint's folder where it exists; fails as
    // RecoveryStore::discard does.
    void discard();

    // One change's checkpoint, written on the shared pool beside the change: its bytes ahead while
    // they are checked to open, then the checkpoint while the change's census and answer are read
    // (on a long document each is a good part of an edit, and the writing mostly waits for the disk).
    // The answer waits for it (see handOn), so no change is acknowledged before its checkpoint is
    // written. Without memory for a task the write runs on the caller, as checkpoints always could; a
    // write that fails costs the user the safety net, never the change.
    void writeAheadAside(DocumentBytes::Shared bytes) noexcept;
    void writeAside(RecoveryStore::Pending pending) noexcept;
    // After the change failed: waits for its writes, and answers whether its checkpoint was being
    // written; then putBack puts the checkpoint back to the state the session is back in, or removes
    // it where nothing unsaved is left, or where that cannot be written, rather than offer after a
    // crash a change the user was told failed.
    bool settle() noexcept;
    void putBack(const Session& session) noexcept;
    // After the change was made: the checkpoint's write, for the answer to wait for (see await).
    std::shared_future<void> handOn() noexcept;

    // Returns once a write handed on is done or failed; at once for none. Never fails.
    static void await(const std::shared_future<void>& write) noexcept;

private:
    // What the file holds: the bytes written to it, whole or added, how many of them are meant, and
    // the file (its inode) they went to. The bytes are not kept alive here: once the history lets them
    // go, the next checkpoint is written whole.
    struct Written {
        std::weak_ptr<const DocumentBytes> bytes;
        std::int64_t length = 0;
        std::uint64_t file = 0;
    };

    void writeNow(const RecoveryStore::Pending& pending);
    void writeAheadNow(const DocumentBytes::Shared& bytes);
    bool writeInPlace(const DocumentBytes::Shared& bytes, RecoveryMeta meta);
    std::unique_ptr<RecoveryStore::Files::InPlace> openInPlace(const DocumentBytes& bytes,
                                                               std::optional<std::int64_t> size);
    void forget() noexcept;
    void awaitWrites() noexcept;
    template <class Write>
    std::shared_future<void> runAside(Write write) noexcept;

    std::string recoveryId_;
    std::unique_ptr<RecoveryStore::Files> files_;
    std::optional<Written> written_;
    // Bytes written ahead to the end of the file, flushed, and not yet named by its description.
    std::optional<Written> ahead_;

    std::shared_future<void> aheadWrite_;
    std::shared_future<void> write_;
    // The bytes of the change being written, kept until the change ends, so that a rollback finds on
    // disk what it can cut in place; and whether the change's checkpoint was started.
    DocumentBytes::Shared changeBytes_;
    bool changeWritten_ = false;
};

}  // namespace kivo
