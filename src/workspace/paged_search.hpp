#pragma once

// Finding text in the open document, a few pages a request: the search under way, the hits it keeps
// and the stepping through them. It owns the run and its requests; the query, the hits and the hit on
// show are published in the workspace's state, and the run shows as the sender's activity, which a
// cancel of that activity ends. Showing a hit's page is the workspace's: hitReached() asks for it.
//
// Every request goes through the CommandSender it is given (the WorkerLink). GUI thread only. Nothing
// here throws: a failure ends in `errorMessage` or in `status`.

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/commands.hpp"

namespace kivo {

class CommandSender;
class WorkspaceState;

// How many hits a search found, as a person reads it: "1 match", "3 matches".
std::string matchesFound(std::size_t count);

class PagedSearch : public QObject {
    Q_OBJECT

public:
    // `state` and `link` must outlive the search.
    PagedSearch(WorkspaceState& state, CommandSender& link, QObject* parent = nullptr);
    ~PagedSearch() override;

    // Searches the open document for `query`, which `searchQuery` then reads, and shows the first hit; with
    // none open, nothing happens. A query of white space only empties the hits and sends nothing.
    void search(const std::string& query);
    // Step through the hits, wrapping around; with no hits they search for `query` instead.
    void findNext(const std::string& query);
    void findPrevious(const std::string& query);

    // ---- What the workspace tells it

    // Another document took the open one's place: the hits pointed at pages this one does not have.
    void documentReplaced();
    // The open document is gone, with no other in its place.
    void forget();

signals:
    // The search moved to a hit: its page is to be shown with `rect` (the hit's first) selected and
    // brought into view. The status then says which hit of how many it is.
    void hitReached(const std::string& pageId, const std::optional<PDFRect>& rect);

private:
    struct SearchRun;

    void stepSearch(std::int64_t delta, const std::string& query);
    // The search for `searchQuery` again, over the document as it is now.
    void searchAgain();
    void revealSearchHit();
    void askSearchPages();
    void searchPagesAnswered(const std::shared_ptr<SearchRun>& run, std::size_t index,
                             const CommandResult& result);
    void finishSearch();
    // After a search without hits: says so when none of the document's pages has text, as in a scan.
    void sayWhetherThereIsText(const SearchRun& run);
    void showSearchActivity();
    // The run is over: its answers still on their way are dropped and its activity goes.
    void endSearchRun();

    WorkspaceState& state_;
    CommandSender& link_;
    // The search going through the pages; nothing once it is over.
    std::shared_ptr<SearchRun> searchRun_;
};

}  // namespace kivo
