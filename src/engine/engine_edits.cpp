// The editing commands. Every change runs through one frame: who may edit, an undo checkpoint,
// the change, then either a commit (a new revision, a fresh census, a recovery checkpoint on
// disk) or a rollback to exactly the state before, so that a change is all or nothing.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "engine/checkpoint_log.hpp"
#include "engine/document_engine.hpp"
#include "engine/recovery_store.hpp"
#include "engine/request_checks.hpp"
#include "session/session.hpp"
#include "core/document_files.hpp"
#include "core/engine_failure.hpp"
#include "core/page_text.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr double defaultFontSize = 14;
constexpr std::int64_t defaultRotation = 90;

EngineFailure invalid(std::string message) {
    return EngineFailure(FailureCode::invalidArgument, std::move(message));
}

std::vector<std::string> pageIdsOf(const Session& session) {
    std::vector<std::string> ids;
    ids.reserve(session.pages().size());
    for (const PageInfo& page : session.pages()) ids.push_back(page.id);
    return ids;
}

// Raises the revision, starts writing its checkpoint and reads the census at it, so the answer and
// every later inspection of this revision come from one walk over the pages. Fails only when the PDF
// engine is gone.
void enterRevision(Session& session, std::int64_t revision, CheckpointLog& checkpoint, bool changeToCommit) {
    session.setRevision(revision);
    RecoveryStore::Pending pending = RecoveryStore::pending(session);
    // The change is committed once its census is read, and a committed change is never the saved state.
    if (changeToCommit) pending.meta.dirty = true;
    checkpoint.writeAside(std::move(pending));
    session.documentContent();
}

void historyStep(Session& session, bool undo) {
    if (undo) {
        session.undo();
    } else {
        session.redoLast();
    }
}

// Only the parameters of the request are read; a missing one is refused before any change.
DocumentEngine::Perform annotationEdit(const CommandRequest& request) {
    const CommandParams& p = request.params;
    switch (request.method) {
        case CommandMethod::addHighlight:
            if (!p.pageId || !p.rect) throw invalid("add_highlight requires pageId and rect.");
            return [&p](Session& s) {
                // A person drags along a line, often thinner than it: the mark covers the lines taken.
                const auto areas = PageText::highlightAreas(s.text().extract(*p.pageId).chars, *p.rect);
                s.annotations().addHighlight(*p.pageId, areas, p.contents.value_or("Highlight"));
                return std::vector<std::string>{*p.pageId};
            };
        case CommandMethod::addNote:
            if (!p.pageId || !p.rect) throw invalid("add_note requires pageId and rect.");
            return [&p](Session& s) {
                s.annotations().addNote(*p.pageId, *p.rect, p.contents.value_or("Note"));
                return std::vector<std::string>{*p.pageId};
            };
        case CommandMethod::addInk:
            if (!p.pageId || !p.points) throw invalid("add_ink requires pageId and points.");
            return [&p](Session& s) {
                s.annotations().addInk(*p.pageId, *p.points, p.contents.value_or("Ink"));
                return std::vector<std::string>{*p.pageId};
            };
        case CommandMethod::updateAnnotation:
            if (!p.annotationId) throw invalid("update_annotation requires annotationId.");
            return [&p](Session& s) {
                return std::vector<std::string>{
                    s.annotations().updateAnnotation(*p.annotationId, p.rect, p.contents)};
            };
        case CommandMethod::removeAnnotation:
            if (!p.annotationId) throw invalid("remove_annotation requires annotationId.");
            return [&p](Session& s) {
                return std::vector<std::string>{s.annotations().removeAnnotation(*p.annotationId)};
            };
        default: return nullptr;
    }
}

DocumentEngine::Perform pageEdit(const CommandRequest& request, const Session& session) {
    const CommandParams& p = request.params;
    switch (request.method) {
        case CommandMethod::fillForm:
            if (!p.fieldName || !p.value) throw invalid("fill_form requires fieldName and value.");
            return [&p](Session& s) { return s.fillField(*p.fieldName, *p.value); };
        case CommandMethod::organizePages:
            if (!p.pageIds || p.pageIds->empty())
                throw invalid("organize_pages requires a non-empty pageIds list.");
            return [&p](Session& s) {
                s.reorder(*p.pageIds);
                return *p.pageIds;
            };
        case CommandMethod::deletePages:
            if (!p.pageIds || p.pageIds->empty()) throw invalid("delete_pages requires pageIds.");
            return [&p](Session& s) { return s.deletePages(*p.pageIds); };
        case CommandMethod::rotatePages: {
            if (!p.pageIds || p.pageIds->empty()) throw invalid("rotate_pages requires pageIds.");
            const std::int64_t requested = p.rotation.value_or(defaultRotation);
            session.uniqueExisting(*p.pageIds);
            // A rotation allowed from one quarter turn is allowed from every one.
            Session::nextRotation(0, requested);
            return [&p, requested](Session& s) {
                for (const std::string& id : *p.pageIds) s.turnPage(id, requested);
                s.refreshPageMetrics();
                return *p.pageIds;
            };
        }
        default: return nullptr;
    }
}

}  // namespace

CommandResponse DocumentEngine::mutate(const CommandRequest& request, std::string_view permission,
                                       const Prepare& prepare) {
    requireMCPMutation(request);
    Session& session = requireSession(request, permission);
    if (session.readOnly()) {
        throw EngineFailure(
            FailureCode::readOnly,
            "This file is treated as read-only. Save a copy if you need an unsigned working file.");
    }
    session.requireKeepableHistory();
    const Perform perform = prepare(session);
    const std::int64_t revision = session.revision();

    CheckpointLog& checkpoint = checkpoints_.of(session.id());
    session.checkpoint();
    std::vector<std::string> affected;
    try {
        affected = perform(session);
        session.refreshBacking(
            affected, [&](const DocumentBytes::Shared& appended) { checkpoint.writeAheadAside(appended); });
        enterRevision(session, revision + 1, checkpoint, true);
    } catch (...) {
        // Neither a cancel nor the memory limit may stop a half-restored document.
        RunningCommand::Uninterruptible section;
        const bool written = checkpoint.settle();
        session.setRevision(revision);
        session.rollbackCheckpoint();
        if (written) checkpoint.putBack(session);
        throw;
    }
    // The change is made: whatever the answer, it waits for the change's checkpoint.
    checkpoints_.handOn(checkpoint);
    session.commitCheckpoint();

    CommandResult result = session.inspectResult();
    result.affectedPages = std::move(affected);
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::edit(const CommandRequest& request) {
    return mutate(request, "modify", [this, &request](Session& session) -> Perform {
        if (request.method == CommandMethod::addContent) return addContent(request);
        if (request.method == CommandMethod::mergeDocuments) return merge(request, session);
        if (Perform perform = annotationEdit(request)) return perform;
        if (Perform perform = pageEdit(request, session)) return perform;
        throw EngineFailure(FailureCode::internal,
                            "Kivo PDF has no edit for " + std::string(rawValue(request.method)) + ".");
    });
}

DocumentEngine::Perform DocumentEngine::addContent(const CommandRequest& request) {
    const CommandParams& p = request.params;
    if (!p.pageId || !p.rect) throw invalid("add_content requires pageId and rect.");
    std::optional<fs::path> image;
    if (p.imagePath) {
        image = RequestChecks::readSource(*p.imagePath, request.channel);
        requireGrantedPath(image->string(), request);
    }
    const std::string kind = p.kind.value_or("text");
    std::string contents = p.contents.value_or("");
    if (kind == "text") {
        const double fontSize = p.fontSize.value_or(defaultFontSize);
        return [&p, contents, fontSize](Session& s) {
            s.annotations().addTextBox(*p.pageId, *p.rect, contents, fontSize);
            return std::vector<std::string>{*p.pageId};
        };
    }
    if (kind != "image" && kind != "signature")
        throw invalid("add_content kind must be text, image, or signature.");
    if (!image) throw invalid(kind + " requires imagePath.");
    if (contents.empty()) contents = kind == "image" ? "Image" : "Visual signature";
    const bool mcp = request.channel == CommandChannel::mcp;
    return [&p, kind, contents, image = *image, mcp](Session& s) {
        const DocumentFiles::NoLinkAtName noLink(mcp);
        s.annotations().addStamp(*p.pageId, *p.rect, image, kind, contents);
        return std::vector<std::string>{*p.pageId};
    };
}

// Every source is found and allowed before the first page is appended, so a refused source
// costs no rollback.
DocumentEngine::Perform DocumentEngine::merge(const CommandRequest& request, const Session& target) {
    const CommandParams& p = request.params;
    std::vector<DocumentBytes::Shared> sources;
    if (p.path) {
        const fs::path source = RequestChecks::readSource(*p.path, request.channel);
        requireGrantedPath(source.string(), request);
        const DocumentFiles::NoLinkAtName noLink(request.channel == CommandChannel::mcp);
        sources.push_back(DocumentBytes::read(source));
    } else {
        for (const std::string& id : p.sessionIds.value_or(std::vector<std::string>{})) {
            if (id == target.id()) continue;
            if (request.channel == CommandChannel::mcp && !grants_.sessionIds.contains(id)) {
                throw EngineFailure(FailureCode::unauthorized, "That document has not been granted to MCP.");
            }
            const auto found = sessions_.find(id);
            if (found == sessions_.end()) {
                throw EngineFailure(FailureCode::notFound, "No open document matches " + id + ".");
            }
            sources.push_back(found->second->backingBytes());
        }
        if (sources.empty()) throw invalid("merge_documents requires path or sessionIds.");
    }
    return [sources = std::move(sources)](Session& s) {
        std::vector<std::string> added;
        for (const DocumentBytes::Shared& bytes : sources) {
            std::vector<std::string> pages = s.merge(bytes);
            added.insert(added.end(), pages.begin(), pages.end());
        }
        return added;
    };
}

CommandResponse DocumentEngine::extractPages(const CommandRequest& request) {
    const CommandParams& p = request.params;
    if (!p.pageIds || p.pageIds->empty()) throw invalid("extract_pages requires pageIds.");
    if (!p.destination) {
        return mutate(request, "modify", [&p](Session& session) -> Perform {
            session.uniqueExisting(*p.pageIds);
            return [&p](Session& s) { return s.extractPagesInPlace(*p.pageIds); };
        });
    }

    requireMCPMutation(request);
    Session& session = requireSession(request, "export");
    readBeforeWriting(session);
    const fs::path destination = RequestChecks::writeDestination(*p.destination, request.channel);
    requireGrantedPath(destination.string(), request);
    guardOwnFile(session, destination.string(), p.force.value_or(false));
    // The editor's print file may hold a page more than once and blank pages (empty ids) between
    // them, as printed copies do; every other list names distinct pages, cut from the document as
    // it stands. A client of another channel gets no say in how large such a file grows.
    const std::vector<std::string>& ids = *p.pageIds;
    const bool sequence = request.channel == CommandChannel::ui &&
                          (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size() ||
                           std::find(ids.begin(), ids.end(), std::string()) != ids.end());
    if (!sequence) session.uniqueExisting(ids);

    // The pages are cut from a copy, and the copy replaces the destination whole: an existing
    // file there (even the document's own, whose bytes PDFium may still be reading) is never
    // truncated or left half written.
    std::unique_ptr<Session> copy = sequence ? session.sequenceCopy(ids) : session.detachedCopy();
    if (!sequence) copy->extractPagesInPlace(ids);
    copy->writer().write(destination, RequestChecks::writeOptions(request.channel));
    copy.reset();

    CommandResult result = session.inspectResult();
    std::vector<std::string> written;
    std::set<std::string> seen;
    for (const std::string& id : ids) {
        if (!id.empty() && seen.insert(id).second) written.push_back(id);
    }
    result.affectedPages = std::move(written);
    result.sourcePath = destination.string();
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::applyHistory(const CommandRequest& request, bool undo) {
    requireMCPMutation(request);
    Session& session = requireSession(request, "modify");
    const std::int64_t revision = session.revision();

    CheckpointLog& checkpoint = checkpoints_.of(session.id());
    // A state that does not open again fails the step with the document as it was.
    historyStep(session, undo);
    try {
        // A state's census comes with it; should one still load a page, nothing may stop it there, as
        // the step could not be taken back without the engine.
        RunningCommand::Uninterruptible section;
        enterRevision(session, revision + 1, checkpoint, false);
    } catch (...) {
        RunningCommand::Uninterruptible section;
        const bool written = checkpoint.settle();
        session.setRevision(revision);
        try {
            historyStep(session, !undo);
        } catch (...) {}
        if (written) checkpoint.putBack(session);
        throw;
    }
    checkpoints_.handOn(checkpoint);

    CommandResult result = session.inspectResult();
    result.affectedPages = pageIdsOf(session);
    return CommandResponse::success(request.id, std::move(result));
}

}  // namespace kivo
