// The pages commands were stopped on, against a fake list of places: which later commands are refused
// at once, with which sentence, and what a forced drawing or a close forgets.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_requests.hpp"
#include "core/engine_failure.hpp"
#include "engine/stopped_pages.hpp"

namespace kivo {
namespace {

// Every document is name.pdf, and a page is called by its id.
std::string placeOf(const CommandParams& params, bool withPage) {
    // With a page asked for and given, a place reads like page 7 of name.pdf; otherwise it is just
    // name.pdf, as for an open.
    return (withPage && params.pageId ? "page " + *params.pageId + " of " : std::string()) + "name.pdf";
}

// Each request has id 1 on the ui channel and is on document s unless told otherwise. An empty
// page still sets pageId, so a caller that wants no page has to reset it.
CommandRequest on(CommandMethod method, const std::string& page, const std::string& document = "s") {
    CommandRequest r = testing::request("1", method, CommandChannel::ui);
    r.params.sessionId = document;
    r.params.pageId = page;
    return r;
}

// Turns refuse's outcome into one string: ok when nothing is thrown, otherwise the failure's raw
// code and message. Each step can then be checked with a single EXPECT_EQ.
std::string refusal(StoppedPages& pages, const CommandRequest& request) {
    try {
        pages.refuse(request);
        return "ok";
    } catch (const EngineFailure& failure) {
        return std::string(rawValue(failure.code)) + ": " + failure.message;
    }
}

TEST(StoppedPages, RefusesAtOnceOnlyWhatWouldCostTheSameWaitAgain) {
    StoppedPages pages(placeOf);
    // A render stopped for its time makes page 1 refused for reading and for changing, forced or
    // not, until its document is forgotten.
    pages.noteStopped(on(CommandMethod::renderPage, "1"));
    // A search names the page shown only as where the person is.
    pages.noteStopped(on(CommandMethod::search, "2"));
    const auto cancelled = CommandResponse::failure("1", FailureCode::cancelled, "cancelled");
    // Only a drawing cancelled with the cancelled code is refused later; page 4's resource_limit
    // cancel and page 5's cancelled text read leave those pages open.
    pages.noteCancelled(on(CommandMethod::renderPage, "3"), cancelled);
    pages.noteCancelled(on(CommandMethod::renderPage, "4"),
                        CommandResponse::failure("1", FailureCode::resourceLimit, "too long"));
    pages.noteCancelled(on(CommandMethod::extractText, "5"), cancelled);

    const std::string stoppedOnOne =
        " page 1 of name.pdf because it took too long, and does not try again until the document is opened "
        "again. Nothing changed.";
    const std::string notDrawn =
        "resource_limit: Page 3 of name.pdf is not drawn again because its drawing was cancelled; ask with "
        "force to draw it. Nothing changed.";
    // Page 3 has only its drawing refused, so this turn of pages 3 and 1 is refused on account of
    // page 1, as the sentence naming page 1 shows.
    CommandRequest turn = on(CommandMethod::rotatePages, "");
    turn.params.pageId.reset();
    turn.params.pageIds = std::vector<std::string>{"3", "1"};
    CommandRequest forced = on(CommandMethod::renderPage, "3");
    forced.params.force = true;
    CommandRequest forcedStopped = on(CommandMethod::renderPage, "1");
    forcedStopped.params.force = true;
    const struct {
        const char* what;
        CommandRequest request;
        std::string said;
    } steps[] = {
        {"the page's text", on(CommandMethod::extractText, "1"),
         "resource_limit: Kivo PDF stopped reading" + stoppedOnOne},
        {"a note on it", on(CommandMethod::addNote, "1"),
         "resource_limit: Kivo PDF stopped changing" + stoppedOnOne},
        {"ink on it", on(CommandMethod::addInk, "1"),
         "resource_limit: Kivo PDF stopped changing" + stoppedOnOne},
        {"a turn of it among others", turn, "resource_limit: Kivo PDF stopped changing" + stoppedOnOne},
        {"its drawing, forced", forcedStopped, "resource_limit: Kivo PDF stopped reading" + stoppedOnOne},
        {"a search from it", on(CommandMethod::search, "1"), "ok"},
        {"the page a search was stopped on", on(CommandMethod::extractText, "2"), "ok"},
        {"the same page of another document", on(CommandMethod::extractText, "1", "t"), "ok"},
        {"a drawing cancelled", on(CommandMethod::renderPage, "3"), notDrawn},
        {"its text", on(CommandMethod::extractText, "3"), "ok"},
        {"a drawing stopped for its time", on(CommandMethod::renderPage, "4"), "ok"},
        {"a text read cancelled", on(CommandMethod::extractText, "5"), "ok"},
        {"the cancelled drawing, forced", forced, "ok"},
        {"the cancelled drawing after the forced one", on(CommandMethod::renderPage, "3"), "ok"},
    };
    // The steps run in order: the forced drawing of 3 clears its cancellation, so the unforced
    // drawing that follows passes.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(refusal(pages, step.request), step.said);
    }

    pages.noteCancelled(on(CommandMethod::renderPage, "3"), cancelled);
    pages.noteCancelled(on(CommandMethod::renderPage, "3", "t"), cancelled);
    // Forgetting document s drops both its page stopped for time and its cancelled drawing, while
    // the same cancellation on t stays.
    pages.forget("s");
    EXPECT_EQ(refusal(pages, on(CommandMethod::extractText, "1")), "ok");
    EXPECT_EQ(refusal(pages, on(CommandMethod::renderPage, "3")), "ok");
    EXPECT_NE(refusal(pages, on(CommandMethod::renderPage, "3", "t")), "ok") << "another document's stays";
}

TEST(StoppedPages, SaysWhatTheStoppedCommandWasDoing) {
    // Const, since building a sentence records nothing.
    const StoppedPages pages(placeOf);
    const struct {
        CommandMethod method;
        const char* doing;
    } cases[] = {
        {CommandMethod::open, "opening name.pdf"},
        {CommandMethod::renderPage, "reading page 7 of name.pdf"},
        {CommandMethod::ask, "reading page 7 of name.pdf"},
        {CommandMethod::exportDocument, "saving name.pdf"},
        {CommandMethod::extractPages, "saving name.pdf"},
        {CommandMethod::addInk, "changing page 7 of name.pdf"},
        {CommandMethod::undo, "working on page 7 of name.pdf"},
    };
    for (const auto& c : cases) {
        // open names only the document; render and ask read, export and extractPages save, addInk
        // changes, and undo falls back to working on, naming page 7 where the sentence takes a
        // page.
        EXPECT_EQ(pages.sentence(on(c.method, "7")),
                  std::string("Kivo PDF stopped ") + c.doing + " because it took too long. Nothing changed.");
    }
}

}  // namespace
}  // namespace kivo
