/*
 * Runs a worker process over its standard streams with assistant requests, and checks each answer
 * against the document itself. Each test opens a sample, sends ask or assistantContext commands,
 * and compares the result with other sources: citations against extractText of the cited page,
 * fill proposals against what qpdf reads from a saved copy, and context sizes against
 * graphemeCount. The fixture numbers requests from one counter and keeps the page list from the
 * last open for citation lookups. Each worker gets its own temporary folder. Tests skip when their
 * sample, reproducer or qpdf is absent.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/command_json.hpp"
#include "core/text.hpp"
#include "worker_tests.hpp"

namespace kivo {
namespace {

// Whitespace runs folded to one space and a trailing ellipsis dropped: previews are clipped and
// laid out from the same characters the page text holds.
std::string folded(std::string text) {
    // Each ending is removed at most once, the UTF-8 ellipsis before the three dots. For example,
    // "abc..." becomes "abc", but "abc… " keeps its ellipsis because the trailing space follows
    // it.
    for (const std::string ellipsis : {"\xE2\x80\xA6", "..."})
        if (text.size() >= ellipsis.size() &&
            text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
            text.erase(text.size() - ellipsis.size());
    std::string out;
    // A pending space is set only once some visible byte has been written, so leading whitespace
    // is dropped. Trailing whitespace leaves a pending space that nothing writes. For example, "
    // a \n b " folds to "a b".
    bool space = false;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            space = !out.empty();
            continue;
        }
        // A whole run of whitespace becomes the one space written here, just before the next
        // visible byte.
        if (space) out.push_back(' ');
        space = false;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Each test gets a fresh worker whose environment points into its own temporary folder, created
// before SetUp runs.
class AssistantThroughWorker : public ::testing::Test {
protected:
    void SetUp() override {
        worker = std::make_unique<WorkerProcess>(std::vector<std::string>{},
                                                 testing::workerEnvironment(dir.path()));
    }

    // Request ids come from the shared counter, so the first request is "1". A missing response
    // fails the test but returns a default response, so the caller's own assertions still run.
    CommandResponse send(CommandMethod method, CommandParams params) {
        worker->write(
            testing::requestLine(testing::request(std::to_string(++next), method, std::move(params))));
        auto exchange = testing::readExchange(*worker, 120);
        EXPECT_TRUE(exchange.response.has_value());
        return exchange.response.value_or(CommandResponse{});
    }

    std::string open(const fs::path& pdf) {
        CommandParams params{.path = pdf.string()};
        const CommandResponse response = send(CommandMethod::open, params);
        EXPECT_TRUE(response.ok) << (response.error ? response.error->message : "");
        // Replaced on every open, and empty when the result carries no pages; later citation
        // checks look pages up here.
        pages = response.result && response.result->pages ? *response.result->pages : std::vector<PageInfo>{};
        // An empty session id when the open failed or named none.
        return response.result ? response.result->sessionId.value_or("") : "";
    }

    std::string pageText(const std::string& session, const std::string& pageId) {
        CommandParams params{.sessionId = session, .pageId = pageId};
        const CommandResponse response = send(CommandMethod::extractText, params);
        return response.result ? response.result->text.value_or("") : "";
    }

    // Every citation names a real page at its real position, and its preview stands in that
    // page's text.
    void expectCitationsHold(const std::string& session, const AssistantAnswer& answer) {
        // Each citation's page id must appear among the pages of the last open, and its index must
        // match that page's.
        for (const Citation& citation : answer.citations) {
            const auto page = std::find_if(pages.begin(), pages.end(),
                                           [&](const PageInfo& p) { return p.id == citation.pageId; });
            ASSERT_NE(page, pages.end()) << citation.pageId;
            EXPECT_EQ(citation.pageIndex, page->index);
            // The preview and the page text are folded the same way, so line breaks and a clipped
            // ending don't stop the substring match.
            const std::string preview = folded(citation.preview);
            EXPECT_FALSE(preview.empty());
            EXPECT_NE(folded(pageText(session, citation.pageId)).find(preview), std::string::npos)
                << "page " << page->index << " does not hold: " << preview;
        }
    }

    testing::TempDir dir;
    std::unique_ptr<WorkerProcess> worker;
    std::vector<PageInfo> pages;
    int next = 0;
};

TEST_F(AssistantThroughWorker, AnswersFromTheLongSampleWithRealCitations) {
    const fs::path pdf = testing::corpus("geotopo.pdf");
    if (pdf.empty()) GTEST_SKIP() << "sample documents absent";
    const std::string session = open(pdf);
    // The page count ties the later checks to this particular sample.
    ASSERT_EQ(pages.size(), 117u);

    // The three questions cover a term, a quoted word and a whole-document summary; each must be
    // answered with at least one citation.
    for (const char* question :
         {"Where is the Torus defined?", "What is \"Homotopie\"?", "Summarize this document"}) {
        CommandParams params{.sessionId = session, .query = question, .scope = "document"};
        const CommandResponse response = send(CommandMethod::ask, params);
        ASSERT_TRUE(response.ok) << question << ": " << (response.error ? response.error->message : "");
        ASSERT_TRUE(response.result && response.result->answer) << question;
        const AssistantAnswer& answer = *response.result->answer;
        EXPECT_FALSE(answer.text.empty()) << question;
        EXPECT_FALSE(answer.citations.empty()) << question;
        expectCitationsHold(session, answer);
    }
}

TEST_F(AssistantThroughWorker, AnswersAboutAFormAndProposesAFill) {
    const fs::path pdf = testing::corpus("pdflatex-forms.pdf");
    if (pdf.empty()) GTEST_SKIP() << "sample documents absent";
    const std::string session = open(pdf);

    CommandParams params{.sessionId = session, .query = "What does this form ask for?", .scope = "document"};
    CommandResponse response = send(CommandMethod::ask, params);
    ASSERT_TRUE(response.ok);
    expectCitationsHold(session, *response.result->answer);

    // The same params are reused, so the second question keeps the first one's session and scope.
    params.query = "Fill Name with Ada";
    response = send(CommandMethod::ask, params);
    ASSERT_TRUE(response.ok);
    const auto& proposals = response.result->answer->proposals;
    ASSERT_FALSE(proposals.empty());
    EXPECT_EQ(proposals.front().method, CommandMethod::fillForm);
}

// A field whose name holds spaces is filled from a question as typed, and the saved copy holds the value
// in each field of that name, as qpdf reads it.
TEST_F(AssistantThroughWorker, FillsAFieldWhoseNameHoldsSpaces) {
    const fs::path pdf = testing::repro("two-fields-one-name.pdf");
    if (pdf.empty()) GTEST_SKIP() << "reproducer documents absent";
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const std::string session = open(pdf);
    CommandParams params{
        .sessionId = session, .query = "fill text box 1 with Ada Lovelace", .scope = "document"};
    const CommandResponse response = send(CommandMethod::ask, params);
    ASSERT_TRUE(response.ok);
    const auto& proposals = response.result->answer->proposals;
    ASSERT_EQ(proposals.size(), 1u);
    ASSERT_EQ(proposals.front().method, CommandMethod::fillForm) << proposals.front().summary;
    // The proposal's own params are sent back as a fillForm request, with the session set again
    // before sending.
    CommandParams fill = proposals.front().params;
    fill.sessionId = session;
    ASSERT_TRUE(send(CommandMethod::fillForm, fill).ok);
    CommandParams save{
        .sessionId = session, .destination = (dir.path() / "filled.pdf").string(), .saveMode = "saveCopy"};
    ASSERT_TRUE(send(CommandMethod::saveDocument, save).ok);
    std::vector<std::string> values;
    // Only lines for the field titled "Text Box 1" are kept, although the question typed its name
    // in lower case.
    for (const auto& [name, value] : testing::qpdfFieldValues(dir.path() / "filled.pdf")) {
        if (name == "Text Box 1") values.push_back(value);
    }
    ASSERT_GE(values.size(), 2u);  // a line for each widget of the two fields
    EXPECT_EQ(values, std::vector<std::string>(values.size(), "u:Ada Lovelace"));
}

// The context of the whole document stays within the requested budget of user-perceived characters.
TEST_F(AssistantThroughWorker, ContextRespectsItsLimit) {
    const fs::path pdf = testing::corpus("geotopo.pdf");
    if (pdf.empty()) GTEST_SKIP() << "sample documents absent";
    const std::string session = open(pdf);
    // Both limits must truncate the context, since the sample exceeds even the larger one.
    for (std::int64_t limit : {1000, 5000}) {
        CommandParams params{.sessionId = session, .scope = "document", .limit = limit};
        const CommandResponse response = send(CommandMethod::assistantContext, params);
        ASSERT_TRUE(response.ok) << (response.error ? response.error->message : "");
        ASSERT_TRUE(response.result->assistantContext);
        const AssistantContext& context = *response.result->assistantContext;
        std::int64_t characters = 0;
        // Characters are counted as graphemes, so the sum over the returned pages is compared with
        // the limit in the same unit the worker reports in context.characters.
        for (const ContextPage& page : context.pages) characters += graphemeCount(page.text);
        EXPECT_LE(characters, limit);
        EXPECT_LE(context.characters, limit);
        EXPECT_TRUE(context.truncated);
        EXPECT_LT(context.pages.size(), pages.size());
    }
}

}  // namespace
}  // namespace kivo
