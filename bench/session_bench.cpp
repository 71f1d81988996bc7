// Times what the worker does for a person through a document session, on $KIVO_BENCH_PDF, else
// the shared sample of 117 pages: opening, the census of a fresh revision, rendering every page
// to PNG at 150 dpi, the text of every page, a search, and one undo checkpoint; the PNG encoder
// alone at a few compression levels on one rendered page; and two edits: filling one text field
// ($KIVO_BENCH_FORM_PDF, else the shared pdflatex form), merging the document into itself and a text box
// in the machine's fonts beside one in Helvetica; and
// the stages of one highlight and its undo as the engine frames them, to show where an edit's
// round trip goes. Figures are printed, never checked.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/document_bytes.hpp"
#include "session/page_render.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/png_writer.hpp"
#include "engine/checkpoint_log.hpp"
#include "session/session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kivo;

fs::path chosenPath(const char* variable, const char* sample) {
    if (const char* chosen = std::getenv(variable)) return chosen;
    return fs::path(KIVO_CORPUS_DIR) / sample;
}

fs::path benchPath() { return chosenPath("KIVO_BENCH_PDF", "geotopo.pdf"); }
fs::path formPath() { return chosenPath("KIVO_BENCH_FORM_PDF", "pdflatex-forms.pdf"); }

DocumentBytes::Shared readOrExit(const fs::path& path) {
    if (!fs::exists(path)) {
        std::fprintf(stderr, "session_bench: %s not found\n", path.c_str());
        std::exit(2);
    }
    return DocumentBytes::read(path);
}

// Every session of the run, closed with the PDFium lock held before PDFium stops.
std::vector<std::unique_ptr<Session>>& openSessions() {
    static std::vector<std::unique_ptr<Session>> sessions;
    return sessions;
}

Session& openSession(const fs::path& path) {
    if (openSessions().empty()) PdfiumRuntime::addUser();
    const DocumentBytes::Shared bytes = readOrExit(path);
    std::lock_guard lock(PdfiumRuntime::lock());
    openSessions().push_back(Session::load(bytes, path.string(), std::nullopt));
    return *openSessions().back();
}

// One session on the benchmark document for the whole run.
Session& benchSession() {
    static Session& session = openSession(benchPath());
    return session;
}

fs::path scratchFolder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("kivo-session-bench-" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

constexpr double dpi150 = 150.0 / 72.0;

void BM_Open(benchmark::State& state) {
    benchSession();  // starts PDFium outside the timing
    const DocumentBytes::Shared bytes = readOrExit(benchPath());
    std::lock_guard lock(PdfiumRuntime::lock());
    std::size_t pages = 0;
    for (auto _ : state) {
        std::unique_ptr<Session> session = Session::load(bytes, benchPath().string(), std::nullopt);
        pages = session->pages().size();
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.counters["pages"] = static_cast<double>(pages);
}

// What an edit's answer costs after the change: a new revision, so the census walks every page.
void BM_CensusOfFreshRevision(benchmark::State& state) {
    Session& session = benchSession();
    std::lock_guard lock(PdfiumRuntime::lock());
    std::size_t annotations = 0;
    for (auto _ : state) {
        session.setRevision(session.revision() + 1);
        const CommandResult result = session.inspectResult();
        annotations = result.annotations ? result.annotations->size() : 0;
    }
    state.counters["annotations"] = static_cast<double>(annotations);
}

void BM_RenderAllPagesToPng(benchmark::State& state) {
    Session& session = benchSession();
    std::lock_guard lock(PdfiumRuntime::lock());
    const fs::path png = scratchFolder() / "page.png";
    std::int64_t pages = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const PageInfo& page : session.pages()) {
            const PageRender::PixelSize size = PageRender::tiles(session.readPage(page.id), dpi150, {}, true);
            RenderTile whole;
            whole.width = size.width;
            whole.height = size.height;
            whole.pngPath = png.string();
            PageRender::tiles(session.readPage(page.id), dpi150, {whole}, true);
            bytes += static_cast<std::int64_t>(fs::file_size(png));
            fs::remove(png);  // as a client does once it has loaded the render
        }
        pages += static_cast<std::int64_t>(session.pages().size());
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    state.counters["KiB_per_page"] =
        pages ? static_cast<double>(bytes) / 1024.0 / static_cast<double>(pages) : 0;
}

void BM_ExtractTextOfAllPages(benchmark::State& state) {
    Session& session = benchSession();
    std::lock_guard lock(PdfiumRuntime::lock());
    std::int64_t pages = 0;
    for (auto _ : state) {
        for (const PageInfo& page : session.pages()) {
            DocumentText::Extracted text = session.text().extract(page.id);
            benchmark::DoNotOptimize(text.chars.data());
        }
        pages += static_cast<std::int64_t>(session.pages().size());
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

// A common word stops at the 200-hit cap after a few pages; a word that is nowhere walks them all the
// first time, and later only the pages whose kept text may hold it (see searchAgain).
void searchFor(benchmark::State& state, const char* query) {
    Session& session = benchSession();
    std::lock_guard lock(PdfiumRuntime::lock());
    std::size_t hits = 0;
    for (auto _ : state) hits = session.text().search(query, std::nullopt).size();
    state.counters["hits"] = static_cast<double>(hits);
}

// A search of a freshly opened document reads every page's text; the same search again reads only the
// pages whose kept text may hold the query. Both are timed in every iteration, as first_ms and again_ms.
void searchAgain(benchmark::State& state, const char* query) {
    benchSession();  // starts PDFium outside the timing
    const DocumentBytes::Shared bytes = readOrExit(benchPath());
    std::lock_guard lock(PdfiumRuntime::lock());
    using Clock = std::chrono::steady_clock;
    Clock::duration first{}, again{};
    std::size_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Session> session = Session::load(bytes, benchPath().string(), std::nullopt);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        hits = session->text().search(query, std::nullopt).size();
        const Clock::time_point between = Clock::now();
        benchmark::DoNotOptimize(session->text().search(query, std::nullopt).size());
        again += Clock::now() - between;
        first += between - start;
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    const auto ms = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["first_ms"] = ms(first);
    state.counters["again_ms"] = ms(again);
    state.counters["hits"] = static_cast<double>(hits);
}

// The snapshot an edit takes around its change: the whole document written to bytes once.
void BM_UndoCheckpoint(benchmark::State& state) {
    Session& session = benchSession();
    std::lock_guard lock(PdfiumRuntime::lock());
    for (auto _ : state) {
        session.checkpoint();
        session.refreshBacking();
        session.commitCheckpoint();
    }
    state.counters["MiB"] = static_cast<double>(session.backingBytes()->count()) / 1048576.0;
}

// One add_highlight and one undo, stage by stage, as the engine runs them: the change between
// an undo checkpoint and its commit, the document written to bytes for the undo entry, the census
// of the new revision, the recovery checkpoint written to disk (into a scratch support folder),
// and the answer; then the undo's rebind, census and recovery checkpoint. Each counter is the
// mean milliseconds of one stage; the highlight and its undo leave the document as it was.
void BM_HighlightAndUndoStages(benchmark::State& state) {
    Session& session = benchSession();
    std::lock_guard lock(PdfiumRuntime::lock());
    using Clock = std::chrono::steady_clock;
    enum Stage {
        change,
        snapshot,
        census,
        recovery,
        answer,
        undoRebind,
        undoCensus,
        undoRecovery,
        stageCount
    };
    static constexpr const char* names[stageCount] = {"hl_change",   "hl_snapshot",  "hl_census",
                                                      "hl_recovery", "hl_answer",    "undo_rebind",
                                                      "undo_census", "undo_recovery"};
    double totals[stageCount] = {};
    const std::string firstPage = session.pages().front().id;
    // Kept across runs, as the engine keeps it for as long as the document is open.
    static CheckpointLog checkpoint(session.id());
    for (auto _ : state) {
        auto mark = Clock::now();
        auto lap = [&](Stage stage) {
            const auto now = Clock::now();
            totals[stage] += std::chrono::duration<double, std::milli>(now - mark).count();
            mark = now;
        };
        session.checkpoint();
        session.annotations().addHighlight(firstPage, PDFRect{40, 40, 200, 56}, "bench");
        lap(change);
        session.refreshBacking();
        lap(snapshot);
        session.setRevision(session.revision() + 1);
        session.documentContent();
        session.commitCheckpoint();
        lap(census);
        checkpoint.write(RecoveryStore::pending(session));
        lap(recovery);
        benchmark::DoNotOptimize(session.inspectResult());
        lap(answer);
        session.undo();
        lap(undoRebind);
        session.setRevision(session.revision() + 1);
        session.documentContent();
        lap(undoCensus);
        checkpoint.write(RecoveryStore::pending(session));
        lap(undoRecovery);
    }
    const double n = static_cast<double>(state.iterations());
    for (int stage = 0; stage < stageCount; ++stage)
        state.counters[names[stage]] = n > 0 ? totals[stage] / n : 0;
}

// One text box added and undone, as the engine runs them, on $KIVO_BENCH_TEXT_PDF (else the shared
// one-page pdfTeX sample), in each run beside the same with text Helvetica shows: its text in the
// machine's fonts (arg 0 Greek, 1 Arabic, 2 Chinese, 5 Hindi, 6 Thai, each about as long as the
// peer's; 3 Greek of 50,000 characters, the most a box lays out, 4 as many ideographs, each another,
// and 7 as much Thai, written without spaces, in a box a page wide). Counters: the mean milliseconds
// of each, their ratio, and the kilobytes each adds to the undo state.
void BM_TextBoxBesideHelvetica(benchmark::State& state) {
    static Session& session = openSession(chosenPath("KIVO_BENCH_TEXT_PDF", "minimal-document.pdf"));
    std::lock_guard lock(PdfiumRuntime::lock());
    using Clock = std::chrono::steady_clock;
    const std::string firstPage = session.pages().front().id;
    // The unified ideographs the CJK face draws, U+4E00 to U+9FA5, one after another and again: about
    // as many glyphs, and codes, as a box can draw.
    std::string ideographs;
    for (char32_t c = 0x4E00; ideographs.size() < 3 * 50'000; c = c == 0x9FA5 ? 0x4E00 : c + 1) {
        ideographs += static_cast<char>(0xE0 | c >> 12);
        ideographs += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        ideographs += static_cast<char>(0x80 | (c & 0x3F));
    }
    std::string greekPage, latinPage, thaiPage;
    for (int k = 0; k < 2500; ++k) latinPage += "abcdefghi jklmnopqr ";
    // Words the dictionary finds, twenty-one characters a time, to as many as a box lays out.
    for (int k = 0; k < 2380; ++k)
        thaiPage +=
            "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29"
            "\u0e32\u0e17\u0e35\u0e48\u0e2a\u0e27\u0e22";
    for (int k = 0; k < 2500; ++k)
        greekPage +=
            "\u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7\u03b8\u03b9 "
            "\u03ba\u03bb\u03bc\u03bd\u03be\u03bf\u03c0\u03c1\u03c3 ";
    const std::string texts[] = {
        "\u0395\u03b3\u03ba\u03c1\u03af\u03b8\u03b7\u03ba\u03b5 \u03b1\u03c0\u03cc \u03c4\u03bf "
        "\u03c3\u03c5\u03bc\u03b2\u03bf\u03cd\u03bb\u03b9\u03bf",
        "\u0648\u0627\u0641\u0642 \u0639\u0644\u064a\u0647 \u0645\u062c\u0644\u0633 "
        "\u0627\u0644\u0625\u062f\u0627\u0631\u0629",
        "\u5df2\u7531\u8463\u4e8b\u4f1a\u6279\u51c6\u5e76\u7b7e\u7f72\u5b8c\u6bd5",
        greekPage,
        ideographs,
        "\u0928\u093f\u0926\u0947\u0936\u0915 \u092e\u0902\u0921\u0932 \u0926\u094d\u0935\u093e\u0930\u093e "
        "\u0938\u094d\u0935\u0940\u0915\u0943\u0924",
        "\u0e44\u0e14\u0e49\u0e23\u0e31\u0e1a\u0e01\u0e32\u0e23\u0e2d\u0e19\u0e38\u0e21\u0e31\u0e15\u0e34"
        "\u0e08\u0e32\u0e01\u0e04\u0e13\u0e30\u0e01\u0e23\u0e23\u0e21\u0e01\u0e32\u0e23",
        thaiPage};
    const std::string& faces = texts[state.range(0)];
    const bool long_ = state.range(0) == 3 || state.range(0) == 4 || state.range(0) == 7;
    const PDFRect rect = long_ ? PDFRect{20, 20, 575, 820} : PDFRect{40, 700, 300, 730};
    double totals[2] = {};
    double added[2] = {};
    const auto addAndUndo = [&](const std::string& text, int which) {
        const std::uint64_t before = session.backingBytes()->count();
        const auto start = Clock::now();
        session.checkpoint();
        session.annotations().addTextBox(firstPage, rect, text, long_ ? 6 : 12);
        session.refreshBacking();
        session.commitCheckpoint();
        const std::uint64_t after = session.backingBytes()->count();
        session.undo();
        totals[which] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        added[which] = (static_cast<double>(after) - static_cast<double>(before)) / 1024.0;
    };
    for (auto _ : state) {
        addAndUndo(long_ ? latinPage : "Approved by the board", 0);
        addAndUndo(faces, 1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["helvetica_ms"] = n > 0 ? totals[0] / n : 0;
    state.counters["faces_ms"] = n > 0 ? totals[1] / n : 0;
    state.counters["faces_per_helvetica"] = totals[0] > 0 ? totals[1] / totals[0] : 0;
    state.counters["helvetica_kB"] = added[0];
    state.counters["faces_kB"] = added[1];
}

// The document's first text field, by name; empty when it has none.
std::string firstTextField(const Session& session) {
    for (const FormFieldInfo& field : session.listFields()) {
        if (field.type == "text" && !field.readOnly) return field.name;
    }
    return {};
}

void BM_FillTextField(benchmark::State& state) {
    static Session& session = openSession(formPath());
    std::lock_guard lock(PdfiumRuntime::lock());
    const std::string name = firstTextField(session);
    if (name.empty()) {
        state.SkipWithError("the form has no writable text field");
        return;
    }
    state.SetLabel(name);
    // Alternating values, so every fill is a real change.
    const std::string values[2] = {"Kivo bench value", "Another value, a little longer"};
    std::size_t turn = 0;
    for (auto _ : state) session.fillField(name, values[turn++ % 2]);
}

// Appends every page of the document to itself, on a fresh session each time.
void BM_MergeIntoItself(benchmark::State& state) {
    benchSession();
    const DocumentBytes::Shared bytes = readOrExit(benchPath());
    std::lock_guard lock(PdfiumRuntime::lock());
    std::size_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Session> session = Session::load(bytes, benchPath().string(), std::nullopt);
        state.ResumeTiming();
        session->merge(session->backingBytes());
        if (state.range(0) != 0) session->refreshBacking();
        pages = session->pages().size();
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.counters["pages_after"] = static_cast<double>(pages);
}

// The encoder alone, on the BGRA pixels of the document's first page at 150 dpi.
void BM_EncodePng(benchmark::State& state) {
    static const std::vector<std::uint8_t> pixels = [] {
        Session& session = benchSession();
        std::lock_guard lock(PdfiumRuntime::lock());
        OpenPage page = session.loadPage(session.pages()[0].id);
        const std::int64_t width = TileGrid::pixels(pdfium::FPDF_GetPageWidthF(page.get()), dpi150);
        const std::int64_t height = TileGrid::pixels(pdfium::FPDF_GetPageHeightF(page.get()), dpi150);
        pdfium::ScopedBitmap bitmap(
            pdfium::FPDFBitmap_Create(static_cast<int>(width), static_cast<int>(height), 1));
        pdfium::FPDFBitmap_FillRect(bitmap.get(), 0, 0, static_cast<int>(width), static_cast<int>(height),
                                    0xFFFFFFFF);
        pdfium::FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, static_cast<int>(width),
                                      static_cast<int>(height), 0,
                                      pdfium::FPDF_ANNOT | pdfium::FPDF_LCD_TEXT);
        const std::span<std::uint8_t> view = pdfium::bitmapPixels(bitmap.get());
        std::vector<std::uint8_t> copy(view.begin(), view.end());
        copy.resize(copy.size() + 2 * sizeof(std::uint32_t));
        const std::uint32_t dims[2] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        std::memcpy(copy.data() + view.size(), dims, sizeof dims);
        return copy;
    }();
    std::uint32_t dims[2];
    std::memcpy(dims, pixels.data() + pixels.size() - sizeof dims, sizeof dims);
    const fs::path png = scratchFolder() / "encoded.png";
    for (auto _ : state) PngWriter::writeBgra(png, pixels.data(), dims[0], dims[1], dims[0] * 4);
    state.counters["KiB"] = static_cast<double>(fs::file_size(png)) / 1024.0;
    state.counters["Mpx_per_s"] = benchmark::Counter(
        static_cast<double>(dims[0]) * dims[1] * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    fs::remove(png);
}

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CensusOfFreshRevision)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderAllPagesToPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ExtractTextOfAllPages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(searchFor, common_word_und, "und")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(searchFor, absent_word, "qqxzqq")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(searchAgain, rare_word, "binormalenvektor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UndoCheckpoint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HighlightAndUndoStages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TextBoxBesideHelvetica)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillTextField)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arg 1 also writes the merged document to bytes, as an edit does before its undo entry.
BENCHMARK(BM_MergeIntoItself)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Recovery checkpoints go to the scratch folder, never into the person's own support folder.
    setenv("KIVO_PDF_SUPPORT_DIR", (scratchFolder() / "support").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!openSessions().empty()) {
        {
            std::lock_guard lock(PdfiumRuntime::lock());
            openSessions().clear();
        }
        PdfiumRuntime::removeUser();
    }
    std::error_code ignored;
    fs::remove_all(scratchFolder(), ignored);
    return 0;
}
