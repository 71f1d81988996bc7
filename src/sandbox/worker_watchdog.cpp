/*
 * Watches the worker from a detached thread. Each pass waits for a command to run, sleeps
 * pollMilliseconds, then runs check, which tests memory before stall; on a breach it ends the
 * process through stop. Short of a breach, a command quiet past three quarters of the stall limit
 * is interrupted alone. The rule functions only read the limits and a snapshot, and Sources
 * supplies every reading.
 */
#include "sandbox/worker_watchdog.hpp"

#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kivo::WorkerWatchdog {

Sources Sources::engine() {
    Sources sources;
    sources.footprint = ProcessMemory::footprint;
    sources.progress = [] { return EngineProgress::shared().snapshot(); };
    sources.awaitCommand = [] { EngineProgress::shared().awaitBusy(); };
    sources.interrupt = RunningCommand::interruptIfQuiet;
    return sources;
}

bool needed(const ResourceLimits& limits) {
    // An infinite or NaN stall limit counts as none, since isfinite is false for both.
    return limits.memoryHardBytes != ResourceLimits::noLimitBytes || std::isfinite(limits.stallSeconds);
}

std::optional<Stop> memoryStop(const ResourceLimits& limits, std::uint64_t footprint) {
    if (limits.memoryHardBytes == ResourceLimits::noLimitBytes || footprint <= limits.memoryHardBytes)
        return {};
    // Whole mebibytes, truncated: a hard limit of 1,610,612,736 bytes reads as 1536 MB.
    return Stop{WorkerExit::memoryLimit, "its memory went past the hard limit of " +
                                             std::to_string(limits.memoryHardBytes / 1'048'576) + " MB"};
}

std::optional<Stop> stallStop(const ResourceLimits& limits, const ProgressSnapshot& progress) {
    // The negated greater-than means an infinite stall limit never stops anything, since no quiet
    // time exceeds it.
    if (!progress.busy || !(progress.quietSeconds > limits.stallSeconds)) return {};
    return Stop{WorkerExit::stalled,
                "a command showed no progress for " + formatSeconds(limits.stallSeconds) + " s"};
}

// A stall limit of 60 s gives 45 s. An infinite limit stays infinite, so interruptDue is then
// never true.
double interruptSeconds(const ResourceLimits& limits) { return limits.stallSeconds * 0.75; }

bool interruptDue(const ResourceLimits& limits, const ProgressSnapshot& progress) {
    return progress.busy && progress.quietSeconds > interruptSeconds(limits);
}

std::optional<Stop> check(const ResourceLimits& limits, const Sources& sources) {
    if (limits.memoryHardBytes != ResourceLimits::noLimitBytes) {
        const std::uint64_t footprint = sources.footprint ? sources.footprint() : ProcessMemory::footprint();
        if (auto stop = memoryStop(limits, footprint)) return stop;
    }
    if (!sources.progress) return {};
    return stallStop(limits, sources.progress());
}

std::string formatSeconds(double seconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    // '.' marks a fraction, 'e' an exponent as in 1e+20, and 'n' or 'i' the texts inf and nan;
    // none of these takes ".0".
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

std::string stopLine(const std::string& reason) {
    return "kivo-pdf-worker: stopping, because " + reason + "\n";
}

void stop(std::int32_t status, const std::string& reason) {
    const std::string line = stopLine(reason);
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(status);
}

bool start(const ResourceLimits& limits, Sources sources) {
    if (!needed(limits)) return false;
    if (!sources.footprint) sources.footprint = ProcessMemory::footprint;
    // The lambda owns a copy of the limits and the moved sources, because the detached thread
    // outlives this call.
    std::thread thread([limits, sources = std::move(sources)] {
        for (;;) {
            if (sources.awaitCommand) sources.awaitCommand();
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
            if (auto breach = check(limits, sources)) {
                if (sources.beforeStop) sources.beforeStop();
                stop(breach->status, breach->reason);
            }
            // Short of the stall limit, the quiet command alone is stopped, and every other document
            // stays open.
            if (sources.interrupt && sources.progress && interruptDue(limits, sources.progress())) {
                // Called on every pass for as long as the command stays quiet past the deadline.
                // Its result is not used.
                sources.interrupt(interruptSeconds(limits));
            }
        }
    });
    // Named here rather than by the thread itself, so whoever lists the process's threads once start
    // returns finds it, however late a busy machine first runs it.
    pthread_setname_np(thread.native_handle(), threadName);
    thread.detach();
    return true;
}

}  // namespace kivo::WorkerWatchdog
