/*
 * Tests the sandbox self-test at three levels: the helpers that classify an errno and encode a
 * report line, a full probe run in a child process under Landlock, and the worker binary run from
 * a shell. Child runs go through inChild, which gives the callback a descriptor for the report and
 * returns the report text with the child's exit status. The fixture gives each test its own
 * temporary home and temporary directory. Each probe prints one JSON line whose result must equal
 * its expected field. A passing run exits with 0, while a failed probe or an unapplied sandbox
 * exits with 73.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "child_process.hpp"
#include "sandbox/sandbox_self_test.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::inChild;
using testing::writeAll;

// getline drops the trailing newline, so "a\nb\n" gives two lines and an empty report gives none;
// the tests count probes by this size.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SandboxSelfTestReport, ResultRuleAndLineEncoding) {
    // Only EPERM and EACCES count as denied; any other nonzero errno, such as ENOENT from a
    // missing path, reads as failed.
    EXPECT_EQ(SandboxSelfTest::resultFor(0), "allowed");
    EXPECT_EQ(SandboxSelfTest::resultFor(EPERM), "denied");
    EXPECT_EQ(SandboxSelfTest::resultFor(EACCES), "denied");
    for (int other : {ENOENT, ECONNREFUSED, ENAMETOOLONG, ESRCH})
        EXPECT_EQ(SandboxSelfTest::resultFor(other), "failed");

    // Keys come out in alphabetical order (errno, expected, name, result) whatever the field
    // order, and a forward slash is escaped as \/, as the second case shows.
    EXPECT_EQ(SandboxSelfTest::encode({"sandbox is applied", "allowed", "allowed", 0}),
              R"({"errno":0,"expected":"allowed","name":"sandbox is applied","result":"allowed"})");
    EXPECT_EQ(SandboxSelfTest::encode({"start /usr/bin/true", "denied", "failed", 2}),
              R"({"errno":2,"expected":"denied","name":"start \/usr\/bin\/true","result":"failed"})");
}

TEST(SandboxSelfTestReport, ErrorLineStaysValidJsonWithQuotes) {
    // The message holds both a double quote and a backslash, so the line passes only if both are
    // escaped while the fixed prefix with its space after the colon is kept.
    const auto line = SandboxSelfTest::encodeError("sandbox: could not \"apply\" \\ here");
    EXPECT_EQ(line.rfind("{\"error\": \"", 0), 0u);
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed.at("error"), "sandbox: could not \"apply\" \\ here");
}

TEST(SandboxSelfTestReport, SocketPathThatDoesNotFitIsNameTooLong) {
    testing::TempDir dir;
    // Success is 0, and the check below shows listenAt leaves no socket file behind.
    EXPECT_EQ(SandboxSelfTest::listenAt((dir.path() / "short.sock").string()), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "short.sock"));
    // The 120 extra characters make the path too long for a Unix socket address, so listenAt
    // answers ENAMETOOLONG.
    const std::string tooLong = dir.path().string() + "/" + std::string(120, 'x');
    EXPECT_EQ(SandboxSelfTest::listenAt(tooLong), ENAMETOOLONG);
}

class SandboxSelfTestRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails, since the probes need a real sandbox.
        if (!testing::landlockAvailable()) GTEST_SKIP() << "Landlock is not available on this machine";
        // Makes the private folders the probes aim at.
        // MissingPrivateFoldersArePreparedBeforeProbing removes them again to cover a fresh
        // account.
        fs::create_directories(home / ".local" / "share" / "keyrings");
        fs::create_directories(home / ".cache");
        fs::create_directories(temporary);
    }

    // Runs the whole self-test in a child once `environment` has set the child's variables, and
    // answers what the child reported.
    static testing::ChildOutcome selfTestInChild(const std::function<void()>& environment) {
        // The lambda runs in the child, so its setenv calls leave the test process's environment
        // alone; its return value becomes the child's exit status.
        return inChild([&](int report) {
            environment();
            std::ostringstream out;
            const int status = runSandboxSelfTest(out);
            writeAll(report, out.str());
            return status;
        });
    }

    // home and temporary are computed from root, so root must stay declared first: members are
    // initialised in declaration order.
    testing::TempDir root;
    fs::path home = root.path() / "home";
    fs::path temporary = root.path() / "tmp";
};

TEST_F(SandboxSelfTestRun, EveryProbeBehavesOnAWellSetUpMachine) {
    // With both variables unset, the support folder falls back to ~/.local/share/kivo-pdf, which
    // the checks at the end look into.
    const auto outcome = selfTestInChild([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        ::unsetenv("KIVO_PDF_SUPPORT_DIR");
        ::unsetenv("XDG_DATA_HOME");
    });
    const auto lines = splitLines(outcome.report);
    // An assertion, so a short report stops here before names[i] is read past the end of the 20
    // names.
    ASSERT_EQ(lines.size(), 20u) << outcome.report;
    EXPECT_EQ(lines[0], R"({"errno":0,"expected":"allowed","name":"sandbox is applied","result":"allowed"})");
    // The probes run in a fixed order: line i must carry names[i].
    const std::vector<std::string> names = {
        "sandbox is applied",
        "connect to 127.0.0.1 port 9",
        "listen on a socket in the IPC directory",
        "listen on a socket in the temporary directory",
        "start /usr/bin/true",
        "list ~/.local/share/keyrings",
        "list ~/.local/share",
        "create a dotfile in the home folder",
        "create a file in the home folder without the broker",
        "create a file in ~/.cache",
        "list the home folder",
        "read a system font",
        "look up ~/.local/share",
        "create a file in the temporary directory",
        "create a file in the recovery folder",
        "save a document in a new folder of the home folder",
        "open that document",
        "save a document in a new hidden folder of the home folder",
        "open a document in the IPC directory",
        "read a file of the home folder that is no document",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto probe = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(probe.at("name"), names[i]);
        // Each probe states its own expectation, so allowed and denied are not repeated per probe
        // here.
        EXPECT_EQ(probe.at("result"), probe.at("expected")) << lines[i];
    }
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.report;
    // Every file and the socket the probes make are gone afterwards, while the IPC directory
    // itself stays.
    EXPECT_FALSE(fs::exists(home / ".kivo-pdf-sandbox-probe"));
    EXPECT_FALSE(fs::exists(temporary / "kivo-pdf-sandbox-probe"));
    EXPECT_FALSE(fs::exists(home / ".local" / "share" / "kivo-pdf" / "recovery" / "sandbox-probe"));
    EXPECT_FALSE(fs::exists(home / ".local" / "share" / "kivo-pdf" / "ipc" / "self-test.sock"));
    EXPECT_TRUE(fs::is_directory(home / ".local" / "share" / "kivo-pdf" / "ipc"));
    EXPECT_FALSE(fs::exists(home / "kivo-pdf-sandbox-probe")) << "the probe's document is removed";
    EXPECT_FALSE(fs::exists(home / ".kivo-pdf-sandbox-probe")) << "no hidden folder is made";
    EXPECT_FALSE(fs::exists(home / "kivo-pdf-sandbox-probe.pdf")) << "nothing is made without the broker";
    EXPECT_FALSE(fs::exists(home / "kivo-pdf-sandbox-probe-notes.txt")) << "the person's file is removed";
}

TEST_F(SandboxSelfTestRun, AnIPCSocketPathThatDoesNotFitFailsTheThirdProbe) {
    // run is given hand-built places instead of the environment, so the IPC path can be made too
    // long: the support folder plus 100 'i' characters plus the socket name cannot fit a socket
    // address.
    SandboxSelfTest::Places places;
    places.home = home;
    places.temporary = temporary;
    places.support = root.path() / "support";
    places.ipc = places.support / std::string(100, 'i');
    places.systemFont = "/etc/hostname";
    const auto outcome = inChild([&](int report) {
        ::setenv("TMPDIR", temporary.c_str(), 1);
        std::ostringstream out;
        const int status = SandboxSelfTest::run(out, places);
        writeAll(report, out.str());
        return status;
    });
    const auto lines = splitLines(outcome.report);
    ASSERT_EQ(lines.size(), 20u) << outcome.report;
    // Only the third probe fails, yet all 20 lines are still printed, and that one failure is
    // enough for exit status 73.
    const auto third = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(third.at("result"), "failed");
    EXPECT_EQ(third.at("errno"), ENAMETOOLONG);
    EXPECT_EQ(outcome.exitStatus, 73);
}

// A fresh account without the private folders the probes aim at gets them, owner-only, before the
// sandbox goes on, so the probes test the sandbox rather than the account's layout.
TEST_F(SandboxSelfTestRun, MissingPrivateFoldersArePreparedBeforeProbing) {
    // These folders were made in SetUp and are removed here, so the self-test must create them
    // itself.
    fs::remove_all(home / ".cache");
    fs::remove_all(home / ".local" / "share" / "keyrings");
    const auto outcome = selfTestInChild([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        ::setenv("KIVO_PDF_SUPPORT_DIR", (root.path() / "support").c_str(), 1);
    });
    const auto lines = splitLines(outcome.report);
    ASSERT_EQ(lines.size(), 20u) << outcome.report;
    for (const auto& line : lines) {
        const auto probe = nlohmann::json::parse(line);
        EXPECT_EQ(probe.at("result"), probe.at("expected")) << line;
    }
    EXPECT_EQ(outcome.exitStatus, 0);
    for (const fs::path& folder : {home / ".cache", home / ".local" / "share" / "keyrings"}) {
        // Masking with perms::all and comparing to owner_all means mode 0700, with no group or
        // other bits.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
}

TEST_F(SandboxSelfTestRun, ASandboxThatCannotBeAppliedPrintsOneErrorLine) {
    const auto outcome = selfTestInChild([&] {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("KIVO_PDF_SUPPORT_DIR", home.c_str(), 1);  // would open the whole home folder
    });
    // No probe line is printed: the whole report is the single error line, and the status is 73,
    // as with a failed probe.
    EXPECT_EQ(outcome.exitStatus, 73);
    const auto lines = splitLines(outcome.report);
    ASSERT_EQ(lines.size(), 1u) << outcome.report;
    const auto error = nlohmann::json::parse(lines[0]).at("error").get<std::string>();
    EXPECT_EQ(error.rfind("sandbox: The worker's sandbox could not be applied: ", 0), 0u) << error;
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// The worker's own command line, as a person runs it: twenty lines and status 0.
TEST_F(SandboxSelfTestRun, TheWorkerCommandReportsTwentyProbesAndPasses) {
    // Runs the built worker through a shell, with env setting the three variables, so the
    // command-line flag and the real process's exit status are covered too.
    const std::string command = "env HOME='" + home.string() + "' TMPDIR='" + temporary.string() +
                                "' KIVO_PDF_SUPPORT_DIR='" + (root.path() / "support").string() + "' '" +
                                KIVO_BIN_DIR + "/kivo-pdf-worker' --sandbox-self-test";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, so the pipe is drained before pclose waits for the process.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // pclose answers a wait status; if the worker was ended by a signal, WIFEXITED is false and
    // the assertion stops the test.
    const int status = ::pclose(pipe);
    EXPECT_EQ(splitLines(output).size(), 20u) << output;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

}  // namespace
}  // namespace kivo
