// Files whose few bytes would hold the one PDF engine of a worker, and with it every other open
// document, for the whole bound of a command. Each is opened and its first page drawn (or refused with a
// sentence) while a second connection's document is drawn meanwhile, both answered long before the
// command's deadline; what answered is what the worker decided, not the deadline.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "worker_tests.hpp"

namespace kivo {
namespace {

const std::string latticeWarning =
    "This document's form lists the same fields under several parents, level after level, so Kivo PDF "
    "shows its fields as drawn and cannot fill them.";

// Bodies of objects numbered from 1, the catalog first.
std::string pageTreeLattice(int levels) {
    // Each level's node lists the one below twice: 2^levels pages as the counts say.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < levels; ++level) {
        const std::string kid = std::to_string(3 + level) + " 0 R";
        objects.push_back("<< /Type /Pages /Kids [" + kid + " " + kid + "] /Count " +
                          std::to_string(1LL << (levels - level)) + " >>");
    }
    objects.push_back("<< /Type /Page /MediaBox [0 0 200 200] >>");
    return testing::assemblePdf(objects);
}

std::string pageTreeChain(int depth) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < depth; ++level)
        objects.push_back("<< /Type /Pages /Kids [" + std::to_string(3 + level) + " 0 R] /Count 1 >>");
    objects.push_back("<< /Type /Page /MediaBox [0 0 200 200] >>");
    return testing::assemblePdf(objects);
}

std::string fieldChain(int depth) {
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + std::to_string(4 + depth) +
            " 0 R] >>",
    };
    for (int level = 0; level < depth; ++level)
        objects.push_back("<< /T (f" + std::to_string(level) + ") /Kids [" + std::to_string(5 + level) +
                          " 0 R] >>");
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [20 20 180 60] >>");
    return testing::assemblePdf(objects);
}

std::string sharedAnnotations(int pages, int annotations) {
    std::string kids, listed;
    for (int i = 0; i < pages; ++i) kids += std::to_string(4 + i) + " 0 R ";
    for (int i = 0; i < annotations; ++i) listed += std::to_string(4 + pages + i) + " 0 R ";
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
        "[" + listed + "]",
    };
    for (int i = 0; i < pages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots 3 0 R >>");
    for (int i = 0; i < annotations; ++i) {
        const std::string at = std::to_string(i % 190);
        objects.push_back("<< /Type /Annot /Subtype /Square /C [1 0 0] /Rect [" + at + " " + at +
                          " 200 200] >>");
    }
    return testing::assemblePdf(objects);
}

// A page whose content or dictionary nests `depth` arrays or dictionaries.
std::string deepNesting(int depth, bool inContent) {
    const std::string nested = inContent ? std::string(depth, '[') + std::string(depth, ']') : [&] {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<< /A ";
        for (int i = 0; i < depth; ++i) text += ">> ";
        return text;
    }();
    return testing::assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R" +
            (inContent ? std::string() : " /Deep " + nested) + " >>",
        "<< /Length " + std::to_string(inContent ? nested.size() : 0) + " >>\nstream\n" +
            (inContent ? nested : std::string()) + "\nendstream",
    });
}

// A form drawing the form below it twice, `levels` deep: 2^levels draws of one small square.
std::string formLattice(int levels) {
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /XObject << /X 5 0 R >> >> >>",
        "<< /Length 11 >>\nstream\n/X Do /X Do\nendstream",
    };
    for (int level = 0; level < levels; ++level) {
        const bool last = level + 1 == levels;
        const std::string content = last ? "0 0 1 1 re f" : "/X Do /X Do";
        const std::string resources =
            last ? "" : "/Resources << /XObject << /X " + std::to_string(6 + level) + " 0 R >> >> ";
        objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] " + resources + "/Length " +
                          std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return testing::assemblePdf(objects);
}

class WorkerCostlyFilesTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const {
        // The deadline falls at 45 s, three times any wait of this test.
        return testing::workerEnvironment(dir.path(), {{"KIVO_PDF_WORKER_STALL_LIMIT_S", "60"}});
    }
    fs::path socketPath() const { return dir.path() / "w.sock"; }

    testing::TempDir dir;
};

TEST_F(WorkerCostlyFilesTest, AFileThatWouldHoldTheEngineIsAnsweredAtOnceAndTheOthersGoOn) {
    struct Row {
        std::string name;
        std::string bytes;   // empty: the reproducer of that name
        std::string opened;  // "ok", or the failure as outcome() gives it
        std::string drawn;
        bool latticeForm = false;
    };
    const std::vector<Row> rows = {
        // Kids repeated at every level: 2^40 paths to two widgets, and 2^25 to one outside any page.
        {"field-lattice.pdf", "", "ok", "ok", true},
        {"field-tree-repeated-kids.pdf", "", "ok", "ok", true},
        {"generated-field-lattice.pdf", testing::makeFieldLatticePdf(30), "ok", "ok", true},
        // A field tree as deep as it is long is a tree: read as PDFium reads it.
        {"field-chain.pdf", fieldChain(5000), "ok", "ok"},
        {"page-tree-lattice.pdf", pageTreeLattice(30), "unsupported: This file has no pages.", ""},
        {"page-tree-chain.pdf", pageTreeChain(5000),
         "unsupported: Page 1 could not be loaded, so this file cannot be opened.", ""},
        {"pages-sharing-one-annotation-list.pdf", "",
         "resource_limit: This document lists 400,000 annotations on its 200 pages (2,000 on page 1), more "
         "than the 50,000 Kivo PDF reads in one document.",
         ""},
        {"pages-sharing-annotations.pdf", sharedAnnotations(20, 2000), "ok", "ok"},
        {"nested-content.pdf", deepNesting(100000, true), "ok", "ok"},
        {"nested-dictionary.pdf", deepNesting(50000, false), "ok", "ok"},
        // Every reader pays for each of its 16,384 draws; PDFium keeps a little of each, so twenty levels
        // stop it on its memory (2 GB) in seconds, too much to ask of a test.
        {"form-lattice.pdf", formLattice(14), "ok", "ok"},
    };

    auto worker = testing::startSocketWorker(socketPath(), environment());
    SocketConnection person(socketPath());
    SocketConnection other(socketPath());
    for (auto* connection : {&person, &other}) {
        auto hello = request("h", CommandMethod::hello, {.token = "ui-token"}, CommandChannel::ui);
        connection->write(testing::requestLine(hello));
        ASSERT_TRUE(testing::readExchange(*connection).response.value_or(CommandResponse{}).ok);
    }
    const fs::path otherFile = dir.path() / "other.pdf";
    testing::writeFile(otherFile, testing::makePdf());
    auto openOther = request("o", CommandMethod::open, {.path = otherFile.string()}, CommandChannel::ui);
    other.write(testing::requestLine(openOther));
    const auto otherOpened = testing::readExchange(other).response.value_or(CommandResponse{});
    ASSERT_TRUE(otherOpened.ok) << outcome(otherOpened);
    auto drawOther =
        request("d", CommandMethod::renderPage,
                {.sessionId = otherOpened.result->sessionId, .pageId = otherOpened.result->pages->at(0).id},
                CommandChannel::ui);

    // The person's command and the other document's drawing go in together; both are answered in a
    // third of the deadline, or the test fails.
    const auto alongside = [&](const CommandRequest& command) {
        person.write(testing::requestLine(command));
        other.write(testing::requestLine(drawOther));
        const auto answer = testing::readExchange(person, 15).response;
        const auto drawn = testing::readExchange(other, 15).response;
        EXPECT_TRUE(drawn && drawn->ok) << "the other document: " << (drawn ? outcome(*drawn) : "no answer");
        return answer;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path file = testing::repro(row.name);
        if (!row.bytes.empty()) {
            file = dir.path() / row.name;
            testing::writeFile(file, row.bytes);
        }
        if (file.empty()) continue;  // the reproducers are absent
        auto open = request("open", CommandMethod::open, {.path = file.string()}, CommandChannel::ui);
        const auto opened = alongside(open);
        ASSERT_TRUE(opened) << "no answer to open: " << worker->errorOutput();
        ASSERT_EQ(outcome(*opened), row.opened);
        if (!opened->ok) continue;
        const std::vector<std::string> warnings =
            opened->result->warnings.value_or(std::vector<std::string>{});
        EXPECT_EQ(std::find(warnings.begin(), warnings.end(), latticeWarning) != warnings.end(),
                  row.latticeForm);

        auto render =
            request("render", CommandMethod::renderPage,
                    {.sessionId = opened->result->sessionId, .pageId = opened->result->pages->at(0).id},
                    CommandChannel::ui);
        const auto drawn = alongside(render);
        ASSERT_TRUE(drawn) << "no answer to render_page: " << worker->errorOutput();
        EXPECT_EQ(outcome(*drawn), row.drawn);

        // A field of a form left unread is refused in words that say why.
        if (row.latticeForm && row.bytes.size() > 0) {
            auto fill = request("fill", CommandMethod::fillForm,
                                {.sessionId = opened->result->sessionId, .fieldName = "a0", .value = "x"},
                                CommandChannel::ui);
            person.write(testing::requestLine(fill));
            const auto filled = testing::readExchange(person, 15).response.value_or(CommandResponse{});
            EXPECT_EQ(
                outcome(filled),
                "unsupported: Field a0 cannot be filled: this document's form lists the same fields under "
                "several parents, level after level, so Kivo PDF does not read it. Nothing changed.");
        }
    }
    EXPECT_EQ(worker->errorOutput().find("stopping"), std::string::npos) << worker->errorOutput();
}

}  // namespace
}  // namespace kivo
