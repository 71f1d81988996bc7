/*
 * Confines the worker with three folders: apply creates the support folder, resolves links in the
 * IPC, support and home paths and hands them to the Linux confinement, turning any exception from
 * it into one EngineFailure with code sandbox. applyForWorker wraps apply for start-up, honouring
 * the off switch and exiting with WorkerExit::sandboxFailed on failure. startBroker may fork the
 * file broker earlier with the same resolved folders. profile, quoted and dotfiles only build text
 * and touch no state.
 */
#include "sandbox/worker_sandbox.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/file_creation.hpp"
#include "core/ipc_paths.hpp"
#include "core/worker_limits.hpp"
#include "core/engine_failure.hpp"
#include "sandbox/file_broker.hpp"
#include "sandbox/linux_confinement.hpp"

namespace kivo::WorkerSandbox {

// Two passes, backslashes first, so the backslashes added before quotes are not doubled again: a\b
// becomes "a\\b" and a"b becomes "a\"b".
std::string quoted(std::string_view path) {
    std::string doubled;
    for (const char c : path) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    std::string out = "\"";
    for (const char c : doubled) {
        if (c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A raw regex literal, #"...", in which regex metacharacters and the double quote of home get a
// backslash: /home/a.b gives #"^/home/a\.b/\.". The NUL check is needed because strchr finds the
// terminator when c is '\0'.
std::string dotfiles(std::string_view home) {
    std::string out = "#\"^";
    for (const char c : home) {
        if (std::strchr("\\^$.|?*+()[]{}\"", c) != nullptr && c != '\0') out += '\\';
        out += c;
    }
    out += "/\\.\"";
    return out;
}

std::string profile(std::string_view ipc, std::string_view support, std::string_view home) {
    const std::string library = std::string(home) + "/Library";
    const auto sub = [](const std::string& path) {
        return "    (subpath " + WorkerSandbox::quoted(path) + ")";
    };
    const std::vector<std::string> lines = {
        "(version 1)",
        "(allow default)",
        "",
        "; Network: only Unix sockets in the editor's IPC directory, which carry commands.",
        "(deny network*)",
        "(allow network* (local unix-socket (subpath " + WorkerSandbox::quoted(ipc) +
            ")) (remote unix-socket (subpath " + WorkerSandbox::quoted(ipc) + ")))",
        "",
        "; No other programs.",
        "(deny process-exec* process-fork)",
        "",
        "; No reading or writing dotfiles in the home folder, keychains, cookies, mail, messages, accounts, "
        "calendars, Safari,",
        "; or other apps' support files and shared containers. Their metadata stays readable, so resolving a "
        "path "
        "still works.",
        "(deny file-read-data file-write*",
        "    (regex " + dotfiles(home) + ")",
        sub(library + "/Keychains"),
        sub(library + "/Cookies"),
        sub(library + "/Mail"),
        sub(library + "/Messages"),
        sub(library + "/Accounts"),
        sub(library + "/Calendars"),
        sub(library + "/Safari"),
        sub(library + "/Application Support"),
        sub(library + "/Group Containers") + ")",
        "",
        "; No writing where software is installed, configured, or starts from.",
        "(deny file-write*",
        sub(library),
        "    (subpath \"/Applications\")",
        "    (subpath \"/Library\")",
        "    (subpath \"/usr/local\")",
        "    (subpath \"/opt\")",
        "    (subpath \"/private/etc\"))",
        "",
        "; Documents in iCloud Drive, in cloud storage folders, and opened from Mail stay writable, and the "
        "editor's support",
        "; folder stays usable.",
        "(allow file-write*",
        sub(library + "/Mobile Documents"),
        sub(library + "/CloudStorage"),
        sub(library + "/Containers/com.apple.mail/Data/Library/Mail Downloads") + ")",
        "(allow file-read-data file-write* (subpath " + WorkerSandbox::quoted(support) + "))",
    };
    // Lines are joined with a newline between them and none after the last.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

namespace {

// weakly_canonical resolves only the part of the path that exists; on an error the path is used as
// given, so a failed resolution never stops the sandbox by itself.
std::filesystem::path withoutLinks(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::weakly_canonical(path, error);
    return error ? path : result;
}

}  // namespace

void apply(const std::filesystem::path& ipc, const std::filesystem::path& support,
           const std::filesystem::path& home) {
    // Made first so weakly_canonical can resolve links along the whole support path; a failure
    // here throws filesystem_error outside the try, not EngineFailure.
    FileCreation::makeFolders(support);
    const auto ipcPath = withoutLinks(ipc).string();
    const auto supportPath = withoutLinks(support).string();
    const auto homePath = withoutLinks(home).string();
    std::string reason;
    try {
        LinuxConfinement::apply(ipcPath, supportPath, homePath);
        return;
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "an unknown error";
    }
    throw EngineFailure(FailureCode::sandbox, failurePrefix + reason);
}

void startBroker(const std::filesystem::path& ipc) noexcept {
    try {
        const auto support = IPCPaths::supportDirectory();
        FileCreation::makeFolders(support);
        // As `apply` and the confinement resolve them, so the policies are equal.
        const auto resolved = [](const std::filesystem::path& path) {
            return withoutLinks(withoutLinks(path));
        };
        FileBroker::startEarly(
            FileBroker::Policy{resolved(IPCPaths::homeDirectory()), resolved(support), resolved(ipc)});
    } catch (...) {
        // `apply` forks the broker then.
    }
}

bool isSandboxed(pid_t pid) { return LinuxConfinement::isSandboxed(pid); }

bool switchedOff(const char* value) noexcept { return value != nullptr && std::strcmp(value, "off") == 0; }

std::string describe(const std::exception& error) {
    // Only EngineFailure carries a code; its raw value goes before the message, so a failed apply
    // reads as that code, a colon, then failurePrefix and the reason.
    if (const auto* failure = dynamic_cast<const EngineFailure*>(&error)) {
        return std::string(rawValue(failure->code)) + ": " + failure->message;
    }
    return error.what();
}

void applyForWorker(const std::filesystem::path& ipc) {
    // getenv gives null when the variable is unset, which switchedOff treats as not off; any value
    // but exactly "off", even "OFF", applies the sandbox.
    if (switchedOff(std::getenv(switchVariable))) {
        const std::string line = "kivo-pdf-worker: sandbox off (KIVO_PDF_WORKER_SANDBOX=off)\n";
        // The result of write is ignored: a notice that cannot be written does not change what
        // happens next.
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
        return;
    }
    std::string line;
    try {
        apply(ipc, IPCPaths::supportDirectory(), IPCPaths::homeDirectory());
        return;
    } catch (const std::exception& error) {
        line = "kivo-pdf-worker: " + describe(error) + "\n";
    }
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    // Exits rather than returns, so the worker never goes on unconfined after a failed apply;
    // exceptions not derived from std::exception are not caught here and propagate.
    std::exit(WorkerExit::sandboxFailed);
}

}  // namespace kivo::WorkerSandbox
