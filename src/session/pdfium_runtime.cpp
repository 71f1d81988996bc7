/*
 * Counts the users of the one PDFium library under lock(): the first user installs system faces
 * and starts it, the last destroys it if it is still usable. It also meters list reads per engine,
 * starting a fresh count whenever the module's generation changes, and counts live Waiting objects
 * so commandWaiting can tell whether a command is queued.
 */
#include "session/pdfium_runtime.hpp"

#include "pdfium/support.hpp"
#include "session/system_faces.hpp"

namespace kivo::PdfiumRuntime {
namespace {
int g_users = 0;
// Atomic because Waiting objects change it without taking lock().
std::atomic<int> g_waiting{0};

// The list reads of one engine: a restart starts a fresh count with the fresh engine.
std::int64_t& listReadsOfEngine() {
    static std::int64_t taken = 0;
    static std::uint32_t engine = 0;
    if (engine != pdfium::module::generation()) {
        engine = pdfium::module::generation();
        taken = 0;
    }
    return taken;
}
}  // namespace

std::mutex& lock() {
    static std::mutex instance;
    return instance;
}

int users() {
    std::lock_guard guard(lock());
    return g_users;
}

void addUser() {
    std::lock_guard guard(lock());
    if (g_users == 0) {
        SystemFaces::install();
        pdfium::initLibrary();
    }
    ++g_users;
}

void removeUser() {
    std::lock_guard guard(lock());
    if (g_users == 0) return;
    --g_users;
    if (g_users == 0 && pdfium::module::usable()) pdfium::destroyLibrary();
}

bool restart() { return g_users > 0 ? pdfium::restartLibrary() : pdfium::module::restart(); }

bool takeListReads(std::int64_t count) {
    std::int64_t& taken = listReadsOfEngine();
    // Written as a subtraction so taken + count is never formed: with taken 90 and a ceiling of
    // 100, a count of 20 is refused and taken stays 90.
    if (count > listReadCeiling - taken) return false;
    taken += count;
    return true;
}

// Spent once the count reaches the renewal mark, which may be below the ceiling that takeListReads
// enforces.
bool listReadsSpent() { return listReadsOfEngine() >= listReadRenewal; }

Waiting::Waiting() { ++g_waiting; }

Waiting::~Waiting() { --g_waiting; }

bool commandWaiting() { return g_waiting > 0; }

}  // namespace kivo::PdfiumRuntime
