#pragma once

// The pages a command was stopped on, so that asking for them again fails at once rather than costing
// the same wait again: a page whose reading was stopped for its time (the page and its thumbnail, say),
// and one whose drawing the person cancelled (a drawing asked for without `force`: a thumbnail, a tile, a
// reader's render). Each is remembered by document until it closes. Used under the PDFium lock.

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "core/commands.hpp"

namespace kivo {

class StoppedPages {
public:
    // "page 2 of name.pdf" (without the page unless `withPage`), or "this document" for the name of a
    // document opened from no file: given by the engine, which knows its documents.
    using PlaceOf = std::function<std::string(const CommandParams& params, bool withPage)>;

    explicit StoppedPages(PlaceOf placeOf) : placeOf_(std::move(placeOf)) {}

    // The commands that load the one page they name, and no other: reading it, drawing it, annotating it.
    static bool loadsNamedPage(CommandMethod method) noexcept;

    // Throws the refusal, an EngineFailure with its sentence, for such a command on a page stopped for its
    // time, a turn of one, and a drawing of a page whose drawing was cancelled unless asked with `force`
    // (which forgets that cancel).
    void refuse(const CommandRequest& request);
    // After each command: notes a drawing of a page that was cancelled once PDFium had begun it.
    void noteCancelled(const CommandRequest& request, const CommandResponse& response);
    // Notes the page of a command, one that loads it, stopped for its time.
    void noteStopped(const CommandRequest& request);
    // Forgets a document that closed.
    void forget(const std::string& sessionId);

    // The sentence for a command stopped because it took too long: what it was doing, and on which page
    // of which document.
    std::string sentence(const CommandRequest& request) const;

private:
    using Page = std::pair<std::string, std::string>;

    PlaceOf placeOf_;
    std::set<Page> stopped_;
    std::set<Page> cancelled_;
};

}  // namespace kivo
