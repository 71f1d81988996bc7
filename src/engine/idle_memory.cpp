#include "engine/idle_memory.hpp"

namespace kivo {

void IdleMemory::weigh(CommandMethod method, std::uint64_t before, std::uint64_t now,
                       bool documentsOpen) noexcept {
    // What a document takes to open is what it takes in a fresh engine too.
    if (method == CommandMethod::open && now > before) settled_ += now - before;
    if (now > settled_ + reclaimable) renewalWanted_ = true;
    pending_ = documentsOpen || renewalWanted_;
}

void IdleMemory::settle(Engine& engine) {
    pending_ = false;
    if (renewalWanted_.exchange(false) && engine.mayRenew()) {
        engine.renew();
        start(engine.memorySize());
    }
    for (const std::string& document : engine.documents()) engine.releaseResidentBytes(document);
    engine.dropSpareBlocks();
    // Last, so that what the renewal and the dropped blocks freed goes back too.
    engine.returnFreedMemory();
}

}  // namespace kivo
