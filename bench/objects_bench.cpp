// A file of many small objects, as a long tagged report is: 100 pages of two columns of small text, each
// line its own structure element, links on every page, an outline and named destinations, about 20,000
// objects in all, packed in deflated object streams (about 2.5 MB). The worker saves a copy of it, adds three
// text boxes to page 1 and undoes them; `mutool clean` and qpdf write the same file anew in the same rounds.
// Each figure is the round trip as a client sees it (wall) and the worker's processor time (CPU), the median
// of the rounds; the peers' CPU is the kernel's count for the child. Every worker command is asked once the
// worker has settled after the one before (its processor time no longer grows), as a person who looks at the
// page first would ask it, so nothing it reads ahead meanwhile is counted. --before runs another build's
// worker beside this one in the same rounds. Figures are printed, never checked. usage: objects_bench
// [--rounds N] [--before other/kivo-pdf-worker] [--keep file.pdf]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_worker.hpp"
#include "core/command_client.hpp"
#include "test_pdfs.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* program = "objects_bench";

struct Generated {
    std::string bytes;
    std::size_t objects;
};

std::string ref(std::size_t number) { return std::to_string(number) + " 0 R"; }

// A line of words set with their kerning, as a typesetter writes it, marked as the line `mcid` of its page.
std::string typesetLine(std::mt19937& random, int mcid) {
    const auto between = [&random](int low, int high) {
        return std::uniform_int_distribution(low, high)(random);
    };
    std::string line = "/P << /MCID " + std::to_string(mcid) + " >> BDC T* [(";
    for (int letters = 0; letters < 75; ++letters) {
        if (between(0, 6) == 0) {
            line += ") -" + std::to_string(between(180, 320)) + " (";
        } else {
            line.push_back(static_cast<char>('a' + between(0, 25)));
            if (between(0, 4) == 0) line += ")" + std::to_string(between(-40, 40)) + "(";
        }
    }
    return line + ")] TJ EMC\n";
}

// 100 pages of two columns of 84 lines, each line a structure element of its own; 20 links on each page
// to other pages, an outline of 1,000 entries and 2,000 named destinations.
Generated manySmallObjects() {
    constexpr std::size_t pages = 100, columns = 2, linesPerColumn = 84, linksPerPage = 20;
    constexpr std::size_t outlineEntries = 1000, namesPerLeaf = 100, names = 2000;
    constexpr std::size_t linesPerPage = columns * linesPerColumn;
    std::mt19937 random(20261213);
    std::vector<std::string> objects;
    // Numbers are handed out before the bodies are known, so that objects can name each other.
    const auto reserve = [&objects](std::size_t count) {
        const std::size_t first = objects.size() + 1;
        objects.resize(objects.size() + count);
        return first;
    };
    const auto body = [&objects](std::size_t number) -> std::string& { return objects[number - 1]; };
    const std::size_t catalog = reserve(1), tree = reserve(1), structRoot = reserve(1), document = reserve(1),
                      parentTree = reserve(1), font = reserve(1), outline = reserve(1), nameRoot = reserve(1);
    const std::size_t firstPage = reserve(3 * pages), firstLink = reserve(pages * linksPerPage);
    const std::size_t firstEntry = reserve(outlineEntries), firstLeaf = reserve(names / namesPerLeaf);
    const std::size_t firstLine = reserve(pages * linesPerPage);
    const auto page = [&](std::size_t p) { return firstPage + 3 * p; };
    const auto destination = [&](std::size_t p, int top) {
        return "[" + ref(page(p)) + " /XYZ 0 " + std::to_string(top) + " 0]";
    };

    body(catalog) = "<< /Type /Catalog /Pages " + ref(tree) + " /StructTreeRoot " + ref(structRoot) +
                    " /MarkInfo << /Marked true >> /Outlines " + ref(outline) + " /Names << /Dests " +
                    ref(nameRoot) + " >> >>";
    body(structRoot) = "<< /Type /StructTreeRoot /K " + ref(document) + " /ParentTree " + ref(parentTree) +
                       " /ParentTreeNextKey " + std::to_string(pages) + " >>";
    body(font) = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    std::string kids, nums, lines;
    for (std::size_t p = 0; p < pages; ++p) {
        kids += ref(page(p)) + " ";
        nums += std::to_string(p) + " " + ref(page(p) + 2) + " ";
        std::string content = "BT /F1 6 Tf 8.6 TL\n", parents = "[", annotations = "[";
        for (std::size_t i = 0; i < linesPerPage; ++i) {
            if (i % linesPerColumn == 0)
                content += "1 0 0 1 " + std::to_string(40 + i / linesPerColumn * 280) + " 760 Tm\n";
            content += typesetLine(random, static_cast<int>(i));
            const std::size_t line = firstLine + p * linesPerPage + i;
            parents += ref(line) + " ";
            lines += ref(line) + " ";
            body(line) = "<< /Type /StructElem /S /P /P " + ref(document) + " /Pg " + ref(page(p)) + " /K " +
                         std::to_string(i) + " >>";
        }
        for (std::size_t l = 0; l < linksPerPage; ++l) {
            const std::size_t link = firstLink + p * linksPerPage + l;
            const int y = 760 - static_cast<int>(l) * 36;
            body(link) = "<< /Type /Annot /Subtype /Link /Rect [40 " + std::to_string(y - 8) + " 300 " +
                         std::to_string(y) + "] /Border [0 0 0] /A << /S /GoTo /D " +
                         destination((p + l + 1) % pages, 800) + " >> >>";
            annotations += ref(link) + " ";
        }
        content += "ET";
        body(page(p)) = "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 595 842] /StructParents " +
                        std::to_string(p) + " /Contents " + ref(page(p) + 1) + " /Annots " + annotations +
                        "] /Resources << /Font << /F1 " + ref(font) + " >> >> >>";
        const std::string packed = kivo::testing::deflated(content);
        body(page(p) + 1) = "<< /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
                            " >>\nstream\n" + packed + "\nendstream";
        body(page(p) + 2) = parents + "]";
    }
    body(tree) = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    body(document) = "<< /Type /StructElem /S /Document /P " + ref(structRoot) + " /K [" + lines + "] >>";
    body(parentTree) = "<< /Nums [" + nums + "] >>";
    for (std::size_t e = 0; e < outlineEntries; ++e) {
        const std::size_t entry = firstEntry + e;
        body(entry) = "<< /Title (Section " + std::to_string(e + 1) + ") /Parent " + ref(outline) +
                      (e > 0 ? " /Prev " + ref(entry - 1) : "") +
                      (e + 1 < outlineEntries ? " /Next " + ref(entry + 1) : "") + " /Dest " +
                      destination(e * pages / outlineEntries, 800 - static_cast<int>(e % 10) * 70) + " >>";
    }
    body(outline) = "<< /Type /Outlines /First " + ref(firstEntry) + " /Last " +
                    ref(firstEntry + outlineEntries - 1) + " /Count " + std::to_string(outlineEntries) +
                    " >>";
    std::string leaves;
    for (std::size_t leaf = 0; leaf < names / namesPerLeaf; ++leaf) {
        std::string pairs;
        char first[16], last[16];
        for (std::size_t n = 0; n < namesPerLeaf; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "n%05zu", leaf * namesPerLeaf + n);
            if (n == 0) std::snprintf(first, sizeof first, "%s", name);
            std::snprintf(last, sizeof last, "%s", name);
            pairs +=
                "(" + std::string(name) + ") " + destination((leaf * namesPerLeaf + n) % pages, 600) + " ";
        }
        body(firstLeaf + leaf) =
            "<< /Limits [(" + std::string(first) + ") (" + last + ")] /Names [" + pairs + "] >>";
        leaves += ref(firstLeaf + leaf) + " ";
    }
    body(nameRoot) = "<< /Kids [" + leaves + "] >>";
    return {kivo::testing::assemblePackedPdf(objects), objects.size()};
}

kivo::CommandRequest request(const std::string& id, kivo::CommandMethod method,
                             const std::string& session = {}) {
    kivo::CommandRequest r;
    r.id = id;
    r.method = method;
    if (!session.empty()) r.params.sessionId = session;
    return r;
}

// Waits, up to ten seconds, until the worker has spent under a millisecond of processor time in 200 ms.
void settle(pid_t worker) {
    double last = kivo::bench::workerCpuMs(worker);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double now = kivo::bench::workerCpuMs(worker);
        if (now - last < 1) return;
        last = now;
    }
}

struct Cost {
    std::vector<double> wall, cpu;
    void add(double w, double c) {
        wall.push_back(w);
        cpu.push_back(c);
    }
};

// One command's wall and worker CPU time into `cost`; a refusal ends the run.
kivo::CommandResponse timed(kivo::CommandClient& client, pid_t worker, const kivo::CommandRequest& r,
                            const char* what, Cost* cost) {
    const double cpu = kivo::bench::workerCpuMs(worker);
    const auto start = Clock::now();
    kivo::CommandResponse answer = client.send(r);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    kivo::bench::require(program, answer, what);
    if (cost != nullptr) cost->add(wall, kivo::bench::workerCpuMs(worker) - cpu);
    return answer;
}

struct Costs {
    Cost saveCopy, textBox, threeUndos;
};

struct Worker {
    std::unique_ptr<kivo::bench::BenchWorker> process;
    std::unique_ptr<kivo::CommandClient> client;
    Costs costs;
};

// One round of the worker on a fresh copy of `file`: a Save a Copy after the open, then three text boxes on
// page 1 and three undos; the first box and the three undos together are counted.
void round(Worker& worker, const fs::path& file, int number) {
    kivo::CommandClient& client = *worker.client;
    const pid_t pid = worker.process->pid();
    const fs::path folder = worker.process->folder();
    const fs::path own = folder / ("objects-" + std::to_string(number) + ".pdf");
    fs::copy_file(file, own, fs::copy_options::overwrite_existing);
    auto open = request("open", kivo::CommandMethod::open);
    open.params.path = own.string();
    const kivo::CommandResponse opened = timed(client, pid, open, "open", nullptr);
    const std::string session = *opened.result->sessionId;
    settle(pid);
    auto copy = request("copy", kivo::CommandMethod::saveDocument, session);
    copy.params.saveMode = "saveCopy";
    copy.params.destination = (folder / "copy.pdf").string();
    timed(client, pid, copy, "save a copy", &worker.costs.saveCopy);
    Cost boxes;
    for (int box = 0; box < 3; ++box) {
        settle(pid);
        auto text = request("text-" + std::to_string(box), kivo::CommandMethod::addContent, session);
        text.params.pageId = opened.result->pages->front().id;
        text.params.rect = kivo::PDFRect{60.0 + 40 * box, 700, 260.0 + 40 * box, 730};
        text.params.contents = "A note in the margin";
        text.params.kind = "text";
        timed(client, pid, text, "add a text box", &boxes);
    }
    worker.costs.textBox.add(boxes.wall.front(), boxes.cpu.front());
    Cost undos;
    for (int undo = 0; undo < 3; ++undo) {
        settle(pid);
        timed(client, pid, request("undo-" + std::to_string(undo), kivo::CommandMethod::undo, session),
              "undo", &undos);
    }
    double wall = 0, cpu = 0;
    for (std::size_t i = 0; i < undos.wall.size(); ++i) wall += undos.wall[i], cpu += undos.cpu[i];
    worker.costs.threeUndos.add(wall, cpu);
    timed(client, pid, request("close", kivo::CommandMethod::close, session), "close", nullptr);
    fs::remove(own);
    fs::remove(folder / "copy.pdf");
}

double median(std::vector<double> values) {
    std::erase_if(values, [](double v) { return std::isnan(v); });
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return (values[(n - 1) / 2] + values[n / 2]) / 2;
}

void print(const char* what, const Cost& cost, double cleanCpu) {
    const double cpu = median(cost.cpu);
    std::printf("%-34s %9.0f %9.0f %8.1fx\n", what, median(cost.wall), cpu, cpu / cleanCpu);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::optional<fs::path> before, keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--before" && i + 1 < argc) {
            before = fs::absolute(argv[++i]);
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = fs::absolute(argv[++i]);
        } else {
            std::fprintf(
                stderr,
                "usage: objects_bench [--rounds N] [--before other/kivo-pdf-worker] [--keep file.pdf]\n");
            return 2;
        }
    }
    std::vector<Worker> workers;
    workers.push_back({std::make_unique<kivo::bench::BenchWorker>(program), nullptr, {}});
    if (before)
        workers.push_back({std::make_unique<kivo::bench::BenchWorker>(program, *before), nullptr, {}});
    for (Worker& worker : workers) worker.client = worker.process->connect(kivo::CommandChannel::ui);
    const fs::path folder = workers.front().process->folder();
    const fs::path file = folder / "many-objects.pdf";
    const Generated generated = manySmallObjects();
    std::ofstream(file, std::ios::binary) << generated.bytes;
    if (keep) fs::copy_file(file, *keep, fs::copy_options::overwrite_existing);

    Cost clean, qpdf;
    for (int r = 0; r < rounds; ++r) {
        for (Worker& worker : workers) round(worker, file, r);
        const kivo::bench::ChildTimes m =
            kivo::bench::runChild({"mutool", "clean", file.string(), (folder / "clean.pdf").string()});
        clean.add(m.wallMs, m.cpuMs);
        const kivo::bench::ChildTimes q =
            kivo::bench::runChild({"qpdf", file.string(), (folder / "qpdf.pdf").string()});
        qpdf.add(q.wallMs, q.cpuMs);
        std::fprintf(stderr, "%s: round %d of %d done\n", program, r + 1, rounds);
    }
    const double cleanCpu = median(clean.cpu);
    std::printf("%s: %.1f MB, %zu objects, medians of %d rounds (ms)\n", program,
                static_cast<double>(generated.bytes.size()) / 1e6, generated.objects, rounds);
    std::printf("%-34s %9s %9s %9s\n", "", "wall", "CPU", "CPU/clean");
    for (std::size_t w = 0; w < workers.size(); ++w) {
        const std::string who = w == 0 ? "worker" : "worker --before";
        print((who + ": save a copy").c_str(), workers[w].costs.saveCopy, cleanCpu);
        print((who + ": add a text box").c_str(), workers[w].costs.textBox, cleanCpu);
        print((who + ": three undos").c_str(), workers[w].costs.threeUndos, cleanCpu);
    }
    print("mutool clean", clean, cleanCpu);
    print("qpdf", qpdf, cleanCpu);
    for (Worker& worker : workers) worker.client->close();
    return 0;
}
