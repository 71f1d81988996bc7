/*
 * Checks how AssistantPrompt turns a question and an AssistantContext into text for a model. It
 * covers the user message with page excerpts, a selection or form fields, how a list of page
 * numbers is described, the context window chosen for a set of messages, and the fixed list of
 * edit tools. Each test builds its input by hand and compares exact strings, numbers or JSON, so
 * any change to the prompt's wording or layout must be matched here.
 */
#include "assistant/assistant_prompt.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// Builds a ContextPage from its three parts. pageIndex is zero-based, and the expected text writes
// it one higher, so index 0 appears as page number 1.
ContextPage page(std::string id, std::int64_t index, std::string text) {
    ContextPage p;
    p.pageId = std::move(id);
    p.pageIndex = index;
    p.text = std::move(text);
    return p;
}

TEST(AssistantPrompt, UserMessageWithPagesAndFields) {
    AssistantContext context;
    context.revision = 7;
    context.pageCount = 12;
    context.truncated = true;
    // The first page mixes a tag-like word with a \r\n pair and a lone \r. In the expected output
    // both line ends become \n and the angle brackets are replaced. The indices 0 and 1 are
    // described as the range of pages 1 to 2.
    context.pages = {page("p1", 0, "Total <script>\r\nline\rend"), page("p2", 1, "Second")};
    FormFieldInfo name{"Na<me", "text", "Ann", false, "p2", {}, std::nullopt, false};
    // A read-only choice field whose page has no excerpt is still listed. Its options are written
    // in order after the type, with the same bracket replacement that names get.
    FormFieldInfo kind{"Kind", "choice", "", true, "elsewhere", {"A", "B>"}, std::nullopt, false};
    context.fields = {name, kind};
    // The question keeps its angle brackets as written, and only page text, field names and
    // options are rewritten. Setting truncated adds the sentence about cut text.
    EXPECT_EQ(AssistantPrompt::userMessage("What <is> it?", context),
              "Question: What <is> it?\n"
              "\n"
              "Excerpts from revision 7 of a 12-page document, pages 1\xE2\x80\x93"
              "2. Text was cut to fit, so some of "
              "it is missing.\n"
              "<page number=\"1\">\n"
              "Total \xE2\x80\xB9script\xE2\x80\xBA\nline\nend\n"
              "</page>\n"
              "<page number=\"2\">\n"
              "Second\n"
              "</page>\n"
              "\n"
              "Form fields on these pages:\n"
              "- Na\xE2\x80\xB9me (text, page 2); current value: \"Ann\"\n"
              "- Kind (choice, options: A, B\xE2\x80\xBA, read-only); current value: \"\"");
}

TEST(AssistantPrompt, UserMessageWithSelectionWritesOnlyTheSelection) {
    AssistantContext context;
    context.revision = 1;
    context.pageCount = 3;
    context.truncated = true;
    context.pages = {page("p3", 2, "not written")};
    // With a selection set, only the selection is written and the excerpt page given beside it is
    // left out. The selection's index 2 is written as page 3.
    context.selection = ContextSelection{"p3", 2, "chosen <b>", std::nullopt};
    EXPECT_EQ(AssistantPrompt::userMessage("Q", context),
              "Question: Q\n\nSelected text on page 3, from revision 1 of a 3-page document:\n"
              "<selection page=\"3\">\nchosen \xE2\x80\xB9"
              "b\xE2\x80\xBA\n</selection>");

    // A default context has revision 0, no pages and no selection. It still yields a full message,
    // ending in the same "no pages" phrase that describe gives for an empty list.
    AssistantContext empty;
    EXPECT_EQ(AssistantPrompt::userMessage("Q", empty),
              "Question: Q\n\nExcerpts from revision 0 of a 0-page document, no pages.");
    // messages gives exactly one system message followed by one user message.
    const auto messages = AssistantPrompt::messages("Q", empty);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, ChatMessage::Role::system);
    EXPECT_EQ(messages[1].role, ChatMessage::Role::user);
}

TEST(AssistantPrompt, DescribesPageLists) {
    // Only ascending runs of consecutive numbers are merged: 1, 2, 3 becomes a range and 5 stays
    // alone. Repeated or descending numbers are listed one by one, and the two 64-bit extremes are
    // written in full and never joined.
    const std::pair<std::vector<std::int64_t>, std::string> cases[] = {
        {{}, "no pages"},
        {{4}, "page 4"},
        {{1, 2, 3, 5},
         "pages 1\xE2\x80\x93"
         "3, 5"},
        {{2, 2}, "pages 2, 2"},
        {{7, 6}, "pages 7, 6"},
        {{INT64_MAX, INT64_MIN}, "pages 9223372036854775807, -9223372036854775808"},
    };
    for (const auto& [pages, text] : cases) EXPECT_EQ(AssistantPrompt::describe(pages), text);
}

TEST(AssistantPrompt, SizesTheContextWindow) {
    // Sizes the window for one user message of the given length plus a requested output budget.
    const auto window = [](std::size_t characters, std::int64_t output) {
        return AssistantPrompt::contextTokens({{ChatMessage::Role::user, std::string(characters, 'x')}},
                                              output);
    };
    // The expected sizes double from 4096 up to a ceiling of 131072. With 7680 output tokens, an
    // empty message fits 8192 but three characters more need 16384. Any output budget past the
    // ceiling, up to INT64_MAX, still gives 131072.
    EXPECT_EQ(window(1, 1024), 4096);
    EXPECT_EQ(window(0, 8192 - 512), 8192);
    EXPECT_EQ(window(3, 8192 - 512), 16384);
    EXPECT_EQ(window(0, 200000), 131072);
    EXPECT_EQ(window(0, INT64_MAX), 131072);
    // User-perceived characters: one flag emoji counts once.
    EXPECT_EQ(
        AssistantPrompt::contextTokens({{ChatMessage::Role::user, "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"}}, 7680),
        8192);
}

TEST(AssistantPrompt, ToolsOfferThreeEdits) {
    // tools returns a fixed list. The test pins its order and the schema of the middle tool, which
    // requires both page and text.
    const auto& tools = AssistantPrompt::tools();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0].name, "fill_form");
    EXPECT_EQ(tools[2].name, "add_note");
    EXPECT_EQ(tools[1].parameters,
              JSONValue::decode(R"({"type":"object","required":["page","text"],"properties":{
                  "page":{"type":"integer","description":"The page number."},
                  "text":{"type":"string","description":"Text copied exactly from that page."}}})"));
}

}  // namespace
}  // namespace kivo
