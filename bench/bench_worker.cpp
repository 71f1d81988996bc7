/*
 * Starts the worker as a child process in a scratch folder under /tmp and reaches it over a Unix
 * socket inside that folder. The constructor makes the folder and its ipc subfolder. Then spawn
 * sets the support and temporary folders in this process's environment, starts the worker with the
 * socket path, and writes both tokens to it through a pipe. connect retries until the worker
 * listens, and killAndRestart and the destructor end the process. workerCpuMs and runChild measure
 * processor time, and every failure goes through fail.
 */
#include "bench_worker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace kivo::bench {
namespace {

// Callers rely on this never returning: std::exit ends the process without unwinding the stack, so
// nothing after a failed step runs.
[[noreturn]] void fail(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::exit(1);
}

}  // namespace

// Sums the first field of each thread's schedstat, its time on the CPU in nanoseconds; e.g. three
// threads at 2,000,000 ns each give 6 ms.
double workerCpuMs(pid_t pid) {
    double nanoseconds = 0;
    std::error_code error;
    // With the error_code overload, a task folder that cannot be opened leaves the loop empty and
    // the result 0 instead of throwing.
    for (const auto& task : std::filesystem::directory_iterator(
             std::filesystem::path("/proc") / std::to_string(pid) / "task", error)) {
        std::FILE* stat = std::fopen((task.path() / "schedstat").c_str(), "r");
        // A thread that ends between the listing and the open is skipped.
        if (stat == nullptr) continue;
        unsigned long long onCpu = 0;
        if (std::fscanf(stat, "%llu", &onCpu) == 1) nanoseconds += static_cast<double>(onCpu);
        std::fclose(stat);
    }
    return nanoseconds / 1e6;
}

// Looks the program up on PATH, sends its output to /dev/null, and takes user and system time from
// wait4's rusage; wall time runs from just before the spawn to after the wait.
ChildTimes runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // posix_spawnp's signature wants char*; the strings stay alive in `arguments` for the whole
    // call.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const auto start = std::chrono::steady_clock::now();
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        // With NaN, a least-of-rounds taken as std::min(best, NaN) keeps best, because every
        // comparison with NaN is false.
        const double none = std::numeric_limits<double>::quiet_NaN();
        return {none, none};
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // E.g. 1 s and 250000 us give 1250 ms.
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), wall};
}

std::filesystem::path BenchWorker::builtWorker() {
    return std::filesystem::path(KIVO_BIN_DIR) / "kivo-pdf-worker";
}

BenchWorker::BenchWorker(const char* program, const std::filesystem::path& worker)
    : program_(program), worker_(worker) {
    // mkdtemp fills in the XXXXXX in place, so the array must be writable, and it holds the
    // created path afterwards.
    char pattern[] = "/tmp/kivo-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail(program_, "could not make a scratch folder");
    folder_ = pattern;
    // The socket's folder must not hold the support folder: the worker's sandbox walls it off.
    if (::mkdir((folder_ / "ipc").c_str(), 0700) != 0) fail(program_, "could not make a socket folder");
    spawn();
}

// The folders go through this process's environment, set again at every start: another worker
// started in between has set its own.
void BenchWorker::spawn() {
    ::setenv("KIVO_PDF_SUPPORT_DIR", (folder_ / "support").c_str(), 1);
    ::setenv("TMPDIR", folder_.c_str(), 1);
    // The read end becomes the worker's stdin, and the write end is closed in the child, so the
    // worker's stdin reaches end of file once this process closes its copy.
    int tokens[2];
    if (::pipe(tokens) != 0) fail(program_, "could not make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tokens[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, tokens[1]);
    std::vector<std::string> args = {worker_.string(), "--socket", (folder_ / "ipc" / "w.sock").string(),
                                     "--token-stdin"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does no PATH lookup, so worker_ is run exactly as given.
    const int spawned = ::posix_spawn(&pid_, worker_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tokens[0]);
    if (spawned != 0) fail(program_, "could not start " + worker_.string());
    // Two lines, ui first: "bench-ui\nbench-mcp\n", 19 bytes.
    const std::string lines = std::string(uiToken) + "\n" + mcpToken + "\n";
    // A short write counts as a failure as well.
    if (::write(tokens[1], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
        fail(program_, "could not hand the worker its tokens");
    }
    ::close(tokens[1]);
}

// SIGKILL, so the worker leaves its folder as a crash would: no checkpoint is written on the way out.
void BenchWorker::killAndRestart() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::unlink((folder_ / "ipc" / "w.sock").c_str());
    // The stale socket file is unlinked above before the new worker is given the same path.
    spawn();
}

// The wait comes before remove_all, so the worker is gone before its folder is removed.
BenchWorker::~BenchWorker() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Up to 200 tries with a 10 ms sleep after each thrown connect gives the two seconds the header
// names; a connect that returns without connecting is retried at once.
std::unique_ptr<CommandClient> BenchWorker::connect(CommandChannel channel) const {
    const char* token = channel == CommandChannel::mcp ? mcpToken : uiToken;
    auto client = std::make_unique<CommandClient>((folder_ / "ipc" / "w.sock").string(), token, channel);
    for (int attempt = 0; attempt < 200 && !client->isConnected(); ++attempt) {
        try {
            client->connect();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!client->isConnected()) fail(program_, "the worker did not start listening");
    return client;
}

// When the response has no error, the line ends with " failed: " and nothing after it.
void require(const char* program, const CommandResponse& response, const char* what) {
    if (response.ok) return;
    fail(program, std::string(what) + " failed: " + (response.error ? response.error->message : ""));
}

}  // namespace kivo::bench
