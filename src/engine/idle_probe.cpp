/*
 * Reads the kernel's count of runnable threads from /proc/stat and compares it with the processors
 * this process's affinity allows. The constructor fixes that processor count once. processorFree
 * takes up to `looks_` readings through runnableThreads, `apart_` from each other, and answers no
 * as soon as one reading finds every processor taken.
 */
#include "engine/idle_probe.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string_view>
#include <thread>

#include "core/descriptor.hpp"

namespace kivo {
namespace {

std::int64_t allowedProcessors() {
    cpu_set_t allowed;
    // Where the affinity cannot be read, one processor is assumed.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    return std::max(1, CPU_COUNT(&allowed));
}

}  // namespace

IdleProbe::IdleProbe(int looks, std::chrono::microseconds apart)
    : looks_(std::max(1, looks)), apart_(apart), processors_(allowedProcessors()) {}

std::optional<std::int64_t> IdleProbe::runnableThreads() {
    const Descriptor file(::open("/proc/stat", O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    // The counts come after a line per processor; a few kilobytes hold them on any machine this runs on.
    char text[16384];
    std::size_t length = 0;
    // Reads until end of file, an error or a full buffer; a file longer than the buffer is cut
    // there.
    for (ssize_t n = 0; length < sizeof text; length += static_cast<std::size_t>(n)) {
        n = ::read(file.get(), text + length, sizeof text - length);
        if (n <= 0) break;
    }
    const std::string_view all(text, length);
    const std::string_view key = "\nprocs_running ";
    const std::size_t at = all.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::int64_t count = 0;
    std::size_t digit = at + key.size();
    // A key with no digit after it gives nothing rather than zero.
    if (digit >= all.size() || all[digit] < '0' || all[digit] > '9') return std::nullopt;
    for (; digit < all.size() && all[digit] >= '0' && all[digit] <= '9'; ++digit)
        count = count * 10 + (all[digit] - '0');
    return count;
}

bool IdleProbe::processorFree() const {
    for (int look = 0; look < looks_; ++look) {
        if (look > 0) std::this_thread::sleep_for(apart_);
        const std::optional<std::int64_t> runnable = runnableThreads();
        // An unreadable count answers yes at once, without further looks.
        if (!runnable) return true;
        // The asking thread is one of them.
        if (*runnable - 1 >= processors_) return false;
    }
    return true;
}

}  // namespace kivo
