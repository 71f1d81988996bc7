#include "engine/module_instance.hpp"

#include <exception>

#include "core/engine_failure.hpp"
#include "session/running_command.hpp"

namespace kivo {
namespace {

const char* const notRenewed =
    "Kivo PDF could not open this document again when it renewed the PDF engine. Close it and open it again; "
    "the file on disk was not changed.";
const char* const stillClosed =
    "Kivo PDF could not open this document again after giving back memory it no longer needed. Your "
    "changes are kept, and it tries again with your next command.";

}  // namespace

void ModuleInstance::replace(Host& host, const std::string& notReopened) {
    replace(host, notReopened, false);
}

void ModuleInstance::renew(Host& host) { replace(host, notRenewed, true); }

void ModuleInstance::replace(Host& host, const std::string& notReopened, bool renewal) {
    if (lost_) return;
    // Each round that ends early sets one more document aside, so this ends.
    for (;;) {
        if (!host.restart()) {
            lost_ = true;
            return;
        }
        bool faultedAgain = false;
        for (const std::string& id : host.documents()) {
            if (setAside_.contains(id) || reopenLater_.contains(id)) continue;
            // Each document opened again is progress: many of them take a while, and the watchdog
            // must not take that for a stall.
            EngineProgress::shared().mark(true);
            try {
                host.reopen(id);
            } catch (const std::exception&) {
                faultedAgain = !host.usable();
                if (renewal && !faultedAgain) {
                    reopenLater_.insert(id);
                    continue;
                }
                setAside(host, id, notReopened);
                if (faultedAgain) break;
            }
        }
        if (!faultedAgain) return;
    }
}

void ModuleInstance::setAside(Host& host, const std::string& document, std::string sentence) {
    setAside_.insert_or_assign(document, std::move(sentence));
    // Its document lived in the instance thrown away; nothing of it is handed to the fresh one.
    host.teardown(document);
}

const std::string* ModuleInstance::asideSentence(const std::string& document) const {
    const auto found = setAside_.find(document);
    return found == setAside_.end() ? nullptr : &found->second;
}

void ModuleInstance::reopenIfLeftClosed(Host& host, const std::string& document) {
    if (!reopenLater_.contains(document)) return;
    try {
        host.reopen(document);
    } catch (const std::exception&) {
        // A fault is the document's own, as for any command on it.
        if (!host.usable()) throw;
        throw EngineFailure(FailureCode::internal, stillClosed);
    }
    reopenLater_.erase(document);
}

void ModuleInstance::forget(const std::string& document) noexcept {
    setAside_.erase(document);
    reopenLater_.erase(document);
}

}  // namespace kivo
