/*
 * Runs the worker executable as a child process whose three standard streams are pipes, and
 * exchanges newline-ended lines with it either over those pipes or over a Unix socket connection.
 * WorkerProcess and SocketConnection both read through readLineFrom, which keeps bytes past the
 * first newline in each object's own pending string so the next read starts from them, and both
 * write through writeAllTo, which loops until every byte is out. wait reaps the child or kills it
 * at its deadline, and the destructor kills a child that was never reaped. startSocketWorker feeds
 * the tokens on standard input, closes it, then polls standard error for the listening message.
 */
#include "worker_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

// Read by the constructor to carry this process's environment over to the child.
extern char** environ;

namespace kivo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the current errno, so a caller with an error code from elsewhere must store it in errno
// first, as the posix_spawn path does.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Clamps to zero, so poll returns at once after the deadline; a negative timeout would make poll
// wait forever.
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// One line from `fd` into `pending`'s front; nothing at end of stream or timeout.
std::optional<std::string> readLineFrom(int fd, std::string& pending, double seconds) {
    // The deadline covers the whole call, however many reads it takes to complete a line.
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        // A line that is already buffered is returned without touching the descriptor.
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // On timeout or a poll error the buffered bytes stay in pending for the next call.
        if (ready <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of stream; a last line with no newline stays in pending and is never
        // returned.
        if (n <= 0) return std::nullopt;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

void writeAllTo(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal; on a pipe,
        // send fails with ENOTSOCK and the bytes go through write instead.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail("write");
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("send");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

WorkerProcess::WorkerProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the parent's ends out of the child; dup2 in the child gives descriptors 0, 1
    // and 2 without that flag, so they survive exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // Entries without "=" are skipped; keys from `environment` override, and the map sorts the
    // final list by name.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : environment) merged[key] = value;
    std::vector<std::string> envText;
    for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);

    // Commands held in the engine are the test build's alone.
    const std::string program =
        std::string(KIVO_BIN_DIR) +
        (merged.count("KIVO_PDF_TEST_SPIN_METHODS") != 0 ? "/kivo-pdf-worker-spinning" : "/kivo-pdf-worker");
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);

    // posix_spawn returns its error code rather than setting errno.
    const int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (result != 0) {
        errno = result;
        fail("posix_spawn");
    }
}

WorkerProcess::~WorkerProcess() {
    // A child already reaped by wait, including one killed at its deadline, is left alone.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

void WorkerProcess::write(const std::string& bytes) { writeAllTo(in_, bytes); }

void WorkerProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    // Marked closed so the destructor does not close the descriptor a second time.
    in_ = -1;
}

std::optional<std::string> WorkerProcess::readLine(double seconds) {
    return readLineFrom(out_, outPending_, seconds);
}

// Drains only what is ready now (poll with timeout 0) and keeps adding to errText_, so every call
// returns all the output so far.
std::string WorkerProcess::errorOutput() {
    for (;;) {
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(err_, chunk, sizeof chunk);
        if (n <= 0) break;
        errText_.append(chunk, static_cast<std::size_t>(n));
    }
    return errText_;
}

int WorkerProcess::wait(double seconds) {
    if (status_) return *status_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives
            // 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            errorOutput();
            return *status_;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Cached, so later calls return -1 at once and the destructor does not kill again.
            status_ = -1;
            return -1;
        }
        // Draining standard error while waiting keeps a child that writes a lot there from
        // blocking on a full pipe.
        errorOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SocketConnection::SocketConnection(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path needs room for its terminating NUL, which the zero-initialised address already
    // supplies.
    if (path.size() >= sizeof address.sun_path) throw std::invalid_argument("socket path too long");
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect");
}

SocketConnection::~SocketConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void SocketConnection::write(const std::string& bytes) { writeAllTo(fd_, bytes); }

std::optional<std::string> SocketConnection::readLine(double seconds) {
    return readLineFrom(fd_, pending_, seconds);
}

bool SocketConnection::authenticate(const std::string& token) {
    CommandRequest hello;
    hello.id = "hello";
    hello.method = CommandMethod::hello;
    hello.params.token = token;
    write(requestLine(hello));
    // Progress lines are skipped; false when the stream ends before a response or the response is
    // not ok.
    const auto answer = readExchange(*this).response;
    return answer && answer->ok;
}

std::map<std::string, std::string> workerEnvironment(const std::filesystem::path& folder,
                                                     const std::map<std::string, std::string>& more) {
    std::map<std::string, std::string> environment{{"KIVO_PDF_SUPPORT_DIR", (folder / "support").string()},
                                                   {"TMPDIR", folder.string()},
                                                   {"XDG_RUNTIME_DIR", ""},
                                                   {"KIVO_PDF_WORKER_SANDBOX", "off"}};
    // Entries in `more` override the defaults above.
    for (const auto& [name, value] : more) environment[name] = value;
    return environment;
}

std::unique_ptr<WorkerProcess> startSocketWorker(const std::filesystem::path& socket,
                                                 const std::map<std::string, std::string>& environment) {
    auto worker = std::make_unique<WorkerProcess>(
        std::vector<std::string>{"--socket", socket.string(), "--token-stdin"}, environment);
    // The surrounding spaces and the CRLF line end exercise the worker's trimming of tokens.
    worker->write(" ui-token\r\nmcp-token \n");
    worker->closeInput();
    // Up to 400 checks 10 ms apart, about four seconds; the worker is returned even if the message
    // never appears.
    for (int i = 0; i < 400 && worker->errorOutput().find("listening on") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return worker;
}

std::string requestLine(const CommandRequest& request) { return CommandJSON::encode(request); }

}  // namespace kivo::testing
