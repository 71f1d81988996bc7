/*
 * Supplies quiet fallback versions of the workspace's services, a key store that forwards to
 * KeychainKey, the primary screen's scale, and the two steps of PrintJob. Each fallback is shown
 * to answer as if the user cancelled or closed the panel, or to do nothing. withDefaults copies
 * the services and gives each empty pointer one of these, keeping every service already set.
 * PrintJob::take must succeed before read, because read uses only the descriptor that take kept,
 * always by offset with pread.
 */
#include "workspace/workspace_services.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "assistant/keychain_key.hpp"
#include "core/safe_files.hpp"

namespace kivo {
namespace {

// Each question comes back empty, as if cancelled, and the stale-file alert answers cancel.
class CancellingPrompts : public Prompts {
public:
    std::optional<std::string> askPassword(const std::string&, const std::string&,
                                           const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> askText(const std::string&, const std::string&, const std::string&,
                                       const std::string&) override {
        return std::nullopt;
    }
    StaleFileChoice askStaleFile() override { return StaleFileChoice::cancel; }
};

// Every panel answers as if closed at once: no path, and an empty list from choosePaths.
class ClosedFileDialogs : public FileDialogs {
public:
    std::optional<std::filesystem::path> chooseOpenPdf(const std::string&,
                                                       const std::filesystem::path&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chooseSavePdf(const std::string&, const std::string&,
                                                       const std::filesystem::path&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chooseImage(const std::filesystem::path&) override {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> choosePaths(const std::string&, PathKind) override { return {}; }
};

class NoClipboard : public Clipboard {
public:
    void setText(const std::string&) override {}
};

class NoPrinter : public PrintService {
public:
    std::optional<PrintChoice> choose(const PrintJob&) override { return std::nullopt; }
    PrintOutcome output(const PrintJob&, const PrintChoice&) override { return PrintOutcome::cancelled(); }
};

// read and storedPlace find nothing, and remove does nothing.
class EmptyKeyStore : public KeyStore {
public:
    std::optional<std::string> read(const std::string&) override { return std::nullopt; }
    std::optional<KeychainKey::Place> storedPlace(const std::string&) override { return std::nullopt; }
    // Reports the keyring although nothing is kept, so a following read still gives nothing.
    KeychainKey::Place save(const std::string&, const std::string&) override {
        return KeychainKey::Place::keyring;
    }
    void remove(const std::string&) override {}
};

class SteadyClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Replaces only an empty pointer, so a service the caller set is never swapped out; Default must
// derive from Interface and be default-constructible.
template <class Interface, class Default>
void fill(std::shared_ptr<Interface>& service) {
    if (!service) service = std::make_shared<Default>();
}

}  // namespace

// The worker could have put a link, a second name of a private file or a FIFO at the copy's name,
// and may swap it again at any time: the name is opened once, and only that descriptor is read.
bool PrintJob::take() {
    SafeFiles::ReadableFile copy = SafeFiles::openUntrusted(path, maxBytes);
    std::array<char, 5> head{};
    // pread at offset 0 leaves the descriptor's position alone. A file shorter than five bytes
    // returns fewer than 5, so it fails here like any other head: a 3-byte file gives 3, and take
    // returns false.
    if (!copy.fd || ::pread(copy.fd.get(), head.data(), head.size(), 0) != 5 ||
        std::string_view(head.data(), head.size()) != "%PDF-") {
        return false;
    }
    // Nothing is assigned until every check has passed, so a false leaves path, size and file as
    // they were.
    size = copy.size;
    // Held through a shared pointer, so copies of the job share the one open descriptor.
    file = std::make_shared<const Descriptor>(std::move(copy.fd));
    return true;
}

void PrintJob::read(const std::function<void(const char*, std::size_t)>& take) const {
    // Reached before a successful take, or after the descriptor was emptied, this reports EBADF.
    if (!file || !*file)
        throw std::system_error(EBADF, std::generic_category(), "the PDF to print was not opened");
    // Pieces are at most 64 KiB: a size of 150000 is handed over as 65536, 65536, then 18928
    // bytes.
    std::array<char, 1 << 16> buffer{};
    // By offset, so no earlier read moves where this one starts, and never past the size checked
    // at the open, whatever the worker appends since.
    for (std::int64_t done = 0; done < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - done, buffer.size()));
        const ssize_t got = ::pread(file->get(), buffer.data(), want, static_cast<off_t>(done));
        // done is unchanged, so the interrupted read is retried at the same offset.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "the PDF to print could not be read");
        // End of file before size bytes means the copy shrank since it was opened, and it is
        // reported rather than read again forever.
        if (got == 0) throw std::system_error(EIO, std::generic_category(), "the PDF to print was cut short");
        // An exception thrown by the callback leaves the loop and reaches read's caller.
        take(buffer.data(), static_cast<std::size_t>(got));
        done += got;
    }
}

// Each method forwards the provider id unchanged to the matching KeychainKey call.
std::optional<std::string> KeychainKeyStore::read(const std::string& provider) {
    return KeychainKey::read(provider);
}

std::optional<KeychainKey::Place> KeychainKeyStore::storedPlace(const std::string& provider) {
    return KeychainKey::placeOf(provider);
}

KeychainKey::Place KeychainKeyStore::save(const std::string& key, const std::string& provider) {
    return KeychainKey::save(key, provider);
}

void KeychainKeyStore::remove(const std::string& provider) { KeychainKey::remove(provider); }

double MainScreen::backingScale() const {
    // primaryScreen is asked only when the running application is a QGuiApplication; with a
    // QCoreApplication, or no application at all, screen stays null.
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    // primaryScreen can itself be null when no screen is attached, which also gives 2.0.
    return screen != nullptr ? screen->devicePixelRatio() : 2.0;
}

WorkspaceServices WorkspaceServices::withDefaults() const {
    // Works on a copy, so the caller's services stay as given; the pointers already set are
    // shared, not cloned.
    WorkspaceServices services = *this;
    fill<WorkerHost, DesktopWorkerHost>(services.workerHost);
    fill<Prompts, CancellingPrompts>(services.prompts);
    fill<FileDialogs, ClosedFileDialogs>(services.fileDialogs);
    fill<Clipboard, NoClipboard>(services.clipboard);
    fill<PrintService, NoPrinter>(services.printer);
    fill<KeyStore, EmptyKeyStore>(services.keyStore);
    fill<Clock, SteadyClock>(services.clock);
    // The settings default to a fresh EditorSettings, built with no arguments.
    fill<EditorSettings, EditorSettings>(services.settings);
    fill<Screen, MainScreen>(services.screen);
    return services;
}

}  // namespace kivo
