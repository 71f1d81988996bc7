#pragma once

// Reading the text of opened documents ahead, while the worker has nothing else to do: the thread that
// does it, when it wakes, and the documents left to read. The thread sleeps until a command ends with a
// document left (or the worker's memory to settle), waits until no command has come for a moment, then
// takes an idle turn the engine gives it; a turn that found the engine or the machine busy is tried
// again after a while, longer each time, so that a machine that stays busy is not asked ten times a
// second by a worker that has nothing to do for the person.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kivo {

class ReadAhead {
public:
    // How long no command must have come before a turn: the commands of an opening (its first page, the
    // page list's thumbnails) and of a held key come closer together than this.
    static constexpr std::chrono::milliseconds quietTime{100};

    // A document whose text is read ahead, with the PDF engine's memory when reading it began (0 before).
    struct Document {
        std::string session;
        std::uint64_t memoryAtStart = 0;
    };

    // How the thread waits for a while; a fake clock in tests.
    class Clock {
    public:
        virtual ~Clock() = default;
        // Waits on `wake`, `held` released meanwhile, until `done` or `time` has passed; answers done().
        virtual bool wait(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                          std::chrono::milliseconds time, const std::function<bool()>& done) = 0;
    };

    // One idle turn of the engine's: settling its memory and reading ahead. False when it could not work
    // for now (the engine's lock was held, or no processor was free); one that throws is as done.
    using Turn = std::function<bool()>;

    // Waits on the steady clock, or on `clock`.
    explicit ReadAhead(std::unique_ptr<Clock> clock = nullptr);
    // Stops the thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts the thread, once; later calls do nothing.
    void start(Turn turn);
    bool started() const noexcept { return thread_.joinable(); }
    // Stops the thread and waits for its turn under way; never fails.
    void stop() noexcept;
    // At every command's end, without a lock: wakes the thread when a document is left or `settling`.
    void commandEnded(bool settling);

    // The documents left, oldest first: touched only under the PDFium lock, by `open` and by the turn.
    void add(std::string session);
    std::deque<Document>& documents() noexcept { return documents_; }
    // After a turn changed the documents: notes whether any is left, for commandEnded.
    void noteLeft() noexcept { pending_ = !documents_.empty(); }
    bool pending() const noexcept { return pending_; }
    // Whether the thread is being stopped: a turn stops before its next page.
    bool stopping() const noexcept { return stop_; }

private:
    void loop(const Turn& turn);

    std::unique_ptr<Clock> clock_;
    std::deque<Document> documents_;
    std::atomic<bool> pending_{false};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    // Guarded by lock_: how many commands ended while a document was left or the worker was to settle.
    std::uint64_t commandsEnded_ = 0;
    std::thread thread_;
};

}  // namespace kivo
