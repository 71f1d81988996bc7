// What a file costs the worker grows with the file, never with its square. Each family of growing shapes
// is made at three sizes, each twice the one before, and each member goes through what a person does
// first: open, the census, page 1 drawn, a Save a Copy before any edit, a fill where there is a field,
// and a highlight. The worker's processor time for all of it is compared between sizes in the same run
// (the least of a few rounds, each round taking every size in turn), so a busy machine stretches every
// size alike. While the largest member is worked on, another document's page is asked for beside each
// command, and must be answered before the worker has spent a few seconds of its own time on the member.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_requests.hpp"
#include "growing_pdfs.hpp"
#include "test_pdfs.hpp"
#include "worker_process.hpp"

namespace kivo {
namespace testing {
void PrintTo(const GrowingFamily& family, std::ostream* out) { *out << family.name; }
}  // namespace testing
namespace {

namespace fs = std::filesystem;
using testing::request;
using testing::SocketConnection;

// A doubling of the size may cost about this much more, taken over both doublings (their product at most
// its square), each doubling alone allowed some noise of a busy machine; a cost that grows with the square
// quadruples at each. A family whose square is PDFium's own may grow by that and its noise, and no
// further: a cube is eight times.
constexpr double allowedGrowth = 2.5;
constexpr double noisyGrowth = 3;
constexpr double squareGrowth = 5.5;
// Worker time another document's page may wait while a member is worked on.
constexpr double heldSecondsLimit = 3;
constexpr int rounds = 4;
constexpr int sizes[] = {1, 2, 4};

// The processor time the worker has used so far, with the threads it was counted over: a thread that
// ended takes its time with it, so two readings compare only over the same threads.
struct WorkerTime {
    double seconds = 0;
    std::set<std::string> threads;
};

WorkerTime workerTime(int pid) {
    WorkerTime time;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
        std::FILE* stat = std::fopen((task.path() / "schedstat").c_str(), "r");
        if (stat == nullptr) continue;
        unsigned long long onCpu = 0;
        if (std::fscanf(stat, "%llu", &onCpu) == 1) {
            time.seconds += static_cast<double>(onCpu) / 1e9;
            time.threads.insert(task.path().filename().string());
        }
        std::fclose(stat);
    }
    return time;
}

std::string outcome(const std::optional<CommandResponse>& response) {
    if (!response) return "no answer";
    return response->error ? response->error->code + ": " + response->error->message : "ok";
}

// What working on one member cost: each command's outcome and worker time, in order.
struct Worked {
    std::vector<std::pair<std::string, std::string>> outcomes;
    std::map<std::string, double> seconds;
    double total = 0;
    bool counted = true;  // false when a thread of the worker ended meanwhile, taking its time along
};

class WorkerCostGrowth : public ::testing::TestWithParam<testing::GrowingFamily> {
protected:
    void SetUp() override {
        worker = testing::startSocketWorker(
            dir.path() / "w.sock",
            testing::workerEnvironment(dir.path(), {{"KIVO_PDF_WORKER_STALL_LIMIT_S", "120"}}));
        person = std::make_unique<SocketConnection>(dir.path() / "w.sock");
        other = std::make_unique<SocketConnection>(dir.path() / "w.sock");
        for (SocketConnection* connection : {person.get(), other.get()})
            ASSERT_TRUE(connection->authenticate("ui-token"));
        const fs::path otherFile = dir.path() / "other.pdf";
        testing::writeFile(otherFile, testing::makePdf());
        auto open =
            request("other-open", CommandMethod::open, {.path = otherFile.string()}, CommandChannel::ui);
        other->write(testing::requestLine(open));
        const auto opened = testing::readExchange(*other).response;
        ASSERT_TRUE(opened && opened->ok) << outcome(opened);
        drawOther = request("other-draw", CommandMethod::renderPage, CommandChannel::ui);
        drawOther.params.sessionId = opened->result->sessionId;
        drawOther.params.pageId = opened->result->pages->at(0).id;
        drawOther.params.pngPath = (dir.path() / "other.png").string();
    }

    // Sends one command of the member and notes what it cost. `alongside`: the other document's page is
    // asked for at once after it, and the worker time it waited is kept in `held`.
    std::optional<CommandResponse> send(const CommandRequest& command, bool alongside, Worked& run) {
        const WorkerTime sent = workerTime(worker->pid());
        person->write(testing::requestLine(command));
        if (alongside) {
            other->write(testing::requestLine(drawOther));
            const auto drawn = testing::readExchange(*other, 120).response;
            held[command.id] = workerTime(worker->pid()).seconds - sent.seconds;
            EXPECT_EQ(outcome(drawn), "ok") << "the other document's page, beside " << command.id;
        }
        auto answer = testing::readExchange(*person, 120).response;
        const WorkerTime done = workerTime(worker->pid());
        run.outcomes.emplace_back(command.id, outcome(answer));
        run.seconds[command.id] += done.seconds - sent.seconds;
        run.total += done.seconds - sent.seconds;
        if (done.threads != sent.threads) run.counted = false;
        return answer;
    }

    // Opens `file`, takes its census, draws page 1, saves a copy, fills `family`'s field, highlights and
    // closes; stops after an open that fails.
    Worked work(const fs::path& file, const testing::GrowingFamily& family, bool alongside) {
        Worked run;
        auto open = request("open", CommandMethod::open, {.path = file.string()}, CommandChannel::ui);
        const auto opened = send(open, alongside, run);
        if (!opened || !opened->ok) return run;
        const std::string session = *opened->result->sessionId;
        const std::string page = opened->result->pages->at(0).id;
        const auto on = [&](const char* id, CommandMethod method, CommandParams params = {}) {
            params.sessionId = session;
            return request(id, method, std::move(params), CommandChannel::ui);
        };
        std::vector<CommandRequest> commands{on("inspect", CommandMethod::inspect)};
        auto draw = on("render_page", CommandMethod::renderPage,
                       {.pageId = page, .pngPath = (dir.path() / "page.png").string()});
        commands.push_back(draw);
        auto copy = on("save_copy", CommandMethod::saveDocument,
                       {.destination = (dir.path() / "copy.pdf").string(), .saveMode = "saveCopy"});
        commands.push_back(copy);
        if (family.field != nullptr) {
            auto fill =
                on("fill_form", CommandMethod::fillForm, {.fieldName = family.field, .value = family.value});
            commands.push_back(fill);
        }
        auto highlight = on("add_highlight", CommandMethod::addHighlight,
                            {.pageId = page, .rect = PDFRect{72, 690, 200, 720}});
        commands.push_back(highlight);
        for (const CommandRequest& command : commands) send(command, alongside, run);
        fs::remove(dir.path() / "page.png");
        fs::remove(dir.path() / "copy.pdf");
        send(on("close", CommandMethod::close), false, run);
        settle(run);
        return run;
    }

    // What the worker still does for the member once it answered, until it has been idle a while: the
    // member's cost too, and else the next member's.
    void settle(Worked& run) {
        const WorkerTime start = workerTime(worker->pid());
        WorkerTime last = start;
        for (int quiet = 0, tick = 0; quiet < 5 && tick < 300; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const WorkerTime now = workerTime(worker->pid());
            quiet = now.seconds - last.seconds < 0.0002 ? quiet + 1 : 0;
            last = now;
        }
        run.outcomes.emplace_back("after", "ok");
        run.seconds["after"] = last.seconds - start.seconds;
        run.total += last.seconds - start.seconds;
        if (last.threads != start.threads) run.counted = false;
    }

    testing::TempDir dir;
    std::unique_ptr<testing::WorkerProcess> worker;
    std::unique_ptr<SocketConnection> person;
    std::unique_ptr<SocketConnection> other;
    CommandRequest drawOther;
    std::map<std::string, double> held;
};

// Each command's outcome and worker time at one size, for the message of a failure.
std::string described(int size, const Worked& run) {
    std::string out = "\n  size " + std::to_string(size) + ":";
    for (const auto& [command, answer] : run.outcomes) {
        char figure[48];
        std::snprintf(figure, sizeof figure, " %.1f ms", run.seconds.at(command) * 1000);
        out += " " + command + (answer == "ok" ? "" : " (" + answer + ")") + figure;
    }
    return out;
}

TEST_P(WorkerCostGrowth, CostsInProportionToItsSize) {
    const testing::GrowingFamily& family = GetParam();
    {
        std::vector<fs::path> files;
        for (const int size : sizes) {
            files.push_back(dir.path() / ("member-" + std::to_string(size) + ".pdf"));
            testing::writeFile(files.back(), family.make(family.unit * size));
        }
        // The largest member first, beside the other document.
        held.clear();
        const Worked beside = work(files.back(), family, true);
        for (const auto& [command, seconds] : held)
            EXPECT_LE(seconds, heldSecondsLimit) << "the other document's page waited beside " << command;

        std::vector<std::optional<Worked>> least(files.size());
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t s = 0; s < files.size(); ++s) {
                Worked run = work(files[s], family, false);
                // Every size answers as the largest did: a member refused is no cheaper member.
                ASSERT_EQ(run.outcomes.front(), beside.outcomes.front()) << "size " << family.unit * sizes[s];
                if (run.counted && (!least[s] || run.total < least[s]->total)) least[s] = std::move(run);
            }
        }
        std::string figures;
        for (std::size_t s = 0; s < files.size(); ++s) {
            ASSERT_TRUE(least[s]) << "no round counted at size " << family.unit * sizes[s];
            figures += described(family.unit * sizes[s], *least[s]);
        }
        const bool pdfiums = family.squareInPdfium != nullptr;
        for (std::size_t s = 1; s < files.size(); ++s) {
            EXPECT_LE(least[s]->total / least[s - 1]->total, pdfiums ? squareGrowth : noisyGrowth)
                << "from size " << family.unit * sizes[s - 1] << " to " << family.unit * sizes[s] << figures;
        }
        const double twice = pdfiums ? squareGrowth : allowedGrowth;
        EXPECT_LE(least.back()->total / least.front()->total, twice * twice)
            << "from size " << family.unit << " to " << family.unit * sizes[std::size(sizes) - 1] << figures;
        std::printf("[ growth   ] %s%s%s:%s\n", family.name,
                    family.squareInPdfium ? ", its square PDFium's: " : "",
                    family.squareInPdfium ? family.squareInPdfium : "", figures.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Families, WorkerCostGrowth, ::testing::ValuesIn(testing::growingFamilies()),
                         [](const ::testing::TestParamInfo<testing::GrowingFamily>& info) {
                             // The family's name in letters and digits, each word capitalised.
                             std::string name;
                             bool upper = true;
                             for (const char c : std::string(info.param.name)) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     upper = true;
                                     continue;
                                 }
                                 name.push_back(upper ? static_cast<char>(std::toupper(c)) : c);
                                 upper = false;
                             }
                             return name;
                         });

}  // namespace
}  // namespace kivo
