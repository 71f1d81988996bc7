// The search alone, against a fake sender: which pages each request asks for, what shows while the rest
// is on its way, and how a run ends when it is cancelled, fails, or the document changes under it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_command_sender.hpp"
#include "workspace/paged_search.hpp"
#include "workspace_fixture.hpp"

namespace kivo {
namespace {

SearchHit hitOn(const std::string& pageId, double top) {
    // The hit's one rectangle is 12 points tall and ends at top. For example, top 700 gives {72,
    // 688, 140, 700}.
    return {pageId, 0, 1, {{72, top - 12, 140, top}}, ""};
}

CommandResult matches(std::vector<SearchHit> hits) {
    CommandResult result;
    result.matches = std::move(hits);
    return result;
}

// Holds a shown document of pages p1 to pN, a ready sender, and every hitReached signal in the
// order it came.
struct Searching {
    explicit Searching(int pages) {
        testing::showDocument(parts.state, pages);
        parts.sender.setReady(true);
        QObject::connect(&search, &PagedSearch::hitReached,
                         [this](const std::string& pageId, const std::optional<PDFRect>& rect) {
                             reached.push_back({pageId, rect});
                         });
    }
    std::vector<std::vector<std::string>> askedPages() const {
        std::vector<std::vector<std::string>> asked;
        for (const CommandRequest& request : parts.sender.sent(CommandMethod::search))
            asked.push_back(request.params.pageIds.value_or(std::vector<std::string>{}));
        return asked;
    }
    std::vector<std::string> pages(int first, int last) const {
        std::vector<std::string> ids;
        // The ids from first to last, both included, e.g. pages(3, 6) gives p3, p4, p5 and p6.
        for (int page = first; page <= last; ++page) ids.push_back("p" + std::to_string(page));
        return ids;
    }

    testing::PartFixture parts;
    // Declared after parts, so the state and sender it binds to are built first.
    PagedSearch search{parts.state, parts.sender};
    std::vector<std::pair<std::string, std::optional<PDFRect>>> reached;
};

// Two requests on their way at a time, growing from two pages to eight; the first hit shows as soon as the
// request holding it is answered, and the end leaves the hits of one search of the whole document.
TEST(PagedSearchTest, AsksAFewPagesAtATimeAndShowsTheFirstHitBeforeTheEnd) {
    Searching s(20);
    WorkspaceState& state = s.parts.state;
    testing::FakeCommandSender& sender = s.parts.sender;
    // The query is kept as typed in the state but sent trimmed.
    s.search.search("  needle \n");
    EXPECT_EQ(state.searchQuery(), "  needle \n");
    // The first two requests cover 2 and then 4 pages.
    ASSERT_EQ(s.askedPages(), (std::vector{s.pages(1, 2), s.pages(3, 6)}));
    const std::vector<CommandRequest> sent = sender.sent(CommandMethod::search);
    EXPECT_EQ(sent[0].params.query, "needle");
    EXPECT_EQ(sent[0].params.sessionId, "s1");
    EXPECT_EQ(sender.activity()->requestId, sent[0].id);
    EXPECT_EQ(sender.activity()->title, "Searching for “needle”");
    EXPECT_EQ(sender.activity()->phase, CommandPhase::searching);
    EXPECT_EQ(sender.activity()->total, 20);
    // The activity starts hidden and shows only after a delay, so this waits for it.
    EXPECT_FALSE(sender.activity()->visible);
    ASSERT_TRUE(waitUntil([&] { return sender.activity()->visible; }));

    ASSERT_TRUE(sender.succeed(CommandMethod::search, matches({})));
    // Each answer lets one more request go, here the next 8 pages. The activity moves to the
    // request still waiting and counts 2 pages done.
    EXPECT_EQ(s.askedPages().size(), 3u);
    EXPECT_EQ(s.askedPages().back(), s.pages(7, 14));
    EXPECT_EQ(sender.activity()->requestId, sender.sent(CommandMethod::search)[1].id);
    EXPECT_EQ(sender.activity()->completed, 2);
    EXPECT_TRUE(s.reached.empty());

    ASSERT_TRUE(sender.succeed(CommandMethod::search, matches({hitOn("p4", 700), hitOn("p4", 500)})));
    ASSERT_EQ(s.reached.size(), 1u) << "the first hit shows while the rest is searched";
    EXPECT_EQ(s.reached[0].first, "p4");
    EXPECT_EQ(s.reached[0].second, (PDFRect{72, 688, 140, 700}));
    EXPECT_EQ(state.searchHits().size(), 2u);
    EXPECT_EQ(state.status(), "Searching for “needle”");
    // The last request takes only the 6 pages that remain, 15 to 20.
    EXPECT_EQ(s.askedPages().back(), s.pages(15, 20));

    ASSERT_TRUE(sender.succeed(CommandMethod::search, matches({hitOn("p9", 300)})));
    ASSERT_TRUE(sender.succeed(CommandMethod::search, matches({})));
    // Four requests (2 + 4 + 8 + 6 pages) cover all 20 pages, and the hits stay in page order.
    EXPECT_EQ(s.askedPages().size(), 4u);
    EXPECT_EQ(state.searchHits(), (std::vector{hitOn("p4", 700), hitOn("p4", 500), hitOn("p9", 300)}));
    EXPECT_EQ(state.status(), "Match 1 of 3");
    EXPECT_EQ(s.reached.size(), 1u) << "the hit on show stays";
    EXPECT_FALSE(sender.activity());

    // Stepping back from the first hit wraps around to the last. A different query here only moves
    // through the kept hits.
    s.search.findPrevious("other");
    EXPECT_EQ(state.searchHitIndex(), 2);
    EXPECT_EQ(s.reached.back().first, "p9");
    EXPECT_EQ(state.status(), "Match 3 of 3");
    s.search.findNext("other");
    // Stepping forward from the last hit wraps around to the first.
    EXPECT_EQ(state.searchHitIndex(), 0);
    EXPECT_EQ(s.askedPages().size(), 4u) << "stepping through hits searches nothing";

    // The worker's cap ends a search before its last page.
    std::vector<SearchHit> many;
    // Each answer brings 150 hits on p1. Two answers make 300, which is cut to 200.
    for (int i = 0; i < 150; ++i) many.push_back(hitOn("p1", 700 - i));
    s.search.search("e");
    ASSERT_TRUE(sender.succeed(CommandMethod::search, matches(many)));
    ASSERT_TRUE(sender.succeed(CommandMethod::search, matches(many)));
    EXPECT_EQ(state.searchHits().size(), 200u);
    EXPECT_EQ(state.status(), "Match 1 of 200");
    // Seven requests in all: the four from before, the new search's first two, and the one the
    // first answer let go.
    EXPECT_EQ(s.askedPages().size(), 7u) << "no request after the cap";
    // The request still on its way is dropped.
    ASSERT_TRUE(sender.succeed(CommandMethod::search, matches({hitOn("p7", 700)})));
    EXPECT_EQ(state.searchHits().size(), 200u);
    EXPECT_EQ(state.status(), "Match 1 of 200");
}

// A search without hits says so, and says too when none of the document's pages has text (a scan), once the
// worker read that the document holds no characters; not when it does, nor after the document changed.
TEST(PagedSearchTest, NoHitsOnPagesWithoutTextSaysTheyHaveNone) {
    const std::string noText =
        "0 matches: the pages of this document have no text, as in a scan. OCR is not available in alpha.";
    const struct {
        const char* name;
        std::int64_t characters;
        bool editedMeanwhile;
        std::string status;
    } cases[] = {
        {"pages without text", 0, false, noText},
        {"pages with text", 320, false, "0 matches"},
        {"a document edited before the answer", 0, true, "0 matches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Searching s(3);
        WorkspaceState& state = s.parts.state;
        testing::FakeCommandSender& sender = s.parts.sender;
        s.search.search("needle");
        ASSERT_TRUE(sender.succeed(CommandMethod::search, matches({})));
        ASSERT_TRUE(sender.succeed(CommandMethod::search, matches({})));
        EXPECT_EQ(state.status(), "0 matches");
        const auto asked = sender.sent(CommandMethod::assistantContext);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].params.scope, "document");
        EXPECT_EQ(asked[0].params.sessionId, "s1");
        if (c.editedMeanwhile) {
            // The revision moves before the worker's answer, so the character count no longer
            // describes the document and the plain status stays.
            CommandResult edited = *state.inspect();
            edited.revision = 2;
            testing::arrange(state, "inspect", std::optional<CommandResult>(edited));
        }
        CommandResult read;
        read.assistantContext = AssistantContext{};
        read.assistantContext->characters = c.characters;
        ASSERT_TRUE(sender.succeed(CommandMethod::assistantContext, read));
        EXPECT_EQ(state.status(), c.status);
    }
    // A search with hits asks nothing more.
    Searching s(1);
    // A single page gives a single request, and its hit makes the search end without asking about
    // text.
    s.search.search("needle");
    ASSERT_TRUE(s.parts.sender.succeed(CommandMethod::search, matches({hitOn("p1", 700)})));
    EXPECT_TRUE(s.parts.sender.sent(CommandMethod::assistantContext).empty());
}

// How a run ends that does not reach the last page.
TEST(PagedSearchTest, ARunEndsInItsOwnWayWhenCancelledFailedOrOvertaken) {
    const struct {
        const char* name;
        std::function<void(Searching&)> interrupt;
        std::size_t hits;
        const char* status;
        std::optional<std::string> error;
        // Requests asked in all: a search started again asks its first two again.
        std::size_t asked;
    } cases[] = {
        {"the person cancels",
         [](Searching& s) {
             CommandActivity cancelling = *s.parts.sender.activity();
             cancelling.cancelling = true;
             // The activity is marked as cancelling. The answer that then arrives is thrown away,
             // hit and all.
             s.parts.sender.showActivity(cancelling);
             s.parts.sender.succeed(CommandMethod::search, matches({hitOn("p1", 700)}));
         },
         0, "Cancelled before it finished. Nothing changed.", std::nullopt, 2},
        {"the worker cancels", [](Searching& s) { s.parts.sender.cancel(CommandMethod::search); }, 0, "",
         std::nullopt, 2},
        {"a worker on its way back",
         [](Searching& s) {
             // A worker on its way back keeps the earlier hits and shows its message as the
             // status.
             s.parts.sender.fail(CommandMethod::search, FailureCode::workerRestarting,
                                 "Wait while it opens.");
         },
         1, "Wait while it opens.", std::nullopt, 2},
        {"the worker stopped",
         [](Searching& s) {
             // A stopped worker, or a code the peer made up, keeps the earlier hits and shows its
             // message as an error.
             s.parts.sender.fail(CommandMethod::search, FailureCode::workerStopped, "It stopped.");
         },
         1, "", "It stopped.", 2},
        {"a peer's own code",
         [](Searching& s) { s.parts.sender.fail(CommandMethod::search, FailureCode::unrecognized, "No."); },
         1, "", "No.", 2},
        {"a change on the way",
         [](Searching& s) {
             CommandResult changed = *s.parts.state.inspect();
             // The revision moves before the answer, so the answer is dropped and the search
             // starts over on the document as it is now.
             changed.revision = 2;
             testing::arrange(s.parts.state, "inspect", std::optional<CommandResult>(changed));
             s.parts.sender.succeed(CommandMethod::search, matches({}));
         },
         1, "", std::nullopt, 4},
        {"a page taken away on the way",
         [](Searching& s) {
             CommandResult changed = *s.parts.state.inspect();
             changed.revision = 2;
             testing::arrange(s.parts.state, "inspect", std::optional<CommandResult>(changed));
             // An invalid-page failure after such a change also starts the search over rather than
             // ending it.
             s.parts.sender.fail(CommandMethod::search, FailureCode::invalidPage, "No such page.");
         },
         1, "", std::nullopt, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Searching s(12);
        WorkspaceState& state = s.parts.state;
        // Hits of an earlier search stay until this one has its own.
        testing::arrange(state, "searchHits", std::vector{hitOn("p12", 100)});
        state.setStatus("");
        s.search.search("needle");
        c.interrupt(s);
        EXPECT_EQ(state.searchHits().size(), c.hits);
        EXPECT_EQ(state.status(), c.status);
        EXPECT_EQ(state.errorMessage(), c.error);
        EXPECT_EQ(s.askedPages().size(), c.asked);
        if (c.asked == 4) {
            EXPECT_EQ(s.askedPages()[2], s.pages(1, 2)) << "the document as it is now, from its start";
            EXPECT_TRUE(s.parts.sender.activity());
            continue;
        }
        EXPECT_FALSE(s.parts.sender.activity());
        // The other request still on its way ends nothing more.
        s.parts.sender.succeed(CommandMethod::search, matches({hitOn("p3", 700)}));
        EXPECT_EQ(state.searchHits().size(), c.hits);
        EXPECT_EQ(s.askedPages().size(), c.asked);
        EXPECT_TRUE(s.reached.empty());
    }
}

// Another document or none: the hits pointed at pages that are gone.
TEST(PagedSearchTest, ANewDocumentOrNoneTakesTheHitsAway) {
    Searching s(3);
    WorkspaceState& state = s.parts.state;
    s.search.search("needle");
    ASSERT_TRUE(s.parts.sender.succeed(CommandMethod::search, matches({hitOn("p1", 700), hitOn("p2", 700)})));
    ASSERT_TRUE(s.parts.sender.succeed(CommandMethod::search, matches({})));
    // The second hit is now selected, so the checks below show the index going back to 0.
    s.search.findNext("needle");
    ASSERT_EQ(state.searchHitIndex(), 1);
    s.search.documentReplaced();
    EXPECT_TRUE(state.searchHits().empty());
    EXPECT_EQ(state.searchHitIndex(), 0);
    // forget also clears hits, apart from any document change.
    testing::arrange(state, "searchHits", std::vector{hitOn("p1", 700)});
    s.search.forget();
    EXPECT_TRUE(state.searchHits().empty());
    // With no document open, nothing is asked.
    testing::arrange(state, "sessionId", std::optional<std::string>());
    s.search.search("needle");
    EXPECT_EQ(s.askedPages().size(), 2u);
    EXPECT_EQ(state.searchQuery(), "needle");
}

}  // namespace
}  // namespace kivo
