// Giving back the memory an idle worker no longer needs: the engine's side of IdleMemory.

#include <functional>
#include <mutex>

#include "engine/document_engine.hpp"
#include "pdfium/module.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/png_writer.hpp"
#include "session/running_command.hpp"
#include "session/session.hpp"

namespace kivo {
namespace {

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

}  // namespace kivo
