// Faults of the PDF engine, as the command that met one is answered. PDFium runs isolated in the module's
// instance, so a fault in it (a trap) reaches nothing outside that instance; ModuleInstance replaces it,
// and this file says what that cost the command: its own document only, or nothing for a command stopped
// from outside.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/document_engine.hpp"
#include "engine/open_sessions.hpp"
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

std::string fileName(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? std::string("this document") : name;
}

}  // namespace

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
        stopped_.noteStopped(request);
        return CommandResponse::failure(request.id, FailureCode::resourceLimit, stopped_.sentence(request));
    }
    const bool ownDocument = id && sessions_.contains(*id) && !instance_.asideSentence(*id);
    if (ownDocument) {
        OpenSessions host(sessions_);
        instance_.setAside(host, *id, faultedBefore);
    }
    replaceEngine(notReopened);
    // What was done before the fault stands (a close, say); anything else is the fault's.
    if (response.ok) return response;
    const std::string sentence = instance_.lost() ? pdfium::module::trapFailure().message
                                 : ownDocument    ? faultedHere
                                                  : faultedCommand;
    return CommandResponse::failure(request.id, FailureCode::internal, sentence);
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
