#pragma once

// The memory of an idle worker. The module's memory never shrinks, and what PDFium freed in it stays
// counted to the worker: a page of a scanned document decodes tens of megabytes of image, and its document
// keeps the image streams it read. This owner weighs, after each command, what the PDF engine holds against
// what its documents need, and once the worker is idle starts a fresh engine where that gives back enough,
// and lets go the pages of every document's bytes that were mapped in.
// Used under the PDFium lock, but for `pending`, which every command's end reads without it.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.hpp"

namespace kivo {

class IdleMemory {
public:
    // How far the module's memory may grow past what its documents need before an idle worker starts a
    // fresh engine. Far above what a page of text or drawing costs at any zoom, so such documents keep
    // their warm engine; a page of a scan at 300 dpi decodes about 35 MB.
    static constexpr std::uint64_t reclaimable = 32ull * 1024 * 1024;

    // What settling works on: the worker's PDF engine and its open documents; a fake in tests.
    class Engine {
    public:
        virtual ~Engine() = default;
        // The module's memory now.
        virtual std::uint64_t memorySize() const = 0;
        // Whether a fresh engine may start now: the engine is usable and no command waits for it.
        virtual bool mayRenew() const = 0;
        // Starts a fresh engine and opens every document in it again.
        virtual void renew() = 0;
        // The open documents, and the one way to give back the pages of one's bytes that were mapped in.
        virtual std::vector<std::string> documents() const = 0;
        virtual void releaseResidentBytes(const std::string& document) = 0;
        // The strips kept for the next render are the next render's only while renders come.
        virtual void dropSpareBlocks() = 0;
        // Hands the pages the C library keeps free in its heaps back to the system.
        virtual void returnFreedMemory() = 0;
    };

    // Takes `memory`, what a new engine holds with the documents open in it, as what they need.
    void start(std::uint64_t memory) noexcept { settled_ = memory; }

    // After each command that held the engine: notes what an open added to what the documents need
    // (`before` and `now`, the module's memory around the command), and whether the engine holds so much
    // more than that that a fresh one is worth starting once the worker is idle.
    void weigh(CommandMethod method, std::uint64_t before, std::uint64_t now, bool documentsOpen) noexcept;
    // Whether a command ended since the worker last settled, with documents open or a fresh engine wanted.
    bool pending() const noexcept { return pending_; }
    // Once no command has come for a moment: starts that fresh engine, where the engine allows it now,
    // lets each document's mapped bytes go, and then what the heaps hold free. Fails as Engine::renew does,
    // with nothing pending.
    void settle(Engine& engine);

private:
    // The module's memory a fresh engine held with the documents then open, plus what each open since added.
    std::uint64_t settled_ = 0;
    std::atomic<bool> pending_{false};
    std::atomic<bool> renewalWanted_{false};
};

}  // namespace kivo
