#pragma once

// Whether a processor of the machine has time that nothing else wants: the kernel's count of runnable
// threads, the asking one among them, stays below the processors the worker may run on. A lower
// scheduling class for the reader would not do: the worker leads a session of its own, and the kernel
// weighs each session's group against the others, so an idle-class thread still takes its group's
// share from a person's work in another. Reading ahead asks before each stretch of pages, so that a busy
// machine sees none of it, while each page itself is read at the worker's own priority: a command that
// waits for the engine never waits on a starved thread.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kivo {

class IdleProbe {
public:
    // `looks` readings of the count, `apart` from each other: a processor is free only when every
    // reading found one.
    explicit IdleProbe(int looks = 4, std::chrono::microseconds apart = std::chrono::milliseconds(2));

    // Where the count cannot be read the answer is always yes, as the worker read ahead before.
    bool processorFree() const;

    // The number of runnable threads of the machine now, as /proc/stat counts them; nothing when unreadable.
    static std::optional<std::int64_t> runnableThreads();

private:
    const int looks_;
    const std::chrono::microseconds apart_;
    const std::int64_t processors_;
};

}  // namespace kivo
