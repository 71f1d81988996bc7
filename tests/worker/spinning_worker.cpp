// kivo-pdf-worker-spinning: the worker as tests of the bounds start it. The methods
// KIVO_PDF_TEST_SPIN_METHODS names (comma-separated) never finish inside the engine, as a page it cannot
// draw would not: from their first loop, or from the first once they step into the phase named after a
// colon ("rotate_pages:reading_annotations"). Only an interrupt (a cancel, the stall bound) ends them.

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/commands.hpp"
#include "engine/document_engine.hpp"
#include "pdfium/module.hpp"
#include "session/running_command.hpp"

namespace kivo {
namespace {

void spin() noexcept {
    while (pdfium::module::holdingForHook()) std::this_thread::yield();
}

const std::map<CommandMethod, std::optional<CommandPhase>> spun = [] {
    std::map<CommandMethod, std::optional<CommandPhase>> methods;
    const char* names = std::getenv("KIVO_PDF_TEST_SPIN_METHODS");
    std::istringstream list(names ? names : "");
    for (std::string entry; std::getline(list, entry, ',');) {
        const std::size_t colon = entry.find(':');
        const auto found = fromRawValue<CommandMethod>(entry.substr(0, colon));
        if (!found) continue;
        if (colon == std::string::npos) {
            methods[*found] = std::nullopt;
        } else if (const auto phase = fromRawValue<CommandPhase>(entry.substr(colon + 1))) {
            methods[*found] = phase;
        }
    }
    return methods;
}();

void holdSpun(RunningCommand& command, CommandMethod method) {
    const auto found = spun.find(method);
    if (found == spun.end()) return;
    if (found->second) {
        command.atNextLoopOnceStepping(*found->second, spin);
    } else {
        pdfium::module::atNextLoop(spin);
    }
}

[[maybe_unused]] const bool hooked = [] {
    DocumentEngine::setCommandHook(holdSpun);
    return true;
}();

}  // namespace
}  // namespace kivo
