// How each family of growing files (tests/support/growing_pdfs.hpp) grows in cost, beside a peer on the same
// files in the same run. Each family is made at its unit size K, 2K and 4K; for each size the worker opens
// the file, takes its census, draws page 1, saves a copy, fills the family's field and highlights page 1,
// and its processor time for all of that is taken; `mutool draw` of page 1 and `mutool clean` of the
// whole file are timed on the same files (their processor time as the kernel counts a child's). Every
// figure is the least of three rounds, each round taking every size in turn. Prints, per family, the
// ratio of each size's cost to the one before (about 2 for a cost that grows with the size, 4 for one
// that grows with its square), for this build's worker, for --before's when given, and for mutool.
// Figures are printed, never checked: the test command's growth gate checks them.
// usage: growth_bench [--before other/kivo-pdf-worker] [name-part]   (name-part: only those families)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_worker.hpp"
#include "core/command_client.hpp"
#include "growing_pdfs.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int rounds = 3;
constexpr int sizes[] = {1, 2, 4};

kivo::CommandRequest request(const char* id, kivo::CommandMethod method, const std::string& session = {}) {
    kivo::CommandRequest r;
    r.id = id;
    r.method = method;
    if (!session.empty()) r.params.sessionId = session;
    return r;
}

// The worker's processor time, in milliseconds, for working on `file` as the growth gate does. A command
// the worker refuses is part of the cost, as the gate takes it.
double workerMs(kivo::CommandClient& client, pid_t pid, const fs::path& file, const fs::path& scratch,
                const kivo::testing::GrowingFamily& family) {
    const double before = kivo::bench::workerCpuMs(pid);
    auto open = request("open", kivo::CommandMethod::open);
    open.params.path = file.string();
    const kivo::CommandResponse opened = client.send(open);
    if (opened.ok) {
        const std::string session = *opened.result->sessionId;
        const std::string page = opened.result->pages->front().id;
        client.send(request("inspect", kivo::CommandMethod::inspect, session));
        auto draw = request("render", kivo::CommandMethod::renderPage, session);
        draw.params.pageId = page;
        draw.params.pngPath = (scratch / "page.png").string();
        client.send(draw);
        auto copy = request("copy", kivo::CommandMethod::saveDocument, session);
        copy.params.saveMode = "saveCopy";
        copy.params.destination = (scratch / "copy.pdf").string();
        client.send(copy);
        if (family.field != nullptr) {
            auto fill = request("fill", kivo::CommandMethod::fillForm, session);
            fill.params.fieldName = family.field;
            fill.params.value = family.value;
            client.send(fill);
        }
        auto highlight = request("highlight", kivo::CommandMethod::addHighlight, session);
        highlight.params.pageId = page;
        highlight.params.rect = kivo::PDFRect{72, 690, 200, 720};
        client.send(highlight);
        client.send(request("close", kivo::CommandMethod::close, session));
        fs::remove(scratch / "page.png");
        fs::remove(scratch / "copy.pdf");
    }
    return kivo::bench::workerCpuMs(pid) - before;
}

struct Worker {
    std::unique_ptr<kivo::bench::BenchWorker> process;
    std::unique_ptr<kivo::CommandClient> client;
};

std::string ratios(const std::vector<double>& least) {
    char text[64];
    std::snprintf(text, sizeof text, "%5.1fx %5.1fx (%7.1f ms at 4K)", least[1] / least[0],
                  least[2] / least[1], least[2]);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> before;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--before" && i + 1 < argc) {
            before = fs::absolute(argv[++i]);
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "usage: growth_bench [--before other/kivo-pdf-worker] [name-part]\n");
            return 2;
        } else {
            only = arg;
        }
    }
    std::vector<Worker> workers;
    workers.push_back({std::make_unique<kivo::bench::BenchWorker>("growth_bench"), nullptr});
    if (before)
        workers.push_back({std::make_unique<kivo::bench::BenchWorker>("growth_bench", *before), nullptr});
    for (Worker& worker : workers) worker.client = worker.process->connect(kivo::CommandChannel::ui);
    const fs::path folder = workers.front().process->folder();

    std::printf(
        "cost growth per doubling of K (K to 2K, 2K to 4K): about 2x grows with the size, 4x with its "
        "square\n");
    std::printf("%-40s %-30s %-30s %-30s %s\n", "family (K)", "worker", before ? "worker --before" : "",
                "mutool draw page 1", "mutool clean");
    for (const kivo::testing::GrowingFamily& family : kivo::testing::growingFamilies()) {
        if (!only.empty() && std::string(family.name).find(only) == std::string::npos) continue;
        std::vector<fs::path> files;
        for (const int size : sizes) {
            files.push_back(folder / ("growing-" + std::to_string(size) + ".pdf"));
            std::ofstream(files.back(), std::ios::binary) << family.make(family.unit * size);
        }
        const double infinity = std::numeric_limits<double>::infinity();
        std::vector<std::vector<double>> worker(workers.size(), std::vector<double>(files.size(), infinity));
        std::vector<double> draw(files.size(), infinity), clean(files.size(), infinity);
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t s = 0; s < files.size(); ++s) {
                for (std::size_t w = 0; w < workers.size(); ++w) {
                    worker[w][s] = std::min(
                        worker[w][s],
                        workerMs(*workers[w].client, workers[w].process->pid(), files[s], folder, family));
                }
                draw[s] = std::min(
                    draw[s], kivo::bench::runChild({"mutool", "draw", "-q", "-o", (folder / "m.png").string(),
                                                    files[s].string(), "1"})
                                 .cpuMs);
                clean[s] = std::min(clean[s], kivo::bench::runChild({"mutool", "clean", files[s].string(),
                                                                     (folder / "m.pdf").string()})
                                                  .cpuMs);
            }
        }
        const std::string name = std::string(family.name) + " (" + std::to_string(family.unit) + ")";
        std::printf("%-40s %-30s %-30s %-30s %s\n", name.c_str(), ratios(worker[0]).c_str(),
                    before ? ratios(worker[1]).c_str() : "", ratios(draw).c_str(), ratios(clean).c_str());
        std::fflush(stdout);
        for (const fs::path& file : files) fs::remove(file);
    }
    for (Worker& worker : workers) worker.client->close();
    return 0;
}
