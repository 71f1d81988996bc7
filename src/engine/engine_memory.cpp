// Giving back the memory an idle worker no longer needs: the engine's side of IdleMemory.

#include <functional>
#include <mutex>

#include "core/engine_failure.hpp"
#include "engine/document_engine.hpp"
#include "pdfium/module.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/png_writer.hpp"
#include "session/running_command.hpp"
#include "session/session.hpp"

namespace kivo {
namespace {

const char* const stillClosed =
    "Kivo PDF could not open this document again after giving back memory it no longer needed. Your "
    "changes are kept, and it tries again with your next command.";

// The worker's PDF engine and its open documents, as its idle memory sees them.
class WorkerMemory final : public IdleMemory::Engine {
public:
    using Sessions = std::map<std::string, std::shared_ptr<Session>>;
    WorkerMemory(const Sessions& sessions, std::function<void()> renew)
        : sessions_(sessions), renew_(std::move(renew)) {}

    std::uint64_t memorySize() const override { return pdfium::module::memorySize(); }
    bool mayRenew() const override { return pdfium::module::usable() && !PdfiumRuntime::commandWaiting(); }
    void renew() override { renew_(); }
    std::vector<std::string> documents() const override {
        std::vector<std::string> ids;
        for (const auto& [id, session] : sessions_) ids.push_back(id);
        return ids;
    }
    void releaseResidentBytes(const std::string& document) override {
        sessions_.at(document)->releaseResidentBytes();
    }
    void dropSpareBlocks() override { PngWriter::dropSpareBlocks(); }

private:
    const Sessions& sessions_;
    std::function<void()> renew_;
};

}  // namespace

void DocumentEngine::weighEngineMemory(CommandMethod method, std::uint64_t before) {
    memory_.weigh(method, before, pdfium::module::memorySize(), !sessions_.empty());
}

bool DocumentEngine::settleWhileIdle() {
    if (!memory_.pending()) return true;
    std::unique_lock lock(PdfiumRuntime::lock(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    WorkerMemory worker(sessions_, [this] {
        ResourceLimits limits;
        {
            std::lock_guard guard(limitsLock_);
            limits = configuredLimits_;
        }
        // As a command of its own, so the watchdog sees a long reopening as the work it is.
        RunningCommand command("renewal", CommandChannel::cli, limits, {});
        const RunningCommand::Activation activation(command);
        renewEngine();
    });
    memory_.settle(worker);
    return true;
}

void DocumentEngine::reopenLeftClosed(const std::string& sessionId, Session& session) {
    if (!reopenLater_.contains(sessionId)) return;
    try {
        session.reopenInFreshEngine();
    } catch (const std::exception&) {
        // A fault is the document's own, as for any command on it.
        if (!pdfium::module::usable()) throw;
        throw EngineFailure(FailureCode::internal, stillClosed);
    }
    reopenLater_.erase(sessionId);
}

}  // namespace kivo
