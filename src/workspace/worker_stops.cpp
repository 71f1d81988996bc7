/*
 * Turns the way a worker ended into a sentence for the user, and counts how many stops fall within
 * a recent window. describeStop first separates an uncaught signal from an exit status. It names a
 * signal through strsignal, and maps the worker's own exit codes to their causes, taking the stall
 * time and memory limit from the given ResourceLimits. Any other status is reported by its number.
 * StopHistory::record drops stops older than its window before adding the new one.
 */
#include "workspace/worker_stops.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace kivo {

std::string describeStop(const WorkerTermination& termination, const ResourceLimits& limits) {
    const int status = termination.status;
    if (termination.reason == WorkerTermination::Reason::uncaughtSignal) {
        const char* name = ::strsignal(status);
        // strsignal may give no name, so the number is spelled out instead, as in "signal 11".
        const std::string signal = name != nullptr ? name : "signal " + std::to_string(status);
        // Signal 9 is SIGKILL, which the kernel sends when memory runs out, so the sentence offers
        // that as a cause without claiming it.
        if (status == 9) {
            return "The PDF worker was killed (" + signal +
                   "). The system does this when memory runs out, and another program can too.";
        }
        return "The PDF worker crashed (" + signal + ").";
    }
    switch (status) {
        case WorkerExit::sandboxFailed:
            return "The PDF worker stopped because the system would not apply its sandbox, and it does not "
                   "open "
                   "documents without one.";
        case WorkerExit::brokerLost:
            return "The PDF worker stopped because the process that reaches your files for it ended.";
        case WorkerExit::stalled: {
            // "%g" as the C locale writes it: the editor's process locale may put a comma in "0.05".
            std::array<char, 64> seconds{};
            // to_chars ignores the locale; general format with precision 6 writes 0.05 as "0.05"
            // and 30.0 as "30". written.ptr marks where the text ends, since the buffer is not
            // read up to a terminator.
            const auto written = std::to_chars(seconds.data(), seconds.data() + seconds.size(),
                                               limits.stallSeconds, std::chars_format::general, 6);
            return "The PDF worker stopped because a command made no progress for " +
                   std::string(seconds.data(), written.ptr) + " seconds.";
        }
        case WorkerExit::memoryLimit:
            // Integer division rounds down: a limit of 1'610'612'736 bytes reads as 1536 MB.
            return "The PDF worker stopped because a document took its memory past " +
                   std::to_string(limits.memoryHardBytes / 1'048'576) + " MB.";
        default: return "The PDF worker exited unexpectedly with status " + std::to_string(status) + ".";
    }
}

std::size_t StopHistory::record(TimePoint now) {
    // A stop exactly `window` old counts as expired. With a 60 s window, stops at 0 s and 30 s,
    // and a record at 60 s, the first is dropped and 2 is returned.
    std::erase_if(stops_, [&](TimePoint stop) { return now - stop >= window; });
    stops_.push_back(now);
    return stops_.size();
}

}  // namespace kivo
