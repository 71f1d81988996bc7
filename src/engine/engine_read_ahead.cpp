// Reading the text of opened documents ahead, while the worker has nothing else to do.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/descriptor.hpp"
#include "core/engine_failure.hpp"
#include "core/file_creation.hpp"
#include "core/ipc_paths.hpp"
#include "engine/document_engine.hpp"
#include "engine/idle_probe.hpp"
#include "engine/recovery_store.hpp"
#include "pdfium/module.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/running_command.hpp"
#include "session/session.hpp"

namespace kivo {
namespace {

// A document whose page took longer than this to read (in this thread's own time, which a busy machine
// does not stretch), or whose reading grew the PDF engine's memory by more than this, is left to its
// searches: a command waits for the page under way, and the engine's memory is never given back.
constexpr auto slowPage = std::chrono::milliseconds(100);
constexpr std::uint64_t memoryGrowth = 16 * 1024 * 1024;

// The fingerprint of the document whose page is being read ahead, while one is.
std::mutex g_readingLock;
std::optional<std::string> g_reading;

void reading(std::optional<std::string> fingerprint) {
    const std::lock_guard guard(g_readingLock);
    g_reading = std::move(fingerprint);
}

// Marks the document: no worker reads it ahead again, so that after the stop the editor's reopening
// of it is not stopped the same way. Never follows a link; a mark there already stays.
void mark(const std::string& fingerprint) noexcept {
    try {
        RecoveryStore::prepare();
        const std::filesystem::path folder = DocumentEngine::readingAheadFolder();
        if (::mkdir(folder.c_str(), FileCreation::newFileMode(0700)) != 0 && errno != EEXIST) return;
        const Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened) return;
        const Descriptor file(::openat(opened.get(), fingerprint.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       FileCreation::newFileMode(0600)));
    } catch (...) {
        // Without the mark the document is read ahead again, which only costs another stop.
    }
}

bool marked(const std::string& fingerprint) {
    struct stat status {};
    return ::lstat((DocumentEngine::readingAheadFolder() / fingerprint).c_str(), &status) == 0 ||
           errno != ENOENT;
}

std::chrono::nanoseconds threadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::filesystem::path DocumentEngine::readingAheadFolder() {
    // Beside the checkpoints, in the one folder the confined worker may write that is its alone; no
    // checkpoint's id can be this name.
    return IPCPaths::recoveryDirectory() / "reading-ahead";
}

void DocumentEngine::markStoppedReading() noexcept {
    std::optional<std::string> fingerprint;
    {
        const std::lock_guard guard(g_readingLock);
        fingerprint = g_reading;
    }
    if (fingerprint) mark(*fingerprint);
}

bool DocumentEngine::readsAhead(const Session& session) {
    const std::optional<std::string>& fingerprint = session.sourceFingerprint();
    return fingerprint && !marked(*fingerprint);
}

void DocumentEngine::readTextAheadWhenIdle(ReadAheadOn on) {
    readAhead_.start([this, on, probe = std::optional<IdleProbe>()]() mutable {
        if (on == ReadAheadOn::freeProcessors && !probe) probe.emplace();
        return settleWhileIdle() && (!readAhead_.pending() || readAheadWhileIdle(probe ? &*probe : nullptr));
    });
}

namespace {

// Whether a processor is free, asked of the probe only once reading has gone on this long since it last
// answered yes: asking costs the probe's spin, and a machine that was free a moment ago seldom fills in less.
class FreeProcessor {
public:
    explicit FreeProcessor(IdleProbe* probe) : probe_(probe) {}
    // The probe's answer when it was asked; nothing when it was not.
    std::optional<bool> asked() {
        constexpr auto freeFor = std::chrono::milliseconds(50);
        const auto now = std::chrono::steady_clock::now();
        if (probe_ == nullptr || (foundFree_ && now - *foundFree_ < freeFor)) return std::nullopt;
        if (!probe_->processorFree()) return false;
        foundFree_ = std::chrono::steady_clock::now();
        return true;
    }

private:
    IdleProbe* probe_;
    std::optional<std::chrono::steady_clock::time_point> foundFree_;
};

// The session whose pages are being read ahead, its document marked as the one read (see `reading`) while
// it is. The document stays open for the search or the reading to come (the session closes it); only the
// mark goes, on every way out, before the lock goes: a later stop marks nothing.
class Reading {
public:
    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() { stop(); }

    void start(Session& session) {
        if (open_ == &session) return;
        stop();
        open_ = &session;
        reading(session.sourceFingerprint());
    }
    void stop() {
        open_ = nullptr;
        reading(std::nullopt);
    }
    // Done with the document, or left to its searches: what reading loaded goes.
    void finish() {
        if (open_) open_->text().stopReading();
        stop();
    }

private:
    Session* open_ = nullptr;
};

// Reads the next page of `session`'s text; whether the document is read on, not having taken too long
// or grown the engine's memory too much.
bool readNextPage(Session& session, ReadAhead::Document& document) {
    if (document.memoryAtStart == 0) document.memoryAtStart = pdfium::module::memorySize();
    const auto start = threadTime();
    bool more = false;
    try {
        RunningCommand::step(CommandPhase::readingText, 0, 0);
        more = session.text().readAhead();
    } catch (const EngineFailure&) {
        // A page that fails here fails its search as well, which says so; one that faults the engine is
        // not read ahead again.
        if (!pdfium::module::usable()) DocumentEngine::markStoppedReading();
        more = pdfium::module::usable();
    }
    // A fresh engine (after a fault) may hold less than when reading began.
    const std::uint64_t memory = pdfium::module::memorySize();
    return more && threadTime() - start <= slowPage &&
           !(memory > document.memoryAtStart && memory - document.memoryAtStart > memoryGrowth);
}

// Where reading ahead stops for memory: well before the soft limit, so that no command fails for memory
// reading ahead took.
std::uint64_t memoryRoom(const ResourceLimits& limits) {
    return limits.memorySoftBytes == ResourceLimits::noLimitBytes ? ResourceLimits::noLimitBytes
                                                                  : limits.memorySoftBytes / 4 * 3;
}

}  // namespace

bool DocumentEngine::readAheadWhileIdle(IdleProbe* probe) {
    std::unique_lock lock(PdfiumRuntime::lock(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    const ResourceLimits limits = currentLimits();
    const std::uint64_t room = memoryRoom(limits);
    // As a command of its own, so the watchdog ends a page that never finishes, as it would a search.
    RunningCommand command("read-ahead", CommandChannel::cli, limits, {});
    const RunningCommand::Activation activation(command);
    FreeProcessor free(probe);
    bool machineBusy = false;
    Reading reading;
    std::deque<ReadAhead::Document>& documents = readAhead_.documents();
    for (std::size_t pages = 0;
         !documents.empty() && !readAhead_.stopping() && !PdfiumRuntime::commandWaiting(); ++pages) {
        // A fault in the engine leaves it to the next command to start a fresh one. The footprint is
        // read now and then: reading it walks the process's whole memory map.
        if (!pdfium::module::usable() ||
            (room != ResourceLimits::noLimitBytes && pages % 16 == 0 && ProcessMemory::footprint() > room)) {
            documents.clear();
            break;
        }
        if (const std::optional<bool> freeNow = free.asked()) {
            machineBusy = !*freeNow;
            // The probe took a moment, in which a command may have come.
            if (machineBusy || PdfiumRuntime::commandWaiting()) break;
        }
        ReadAhead::Document& next = documents.front();
        const auto found = sessions_.find(next.session);
        if (found != sessions_.end()) reading.start(*found->second);
        if (found == sessions_.end() || !readNextPage(*found->second, next)) {
            reading.finish();
            documents.pop_front();
        }
    }
    readAhead_.noteLeft();
    return !machineBusy;
}

ResourceLimits DocumentEngine::currentLimits() {
    std::lock_guard guard(limitsLock_);
    return configuredLimits_;
}

}  // namespace kivo
