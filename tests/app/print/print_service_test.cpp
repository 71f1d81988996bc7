// The print service's CUPS side: the job options, the choices read back from the dialog's printer,
// "print to file", and a job through a real scheduler to its PDF printer.

#include <cups/cups.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPageRanges>
#include <QPrinter>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/print/desktop_print_service.hpp"
#include "child_process.hpp"
#include "core/text.hpp"
#include "sandbox/linux_confinement.hpp"
#include "scoped_env.hpp"
#include "test_pdfs.hpp"
#include "workspace_fixture.hpp"

extern char** environ;

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Options = CupsPrinting::Options;

// The job the editor makes of an exported copy: taken through its one checked open.
PrintJob taken(const fs::path& pdf, const std::string& title, std::int64_t pageCount = 1) {
    PrintJob job;
    job.path = pdf;
    job.title = title;
    job.pageCount = pageCount;
    job.take();
    return job;
}

TEST(CupsPrinting, OptionsFitEveryPageAndCarryOnlyWhatTheUserChose) {
    struct Case {
        PrintChoice choice;
        Options expected;
    };
    const std::vector<Case> cases = {
        {PrintChoice{}, {{"fit-to-page", "true"}}},
        {PrintChoice{"Office", 3, false, "1-2,5", PrintChoice::Sides::shortEdge, {}},
         {{"fit-to-page", "true"},
          {"copies", "3"},
          {"collate", "false"},
          {"page-ranges", "1-2,5"},
          {"sides", "two-sided-short-edge"}}},
        {PrintChoice{"", 1, true, "", PrintChoice::Sides::oneSided, {}},
         {{"fit-to-page", "true"}, {"sides", "one-sided"}}},
        {PrintChoice{"", 2, true, "", PrintChoice::Sides::longEdge, {}},
         {{"fit-to-page", "true"}, {"copies", "2"}, {"collate", "true"}, {"sides", "two-sided-long-edge"}}},
        {PrintChoice{"", 1, true, "", PrintChoice::Sides::printerDefault, {}, true},
         {{"fit-to-page", "true"}, {"outputorder", "reverse"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(CupsPrinting::options(c.choice), c.expected) << c.choice.pageRanges;
}

TEST(DesktopPrintService, ReadsTheChoicesTheDialogLeftInThePrinter) {
    QPrinter printer;
    printer.setCopyCount(2);
    printer.setCollateCopies(false);
    printer.setPrintRange(QPrinter::PageRange);
    QPageRanges ranges;
    ranges.addRange(2, 3);
    ranges.addPage(5);
    printer.setPageRanges(ranges);
    PrintChoice choice = DesktopPrintService::choiceFrom(printer);
    EXPECT_EQ(choice.copies, 2);
    EXPECT_FALSE(choice.collate);
    EXPECT_EQ(choice.pageRanges, "2-3,5");
    EXPECT_TRUE(choice.outputFile.empty());
    EXPECT_FALSE(choice.reverse);
    printer.setPageOrder(QPrinter::LastPageFirst);
    EXPECT_TRUE(DesktopPrintService::choiceFrom(printer).reverse);

    printer.setPrintRange(QPrinter::AllPages);
    printer.setOutputFileName("/tmp/printed.pdf");
    choice = DesktopPrintService::choiceFrom(printer);
    EXPECT_EQ(choice.pageRanges, "");
    EXPECT_EQ(choice.outputFile, fs::path("/tmp/printed.pdf"));

    // A printer without two-sided printing keeps its duplex setting to itself, so the mapping alone.
    EXPECT_EQ(DesktopPrintService::sides(QPrinter::DuplexNone), PrintChoice::Sides::oneSided);
    EXPECT_EQ(DesktopPrintService::sides(QPrinter::DuplexAuto), PrintChoice::Sides::longEdge);
    EXPECT_EQ(DesktopPrintService::sides(QPrinter::DuplexLongSide), PrintChoice::Sides::longEdge);
    EXPECT_EQ(DesktopPrintService::sides(QPrinter::DuplexShortSide), PrintChoice::Sides::shortEdge);
}

TEST(DesktopPrintService, PrintToFileCopiesThePdfAndLeavesTheOldFileWhenItCannot) {
    const testing::TempDir dir;
    const fs::path pdf = dir.path() / "export.pdf";
    testing::writeFile(pdf, testing::makePdf());
    const fs::path chosen = dir.path() / "printed.pdf";
    testing::writeFile(chosen, "an older file");

    PrintJob job = taken(pdf, "export.pdf");
    PrintChoice choice;
    choice.outputFile = chosen;
    EXPECT_EQ(DesktopPrintService::carryOut(job, choice).kind, PrintOutcome::Kind::printed);
    EXPECT_EQ(testing::readFile(chosen), testing::readFile(pdf));

    testing::writeFile(chosen, "an older file");
    const PrintOutcome missing =
        DesktopPrintService::carryOut(taken(dir.path() / "gone.pdf", "gone.pdf"), choice);
    EXPECT_EQ(missing.kind, PrintOutcome::Kind::failed);
    EXPECT_EQ(missing.reason, "the PDF to print was not opened: Bad file descriptor");
    EXPECT_EQ(testing::readFile(chosen), "an older file");

    choice.outputFile = dir.path() / "no such folder" / "printed.pdf";
    EXPECT_EQ(DesktopPrintService::carryOut(job, choice).kind, PrintOutcome::Kind::failed);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "no partial copy is left behind";
}

// Another user who may write the chosen folder links the chosen name to a file of the user's; the
// copy goes through a link only when it is the user's own.
TEST(DesktopPrintService, PrintToFileFollowsOnlyTheUsersOwnLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a link of another user";
    const testing::TempDir dir;
    const fs::path pdf = dir.path() / "export.pdf";
    testing::writeFile(pdf, testing::makePdf());
    const fs::path victim = dir.path() / "profile";
    const fs::path chosen = dir.path() / "report.pdf";
    struct Case {
        uid_t owner;
        PrintOutcome expected;
    };
    const Case cases[] = {
        {65534, PrintOutcome::failed("report.pdf is a link made by another user, so nothing was written")},
        {::geteuid(), PrintOutcome::printed()},
    };
    for (const Case& c : cases) {
        testing::writeFile(victim, "the user's own file");
        fs::remove(chosen);
        fs::create_symlink(victim, chosen);
        ASSERT_EQ(::lchown(chosen.c_str(), c.owner, c.owner), 0);
        PrintChoice choice;
        choice.outputFile = chosen;
        const PrintOutcome outcome = DesktopPrintService::carryOut(taken(pdf, "export.pdf"), choice);
        EXPECT_EQ(outcome.kind, c.expected.kind) << c.owner;
        EXPECT_EQ(outcome.reason, c.expected.reason) << c.owner;
        const bool printed = c.expected.kind == PrintOutcome::Kind::printed;
        EXPECT_EQ(testing::readFile(victim), printed ? testing::readFile(pdf) : "the user's own file")
            << c.owner;
        EXPECT_TRUE(fs::is_symlink(chosen)) << c.owner;
    }
}

// Another user who may write a shared folder links a name in it to a folder of the user's: a file
// chosen beyond that name would replace the user's own file there. Such a link is refused where
// others may write the folder it lies in, and followed where only the user or the system may.
TEST(DesktopPrintService, PrintToFileRefusesAFolderLinkOfAnotherUserInASharedFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a link of another user";
    const testing::TempDir dir;
    const fs::path pdf = dir.path() / "export.pdf";
    testing::writeFile(pdf, testing::makePdf());
    const fs::path documents = dir.path() / "Documents";
    fs::create_directories(documents);
    const fs::path mine = documents / "other.pdf";
    const fs::path shared = dir.path() / "shared";
    struct Case {
        uid_t linkOwner;
        mode_t sharedMode;
        PrintOutcome expected;
    };
    const Case cases[] = {
        {65534, 01777, PrintOutcome::failed("out is a link made by another user, so nothing was written")},
        {65534, 0775, PrintOutcome::failed("out is a link made by another user, so nothing was written")},
        {65534, 0755, PrintOutcome::printed()},
        {::geteuid(), 01777, PrintOutcome::printed()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.linkOwner) + " in " + std::to_string(c.sharedMode));
        testing::writeFile(mine, "the user's own file");
        fs::remove_all(shared);
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), c.sharedMode), 0);
        fs::create_directory_symlink(documents, shared / "out");
        ASSERT_EQ(::lchown((shared / "out").c_str(), c.linkOwner, c.linkOwner), 0);
        PrintChoice choice;
        choice.outputFile = shared / "out" / "other.pdf";
        const PrintOutcome outcome = DesktopPrintService::carryOut(taken(pdf, "export.pdf"), choice);
        EXPECT_EQ(outcome.kind, c.expected.kind);
        EXPECT_EQ(outcome.reason, c.expected.reason);
        const bool printed = c.expected.kind == PrintOutcome::Kind::printed;
        EXPECT_EQ(testing::readFile(mine), printed ? testing::readFile(pdf) : "the user's own file");
        EXPECT_EQ(std::distance(fs::directory_iterator(documents), fs::directory_iterator()), 1)
            << "nothing beside";
    }
}

// ---- A real scheduler

constexpr const char* cupsd = "/usr/sbin/cupsd";
constexpr const char* lpadmin = "/usr/sbin/lpadmin";
constexpr const char* pdfBackend = "/usr/lib/cups/backend/cups-pdf";
constexpr const char* pdfModel = "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd";
constexpr const char* printerName = "KivoTestPDF";

// Starts `argv` with this process's environment; answers its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& output) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Why the scheduler cannot run here with its PDF printer, or nothing when it can.
std::optional<std::string> schedulerUnavailable() {
    for (const char* needed : {cupsd, lpadmin, pdfBackend, pdfModel}) {
        if (!fs::exists(needed))
            return std::string(needed) + " is not installed (Debian cups, printer-driver-cups-pdf)";
    }
    if (::geteuid() != 0) {
        return "the PDF printer's backend runs only under a scheduler started as root, and this test runs as "
               "uid " +
               std::to_string(::geteuid());
    }
    return std::nullopt;
}

// cupsd with a configuration, spool and socket of its own, and one PDF printer.
class ScratchScheduler {
public:
    explicit ScratchScheduler(const fs::path& root) : root_(root) {
        // Filters run as the scheduler's unprivileged user and must reach the spool.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        for (const char* folder : {"spool", "spool/tmp", "cache", "state", "log"})
            fs::create_directories(root_ / folder);
        fs::permissions(root_ / "spool/tmp", fs::perms::all | fs::perms::sticky_bit);
        writeConfiguration();
        pid_ = spawn(
            {cupsd, "-f", "-c", (root_ / "cupsd.conf").string(), "-s", (root_ / "cups-files.conf").string()},
            root_ / "log" / "cupsd.out");
    }
    ~ScratchScheduler() {
        cupsSetServer(nullptr);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    fs::path socket() const { return root_ / "cups.sock"; }

    // Waits for the socket and adds the PDF printer; the reason when either fails.
    std::optional<std::string> start() {
        if (pid_ <= 0) return "cupsd could not be started";
        bool listening = false;
        for (int i = 0; i < 200 && !listening; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return "cupsd ended at its start: " + testing::readFile(root_ / "log" / "cupsd.out");
            }
            listening = fs::exists(socket());
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!listening) return "cupsd did not listen within 10 s";
        cupsSetServer(socket().c_str());
        const testing::ScopedEnv server("CUPS_SERVER", socket().string());
        const pid_t admin = spawn({lpadmin, "-p", printerName, "-E", "-v", "cups-pdf:/", "-P", pdfModel},
                                  root_ / "log" / "lpadmin.out");
        int status = 0;
        if (admin <= 0 || ::waitpid(admin, &status, 0) != admin || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return "lpadmin could not add the PDF printer: " +
                   testing::readFile(root_ / "log" / "lpadmin.out");
        }
        return std::nullopt;
    }

    // The job's final state, waiting up to a minute for the filters and the backend.
    ipp_jstate_t finalState(int job) const {
        for (int i = 0; i < 600; ++i) {
            cups_job_t* jobs = nullptr;
            const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printerName, 0, CUPS_WHICHJOBS_ALL);
            ipp_jstate_t state = IPP_JSTATE_PENDING;
            for (int j = 0; j < count; ++j) {
                if (jobs[j].id == job) state = jobs[j].state;
            }
            cupsFreeJobs(count, jobs);
            if (state >= IPP_JSTATE_CANCELED) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return IPP_JSTATE_PROCESSING;
    }

private:
    void writeConfiguration() const {
        const std::string r = root_.string();
        std::ofstream(root_ / "cupsd.conf") << "Listen " << socket().string() << "\n"
                                            << "LogLevel info\nWebInterface No\nBrowsing No\n"
                                               "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                               "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n"
                                               "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n"
                                               "</Policy>\n";
        std::ofstream(root_ / "cups-files.conf")
            << "ServerRoot " << r << "\nRequestRoot " << r << "/spool\nTempDir " << r
            << "/spool/tmp\nCacheDir " << r << "/cache\nStateDir " << r << "/state\nErrorLog " << r
            << "/log/error_log\nAccessLog " << r << "/log/access_log\nPageLog " << r
            << "/log/page_log\nServerBin /usr/lib/cups\n"
            << "DataDir /usr/share/cups\nSystemGroup root\n";
    }

    fs::path root_;
    pid_t pid_ = -1;
};

// Where the PDF printer writes the jobs of the user running the test: its configuration's "Out".
fs::path pdfPrinterOutput() {
    const passwd* user = ::getpwuid(::geteuid());
    const std::string home = user ? user->pw_dir : "/root";
    const std::string name = user ? user->pw_name : "root";
    std::string out = "/var/spool/cups-pdf/${USER}";
    std::ifstream conf("/etc/cups/cups-pdf.conf");
    for (std::string line; std::getline(conf, line);) {
        if (line.starts_with("Out ")) out = line.substr(4);
    }
    for (const auto& [variable, value] :
         {std::pair<std::string, std::string>{"${HOME}", home}, {"${USER}", name}}) {
        for (auto at = out.find(variable); at != std::string::npos; at = out.find(variable))
            out.replace(at, variable.size(), value);
    }
    return out;
}

std::optional<fs::path> printedFile(const fs::path& folder, const std::string& title) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(title)) return entry.path();
    }
    return std::nullopt;
}

// The page count poppler's pdfinfo reports, or nothing without it.
std::optional<int> pageCount(const fs::path& pdf) {
    if (!fs::exists("/usr/bin/pdfinfo")) return std::nullopt;
    const std::string command = "/usr/bin/pdfinfo '" + pdf.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::optional<int> pages;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::string_view(line).starts_with("Pages:")) pages = std::atoi(line + 6);
    }
    ::pclose(pipe);
    return pages;
}

TEST(CupsPrinting, ARealSchedulerPrintsTheChosenPageToItsPdfPrinterAndRefusesAnUnknownPrinter) {
    if (const auto reason = schedulerUnavailable()) GTEST_SKIP() << "No scratch CUPS scheduler: " << *reason;
    const testing::ShortTempDir root;
    ScratchScheduler scheduler(root.path());
    if (const auto reason = scheduler.start()) GTEST_SKIP() << "No scratch CUPS scheduler: " << *reason;

    const fs::path pdf = root.path() / "export.pdf";
    testing::writeFile(pdf,
                       testing::makePdf({testing::TestPage{}, testing::TestPage{300, 400, "Second page"}}));
    std::string title = "kivo-print-test-" + newUUIDString();
    PrintChoice choice;
    choice.printer = printerName;
    choice.pageRanges = "2";
    const fs::path output = pdfPrinterOutput();
    const bool outputExisted = fs::exists(output);
    int job = 0;
    ASSERT_NO_THROW(job = CupsPrinting::submit(taken(pdf, title), choice));
    EXPECT_GT(job, 0);
    ASSERT_EQ(scheduler.finalState(job), IPP_JSTATE_COMPLETED);

    const auto printed = printedFile(output, title);
    ASSERT_TRUE(printed) << "no PDF named " << title << " in " << output;
    const std::string bytes = testing::readFile(*printed);
    const std::optional<int> pages = pageCount(*printed);
    fs::remove(*printed);
    std::error_code ignored;
    if (!outputExisted) fs::remove(output, ignored);  // only when empty
    EXPECT_TRUE(bytes.starts_with("%PDF-"));
    // The page range reached the filters: one page came out of two.
    if (pages) {
        EXPECT_EQ(*pages, 1);
    }

    choice.printer = "KivoNoSuchPrinter";
    const PrintOutcome refused = DesktopPrintService::carryOut(taken(pdf, title, 2), choice);
    EXPECT_EQ(refused.kind, PrintOutcome::Kind::failed);
    EXPECT_FALSE(refused.reason.empty());
    EXPECT_NE(refused.reason.back(), '.');
}

// The text poppler's pdftotext reads from a PDF, or nothing without it.
std::optional<std::string> pdfText(const fs::path& pdf) {
    if (!fs::exists("/usr/bin/pdftotext")) return std::nullopt;
    const std::string command = "/usr/bin/pdftotext '" + pdf.string() + "' - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    ::pclose(pipe);
    return text;
}

// The confined worker may write where it exports the copy to print. While the print dialog is open,
// a compromised one tries to swap the copy for a link to the user's private key, or to put a file of
// its own beside it; the copy lies where it can do neither, and neither the file nor the printer gets
// anything but the document the dialog was shown for.
TEST(PrintingThroughTheEditor, ACopyTheConfinedWorkerSwapsForALinkDuringTheDialogPrintsOnlyTheDocument) {
    if (!testing::landlockAvailable()) GTEST_SKIP() << "Landlock is not available on this machine";
    const testing::Scratch scratch;
    const std::unique_ptr<testing::TestWorkspace> test = testing::launchedRealWorker(scratch);
    ASSERT_TRUE(test);
    const fs::path key = scratch.home() / ".ssh" / "id_rsa";
    fs::create_directories(key.parent_path());
    testing::writeFile(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nkivo-secret-key\n");
    const std::string name = "letter-" + newUUIDString().substr(0, 8) + ".pdf";
    (*test)->open(testing::writeDocument(scratch, name, {testing::TestPage{612, 792, "Dear reader"}}));
    ASSERT_TRUE(testing::waitUntil([&] { return (*test)->status() == "Opened " + name; }))
        << (*test)->errorMessage().value_or("");

    // What the confined worker did to the copy the dialog was shown for, if anything.
    std::optional<std::string> reached;
    test->printer->whileChoosing = [&](const PrintJob& job) {
        const testing::ChildOutcome child = testing::inChild([&](int report) {
            try {
                LinuxConfinement::apply(scratch.support() / "ipc", scratch.support(), scratch.home());
            } catch (const std::exception& error) {
                testing::writeAll(report, std::string("not confined: ") + error.what());
                return 1;
            }
            if (::unlink(job.path.c_str()) == 0) {
                testing::writeAll(report, "removed the copy");
                return 1;
            }
            if (::symlink(key.c_str(), (job.path.parent_path() / "planted.pdf").c_str()) == 0) {
                testing::writeAll(report, "made a link beside the copy");
                return 1;
            }
            return 0;
        });
        reached = child.exitStatus == 0 ? std::nullopt : std::optional(child.report);
    };
    test->printer->carryOut = &DesktopPrintService::carryOut;

    const fs::path file = scratch.docs() / "printed.pdf";
    const struct {
        const char* name;
        PrintChoice choice;
        bool needsScheduler;
    } cases[] = {
        {"print to file", PrintChoice{"", 1, true, "", PrintChoice::Sides::printerDefault, file}, false},
        {"print to a queue", PrintChoice{printerName, 1, true, "", PrintChoice::Sides::printerDefault, {}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ShortTempDir root;
        std::optional<ScratchScheduler> scheduler;
        if (c.needsScheduler) {
            if (const auto reason = schedulerUnavailable()) {
                std::cerr << "note: no scratch CUPS scheduler: " << *reason << "\n";
                continue;
            }
            scheduler.emplace(root.path());
            if (const auto reason = scheduler->start()) {
                std::cerr << "note: no scratch CUPS scheduler: " << *reason << "\n";
                continue;
            }
        }
        const fs::path output = pdfPrinterOutput();
        const std::size_t before = test->printer->printed.size();
        test->printer->choice = c.choice;
        reached = "no dialog";
        (*test)->printDocument();
        ASSERT_TRUE(testing::waitUntil([&] { return test->printer->printed.size() > before; }))
            << (*test)->errorMessage().value_or("");
        EXPECT_FALSE(reached) << "the confined worker reached the copy: " << *reached;
        const std::string document = test->printer->printed.back().bytes;
        EXPECT_TRUE(document.starts_with("%PDF-"));
        EXPECT_EQ((*test)->errorMessage(), std::nullopt);

        std::string printed;
        if (c.needsScheduler) {
            cups_job_t* jobs = nullptr;
            const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printerName, 0, CUPS_WHICHJOBS_ALL);
            const int job = count > 0 ? jobs[count - 1].id : 0;
            cupsFreeJobs(count, jobs);
            ASSERT_GT(job, 0);
            ASSERT_EQ(scheduler->finalState(job), IPP_JSTATE_COMPLETED);
            const auto made = printedFile(output, name.substr(0, name.size() - 4));
            ASSERT_TRUE(made) << "no PDF named " << name << " in " << output;
            const auto text = pdfText(*made);
            printed = text.value_or(testing::readFile(*made));
            fs::remove(*made);
            if (text) {
                EXPECT_NE(printed.find("Dear reader"), std::string::npos) << printed;
            }
        } else {
            printed = testing::readFile(file);
            EXPECT_EQ(printed, document);
        }
        EXPECT_EQ(printed.find("kivo-secret-key"), std::string::npos) << "the key was printed";
    }
}

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the program without the tests' environment; no display is needed either way.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
