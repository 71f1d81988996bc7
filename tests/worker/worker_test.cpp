#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/command_json.hpp"
#include "core/safe_files.hpp"
#include "worker_tests.hpp"
#include "scoped_env.hpp"

namespace kivo {
namespace {

const std::string noNewName =
    "permission_denied: Kivo PDF saves under a new name only when it ends in .pdf (or .png for a page "
    "image); a document keeps a name of its own only while its file is still the one it was opened from.";

CommandRequest hello(std::string token) {
    return request("h", CommandMethod::hello, {.token = std::move(token)}, CommandChannel::ui);
}

std::string errorCode(const std::optional<CommandResponse>& response) {
    if (!response) return "<no response>";
    return response->error ? response->error->code : "ok";
}

// What a worker in stdio mode answers `r`; an empty answer when it answers nothing.
CommandResponse exchange(WorkerProcess& worker, const CommandRequest& r) {
    worker.write(testing::requestLine(r));
    return testing::readExchange(worker).response.value_or(CommandResponse{});
}

// "ok", or the error's code and sentence.
std::string outcomeOf(const CommandResponse& response) {
    return response.error ? response.error->code + ": " + response.error->message : std::string("ok");
}

// Each test gets its own support folder and temporary folder, so recovery checkpoints and renders
// of one test are never seen by another.
class WorkerTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const { return testing::workerEnvironment(dir.path()); }

    // The environment of a worker confined as the editor starts it, its support folder in the home folder
    // `home` and its temporary folder at `temporary`.
    std::map<std::string, std::string> confinedEnvironment(const fs::path& home,
                                                           const fs::path& temporary) const {
        auto confined = environment();
        confined["KIVO_PDF_WORKER_SANDBOX"] = "on";
        confined["HOME"] = home.string();
        confined["KIVO_PDF_SUPPORT_DIR"] = (home / ".local" / "share" / "kivo-pdf").string();
        confined["TMPDIR"] = temporary.string();
        return confined;
    }

    fs::path socketPath() const { return dir.path() / "w.sock"; }

    // A worker in socket mode with the tokens "ui-token" and "mcp-token", listening; the tokens
    // reach it with surrounding white space, which it trims.
    std::unique_ptr<WorkerProcess> startSocketWorker() {
        auto worker = testing::startSocketWorker(socketPath(), environment());
        EXPECT_NE(worker->errorOutput().find("kivo-pdf-worker listening on " + socketPath().string()),
                  std::string::npos)
            << worker->errorOutput();
        return worker;
    }

    testing::TempDir dir;
};

TEST_F(WorkerTest, StdioAnswersEveryLineAndEndsWithStatusZero) {
    WorkerProcess worker({}, environment());
    struct Case {
        const char* name;
        std::string line;
        std::string code;
        std::string id;
    };
    const auto raw = [](const char* json) { return std::string(json) + "\n"; };
    const Case cases[] = {
        {"ping", testing::requestLine(request("1", CommandMethod::ping)), "ok", "1"},
        {"not JSON", "not json\n", "invalid_json", "invalid"},
        {"empty line", "\n", "invalid_json", "invalid"},
        {"invalid UTF-8", "{\"id\":\"\xFF\"}\n", "invalid_json", "invalid"},
        {"JSON but not a request", "{\"id\":\"x\"}\n", "invalid_json", "invalid"},
        {"hello is only a ping here", testing::requestLine(hello("anything")), "ok", "h"},
        {"cancel without requestId", testing::requestLine(request("c", CommandMethod::cancel)),
         "invalid_argument", "c"},
        // A number is read by its value: zero whatever its exponent, and refused where it does not fit.
        {"zero with a long exponent",
         raw(R"({"id":"z","method":"ping","params":{"limit":0e99999999999},"channel":"cli"})"), "ok", "z"},
        {"an integer that does not fit",
         raw(R"({"id":"l","method":"ping","params":{"limit":1e300},"channel":"cli"})"), "invalid_json",
         "invalid"},
        // A parameter is judged only by a method that reads it.
        {"a scale ping does not read",
         raw(R"({"id":"s","method":"ping","params":{"scale":1e300},"channel":"cli"})"), "ok", "s"},
        {"a scale render_page reads",
         raw(R"({"id":"r","method":"render_page","params":{"scale":1e300},"channel":"cli"})"),
         "invalid_argument", "r"},
        {"still serving", testing::requestLine(request("2", CommandMethod::ping)), "ok", "2"},
    };
    for (const Case& c : cases) {
        worker.write(c.line);
        const auto exchange = testing::readExchange(worker);
        ASSERT_TRUE(exchange.response.has_value()) << c.name;
        EXPECT_EQ(errorCode(exchange.response), c.code) << c.name;
        EXPECT_EQ(exchange.response->id, c.id) << c.name;
        if (c.code == "ok") {
            EXPECT_EQ(exchange.response->result->pong, true) << c.name;
        }
    }
    // A last line without its line feed is still answered.
    std::string last = testing::requestLine(request("last", CommandMethod::ping));
    last.pop_back();
    worker.write(last);
    worker.closeInput();
    const auto lastExchange = testing::readExchange(worker);
    ASSERT_TRUE(lastExchange.response.has_value());
    EXPECT_EQ(lastExchange.response->id, "last");
    EXPECT_EQ(worker.wait(), 0) << worker.errorOutput();
}

TEST_F(WorkerTest, AnOverlongLineIsRefusedOnceAndSkipped) {
    WorkerProcess worker({}, environment());
    worker.write(std::string(65 * 1024 * 1024, 'a') + "\n");
    worker.write(testing::requestLine(request("after", CommandMethod::ping)));
    const auto refused = testing::readExchange(worker).response;
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error,
              (CommandErrorPayload{"invalid_json", "Command was longer than the 64 MiB Kivo PDF accepts."}));
    const auto after = testing::readExchange(worker).response;
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->id, "after");
    worker.closeInput();
    EXPECT_EQ(worker.wait(), 0);
}

TEST_F(WorkerTest, BadCommandLinesExitWithStatusTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
    };
    const std::string sock = socketPath().string();
    const Case cases[] = {
        {"no --token-stdin", {"--socket", sock}, "ui\nmcp\n"},
        {"equal tokens", {"--socket", sock, "--token-stdin"}, "same\nsame\n"},
        {"single line", {"--socket", sock, "--token-stdin"}, "ui\n"},
        {"blank token", {"--socket", sock, "--token-stdin"}, "ui\n  \t\n"},
        {"no input", {"--token-stdin", "--socket", sock}, ""},
        {"a line longer than a token file",
         {"--socket", sock, "--token-stdin"},
         std::string(129, 'u') + "\nmcp\n"},
    };
    for (const Case& c : cases) {
        WorkerProcess worker(c.arguments, environment());
        try {
            worker.write(c.input);
        } catch (const std::system_error&) {
            // A worker that never reads its input may have ended already.
        }
        worker.closeInput();
        EXPECT_EQ(worker.wait(), 2) << c.name;
        EXPECT_NE(worker.errorOutput().find(
                      "kivo-pdf-worker: --socket needs --token-stdin with the UI token and the "
                      "MCP token on separate lines.\n"),
                  std::string::npos)
            << c.name;
        EXPECT_FALSE(fs::exists(socketPath())) << c.name;
    }
}

// A path cut to what fits in a socket address would be bound in another folder, under another
// name and with the umask's mode, while the worker announced the full path.
TEST_F(WorkerTest, ASocketPathThatDoesNotFitIsRefusedAndNothingIsBound) {
    const fs::path folder = dir.path() / "sockets";
    fs::create_directory(folder);
    const std::string path = (folder / (std::string(120, 'p') + ".sock")).string();
    WorkerProcess worker({"--socket", path, "--token-stdin"}, environment());
    try {
        worker.write("ui\nmcp\n");
    } catch (const std::system_error&) {
        // Refused before its input is read, the worker may have ended already.
    }
    worker.closeInput();
    EXPECT_EQ(worker.wait(10), 2);
    EXPECT_NE(worker.errorOutput().find(
                  "kivo-pdf-worker: the socket path " + path + " is " + std::to_string(path.size()) +
                  " bytes long, but a socket path can hold at most 103; choose a shorter one.\n"),
              std::string::npos)
        << worker.errorOutput();
    EXPECT_TRUE(fs::is_empty(folder));
}

// Without a controlling terminal, code that takes the worker over cannot reach the shell it was
// started from.
TEST_F(WorkerTest, SocketModeRunsInASessionOfItsOwn) {
    auto worker = startSocketWorker();
    std::ifstream stat("/proc/" + std::to_string(worker->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid pgrp session tty_nr ...
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> parent >> group >> session >> terminal;
    EXPECT_EQ(session, worker->pid()) << text;
    EXPECT_EQ(terminal, 0) << text;
}

// The sandbox refuses every change of mode, by path or by descriptor: what the worker writes after
// it is applied (checkpoints, copies, saves over a file, renders) gets its final mode when it is
// created, the user's umask still honoured. With the home folder inside the temporary folder (some
// containers and CI runners) the edits that need a temporary file still work.
TEST_F(WorkerTest, AConfinedWorkerStillWritesCheckpointsCopiesAndRenders) {
    const mode_t umask = ::umask(022);
    ::umask(umask);
    struct Case {
        const char* name;
        bool homeInsideTheTemporaryFolder;
    };
    for (const Case c : {Case{"home apart", false}, Case{"home inside the temporary folder", true}}) {
        SCOPED_TRACE(c.name);
        const testing::TempDir folder;
        // Nothing can be made beside the support folder, which holds the IPC folder.
        const fs::path documents = folder.path() / "documents";
        fs::create_directories(documents);
        const fs::path pdf = documents / "doc.pdf";
        testing::writeFile(pdf, testing::makePdf());
        fs::permissions(pdf, fs::perms(0664), fs::perm_options::replace);
        auto confined = environment();
        confined["KIVO_PDF_WORKER_SANDBOX"] = "on";
        confined["KIVO_PDF_SUPPORT_DIR"] = (folder.path() / "support").string();
        confined["TMPDIR"] = folder.path().string();
        // A home folder of its own, apart from the temporary folder or inside it.
        const testing::TempDir apart;
        const fs::path home = c.homeInsideTheTemporaryFolder ? folder.path() / "home" : apart.path();
        fs::create_directories(home);
        confined["HOME"] = home.string();
        WorkerProcess worker({}, confined);
        const auto send = [&](CommandRequest r) {
            worker.write(testing::requestLine(r));
            return testing::readExchange(worker).response.value_or(CommandResponse{});
        };
        const auto opened = send(request("o", CommandMethod::open, {.path = pdf.string()}));
        if (!opened.ok && worker.wait(5) == 73)
            GTEST_SKIP() << "no sandbox on this machine: " << worker.errorOutput();
        ASSERT_TRUE(opened.ok) << errorCode(opened) << worker.errorOutput();
        auto on = [&](const char* id, CommandMethod method, CommandParams params = {}) {
            params.sessionId = opened.result->sessionId;
            params.pageId = opened.result->pages->at(0).id;
            return request(id, method, std::move(params));
        };
        auto highlight = on("h", CommandMethod::addHighlight, {.rect = PDFRect{10, 10, 50, 50}});
        EXPECT_EQ(errorCode(send(highlight)), "ok");
        EXPECT_EQ(errorCode(send(on("u", CommandMethod::undo))), "ok");
        EXPECT_EQ(errorCode(send(on("r2", CommandMethod::redo))), "ok");
        const auto recoveries = send(request("l", CommandMethod::listRecovery)).result->recoveries;
        ASSERT_EQ(recoveries->size(), 1u);
        const auto modeOf = [](const fs::path& path) {
            struct stat status {};
            return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777u;
        };
        const fs::path checkpoint =
            folder.path() / "support" / "recovery" / recoveries->front().recoveryId / "checkpoint.pdf";
        EXPECT_EQ(modeOf(checkpoint), 0600u);
        EXPECT_EQ(modeOf(checkpoint.parent_path()), 0700u);
        EXPECT_EQ(modeOf(folder.path() / "support" / "recovery"), 0700u);
        auto copy = on("c", CommandMethod::saveDocument,
                       {.destination = (documents / "copy.pdf").string(), .saveMode = "saveCopy"});
        EXPECT_EQ(errorCode(send(copy)), "ok");
        EXPECT_EQ(errorCode(send(on("s", CommandMethod::saveDocument))), "ok");
        const auto rendered = send(on("r", CommandMethod::renderPage));
        ASSERT_EQ(errorCode(rendered), "ok");
        EXPECT_EQ(fs::path(*rendered.result->pngPath).parent_path(),
                  testing::renderFolderIn(folder.path() / "support"));
        EXPECT_EQ(modeOf(documents / "copy.pdf"), 0666u & ~umask);
        EXPECT_EQ(modeOf(pdf), 0664u) << "a file saved over keeps its mode";
        EXPECT_EQ(modeOf(*rendered.result->pngPath), 0666u & ~umask);
    }
}

// A confined worker opens and saves wherever the person works, as the file system is when they
// ask: a file copied into the home folder after the start, a folder made since, the home folder
// itself, a picture from there; hidden folders of the home folder, also ones made since, the editor's
// IPC folder, a project's hidden folder, a file that is not a PDF and one that may be run stay
// closed to saves, each refusal in the person's words. Each file it wrote is read back by qpdf and poppler.
TEST_F(WorkerTest, AConfinedWorkerOpensAndSavesWhereThePersonWorks) {
    const testing::TempDir folder;
    const fs::path home = folder.path() / "home";
    fs::create_directories(home);
    WorkerProcess worker({}, confinedEnvironment(home, folder.path()));
    const auto send = [&](const CommandRequest& r) { return exchange(worker, r); };
    const auto outcome = outcomeOf;
    if (errorCode(send(request("p", CommandMethod::ping))) != "ok" && worker.wait(5) == 73)
        GTEST_SKIP() << "no sandbox on this machine: " << worker.errorOutput();

    // Everything below appears after the worker confined itself.
    const fs::path later = home / "Project made later";
    fs::create_directories(later);
    fs::create_directories(home / ".hidden made later");
    const std::string pdf = testing::makePdf({testing::TestPage{}, testing::TestPage{}});
    testing::writeFile(home / "downloaded.pdf", pdf);
    testing::writeFile(later / "appendix.pdf", pdf);
    testing::writeFile(home / ".hidden made later" / "secret.pdf", pdf);
    testing::writeFile(later / "stamp.png", testing::tinyPng());
    fs::create_directories(later / ".git");
    testing::writeFile(later / ".git" / "config", "[core]\n");
    testing::writeFile(later / "notes.txt", "notes");
    testing::writeFile(later / "run.pdf", pdf);
    fs::permissions(later / "run.pdf", fs::perms(0755), fs::perm_options::replace);

    auto open = request("o", CommandMethod::open, {.path = (home / "downloaded.pdf").string()});
    const auto opened = send(open);
    ASSERT_EQ(outcome(opened), "ok") << worker.errorOutput();
    const std::string session = opened.result->sessionId.value_or("");
    const auto on = [&](const char* id, CommandMethod method, CommandParams params = {}) {
        params.sessionId = session;
        return request(id, method, std::move(params));
    };
    auto highlight = on("h", CommandMethod::addHighlight,
                        {.pageId = opened.result->pages->at(0).id, .rect = PDFRect{72, 72, 200, 120}});
    ASSERT_EQ(outcome(send(highlight)), "ok");

    const auto saveAs = [&](const char* mode, const fs::path& to) {
        auto r = on("s", CommandMethod::saveDocument, {.destination = to.string(), .saveMode = mode});
        return outcome(send(r));
    };
    auto merge = on("m", CommandMethod::mergeDocuments, {.path = (later / "appendix.pdf").string()});
    auto extract = on("x", CommandMethod::extractPages,
                      {.pageIds = std::vector<std::string>{opened.result->pages->at(0).id},
                       .destination = (home / "first page.pdf").string()});
    auto exported = on("e", CommandMethod::exportDocument,
                       {.destination = (later / "new sub-folder" / "exported.pdf").string()});
    auto hiddenOpen =
        request("o2", CommandMethod::open, {.path = (home / ".hidden made later" / "secret.pdf").string()});
    auto render = on("r", CommandMethod::renderPage,
                     {.pageId = opened.result->pages->at(0).id, .pngPath = (home / "page one.png").string()});
    auto stamp = on("i", CommandMethod::addContent,
                    {.pageId = opened.result->pages->at(1).id,
                     .rect = PDFRect{72, 72, 144, 144},
                     .kind = "signature",
                     .imagePath = (later / "stamp.png").string()});

    struct Step {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::string hiddenSave =
        "permission_denied: Kivo PDF does not save files in hidden folders of your home folder.";
    const Step steps[] = {
        {"merge a file from a folder made later", [&] { return outcome(send(merge)); }, "ok"},
        {"save a copy into that folder", [&] { return saveAs("saveCopy", later / "copy.pdf"); }, "ok"},
        {"extract into the home folder", [&] { return outcome(send(extract)); }, "ok"},
        {"export into a folder it makes", [&] { return outcome(send(exported)); }, "ok"},
        {"render to a file in the home folder", [&] { return outcome(send(render)); }, "ok"},
        {"render over that picture", [&] { return outcome(send(render)); }, "ok"},
        {"add a picture from a folder made later", [&] { return outcome(send(stamp)); }, "ok"},
        {"save as, directly in the home folder", [&] { return saveAs("saveAs", home / "renamed.pdf"); },
         "ok"},
        {"save over it", [&] { return outcome(send(on("s2", CommandMethod::saveDocument))); }, "ok"},
        {"open in a hidden folder made later", [&] { return outcome(send(hiddenOpen)); },
         "permission_denied: Kivo PDF does not open files in hidden folders of your home folder."},
        {"save a copy into it", [&] { return saveAs("saveCopy", home / ".hidden made later" / "c.pdf"); },
         hiddenSave},
        {"save a copy into a hidden folder it would make",
         [&] { return saveAs("saveCopy", home / ".config" / "autostart" / "c.pdf"); }, hiddenSave},
        {"save a copy into a project's hidden folder",
         [&] { return saveAs("saveCopy", later / ".git" / "config"); },
         "permission_denied: Kivo PDF does not save hidden files or files in hidden folders."},
        {"save a copy over a file that is not a PDF", [&] { return saveAs("saveCopy", later / "notes.txt"); },
         noNewName},
        // As every PDF on a FAT stick, or copied from one, may be.
        {"save a copy over a PDF that may be run", [&] { return saveAs("saveCopy", later / "run.pdf"); },
         "ok"},
        {"save a copy into the IPC folder",
         [&] { return saveAs("saveCopy", home / ".local" / "share" / "kivo-pdf" / "ipc" / "c.pdf"); },
         hiddenSave},
    };
    for (const Step& step : steps) EXPECT_EQ(step.run(), step.expected) << step.name;

    EXPECT_FALSE(fs::exists(home / ".config"));
    EXPECT_FALSE(fs::exists(home / ".hidden made later" / "c.pdf"));
    EXPECT_TRUE(fs::exists(home / "page one.png"));
    EXPECT_EQ(testing::readFile(later / ".git" / "config"), "[core]\n");
    EXPECT_EQ(testing::readFile(later / "notes.txt"), "notes");
    EXPECT_EQ(fs::status(later / "run.pdf").permissions(), fs::perms(0644)) << "its copy may not be run";
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf or pdfinfo missing";
    // Two pages, one highlighted, and the two merged in: four pages; the extract holds the first.
    for (const auto& [file, pages] : {std::pair{later / "copy.pdf", 4},
                                      {later / "run.pdf", 4},
                                      {home / "first page.pdf", 1},
                                      {later / "new sub-folder" / "exported.pdf", 4},
                                      {home / "renamed.pdf", 4}}) {
        EXPECT_EQ(testing::outsideView(file), "sound, " + std::to_string(pages) + " pages") << file;
    }
    EXPECT_EQ(testing::qpdfAnnotations(home / "renamed.pdf"),
              (std::vector<std::string>{"1:Highlight", "2:Stamp"}));
}

// A USB stick: a FAT image mounted with a loop device while it lives, every file on it with execute
// bits as FAT gives them. Nothing when this machine cannot mount one (not root, no vfat).
class MountedStick {
public:
    explicit MountedStick(const fs::path& under) : image_(under / "stick.img"), at_(under / "STICK") {
        fs::create_directories(at_);
        const std::string quiet = " >/dev/null 2>&1";
        if (::geteuid() != 0 ||
            std::system(("truncate -s 32M '" + image_.string() + "'" + quiet).c_str()) != 0 ||
            std::system(("mkfs.vfat '" + image_.string() + "'" + quiet).c_str()) != 0 ||
            std::system(("mount -o loop,fmask=0000,dmask=0000 '" + image_.string() + "' '" + at_.string() +
                         "'" + quiet)
                            .c_str()) != 0) {
            return;
        }
        mounted_ = true;
    }
    ~MountedStick() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    MountedStick(const MountedStick&) = delete;
    MountedStick& operator=(const MountedStick&) = delete;

    bool mounted() const { return mounted_; }
    const fs::path& path() const { return at_; }

private:
    fs::path image_;
    fs::path at_;
    bool mounted_ = false;
};

// Every command that reaches a person's files, through a confined worker and its broker, in the home
// folder, in a folder made after the worker started and on a mounted FAT stick: open, merge, a PNG and
// a JPEG put on a page, save, Save As, Save a Copy, extract, a page rendered to a PNG (and again over
// it) and print to file (the worker's copy in the editor's folder, put where the person chose as the
// editor puts it). Each file written is read back by poppler and qpdf; a text file named as a
// document gets a sentence, opened or saved over.
TEST_F(WorkerTest, AConfinedWorkerDoesEveryFileCommandWhereverThePersonKeepsDocuments) {
    const fs::path jpeg = testing::corpus("image.jpg");
    if (jpeg.empty()) GTEST_SKIP() << "the sample documents are absent";
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "qpdf or pdfinfo missing";
    const testing::TempDir folder;
    const fs::path home = folder.path() / "home";
    fs::create_directories(home);
    const MountedStick stick(folder.path());
    WorkerProcess worker({}, confinedEnvironment(home, folder.path()));
    const auto send = [&](const CommandRequest& r) { return exchange(worker, r); };
    const auto outcome = outcomeOf;
    if (errorCode(send(request("p", CommandMethod::ping))) != "ok" && worker.wait(5) == 73)
        GTEST_SKIP() << "no sandbox on this machine: " << worker.errorOutput();

    std::vector<std::pair<std::string, fs::path>> places = {{"the home folder", home},
                                                            {"a folder made later", home / "Made later"}};
    if (stick.mounted()) places.emplace_back("a FAT stick", stick.path());
    const std::string pdf = testing::makePdf({testing::TestPage{}, testing::TestPage{}});
    const fs::path printFolder = folder.path() / ("kivo-pdf-ui-" + std::to_string(::geteuid()));
    for (const auto& [where, place] : places) {
        SCOPED_TRACE(where);
        fs::create_directories(place);
        testing::writeFile(place / "doc.pdf", pdf);
        testing::writeFile(place / "appendix.pdf", testing::makePdf());
        testing::writeFile(place / "stamp.png", testing::tinyPng());
        fs::copy_file(jpeg, place / "photo.jpg", fs::copy_options::overwrite_existing);
        testing::writeFile(place / "notes.txt", "notes");
        const auto opened = send(request("o", CommandMethod::open, {.path = (place / "doc.pdf").string()}));
        ASSERT_EQ(outcome(opened), "ok") << worker.errorOutput();
        const std::string session = opened.result->sessionId.value_or("");
        const std::string first = opened.result->pages->at(0).id;
        const auto on = [&](const char* id, CommandMethod method, CommandParams params = {}) {
            params.sessionId = session;
            return request(id, method, std::move(params));
        };
        const auto picture = [&](const char* kind, const fs::path& file) {
            auto r = on("i", CommandMethod::addContent,
                        {.pageId = first,
                         .rect = PDFRect{72, 72, 144, 144},
                         .kind = kind,
                         .imagePath = file.string()});
            return outcome(send(r));
        };
        const auto save = [&](const char* mode, std::optional<fs::path> to) {
            auto r = on("s", CommandMethod::saveDocument, {.saveMode = mode});
            if (to) r.params.destination = to->string();
            return outcome(send(r));
        };
        const auto withDestination = [&](CommandMethod method, const fs::path& to) {
            auto r = on("d", method);
            if (method == CommandMethod::extractPages) r.params.pageIds = std::vector<std::string>{first};
            if (method == CommandMethod::renderPage) {
                r.params.pageId = first;
                r.params.pngPath = to.string();
            } else {
                r.params.destination = to.string();
            }
            return outcome(send(r));
        };
        const fs::path printCopy = printFolder / "kivo-print-copy.pdf";
        struct Step {
            const char* name;
            std::function<std::string()> run;
            std::string expected;
        };
        const Step steps[] = {
            {"merge",
             [&] {
                 auto r = on("m", CommandMethod::mergeDocuments, {.path = (place / "appendix.pdf").string()});
                 return outcome(send(r));
             },
             "ok"},
            {"put a PNG on a page", [&] { return picture("signature", place / "stamp.png"); }, "ok"},
            {"put a JPEG on a page", [&] { return picture("image", place / "photo.jpg"); }, "ok"},
            {"save", [&] { return save("save", std::nullopt); }, "ok"},
            {"save a copy", [&] { return save("saveCopy", place / "copy.pdf"); }, "ok"},
            {"extract", [&] { return withDestination(CommandMethod::extractPages, place / "first.pdf"); },
             "ok"},
            {"render to a PNG",
             [&] { return withDestination(CommandMethod::renderPage, place / "page.png"); }, "ok"},
            {"render over that PNG",
             [&] { return withDestination(CommandMethod::renderPage, place / "page.png"); }, "ok"},
            {"print to file",
             [&] {
                 // The editor makes the copy's file, owner-only, and the worker writes it.
                 std::ofstream(printCopy).close();
                 fs::permissions(printCopy, fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perm_options::replace);
                 const std::string exported = withDestination(CommandMethod::exportDocument, printCopy);
                 if (exported != "ok") return exported;
                 SafeFiles::replaceFile(place / "printed.pdf", [&](int fd) {
                     const std::string bytes = testing::readFile(printCopy);
                     if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                         throw std::runtime_error("not copied");
                 });
                 fs::remove(printCopy);
                 return std::string("ok");
             },
             "ok"},
            {"save as", [&] { return save("saveAs", place / "renamed.pdf"); }, "ok"},
            {"open a text file",
             [&] {
                 auto r = request("t", CommandMethod::open, {.path = (place / "notes.txt").string()});
                 return outcome(send(r));
             },
             "permission_denied: Kivo PDF opens only PDF files and PNG or JPEG pictures, and this file is "
             "none "
             "of these."},
            {"save a copy over a text file", [&] { return save("saveCopy", place / "notes.txt"); },
             noNewName},
            {"close", [&] { return outcome(send(on("c", CommandMethod::close))); }, "ok"},
        };
        for (const Step& step : steps) EXPECT_EQ(step.run(), step.expected) << step.name;

        // Two pages and the one merged in, with a highlight-free first page holding both pictures.
        for (const auto& [name, pages] : {std::pair{"doc.pdf", 3},
                                          {"copy.pdf", 3},
                                          {"first.pdf", 1},
                                          {"printed.pdf", 3},
                                          {"renamed.pdf", 3}}) {
            EXPECT_EQ(testing::outsideView(place / name), "sound, " + std::to_string(pages) + " pages")
                << name;
        }
        EXPECT_EQ(testing::qpdfAnnotations(place / "renamed.pdf"),
                  (std::vector<std::string>{"1:Stamp", "1:Stamp"}));
        EXPECT_TRUE(testing::readFile(place / "page.png").starts_with("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(testing::readFile(place / "notes.txt"), "notes");
        for (const auto& entry : fs::directory_iterator(place)) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".kivo-tmp")) << entry.path();
        }
    }
    if (!stick.mounted()) std::cout << "No FAT stick could be mounted here, so none was tried.\n";

    // A PDF whose name says nothing opens and is saved over its own file; a new name says it is one.
    testing::writeFile(home / "scan", pdf);
    const auto opened = send(request("o", CommandMethod::open, {.path = (home / "scan").string()}));
    ASSERT_EQ(outcome(opened), "ok");
    auto save = request("s", CommandMethod::saveDocument, {.sessionId = opened.result->sessionId});
    EXPECT_EQ(outcome(send(save)), "ok");
    EXPECT_EQ(testing::outsideView(home / "scan"), "sound, 2 pages");
    save.params.saveMode = "saveCopy";
    save.params.destination = (home / "scan copy").string();
    EXPECT_EQ(outcome(send(save)), noNewName);
    save.params.saveMode = "saveAs";
    save.params.destination = (home / "scan.pdf").string();
    EXPECT_EQ(outcome(send(save)), "ok");
    EXPECT_EQ(testing::outsideView(home / "scan.pdf"), "sound, 2 pages");
    EXPECT_FALSE(fs::exists(home / "scan copy"));
}

// The page records on the wire: ordinary pages (turned or not) read exactly as before; a page whose
// crop box is not at the origin names it, before the turn, and keeps it through a rotation.
TEST_F(WorkerTest, PagesNameTheirCropBoxOnlyWhenItIsNotTheDefault) {
    const fs::path pdf = dir.path() / "boxes.pdf";
    testing::TestPage turned;
    turned.rotation = 90;
    testing::TestPage cropped;
    cropped.cropBox = {50, 60, 400, 700};
    testing::writeFile(pdf, testing::makePdf({testing::TestPage{}, turned, cropped}));
    WorkerProcess worker({}, environment());
    const auto resultOnTheWire = [&](const CommandRequest& r) {
        worker.write(testing::requestLine(r));
        const std::optional<std::string> line = worker.readLine();
        EXPECT_TRUE(line);
        return nlohmann::json::parse(line.value_or("{}"))["result"];
    };
    const nlohmann::json box =
        nlohmann::json::parse(R"({"bottom":60.0,"left":50.0,"right":400.0,"top":700.0})");
    const auto expectPages = [&](const nlohmann::json& pages) {
        ASSERT_EQ(pages.size(), 3u);
        for (int i : {0, 1}) {
            std::vector<std::string> keys;
            for (const auto& [key, value] : pages[i].items()) keys.push_back(key);
            EXPECT_EQ(keys, (std::vector<std::string>{"height", "id", "index", "rotation", "width"}))
                << pages[i].dump();
        }
        EXPECT_EQ(pages[2]["box"], box);
    };
    const nlohmann::json opened = resultOnTheWire(request("o", CommandMethod::open, {.path = pdf.string()}));
    expectPages(opened["pages"]);
    EXPECT_EQ(opened["pages"][1]["width"], 792.0);

    auto rotate =
        request("r", CommandMethod::rotatePages,
                {.sessionId = opened["sessionId"].get<std::string>(),
                 .pageIds = std::vector<std::string>{opened["pages"][0]["id"], opened["pages"][2]["id"]},
                 .rotation = 90});
    const nlohmann::json rotated = resultOnTheWire(rotate);
    expectPages(rotated["pages"]);
    EXPECT_EQ(rotated["pages"][0]["rotation"], 1);
    EXPECT_EQ(rotated["pages"][2]["rotation"], 1);
    EXPECT_EQ(rotated["pages"][2]["width"], 640.0);
}

TEST_F(WorkerTest, SocketAsLastArgumentMeansStdio) {
    WorkerProcess worker({"--socket"}, environment());
    worker.write(testing::requestLine(request("1", CommandMethod::ping)));
    EXPECT_EQ(errorCode(testing::readExchange(worker).response), "ok");
    worker.closeInput();
    EXPECT_EQ(worker.wait(), 0);
}

TEST_F(WorkerTest, SocketAuthenticatesEachConnection) {
    auto worker = startSocketWorker();
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    struct Case {
        const char* name;
        std::string first;
        std::string code;
        bool staysOpen;
    };
    const Case cases[] = {
        {"bad JSON before hello", "nope\n", "unauthorized", false},
        {"ping before hello", testing::requestLine(request("p", CommandMethod::ping, CommandChannel::ui)),
         "unauthorized", false},
        {"wrong token", testing::requestLine(hello("ui-tokem")), "unauthorized", false},
        {"editor token", testing::requestLine(hello("ui-token")), "ok", true},
        {"mcp token", testing::requestLine(hello("mcp-token")), "ok", true},
    };
    for (const Case& c : cases) {
        SocketConnection connection(socketPath());
        connection.write(c.first);
        EXPECT_EQ(errorCode(testing::readExchange(connection).response), c.code) << c.name;
        bool answered = false;
        try {
            connection.write(testing::requestLine(request("next", CommandMethod::ping, CommandChannel::ui)));
            answered = connection.readLine(5).has_value();
        } catch (const std::system_error&) {
            // The worker closed the connection before the write.
        }
        EXPECT_EQ(answered, c.staysOpen) << c.name;
    }
}

TEST_F(WorkerTest, SocketStampsTheChannelAndKeepsServing) {
    auto worker = startSocketWorker();
    SocketConnection mcp(socketPath());
    mcp.write(testing::requestLine(hello("mcp-token")));
    ASSERT_EQ(errorCode(testing::readExchange(mcp).response), "ok");

    struct Case {
        const char* name;
        std::string line;
        std::string code;
        std::string message;
    };
    auto open = request("o", CommandMethod::open, CommandChannel::ui);  // the channel claimed is ignored
    open.params.path = "/nonexistent.pdf";
    const Case cases[] = {
        {"bad JSON after hello", "{\n", "invalid_json", "Command was not valid JSON."},
        {"open is editor-only", testing::requestLine(open), "unauthorized", "MCP cannot call open."},
        {"second hello", testing::requestLine(hello("ui-token")), "invalid_argument",
         "This connection is already authenticated as mcp."},
        {"list with no grants", testing::requestLine(request("l", CommandMethod::listDocuments)), "ok", ""},
    };
    for (const Case& c : cases) {
        mcp.write(c.line);
        const auto response = testing::readExchange(mcp).response;
        EXPECT_EQ(errorCode(response), c.code) << c.name;
        if (response && response->error) {
            EXPECT_EQ(response->error->message, c.message) << c.name;
        }
    }
}

// The reading commands in one session, through whichever mode `connection` speaks.
template <class Connection>
void readThroughADocument(Connection& connection, const fs::path& pdf, const fs::path& renderFolder) {
    const auto send = [&](CommandRequest r) {
        connection.write(testing::requestLine(r));
        auto exchange = testing::readExchange(connection);
        EXPECT_TRUE(exchange.response.has_value()) << r.id;
        if (!exchange.response) return CommandResponse{};
        EXPECT_EQ(exchange.response->id, r.id);
        return *exchange.response;
    };
    auto open = request("open", CommandMethod::open, {.path = pdf.string()}, CommandChannel::ui);
    const auto opened = send(open);
    ASSERT_TRUE(opened.ok) << errorCode(opened);
    const std::string session = *opened.result->sessionId;
    ASSERT_EQ(opened.result->pages->size(), 2u);
    const std::string firstPage = opened.result->pages->at(0).id;
    const auto on = [&](std::string id, CommandMethod method, CommandParams params = {}) {
        params.sessionId = session;
        return request(std::move(id), method, std::move(params), CommandChannel::ui);
    };

    const auto inspected = send(on("inspect", CommandMethod::inspect));
    EXPECT_EQ(inspected.result->pageCount, 2);
    EXPECT_EQ(inspected.result->revision, 1);

    const auto rendered = send(on("render", CommandMethod::renderPage, {.pageId = firstPage, .scale = 0.5}));
    ASSERT_TRUE(rendered.ok) << errorCode(rendered);
    EXPECT_EQ(rendered.result->width, 306);
    EXPECT_EQ(fs::path(*rendered.result->pngPath).parent_path(), renderFolder);
    EXPECT_EQ(testing::readFile(*rendered.result->pngPath).substr(0, 8), "\x89PNG\r\n\x1a\n");

    auto text = on("text", CommandMethod::extractText, {.pageId = firstPage});
    const auto extracted = send(text);
    ASSERT_TRUE(extracted.ok) << errorCode(extracted);
    EXPECT_NE(extracted.result->text->find("Hello PDF"), std::string::npos);

    const auto found = send(on("search", CommandMethod::search, {.query = "second page"}));
    ASSERT_TRUE(found.ok) << errorCode(found);
    ASSERT_EQ(found.result->matches->size(), 1u);
    EXPECT_EQ(found.result->matches->at(0).pageId, opened.result->pages->at(1).id);

    const auto listed = send(request("list", CommandMethod::listDocuments, CommandChannel::ui));
    ASSERT_EQ(listed.result->documents->size(), 1u);
    EXPECT_EQ(listed.result->documents->at(0).sessionId, session);
    EXPECT_EQ(listed.result->documents->at(0).path, pdf.string());

    EXPECT_TRUE(send(on("close", CommandMethod::close)).ok);
    EXPECT_EQ(errorCode(send(on("again", CommandMethod::inspect))), "not_found");
}

TEST_F(WorkerTest, StdioReadsADocument) {
    const fs::path pdf = dir.path() / "two pages.pdf";
    testing::writeFile(pdf,
                       testing::makePdf({testing::TestPage{}, testing::TestPage{300, 400, "Second page"}}));
    WorkerProcess worker({}, environment());
    readThroughADocument(worker, pdf, testing::renderFolderIn(dir.path() / "support"));
    worker.closeInput();
    EXPECT_EQ(worker.wait(), 0) << worker.errorOutput();
}

TEST_F(WorkerTest, SocketReadsADocument) {
    const fs::path pdf = dir.path() / "two.pdf";
    testing::writeFile(pdf,
                       testing::makePdf({testing::TestPage{}, testing::TestPage{300, 400, "Second page"}}));
    auto worker = startSocketWorker();
    SocketConnection editor(socketPath());
    editor.write(testing::requestLine(hello("ui-token")));
    ASSERT_EQ(errorCode(testing::readExchange(editor).response), "ok");
    readThroughADocument(editor, pdf, testing::renderFolderIn(dir.path() / "support"));
}

TEST_F(WorkerTest, GrantsFromTheEditorReachTheMCPConnection) {
    const fs::path pdf = dir.path() / "shared.pdf";
    testing::writeFile(pdf, testing::makePdf());
    auto worker = startSocketWorker();
    SocketConnection editor(socketPath());
    SocketConnection mcp(socketPath());
    const auto send = [](SocketConnection& connection, const CommandRequest& r) {
        connection.write(testing::requestLine(r));
        return testing::readExchange(connection).response.value_or(CommandResponse{});
    };
    ASSERT_TRUE(send(editor, hello("ui-token")).ok);
    ASSERT_TRUE(send(mcp, hello("mcp-token")).ok);

    auto missing = request("m", CommandMethod::open, {.path = (dir.path() / "missing.pdf").string()});
    EXPECT_EQ(send(editor, missing).error, (CommandErrorPayload{"file", "The file could not be opened."}));
    const auto opened = send(editor, request("o", CommandMethod::open, {.path = pdf.string()}));
    ASSERT_TRUE(opened.ok) << errorCode(opened);
    const std::string session = *opened.result->sessionId;

    const auto mcpDocuments = [&] {
        return send(mcp, request("l", CommandMethod::listDocuments)).result->documents->size();
    };
    EXPECT_EQ(mcpDocuments(), 0u);
    auto grants = request("g", CommandMethod::setGrants, {.sessionIds = std::vector<std::string>{session}});
    ASSERT_TRUE(send(editor, grants).ok);
    EXPECT_EQ(mcpDocuments(), 1u);

    auto render = request("r", CommandMethod::renderPage,
                          {.sessionId = session,
                           .pageId = opened.result->pages->at(0).id,
                           .scale = 10,
                           .pngPath = (dir.path() / "not-here.png").string()});
    const auto rendered = send(mcp, render);
    ASSERT_TRUE(rendered.ok) << errorCode(rendered);
    EXPECT_EQ(rendered.result->width, 1224);
    EXPECT_EQ(*rendered.result->pngPath, (testing::renderFolderIn(dir.path() / "support") /
                                          (session + "-" + *render.params.pageId + "-1.png"))
                                             .string());
    EXPECT_FALSE(fs::exists(dir.path() / "not-here.png"));

    auto close = request("c", CommandMethod::close, {.sessionId = session});
    EXPECT_EQ(send(mcp, close).error, (CommandErrorPayload{"unauthorized", "MCP cannot call close."}));
    EXPECT_TRUE(send(editor, close).ok);
    EXPECT_EQ(mcpDocuments(), 0u);
}

TEST_F(WorkerTest, ASecondConnectionCancelsARunningCommand) {
    const fs::path pdf = dir.path() / "long.pdf";
    testing::writeFile(pdf, testing::makePdf(std::vector<testing::TestPage>(6000)));
    auto worker = startSocketWorker();
    SocketConnection editor(socketPath());
    SocketConnection control(socketPath());
    for (auto* connection : {&editor, &control}) {
        connection->write(testing::requestLine(hello("ui-token")));
        ASSERT_EQ(errorCode(testing::readExchange(*connection).response), "ok");
    }
    auto open = request("open", CommandMethod::open, {.path = pdf.string()}, CommandChannel::ui);
    editor.write(testing::requestLine(open));
    const auto opened = testing::readExchange(editor, 60).response;
    ASSERT_TRUE(opened && opened->ok) << errorCode(opened);

    // Each search of every page calls the engine's step, where a cancel takes effect.
    auto search =
        request("long-search", CommandMethod::search,
                {.sessionId = opened->result->sessionId, .query = "nowhere to be found"}, CommandChannel::ui);
    search.progress = true;
    editor.write(testing::requestLine(search));
    std::vector<CommandPhase> phases;
    std::optional<CommandResponse> response;
    bool cancelSent = false;
    while (auto line = editor.readLine(60)) {
        CommandReply reply = CommandJSON::decodeReply(*line);
        if (auto* progress = std::get_if<CommandProgress>(&reply)) {
            EXPECT_EQ(progress->id, "long-search");
            phases.push_back(progress->phase);
            if (progress->phase == CommandPhase::searching && !cancelSent) {
                auto cancel =
                    request("stop", CommandMethod::cancel, {.requestId = "long-search"}, CommandChannel::ui);
                control.write(testing::requestLine(cancel));
                const auto answer = testing::readExchange(control, 5).response;
                ASSERT_TRUE(answer && answer->ok) << errorCode(answer);
                EXPECT_EQ(answer->result->cancelled, true);
                cancelSent = true;
            }
            continue;
        }
        response = std::get<CommandResponse>(std::move(reply));
        break;
    }
    ASSERT_TRUE(cancelSent);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->error,
              (CommandErrorPayload{"cancelled", "Cancelled before it finished. Nothing changed."}));
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases.front(), CommandPhase::started);
    for (std::size_t i = 1; i < phases.size(); ++i) EXPECT_EQ(phases[i], CommandPhase::searching);

    // The engine is free again.
    editor.write(testing::requestLine(request("after", CommandMethod::ping)));
    EXPECT_EQ(errorCode(testing::readExchange(editor).response), "ok");
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// One document's command that PDFium cannot finish costs that command alone: stopped once it has
// been quiet for three quarters of the stall limit (here 3 s of 4), or at once by a cancel from a
// second connection, with its sentence, while the worker stays up and an edited document keeps its
// edit, revision and undo. Documents whose captions share one large string open.
TEST_F(WorkerTest, ACommandPdfiumCannotFinishEndsAloneAndTheOthersGoOn) {
    const fs::path captionsFile = testing::repro("push-button-captions-shared.pdf");
    if (captionsFile.empty()) GTEST_SKIP() << "the reproducers are absent";
    // A page of a minute's work for PDFium, as long for every reader.
    const fs::path slowFile = dir.path() / "slow.pdf";
    testing::writeFile(slowFile, testing::makeSlowPagePdf(128));
    const fs::path edited = dir.path() / "edited.pdf";
    testing::writeFile(edited, testing::makePdf({testing::TestPage{}, testing::TestPage{}}));

    // Besides the reproducer, a worker whose every render goes round one loop of the engine for ever.
    const fs::path spunFile = dir.path() / "spun.pdf";
    testing::writeFile(spunFile, testing::makePdf({testing::TestPage{}, testing::TestPage{}}));
    struct Run {
        const char* name;
        const char* stallLimit;
        bool cancel;
        bool spun;
        std::string code;
        std::string message;
    };
    const std::string tookTooLong = " because it took too long. Nothing changed.";
    const Run runs[] = {
        {"stopped for its time", "4", false, false, "resource_limit",
         "Kivo PDF stopped reading page 1 of slow.pdf" + tookTooLong},
        // A stall limit of 60 s puts the deadline at 45 s, past any wait of this test: only the cancel
        // can end the render within it.
        {"cancelled", "60", true, false, "cancelled", "Cancelled before it finished. Nothing changed."},
        {"an endless loop stopped for its time", "4", false, true, "resource_limit",
         "Kivo PDF stopped reading page 1 of spun.pdf" + tookTooLong},
        {"an endless loop cancelled", "60", true, true, "cancelled",
         "Cancelled before it finished. Nothing changed."},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        auto env = environment();
        env["KIVO_PDF_WORKER_STALL_LIMIT_S"] = run.stallLimit;
        if (run.spun) env["KIVO_PDF_TEST_SPIN_METHODS"] = "render_page,assistant_context";
        auto worker = testing::startSocketWorker(socketPath(), env);
        SocketConnection editor(socketPath());
        SocketConnection control(socketPath());
        for (auto* connection : {&editor, &control}) {
            connection->write(testing::requestLine(hello("ui-token")));
            ASSERT_EQ(errorCode(testing::readExchange(*connection).response), "ok");
        }
        const auto send = [&](CommandRequest r) {
            r.channel = CommandChannel::ui;
            editor.write(testing::requestLine(r));
            return testing::readExchange(editor, 20).response.value_or(CommandResponse{});
        };
        const auto openFile = [&](const fs::path& path) {
            return send(request("o", CommandMethod::open, {.path = path.string()}, CommandChannel::ui));
        };
        const auto kept = openFile(edited);
        ASSERT_TRUE(kept.ok) << errorCode(kept);
        const std::string keptId = kept.result->sessionId.value_or("");
        const auto on = [&](const char* id, CommandMethod method, const std::string& session,
                            CommandParams params = {}) {
            params.sessionId = session;
            return request(id, method, std::move(params), CommandChannel::ui);
        };
        auto highlight = on("h", CommandMethod::addHighlight, keptId,
                            {.pageId = kept.result->pages->at(0).id, .rect = PDFRect{72, 72, 200, 120}});
        const auto highlighted = send(highlight);
        ASSERT_TRUE(highlighted.ok) << errorCode(highlighted);
        EXPECT_EQ(openFile(captionsFile).ok, true);

        const auto slow = openFile(run.spun ? spunFile : slowFile);
        ASSERT_TRUE(slow.ok) << errorCode(slow);
        const std::string slowId = slow.result->sessionId.value_or("");
        auto render =
            on("slow-render", CommandMethod::renderPage, slowId, {.pageId = slow.result->pages->at(0).id});
        render.progress = true;
        editor.write(testing::requestLine(render));
        if (run.cancel) {
            // The render has begun inside the engine once its first progress line is out.
            const auto first = editor.readLine(20);
            ASSERT_TRUE(first);
            auto cancel =
                request("stop", CommandMethod::cancel, {.requestId = "slow-render"}, CommandChannel::ui);
            control.write(testing::requestLine(cancel));
            const auto answer = testing::readExchange(control, 5).response;
            ASSERT_TRUE(answer && answer->ok) << errorCode(answer);
        }
        const auto stopped = testing::readExchange(editor, 20).response;
        ASSERT_TRUE(stopped) << "no answer: " << worker->errorOutput();
        ASSERT_TRUE(stopped->error);
        EXPECT_EQ(*stopped->error, (CommandErrorPayload{run.code, run.message}));

        // The page stopped for its time is refused at once when asked for again, for its thumbnail say,
        // rather than costing the same wait; a cancelled one is drawn again only when forced (below).
        if (!run.cancel && !run.spun) {
            auto again = on("again", CommandMethod::renderPage, slowId,
                            {.pageId = render.params.pageId, .scale = 0.2});
            EXPECT_EQ(
                send(again).error,
                (CommandErrorPayload{run.code,
                                     "Kivo PDF stopped reading page 1 of slow.pdf because "
                                     "it took too long, and does not try again until the document is opened "
                                     "again. Nothing changed."}));
            EXPECT_EQ(worker->errorOutput().find("stopping"), std::string::npos);
            // So are an edit of that page and a turn of it, in the words of what each does, and neither
            // leaves a step to undo behind.
            auto note =
                on("note", CommandMethod::addNote, slowId,
                   {.pageId = render.params.pageId, .rect = PDFRect{72, 72, 96, 96}, .contents = "A note"});
            auto turn = on("turn", CommandMethod::rotatePages, slowId,
                           {.pageIds = std::vector<std::string>{*render.params.pageId}, .rotation = 90});
            for (const CommandRequest& edit : {note, turn})
                EXPECT_EQ(send(edit).error,
                          (CommandErrorPayload{
                              run.code,
                              "Kivo PDF stopped changing page 1 of slow.pdf because it took "
                              "too long, and does not try again until the document is opened again. Nothing "
                              "changed."}));
            EXPECT_EQ(worker->errorOutput().find("stopping"), std::string::npos);

            // The refusal names the file and the page, so MCP hears it only of a document shared with it:
            // the grant is checked first.
            SocketConnection mcp(socketPath());
            mcp.write(testing::requestLine(hello("mcp-token")));
            ASSERT_EQ(errorCode(testing::readExchange(mcp).response), "ok");
            auto shared = request("mcp-render", CommandMethod::renderPage,
                                  {.sessionId = slowId, .pageId = render.params.pageId}, CommandChannel::mcp);
            const auto fromMCP = [&] {
                mcp.write(testing::requestLine(shared));
                return testing::readExchange(mcp, 20).response.value_or(CommandResponse{}).error;
            };
            EXPECT_EQ(fromMCP(), (CommandErrorPayload{"unauthorized",
                                                      "That document has not been granted to MCP. In Kivo "
                                                      "PDF, turn on Allow MCP on this document."}));
            auto grants = request("g", CommandMethod::setGrants,
                                  {.sessionIds = std::vector<std::string>{slowId},
                                   .permissions = std::vector<std::string>{"read"}},
                                  CommandChannel::ui);
            ASSERT_TRUE(send(grants).ok);
            shared.id = "mcp-render-shared";
            EXPECT_EQ(fromMCP(),
                      (CommandErrorPayload{
                          run.code,
                          "Kivo PDF stopped reading page 1 of slow.pdf because it took too long, and does "
                          "not try again until the document is opened again. Nothing changed."}));
            const auto unturned = send(on("i3", CommandMethod::inspect, slowId));
            ASSERT_TRUE(unturned.ok) << errorCode(unturned);
            EXPECT_EQ(unturned.result->revision, slow.result->revision);
            EXPECT_EQ(unturned.result->undoAvailable, false);
            EXPECT_EQ(unturned.result->pages->at(0).rotation, 0);
        }

        // A page whose drawing was cancelled is not drawn again behind the person's back (a thumbnail, a
        // tile): that is refused at once, and drawn only when asked for with force, which again can be
        // cancelled.
        if (run.cancel) {
            const std::string document = run.spun ? "spun.pdf" : "slow.pdf";
            auto again = on("again", CommandMethod::renderPage, slowId,
                            {.pageId = render.params.pageId, .scale = 0.2});
            EXPECT_EQ(send(again).error,
                      (CommandErrorPayload{"resource_limit",
                                           "Page 1 of " + document +
                                               " is not drawn again because its drawing was cancelled; ask "
                                               "with force to draw it. Nothing changed."}));
            auto forced = on("forced", CommandMethod::renderPage, slowId,
                             {.pageId = render.params.pageId, .force = true});
            forced.progress = true;
            editor.write(testing::requestLine(forced));
            // Its first progress line is out before a refusal could be: only a drawing under way is
            // still there to be cancelled, as the answer below says.
            const auto started = editor.readLine(20);
            ASSERT_TRUE(started);
            EXPECT_TRUE(std::holds_alternative<CommandProgress>(CommandJSON::decodeReply(*started)))
                << *started;
            auto cancel =
                request("stop-again", CommandMethod::cancel, {.requestId = "forced"}, CommandChannel::ui);
            control.write(testing::requestLine(cancel));
            ASSERT_TRUE(testing::readExchange(control, 5).response.value_or(CommandResponse{}).ok);
            const auto cancelled = testing::readExchange(editor, 20).response.value_or(CommandResponse{});
            EXPECT_EQ(cancelled.error,
                      (CommandErrorPayload{"cancelled", "Cancelled before it finished. Nothing changed."}));
            EXPECT_EQ(send(again).error->code, "resource_limit") << "cancelled again, it is remembered again";
        }

        // A question about the whole document stopped while page 2 is shown leaves page 2 as it was: the
        // page a question names is only where the person is.
        if (run.spun && !run.cancel) {
            auto question = on("q", CommandMethod::assistantContext, slowId,
                               {.pageId = slow.result->pages->at(1).id, .scope = "document"});
            EXPECT_EQ(errorCode(send(question)), "resource_limit");
            auto text = on("t", CommandMethod::extractText, slowId, {.pageId = question.params.pageId});
            EXPECT_EQ(errorCode(send(text)), "ok");
        }

        // Everything else is as it was: the edited document's revision and undo, and the stopped
        // document itself, which answers again.
        const auto inspected = send(on("i", CommandMethod::inspect, keptId));
        ASSERT_TRUE(inspected.ok) << errorCode(inspected);
        EXPECT_EQ(inspected.result->revision, highlighted.result->revision);
        EXPECT_EQ(inspected.result->undoAvailable, true);
        EXPECT_TRUE(send(on("u", CommandMethod::undo, keptId)).ok);
        EXPECT_TRUE(send(on("r", CommandMethod::redo, keptId)).ok);
        EXPECT_TRUE(send(on("i2", CommandMethod::inspect, slowId)).ok);
        EXPECT_EQ(worker->wait(0.1), -1) << "the worker is still up";
    }
}

// An edit's census that PDFium cannot finish (here one loop of the engine goes round for ever once the
// census after the edit begins, as it did for a page of twenty thousand form widgets) is stopped by the
// deadline like any other quiet command: the edit is taken back whole, the worker stays up, and the
// other document keeps its edit, revision and undo. Before, the census could not be stopped at all, and
// the watchdog ended the worker with every open document.
TEST_F(WorkerTest, AnEditWhoseCensusPdfiumCannotFinishIsTakenBackAlone) {
    const fs::path keptFile = dir.path() / "kept.pdf";
    const fs::path spunFile = dir.path() / "spun.pdf";
    testing::writeFile(keptFile, testing::makePdf({testing::TestPage{}, testing::TestPage{}}));
    testing::writeFile(spunFile, testing::makePdf({testing::TestPage{}, testing::TestPage{}}));
    struct Row {
        const char* spun;
        CommandMethod method;
        std::string sentence;
    };
    const Row rows[] = {
        {"rotate_pages:reading_annotations", CommandMethod::rotatePages,
         "Kivo PDF stopped changing spun.pdf because it took too long. Nothing changed."},
        {"add_highlight:reading_annotations", CommandMethod::addHighlight,
         "Kivo PDF stopped changing page 1 of spun.pdf because it took too long. Nothing changed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.spun);
        auto env = environment();
        // The deadline falls at 3 s, well before the watchdog's 4 s.
        env["KIVO_PDF_WORKER_STALL_LIMIT_S"] = "4";
        env["KIVO_PDF_TEST_SPIN_METHODS"] = row.spun;
        WorkerProcess worker({}, env);
        int next = 0;
        const auto send = [&](CommandMethod method, const std::string& session,
                              const std::function<void(CommandParams&)>& fill = nullptr) {
            auto r = request(std::to_string(++next), method, {.sessionId = session});
            if (fill) fill(r.params);
            worker.write(testing::requestLine(r));
            return testing::readExchange(worker, 30)
                .response.value_or(CommandResponse::failure("", "<no response>", worker.errorOutput()));
        };
        const auto open = [&](const fs::path& path) {
            return send(CommandMethod::open, "", [&](CommandParams& p) { p.path = path.string(); });
        };
        const auto kept = open(keptFile);
        ASSERT_TRUE(kept.ok) << errorCode(kept);
        const std::string keptId = *kept.result->sessionId;
        const auto highlight = [&](const std::string& page) {
            return [page](CommandParams& p) {
                p.pageId = page;
                p.rect = PDFRect{72, 72, 200, 120};
            };
        };
        ASSERT_TRUE(send(CommandMethod::addNote, keptId, [&](CommandParams& p) {
                        highlight(kept.result->pages->at(0).id)(p);
                        p.contents = "Kept";
                    }).ok);
        const auto spun = open(spunFile);
        ASSERT_TRUE(spun.ok) << errorCode(spun);
        const std::string spunId = *spun.result->sessionId;
        const std::string firstPage = spun.result->pages->at(0).id;

        const auto stopped = send(row.method, spunId, [&](CommandParams& p) {
            if (row.method == CommandMethod::addHighlight) return highlight(firstPage)(p);
            p.pageIds = std::vector<std::string>{firstPage};
            p.rotation = 90;
        });
        ASSERT_TRUE(stopped.error);
        EXPECT_EQ(stopped.error->code, "resource_limit");
        EXPECT_EQ(stopped.error->message, row.sentence);
        EXPECT_EQ(worker.errorOutput().find("stopping"), std::string::npos) << worker.errorOutput();

        // Nothing of the edit is left: not in the session, nor in a copy other readers see.
        const auto after = send(CommandMethod::inspect, spunId);
        ASSERT_TRUE(after.ok) << errorCode(after);
        EXPECT_EQ(after.result->revision, spun.result->revision);
        EXPECT_EQ(after.result->undoAvailable, false);
        EXPECT_TRUE(after.result->annotations->empty());
        EXPECT_EQ(after.result->pages->at(0).rotation, 0);
        const fs::path copy = dir.path() / "spun-copy.pdf";
        ASSERT_TRUE(send(CommandMethod::saveDocument, spunId, [&](CommandParams& p) {
                        p.saveMode = "saveCopy";
                        p.destination = copy.string();
                    }).ok);
        if (testing::haveOutsideReaders()) {
            EXPECT_EQ(testing::popplerRotations(copy), (std::vector<int>{0, 0}));
            EXPECT_TRUE(testing::qpdfAnnotations(copy).empty());
        }

        // The other document is as it was, and its history works.
        const auto other = send(CommandMethod::inspect, keptId);
        ASSERT_TRUE(other.ok) << errorCode(other);
        EXPECT_EQ(other.result->revision, 2);
        EXPECT_EQ(other.result->undoAvailable, true);
        EXPECT_TRUE(send(CommandMethod::undo, keptId).ok);
        EXPECT_TRUE(send(CommandMethod::redo, keptId).ok);
        worker.closeInput();
        EXPECT_EQ(worker.wait(), 0) << worker.errorOutput();
    }
}

}  // namespace
}  // namespace kivo
