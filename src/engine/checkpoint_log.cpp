#include "engine/checkpoint_log.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "session/document_file.hpp"
#include "session/form_dictionary.hpp"
#include "session/session.hpp"
#include "session/thread_pool.hpp"

namespace kivo {
namespace {

// A write on the shared pool must not throw (see ThreadPool::submit), and a checkpoint that cannot be
// written costs the user only the safety net it is, never the change: the write that follows a
// failed one writes the checkpoint whole, and bytes that were not written ahead it adds itself.
template <class Write>
void quietly(const Write& write) noexcept {
    try {
        write();
    } catch (const std::exception&) {}
}

}  // namespace

CheckpointLog::CheckpointLog(std::string recoveryId)
    : CheckpointLog(recoveryId, RecoveryStore::files(recoveryId)) {}

CheckpointLog::CheckpointLog(std::string recoveryId, std::unique_ptr<RecoveryStore::Files> files)
    : recoveryId_(std::move(recoveryId)), files_(std::move(files)) {}

CheckpointLog::~CheckpointLog() { awaitWrites(); }

void CheckpointLog::write(const RecoveryStore::Pending& pending) {
    awaitWrites();
    writeNow(pending);
}

void CheckpointLog::writeAhead(const DocumentBytes::Shared& bytes) {
    awaitWrites();
    writeAheadNow(bytes);
}

void CheckpointLog::discard() {
    awaitWrites();
    forget();
    files_->remove();
}

void CheckpointLog::writeAheadAside(DocumentBytes::Shared bytes) noexcept {
    awaitWrites();
    aheadWrite_ = runAside([this, bytes = std::move(bytes)] { quietly([&] { writeAheadNow(bytes); }); });
}

void CheckpointLog::writeAside(RecoveryStore::Pending pending) noexcept {
    awaitWrites();
    changeBytes_ = pending.bytes;
    changeWritten_ = true;
    write_ = runAside([this, pending = std::move(pending)] { quietly([&] { writeNow(pending); }); });
}

bool CheckpointLog::settle() noexcept {
    awaitWrites();
    if (!changeWritten_) changeBytes_.reset();
    return std::exchange(changeWritten_, false);
}

void CheckpointLog::putBack(const Session& session) noexcept {
    try {
        if (session.isSaved()) {
            discard();
        } else {
            write(RecoveryStore::pending(session));
        }
    } catch (const std::exception&) {
        // What is on disk may be the change that failed: it goes, and with it the safety net, which the
        // next change writes again. A checkpoint that cannot even be removed is one a restore finds
        // named by its description, the state before or the change, never a torn file.
        quietly([&] { discard(); });
    }
    changeBytes_.reset();
}

std::shared_future<void> CheckpointLog::handOn() noexcept {
    changeBytes_.reset();
    changeWritten_ = false;
    return write_;
}

void CheckpointLog::await(const std::shared_future<void>& write) noexcept {
    if (!write.valid()) return;
    // A write queued behind other work of the pool is run here rather than waited for.
    while (write.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           ThreadPool::shared().runQueued()) {}
    write.wait();
}

void CheckpointLog::awaitWrites() noexcept {
    await(std::exchange(aheadWrite_, {}));
    await(std::exchange(write_, {}));
}

template <class Write>
std::shared_future<void> CheckpointLog::runAside(Write write) noexcept {
    try {
        auto done = std::make_shared<std::promise<void>>();
        std::shared_future<void> finished = done->get_future().share();
        ThreadPool::shared().submit([done, write] {
            write();
            done->set_value();
        });
        return finished;
    } catch (const std::exception&) {
        // Only setting the task aside failed (memory for it): the write runs here, and the person gets
        // the checkpoint before the answer all the same.
        write();
        return {};
    }
}

void CheckpointLog::writeNow(const RecoveryStore::Pending& pending) {
    const DocumentBytes::Shared& bytes = pending.bytes;
    files_->prepare();
    if (bytes && writeInPlace(bytes, pending.meta)) return;
    const std::span<const std::uint8_t> data = bytes ? bytes->data() : std::span<const std::uint8_t>{};
    forget();
    // Such bytes are the session's no more, so they are written whole and never added to.
    if (const std::optional<std::string> shown = DocumentFile::forOtherReaders(data)) {
        RecoveryStore::writeWhole(
            *files_, {reinterpret_cast<const std::uint8_t*>(shown->data()), shown->size()}, pending.meta);
        return;
    }
    const std::uint64_t file = RecoveryStore::writeWhole(*files_, data, pending.meta);
    if (bytes && file != 0) written_ = Written{bytes, bytes->count(), file};
}

void CheckpointLog::writeAheadNow(const DocumentBytes::Shared& bytes) {
    ahead_.reset();
    // Nothing is added to a checkpoint this log has not written.
    if (!bytes || !written_) return;
    const std::unique_ptr<RecoveryStore::Files::InPlace> file = openInPlace(*bytes, std::nullopt);
    if (!file || bytes->count() <= written_->length) return;
    const std::int64_t from = written_->length;
    try {
        file->writeAt(bytes->data().subspan(static_cast<std::size_t>(from)), from);
    } catch (...) {
        // The file may now hold more than this log knows of: the next checkpoint is written whole.
        forget();
        throw;
    }
    ahead_ = Written{bytes, bytes->count(), written_->file};
}

// A longer state goes on at the end and is flushed before the description names its length (unless
// writeAhead already put these very bytes there); a shorter one (an undo) is named first and cut
// after. Answers false, having changed nothing, where the file cannot be changed in place.
bool CheckpointLog::writeInPlace(const DocumentBytes::Shared& bytes, RecoveryMeta meta) {
    // Bytes written ahead count only for these very bytes, and only once.
    const std::optional<Written> wroteAhead = std::exchange(ahead_, std::nullopt);
    const std::int64_t length = bytes->count();
    const bool alreadyThere = wroteAhead && wroteAhead->bytes.lock() == bytes && wroteAhead->length == length;
    const std::unique_ptr<RecoveryStore::Files::InPlace> file =
        openInPlace(*bytes, alreadyThere ? std::optional(length) : std::nullopt);
    if (!file || (alreadyThere && written_->file != wroteAhead->file)) return false;
    const Written before = *written_;
    meta.length = length;
    meta.file = before.file;
    try {
        if (length > before.length) {
            if (!alreadyThere) {
                file->writeAt(bytes->data().subspan(static_cast<std::size_t>(before.length)), before.length);
            }
            RecoveryStore::writeDescription(*files_, std::move(meta));
        } else {
            RecoveryStore::writeDescription(*files_, std::move(meta));
            // The description already names the shorter state; a cut that fails leaves only more
            // bytes than it names.
            if (!file->cut(length)) {
                forget();
                return true;
            }
        }
    } catch (...) {
        // What the file holds is no longer known: the next checkpoint is written whole.
        forget();
        throw;
    }
    written_ = Written{bytes, length, before.file};
    return true;
}

// The checkpoint file opened for writing in place, when this log wrote it last, `bytes` begin as what
// it holds, and what they add does not hide the form's flag: a file written in place never did (see
// write), so only the added part is looked at. The file must measure what it held, or `size` when
// bytes were written ahead.
std::unique_ptr<RecoveryStore::Files::InPlace> CheckpointLog::openInPlace(const DocumentBytes& bytes,
                                                                          std::optional<std::int64_t> size) {
    if (!written_) return nullptr;
    const DocumentBytes::Shared onDisk = written_->bytes.lock();
    if (!onDisk || onDisk->count() < written_->length) return nullptr;
    const std::int64_t length = bytes.count();
    const std::int64_t common = std::min(length, written_->length);
    if (!bytes.startsLike(*onDisk, common)) return nullptr;
    // From a little before the end of what is there, so a key that began in it is seen whole.
    constexpr std::int64_t overlap = 64;
    if (length > common && FormDictionary::hidesAppearances(bytes.data().subspan(
                               static_cast<std::size_t>(std::max<std::int64_t>(0, common - overlap)))))
        return nullptr;
    return files_->openInPlace(written_->file, size.value_or(written_->length));
}

void CheckpointLog::forget() noexcept {
    written_.reset();
    ahead_.reset();
}

}  // namespace kivo
