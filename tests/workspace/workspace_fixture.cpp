#include "workspace_fixture.hpp"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "core/command_json.hpp"
#include "core/text.hpp"
#include "workspace/worker_process.hpp"

namespace kivo::testing {

// done is checked before the deadline each time round, so a condition that already holds returns
// true even with no time allowed. Between checks, Qt events are processed for up to 20 ms and the
// thread then sleeps for 5 ms.
bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sends an inspect for the session and reports whether it was refused because the worker is
// restarting. A success, the third handler, any other failure code, or no answer before the wait
// runs out all give false.
bool heldBack(Workspace& workspace, const std::string& session) {
    CommandParams params;
    params.sessionId = session;
    // Shared with the handlers, which may outlive a wait that ran out.
    const auto refused = std::make_shared<std::optional<bool>>();
    workspace.link().send(
        WorkerLink::makeRequest(CommandMethod::inspect, std::move(params)), std::nullopt, false,
        [refused](const CommandResult&) { *refused = false; },
        [refused](FailureCode code, const std::string&) { *refused = code == FailureCode::workerRestarting; },
        [refused] { *refused = false; });
    // The flag is read only after a handler has set it.
    return waitUntil([&] { return refused->has_value(); }) && **refused;
}

std::filesystem::path realWorker() {
    // Commands held in the engine are the test build's alone.
    return std::filesystem::path(KIVO_BIN_DIR) / (std::getenv("KIVO_PDF_TEST_SPIN_METHODS") != nullptr
                                                      ? "kivo-pdf-worker-spinning"
                                                      : "kivo-pdf-worker");
}

std::filesystem::path fakeWorker() { return std::filesystem::path(KIVO_BIN_DIR) / "fake-kivo-pdf-worker"; }

// Returns, in file order, every line that starts with prefix, with the prefix removed. A missing
// log yields no lines.
std::vector<std::string> fakeLog(const std::filesystem::path& log, const std::string& prefix) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

// Decodes each logged request and keeps those of one method, in the order the fake worker wrote
// them.
std::vector<CommandRequest> sentRequests(const std::filesystem::path& log, CommandMethod method) {
    std::vector<CommandRequest> requests;
    for (const auto& line : fakeLog(log, "request ")) {
        CommandRequest request = CommandJSON::decodeRequest(line);
        if (request.method == method) requests.push_back(std::move(request));
    }
    return requests;
}

namespace {

// Passes everything to a real process and notes the waits for its end that ran out.
class CountedWaits : public WorkerProcess {
public:
    // Forwards the wrapped process's finished signal as its own.
    explicit CountedWaits(std::shared_ptr<TestWorkerHost::Waits> waits) : waits_(std::move(waits)) {
        QObject::connect(&process_, &WorkerProcess::finished, this, &WorkerProcess::finished);
    }
    void start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment) override {
        process_.start(program, arguments, environment);
    }
    void writeInputAndClose(const std::string& bytes) override { process_.writeInputAndClose(bytes); }
    // An exit wait that runs out records its length, and then the hook is called with the number
    // recorded so far, 1 on the first.
    bool waitForExit(int milliseconds) override {
        const bool ended = process_.waitForExit(milliseconds);
        if (ended) return true;
        waits_->runOut.push_back(milliseconds);
        if (waits_->then) waits_->then(waits_->runOut.size());
        return false;
    }
    std::optional<WorkerTermination> termination() const override { return process_.termination(); }
    qint64 processId() const override { return process_.processId(); }
    void terminate() override { process_.terminate(); }
    void kill() override { process_.kill(); }

private:
    QProcessWorker process_;
    std::shared_ptr<TestWorkerHost::Waits> waits_;
};

}  // namespace

std::unique_ptr<WorkerProcess> TestWorkerHost::makeProcess() const {
    // Every process made by this host appends to the same shared waits.
    return std::make_unique<CountedWaits>(waits_);
}

std::map<std::string, std::string> TestWorkerHost::environment() const {
    auto environment = processEnvironment();
    // Values in extra_ replace variables of the same name.
    for (const auto& [name, value] : extra_) environment[name] = value;
    return environment;
}

// Records each ask and hands out the queued passwords in order. Once the queue is empty it answers
// nullopt.
std::optional<std::string> FakePrompts::askPassword(const std::string& title, const std::string& detail,
                                                    const std::string& button) {
    asked.push_back({title, detail, button});
    if (passwords.empty()) return std::nullopt;
    auto password = passwords.front();
    passwords.pop_front();
    return password;
}

std::optional<std::string> FakePrompts::askText(const std::string& title, const std::string& detail,
                                                const std::string& initialText, const std::string& button) {
    asked.push_back({title, detail, button});
    // The initial text offered is recorded as well, so tests can check what the prompt was
    // prefilled with.
    initialTexts.push_back(initialText);
    if (texts.empty()) return std::nullopt;
    auto text = texts.front();
    texts.pop_front();
    return text;
}

Prompts::StaleFileChoice FakePrompts::askStaleFile() {
    ++staleAsked;
    // An empty queue answers cancel.
    if (staleChoices.empty()) return StaleFileChoice::cancel;
    const StaleFileChoice choice = staleChoices.front();
    staleChoices.pop_front();
    return choice;
}

// Records the job and runs the hook while the choice is open, then returns the fixed choice.
std::optional<PrintChoice> FakePrintService::choose(const PrintJob& job) {
    chosenFor.push_back(job);
    if (whileChoosing) whileChoosing(job);
    return choice;
}

PrintOutcome FakePrintService::output(const PrintJob& job, const PrintChoice& chosen) {
    std::string bytes;
    // The whole job is read into bytes, and the file's permission bits are recorded, or 0 when
    // fstat fails.
    job.read([&](const char* piece, std::size_t count) { bytes.append(piece, count); });
    struct stat info {};
    const unsigned mode = ::fstat(job.file->get(), &info) == 0 ? info.st_mode & 07777 : 0;
    printed.push_back({job, std::move(bytes), mode, chosen});
    // A carryOut hook, when set, decides the outcome instead of the fixed one.
    return carryOut ? carryOut(job, chosen) : outcome;
}

std::optional<std::string> FakeKeyStore::read(const std::string& provider) {
    // A set failure makes every read, save and removal throw.
    if (failure) throw std::runtime_error(*failure);
    const auto found = keys.find(provider);
    return found != keys.end() ? std::optional(found->second) : std::nullopt;
}

std::optional<KeychainKey::Place> FakeKeyStore::storedPlace(const std::string& provider) {
    const auto key = read(provider);
    // A key that is stored but empty counts as not stored.
    return key && !key->empty() ? std::optional(place) : std::nullopt;
}

KeychainKey::Place FakeKeyStore::save(const std::string& key, const std::string& provider) {
    if (failure) throw std::runtime_error(*failure);
    // Saving again for the same provider replaces the key.
    keys[provider] = key;
    return place;
}

void FakeKeyStore::remove(const std::string& provider) {
    if (failure) throw std::runtime_error(*failure);
    keys.erase(provider);
}

// Points the support directory, TMPDIR and the defaults suite at folders under dir_, with a fresh
// suite name for each instance, then creates the four folders.
Scratch::Scratch()
    : support_("KIVO_PDF_SUPPORT_DIR", (dir_.path() / "support").string()),
      tmp_("TMPDIR", (dir_.path() / "tmp").string()),
      suite_("KIVO_PDF_DEFAULTS_SUITE", "kivo-test-" + newUUIDString()) {
    for (const char* folder : {"support", "tmp", "docs", "home"})
        std::filesystem::create_directories(dir_.path() / folder);
}

TestWorkspace::TestWorkspace(std::optional<std::filesystem::path> program,
                             std::map<std::string, std::string> extra)
    : host(std::make_shared<TestWorkerHost>(std::move(program), std::move(extra))) {
    // The Workspace is built from the host and fakes that TestWorkspace holds, so tests can script
    // them and inspect them afterwards.
    WorkspaceServices services;
    services.workerHost = host;
    services.prompts = prompts;
    services.clock = clock;
    services.screen = screen;
    services.fileDialogs = dialogs;
    services.clipboard = clipboard;
    services.printer = printer;
    services.keyStore = keys;
    workspace = std::make_unique<Workspace>(services);
}

std::unique_ptr<TestWorkspace> launchedRealWorker(const Scratch& scratch) {
    // The sandbox is tried on first and then off, and the first worker that becomes ready is
    // returned. Each start that fails is noted on stderr.
    for (const char* sandbox : {"on", "off"}) {
        auto test = std::make_unique<TestWorkspace>(
            realWorker(), std::map<std::string, std::string>{{"HOME", scratch.home().string()},
                                                             {"KIVO_PDF_WORKER_SANDBOX", sandbox}});
        (*test)->launchOnce();
        if ((*test)->link().workerReady()) return test;
        std::cerr << "note: the worker does not start with its sandbox " << sandbox
                  << " here: " << (*test)->errorMessage().value_or("") << "\n";
    }
    ADD_FAILURE() << "the worker did not start";
    return nullptr;
}

std::filesystem::path writeDocument(const Scratch& scratch, const std::string& name,
                                    const std::vector<TestPage>& pages) {
    const auto path = scratch.docs() / name;
    // The PDF bytes are built from the page descriptions and written into the docs folder.
    writeFile(path, makePdf(pages));
    return path;
}

}  // namespace kivo::testing
