#pragma once

// The engine's open documents, as the owners of its instance and of its idle memory see them: the one
// adapter between their small interfaces and the PDF module and sessions. Used under the PDFium lock.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/idle_memory.hpp"
#include "engine/module_instance.hpp"

namespace kivo {

class Session;

class OpenSessions final : public ModuleInstance::Host, public IdleMemory::Engine {
public:
    using Sessions = std::map<std::string, std::shared_ptr<Session>>;

    // `renew`: the engine's renewal of the instance, for the idle memory; none where it is not asked.
    explicit OpenSessions(const Sessions& sessions, std::function<void()> renew = nullptr)
        : sessions_(sessions), renew_(std::move(renew)) {}

    std::vector<std::string> documents() const override;

    bool restart() override;
    bool usable() const override;
    void reopen(const std::string& document) override;
    void teardown(const std::string& document) noexcept override;

    std::uint64_t memorySize() const override;
    bool mayRenew() const override;
    void renew() override { renew_(); }
    void releaseResidentBytes(const std::string& document) override;
    void dropSpareBlocks() override;
    void returnFreedMemory() override;

private:
    const Sessions& sessions_;
    std::function<void()> renew_;
};

}  // namespace kivo
