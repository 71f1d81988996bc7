// Giving back the memory an idle worker no longer needs: the engine's side of IdleMemory.

#include <mutex>

#include "engine/document_engine.hpp"
#include "engine/open_sessions.hpp"
#include "pdfium/module.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/running_command.hpp"

namespace kivo {

void DocumentEngine::weighEngineMemory(CommandMethod method, std::uint64_t before) {
    memory_.weigh(method, before, pdfium::module::memorySize(), !sessions_.empty());
}

bool DocumentEngine::settleWhileIdle() {
    if (!memory_.pending()) return true;
    std::unique_lock lock(PdfiumRuntime::lock(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    OpenSessions worker(sessions_, [this] {
        const ResourceLimits limits = currentLimits();
        // As a command of its own, so the watchdog sees a long reopening as the work it is.
        RunningCommand command("renewal", CommandChannel::cli, limits, {});
        const RunningCommand::Activation activation(command);
        renewEngine();
    });
    memory_.settle(worker);
    return true;
}

}  // namespace kivo
