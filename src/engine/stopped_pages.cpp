/*
 * Remembers, per session and page, renders that were cancelled and page loads that were stopped
 * for taking too long, and refuses later requests on those pages before they run. refuse is
 * checked before a request runs, while noteCancelled and noteStopped record its outcome
 * afterwards. forget drops both kinds of mark for a session, so a reopened document starts clean.
 * sentence builds the refusal text from the request's method and the wording placeOf_ gives.
 */
#include "engine/stopped_pages.hpp"

#include <cctype>
#include <vector>

#include "core/engine_failure.hpp"
#include "engine/method_kinds.hpp"

namespace kivo {

// These six methods load the one page pageId names, so a stop while running them is recorded
// against that page.
bool StoppedPages::loadsNamedPage(CommandMethod method) noexcept {
    switch (method) {
        case CommandMethod::renderPage:
        case CommandMethod::extractText:
        case CommandMethod::addHighlight:
        case CommandMethod::addNote:
        case CommandMethod::addInk:
        case CommandMethod::addContent: return true;
        // A question or a search names the page shown only as where the person is: it may read every
        // page, and what stops it there says nothing of that one.
        default: return false;
    }
}

// A request with no sessionId is never refused here. A forced render clears its cancelled mark and
// still meets the stopped check further down.
void StoppedPages::refuse(const CommandRequest& request) {
    if (!request.params.sessionId) return;
    if (request.method == CommandMethod::renderPage && request.params.pageId) {
        const Page page{*request.params.sessionId, *request.params.pageId};
        if (request.params.force.value_or(false)) {
            cancelled_.erase(page);
        } else if (cancelled_.contains(page)) {
            std::string where = placeOf_(request.params, true);
            where[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(where[0])));
            throw EngineFailure(FailureCode::resourceLimit,
                                where +
                                    " is not drawn again because its drawing was cancelled; ask with force "
                                    "to draw it. Nothing changed.");
        }
    }
    // An edit of the page would stop as its read did, and so would a turn of it, which loads each page it
    // names. The sentence speaks of what this command does, whichever command was stopped on the page.
    std::vector<std::string> named;
    if (loadsNamedPage(request.method) && request.params.pageId) named.push_back(*request.params.pageId);
    // For a rotation the list of pageIds replaces the single page, and the first stopped page in
    // that order raises the failure.
    if (request.method == CommandMethod::rotatePages && request.params.pageIds)
        named = *request.params.pageIds;
    for (const std::string& pageId : named) {
        if (!stopped_.contains({*request.params.sessionId, pageId})) continue;
        CommandRequest onThatPage = request;
        onThatPage.params.pageId = pageId;
        std::string said = sentence(onThatPage);
        // 25 is the length of " because it took too long", so the clause lands just before ".
        // Nothing changed.", giving "Kivo PDF stopped reading … because it took too long, and does
        // not try again until the document is opened again. Nothing changed."
        said.insert(said.find(" because it took too long") + 25,
                    ", and does not try again until the document is opened again");
        throw EngineFailure(FailureCode::resourceLimit, said);
    }
}

void StoppedPages::noteCancelled(const CommandRequest& request, const CommandResponse& response) {
    // Only a render that ended with the cancelled code marks its page; other failures and other
    // methods leave no mark.
    if (request.method != CommandMethod::renderPage || !response.error ||
        response.error->code != rawValue(FailureCode::cancelled) || !request.params.sessionId ||
        !request.params.pageId)
        return;
    cancelled_.insert({*request.params.sessionId, *request.params.pageId});
}

void StoppedPages::noteStopped(const CommandRequest& request) {
    // Only methods that load their named page are recorded, so a stopped search or question marks
    // no page.
    if (request.params.sessionId && request.params.pageId && loadsNamedPage(request.method))
        stopped_.insert({*request.params.sessionId, *request.params.pageId});
}

void StoppedPages::forget(const std::string& sessionId) {
    std::erase_if(stopped_, [&](const Page& page) { return page.first == sessionId; });
    std::erase_if(cancelled_, [&](const Page& page) { return page.first == sessionId; });
}

// "working on" is the wording for any method the cases below do not name that is not an edit.
std::string StoppedPages::sentence(const CommandRequest& request) const {
    const std::string document = placeOf_(request.params, false);
    const std::string place = placeOf_(request.params, true);
    std::string doing = "working on " + place;
    switch (request.method) {
        case CommandMethod::open: doing = "opening " + document; break;
        case CommandMethod::renderPage:
        case CommandMethod::extractText:
        case CommandMethod::search:
        case CommandMethod::inspect:
        case CommandMethod::listAnnotations:
        case CommandMethod::ask:
        case CommandMethod::assistantContext: doing = "reading " + place; break;
        case CommandMethod::saveDocument:
        case CommandMethod::exportDocument:
        case CommandMethod::extractPages: doing = "saving " + document; break;
        default:
            if (isEditMethod(request.method)) doing = "changing " + place;
            break;
    }
    return "Kivo PDF stopped " + doing + " because it took too long. Nothing changed.";
}

}  // namespace kivo
