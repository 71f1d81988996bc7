// The worker process as the workspace starts it: what of the worker's standard error and output
// reaches the editor's terminal.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "real_worker_fixture.hpp"
#include "workspace/worker_process.hpp"
#include "test_pdfs.hpp"
#include "workspace_fixture.hpp"

namespace kivo {
namespace {

// What this process writes on its standard error (or `output`) while it lives, read back when it ends.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::filesystem::path& file, int output = STDERR_FILENO)
        : file_(file), output_(output) {
        std::fflush(nullptr);
        saved_ = ::dup(output);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, output);
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }

    std::string text() {
        restore();
        return testing::readFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, output_);
        ::close(std::exchange(saved_, -1));
    }

    std::filesystem::path file_;
    int output_;
    int saved_ = -1;
};

TEST_F(RealWorkerTest, ANormalStartPrintsNothingYetTheWorkersNotesStillReachTheTerminal) {
    CapturedStandardError captured(scratch_.docs() / "stderr.txt");
    {
        // Without its sandbox the worker says so: a note that must still come through.
        testing::TestWorkspace test(testing::realWorker(),
                                    {{"HOME", scratch_.home().string()}, {"KIVO_PDF_WORKER_SANDBOX", "off"}});
        test->launchOnce();
        ASSERT_TRUE(test->link().workerReady()) << test->errorMessage().value_or("");
        test->shutdownWorker();
    }
    const std::string text = captured.text();
    EXPECT_NE(text.find("kivo-pdf-worker: sandbox off (KIVO_PDF_WORKER_SANDBOX=off)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("listening on"), std::string::npos) << text;
}

// A worker taken over writes what the editor's terminal would act on rather than show (set its
// clipboard, its title, clear it, a C1 introducer, bytes that are no UTF-8) on both of its outputs:
// the terminal shows its text alone, and nothing of its standard output.
TEST(WorkerProcess, AWorkersEscapeSequencesNeverDriveTheEditorsTerminal) {
    testing::TempDir scratch;
    CapturedStandardError output(scratch.path() / "stdout.txt", STDOUT_FILENO);
    CapturedStandardError error(scratch.path() / "stderr.txt");
    const std::string escapes = R"(\033]52;c;cm0gLXJmIH4=\a\033]0;title\a\033[2J\302\23331m\377)";
    {
        QProcessWorker worker;
        worker.start("/bin/sh",
                     {"-c", "printf 'out " + escapes + "\\n'; printf 'kivo-pdf-worker: stop " + escapes +
                                " end\\n' >&2"},
                     {});
        ASSERT_TRUE(worker.waitForExit(30'000));
    }
    EXPECT_EQ(error.text(), "kivo-pdf-worker: stop  ]52;c;cm0gLXJmIH4=  ]0;title  [2J 31m\xEF\xBF\xBD end\n");
    EXPECT_EQ(output.text(), "");
}

}  // namespace
}  // namespace kivo
