#include "engine/read_ahead.hpp"

#include <algorithm>

namespace kivo {
namespace {

class SteadyClock final : public ReadAhead::Clock {
public:
    bool wait(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
              std::chrono::milliseconds time, const std::function<bool()>& done) override {
        return wake.wait_for(held, time, done);
    }
};

}  // namespace

ReadAhead::ReadAhead(std::unique_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_unique<SteadyClock>()) {}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::start(Turn turn) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, turn = std::move(turn)] { loop(turn); });
}

void ReadAhead::stop() noexcept {
    if (!thread_.joinable()) return;
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ReadAhead::commandEnded(bool settling) {
    if (!pending_ && !settling) return;
    {
        std::lock_guard guard(lock_);
        ++commandsEnded_;
    }
    wake_.notify_one();
}

void ReadAhead::add(std::string session) {
    documents_.push_back({std::move(session)});
    pending_ = true;
}

void ReadAhead::loop(const Turn& turn) {
    std::unique_lock wait(lock_);
    std::uint64_t seen = 0;
    const std::function<bool()> commandEnded = [&] { return stop_ || commandsEnded_ != seen; };
    const std::function<bool()> stopped = [&] { return stop_.load(); };
    bool lockWasBusy = false;
    int retries = 0;
    for (;;) {
        // Woken only by the end of a command while a document is left, so an idle worker sleeps; when
        // something other than a command held the lock (the warm-up), or no processor was free, it
        // tries again after a while, longer each time.
        if (!lockWasBusy) {
            wake_.wait(wait, commandEnded);
            retries = 0;
        } else if (retries > 0) {
            clock_->wait(wake_, wait, quietTime * (1 << std::min(retries, 5)), stopped);
        }
        if (lockWasBusy) ++retries;
        do {
            if (stop_) return;
            seen = commandsEnded_;
        } while (clock_->wait(wake_, wait, quietTime, commandEnded));
        wait.unlock();
        try {
            lockWasBusy = !turn();
        } catch (...) {
            // Only time was to be won here.
            lockWasBusy = false;
        }
        wait.lock();
    }
}

}  // namespace kivo
