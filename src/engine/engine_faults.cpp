// Faults of the PDF engine. PDFium runs isolated in the module's instance, so a fault in it (a trap)
// reaches nothing outside that instance, but it leaves the instance and every document open in it
// unusable. Each document keeps its own bytes, history and census outside the instance, so the
// engine throws the instance away, starts a fresh one and opens every document in it again: a fault
// costs only the document whose command met it.

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/document_engine.hpp"
#include "engine/method_kinds.hpp"
#include "pdfium/module.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/running_command.hpp"
#include "session/session.hpp"

namespace kivo {
namespace {

const char* const faultedHere =
    "The PDF engine stopped on an internal fault while working on this document. Kivo PDF started it "
    "again for the other open documents; close this one and open it again. The file on disk was not "
    "changed.";
const char* const faultedBefore =
    "This document stopped the PDF engine on an internal fault, so Kivo PDF works on it no further. "
    "Close it and open it again; the file on disk was not changed.";
const char* const notReopened =
    "The PDF engine stopped on an internal fault while working on another document, and this one could "
    "not be opened again in its place. Close it and open it again; the file on disk was not changed.";
const char* const faultedCommand =
    "The PDF engine stopped on an internal fault while working on this command, so nothing came of it. "
    "Kivo PDF started it again; the open documents are not affected.";

// The documents open in the module's instance, as its replacement sees them.
class OpenSessions final : public ModuleInstance::Host {
public:
    using Sessions = std::map<std::string, std::shared_ptr<Session>>;
    explicit OpenSessions(const Sessions& sessions) : sessions_(sessions) {}

    bool restart() override { return PdfiumRuntime::restart(); }
    bool usable() const override { return pdfium::module::usable(); }
    std::vector<std::string> documents() const override {
        std::vector<std::string> ids;
        for (const auto& [id, session] : sessions_) ids.push_back(id);
        return ids;
    }
    void reopen(const std::string& document) override { sessions_.at(document)->reopenInFreshEngine(); }
    void teardown(const std::string& document) noexcept override {
        if (const auto found = sessions_.find(document); found != sessions_.end())
            found->second->teardownDocument();
    }

private:
    const Sessions& sessions_;
};

std::string fileName(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? std::string("this document") : name;
}

}  // namespace

bool DocumentEngine::loadsNamedPage(CommandMethod method) noexcept {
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

void DocumentEngine::refuseStoppedPage(const CommandRequest& request) {
    if (!request.params.sessionId) return;
    if (request.method == CommandMethod::renderPage && request.params.pageId) {
        const std::pair<std::string, std::string> page{*request.params.sessionId, *request.params.pageId};
        if (request.params.force.value_or(false)) {
            cancelledDrawings_.erase(page);
        } else if (cancelledDrawings_.contains(page)) {
            std::string where = placeOf(request.params);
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
    if (request.method == CommandMethod::rotatePages && request.params.pageIds)
        named = *request.params.pageIds;
    for (const std::string& pageId : named) {
        if (!stoppedPages_.contains({*request.params.sessionId, pageId})) continue;
        CommandRequest onThatPage = request;
        onThatPage.params.pageId = pageId;
        std::string sentence = stoppedSentence(onThatPage);
        sentence.insert(sentence.find(" because it took too long") + 25,
                        ", and does not try again until the document is opened again");
        throw EngineFailure(FailureCode::resourceLimit, sentence);
    }
}

std::string DocumentEngine::placeOf(const CommandParams& params, bool withPage) const {
    std::string document = params.path ? fileName(*params.path) : std::string("this document");
    std::string page;
    if (params.sessionId) {
        if (const auto found = sessions_.find(*params.sessionId); found != sessions_.end()) {
            if (const auto& source = found->second->sourcePath()) document = fileName(*source);
            const auto& pages = found->second->pages();
            for (std::size_t i = 0; withPage && params.pageId && i < pages.size(); ++i) {
                if (pages[i].id == *params.pageId) page = "page " + std::to_string(i + 1) + " of ";
            }
        }
    }
    return page + document;
}

std::string DocumentEngine::stoppedSentence(const CommandRequest& request) const {
    const std::string document = placeOf(request.params, false);
    const std::string place = placeOf(request.params);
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

void DocumentEngine::rememberCancelledDrawing(const CommandRequest& request,
                                              const CommandResponse& response) {
    if (request.method != CommandMethod::renderPage || !response.error ||
        response.error->code != rawValue(FailureCode::cancelled) || !request.params.sessionId ||
        !request.params.pageId)
        return;
    cancelledDrawings_.insert({*request.params.sessionId, *request.params.pageId});
}

CommandResponse DocumentEngine::answerAfterFault(const CommandRequest& request, CommandResponse response) {
    const std::optional<std::string>& id = request.params.sessionId;
    // Stopped from outside, for its time or by a cancel: nothing is wrong with the document, which is
    // opened again in the fresh engine with the others, its edits and history as they were.
    if (const auto why = pdfium::module::takeInterrupted(); why != pdfium::module::Interrupt::none) {
        EngineProgress::shared().mark(true);
        replaceEngine(notReopened);
        if (response.ok) return response;
        if (why == pdfium::module::Interrupt::cancel)
            return CommandResponse::failure(request.id, FailureCode::cancelled, cancelledFailure().message);
        if (id && request.params.pageId && loadsNamedPage(request.method))
            stoppedPages_.insert({*id, *request.params.pageId});
        return CommandResponse::failure(request.id, FailureCode::resourceLimit, stoppedSentence(request));
    }
    const bool ownDocument = id && sessions_.contains(*id) && !instance_.asideSentence(*id);
    if (ownDocument) setAside(*id, faultedBefore);
    replaceEngine(notReopened);
    // What was done before the fault stands (a close, say); anything else is the fault's.
    if (response.ok) return response;
    const std::string sentence = instance_.lost() ? pdfium::module::trapFailure().message
                                 : ownDocument    ? faultedHere
                                                  : faultedCommand;
    return CommandResponse::failure(request.id, FailureCode::internal, sentence);
}

void DocumentEngine::setAside(const std::string& sessionId, std::string sentence) {
    OpenSessions host(sessions_);
    instance_.setAside(host, sessionId, std::move(sentence));
}

void DocumentEngine::renewEngine() {
    if (instance_.lost()) return;
    // Neither a cancel nor the memory limit may leave documents half opened again.
    RunningCommand::Uninterruptible section;
    OpenSessions host(sessions_);
    instance_.renew(host);
}

void DocumentEngine::replaceEngine(const char* notReopenedSentence) {
    if (instance_.lost()) return;
    RunningCommand::Uninterruptible section;
    OpenSessions host(sessions_);
    instance_.replace(host, notReopenedSentence);
}

void DocumentEngine::reopenLeftClosed(const std::string& sessionId) {
    OpenSessions host(sessions_);
    instance_.reopenIfLeftClosed(host, sessionId);
}

}  // namespace kivo
