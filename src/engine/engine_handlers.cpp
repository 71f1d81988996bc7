// The engine's session guards and its document and reading commands.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/page_tiles.hpp"
#include "engine/assistant.hpp"
#include "engine/document_engine.hpp"
#include "session/page_render.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/png_writer.hpp"
#include "engine/recovery_store.hpp"
#include "engine/render_folder.hpp"
#include "engine/request_checks.hpp"
#include "session/session.hpp"
#include "session/session_warnings.hpp"
#include "core/engine_failure.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Scale used when a render request gives none.
constexpr double defaultRenderScale = 1.5;
// The range an MCP render's scale is clamped into: a request for 4.0 renders at 2.0, and one for
// 0.1 renders at 0.25.
constexpr double mcpMinimumScale = 0.25;
constexpr double mcpMaximumScale = 2.0;
// Upper bound on the tiles one render may ask for; the error message quotes it as 64.
constexpr std::size_t maxTilesPerRender = 64;
// Tile edge in pixels for the grid a whole-page render is drawn through.
constexpr std::int64_t wholePageTileSize = 1024;

// What the assistant reads of a session, read only as far as it goes.
AssistantSources sourcesOf(Session& session) {
    // The callbacks capture the session by reference, so the sources are only usable while that
    // session stays registered; ask and assistantContext consume them within the same call.
    AssistantSources sources;
    sources.revision = session.revision();
    sources.pages = session.pages();
    sources.pageText = [&session](const std::string& pageId) { return session.text().extract(pageId).text; };
    sources.search = [&session](const std::string& query, const std::optional<std::string>& pageId) {
        return session.text().search(query, pageId);
    };
    sources.fields = [&session] { return session.listFields(); };
    // Progress from the assistant is forwarded to the running command, tagged with its phase and
    // completed/total counts.
    sources.step = [](CommandPhase phase, std::int64_t completed, std::int64_t total) {
        RunningCommand::step(phase, completed, total);
    };
    return sources;
}

}  // namespace

// Returns quietly for non-MCP requests, for requests without a session id, and for unknown
// sessions, which leaves the not-found answer to requireSession; it throws only when an existing
// session is missing from the MCP grants.
void DocumentEngine::requireSharedWithMCP(const CommandRequest& request) const {
    const auto& sessionId = request.params.sessionId;
    if (request.channel != CommandChannel::mcp || !sessionId || !sessions_.contains(*sessionId)) return;
    if (!grants_.sessionIds.contains(*sessionId)) {
        throw EngineFailure(FailureCode::unauthorized,
                            "That document has not been granted to MCP. In Kivo PDF, turn on Allow MCP on "
                            "this document.");
    }
}

// Checks run in a fixed order: the session exists, then the MCP grant and permission, then the
// aside sentence, then reopening, then the revision. A nullopt permission skips only the
// permission check; close uses that.
Session& DocumentEngine::requireSession(const CommandRequest& request,
                                        std::optional<std::string_view> permission) {
    const auto& sessionId = request.params.sessionId;
    // Without a session id the lookup is forced to end(), so a missing id and an unknown id give
    // the same notFound answer.
    const auto found = sessionId ? sessions_.find(*sessionId) : sessions_.end();
    if (found == sessions_.end())
        throw EngineFailure(FailureCode::notFound, "No open document matches that session.");
    if (request.channel == CommandChannel::mcp) {
        requireSharedWithMCP(request);
        // The permission is matched as a string, for example "read" or "export", against the
        // permissions granted to MCP.
        if (permission && !grants_.permissions.contains(std::string(*permission))) {
            throw EngineFailure(FailureCode::unauthorized,
                                "MCP is not allowed to " + std::string(*permission) + " this document.");
        }
    }
    // While the instance holds an aside sentence for this session, every method except close fails
    // with that sentence as an internal error. Close is exempt so the session can still be
    // removed.
    if (const std::string* aside = instance_.asideSentence(*sessionId);
        aside && request.method != CommandMethod::close) {
        throw EngineFailure(FailureCode::internal, *aside);
    }
    Session& session = *found->second;
    // Close does not reopen the document, since it tears the document down immediately afterwards.
    if (request.method != CommandMethod::close) reopenLeftClosed(*sessionId);
    // Optimistic concurrency: with the session at revision 7 and a request expecting 5, the reply
    // is "Document is at revision 7, not 5."
    if (request.expectedRevision && *request.expectedRevision != session.revision()) {
        throw EngineFailure(FailureCode::staleRevision, "Document is at revision " +
                                                            std::to_string(session.revision()) + ", not " +
                                                            std::to_string(*request.expectedRevision) + ".");
    }
    return session;
}

// Only MCP requests are restricted. A path passes if its canonical form is granted outright, or if
// it names the source file of a session granted to MCP.
void DocumentEngine::requireGrantedPath(const std::string& path, const CommandRequest& request) const {
    if (request.channel != CommandChannel::mcp) return;
    const std::string canonical = canonicalPath(path);
    if (grants_.paths.contains(canonical)) return;
    for (const std::string& sessionId : grants_.sessionIds) {
        const auto found = sessions_.find(sessionId);
        if (found == sessions_.end() || !found->second->sourcePath()) continue;
        // The document's own name grants the file at that name, never what a link put there since
        // points to: its folders are resolved, the name itself is not.
        const fs::path source = clientPath(*found->second->sourcePath()).lexically_normal();
        // The parent folder is canonicalized but the filename is not. If /a/link points to /b, the
        // source /a/link/doc.pdf matches /b/doc.pdf, while a symlink named doc.pdf is compared by
        // its own name.
        if (fs::path(canonicalPath(source.parent_path().string())) / source.filename() == canonical) return;
    }
    throw EngineFailure(FailureCode::unauthorized, "That path has not been granted to MCP.");
}

// Every unsaved session gets a checkpoint of its pending state before its document is torn down.
// The function is noexcept, so any failure is swallowed per session.
void DocumentEngine::teardownSessions() noexcept {
    std::lock_guard guard(PdfiumRuntime::lock());
    for (auto& [id, session] : sessions_) {
        if (!session->isSaved()) {
            try {
                checkpoints_.of(id).write(RecoveryStore::pending(*session));
            } catch (...) {
                // The document is going away either way; a failed checkpoint must not stop the rest.
            }
        }
        session->teardownDocument();
    }
    // Sessions close PDFium objects as they go, so they must go while the lock is held.
    sessions_.clear();
}

CommandResponse DocumentEngine::open(const CommandRequest& request) {
    const auto& path = request.params.path;
    if (!path) throw EngineFailure(FailureCode::invalidArgument, "open requires a file path.");
    const fs::path location = clientPath(*path);
    // access() checks readability up front so that an unreadable path fails as a file error before
    // any loading starts.
    if (location.empty() || ::access(location.c_str(), R_OK) != 0) {
        throw EngineFailure(FailureCode::file, "The file could not be opened.");
    }
    // The password is optional and is passed through as the request gives it.
    std::shared_ptr<Session> session = Session::loadFile(location, request.params.password);
    // Read the content once now, so the first inspection does not read the document again; a
    // failure here (a cancel, say) drops the new session unregistered.
    session->documentContent();
    CommandResult result = session->inspectResult();
    // The session is queued for read-ahead only when read-ahead is running and its source
    // fingerprint exists and has not been marked as stopped.
    if (readAhead_.started() && readsAhead(*session)) readAhead_.add(session->id());
    // Registration happens last, so any earlier throw leaves no half-opened session behind.
    sessions_.emplace(session->id(), std::move(session));
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::inspect(const CommandRequest& request) {
    Session& session = requireSession(request, "read");
    return CommandResponse::success(request.id, session.inspectResult());
}

CommandResponse DocumentEngine::render(const CommandRequest& request) {
    Session& session = requireSession(request, "read");
    const CommandParams& params = request.params;
    if (!params.pageId) throw EngineFailure(FailureCode::invalidArgument, "render_page requires pageId.");
    double scale = params.scale.value_or(defaultRenderScale);
    const bool annotations = params.renderAnnotations.value_or(true);
    const bool mcp = request.channel == CommandChannel::mcp;
    // MCP renders are clamped; other channels use the requested scale unchanged.
    if (mcp) scale = std::clamp(scale, mcpMinimumScale, mcpMaximumScale);

    // Tiled rendering is open only to non-MCP channels. MCP always receives a whole-page PNG in
    // the render folder.
    if (!mcp && params.tiles) {
        if (params.tiles->empty() || params.tiles->size() > maxTilesPerRender) {
            throw EngineFailure(FailureCode::invalidArgument, "render_page takes 1 to 64 tiles.");
        }
        PngWriter::Batch writes;
        const PageRender::PixelSize size =
            PageRender::tiles(session.readPage(*params.pageId), scale, *params.tiles, annotations, writes);
        CommandResult result = session.inspectResult();
        result.width = size.width;
        result.height = size.height;
        // The write batch replaces whatever the engine held from the previous render.
        renderWrites_ = std::move(writes);
        return CommandResponse::success(request.id, std::move(result));
    }

    fs::path destination;
    if (!mcp && params.pngPath) {
        destination = clientPath(*params.pngPath);
    } else {
        // The generated file name is built from the session id, the page id and the revision.
        destination = RenderFolder::prepare() /
                      RenderFolder::fileName(session.id(), *params.pageId, session.revision());
    }

    std::int64_t width = 0;
    std::int64_t height = 0;
    PngWriter::Batch writes;
    {
        const OpenPage& page = session.readPage(*params.pageId);
        // Page size in PDF units times the scale: a 612-unit-wide page at 1.5 is 918 before
        // TileGrid::pixels turns it into a pixel count.
        width = TileGrid::pixels(pdfium::FPDF_GetPageWidthF(page.get()), scale);
        height = TileGrid::pixels(pdfium::FPDF_GetPageHeightF(page.get()), scale);
        // A single region covering the whole page from the origin, drawn through a grid of
        // 1024-pixel tiles into one destination file.
        const RenderTile region{0, 0, width, height, std::nullopt};
        PageRender::draw(page, region, TileGrid(width, height, wholePageTileSize), annotations, destination,
                         writes);
    }
    CommandResult result = session.inspectResult();
    result.pngPath = destination.string();
    result.width = width;
    result.height = height;
    renderWrites_ = std::move(writes);
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::extract(const CommandRequest& request) {
    Session& session = requireSession(request, "read");
    if (!request.params.pageId)
        throw EngineFailure(FailureCode::invalidArgument, "extract_text requires pageId.");
    DocumentText::Extracted extracted = session.text().extract(*request.params.pageId);
    CommandResult result = session.inspectResult();
    result.text = std::move(extracted.text);
    result.chars = std::move(extracted.chars);
    // Other readers may read such text otherwise (from the glyphs' names in the font program): the answer
    // says the page's text is not all there rather than hand out codes or nothing as if they were it.
    if (extracted.unnamed) {
        // The warnings list is created on demand so the extraction warning can be appended to any
        // existing ones.
        if (!result.warnings) result.warnings.emplace();
        result.warnings->push_back(SessionWarnings::unnamedCharacters);
    }
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::search(const CommandRequest& request) {
    Session& session = requireSession(request, "read");
    const CommandParams& params = request.params;
    if (!params.query) throw EngineFailure(FailureCode::invalidArgument, "search requires query.");
    // The two page selectors are mutually exclusive. With neither, the search is called with an
    // empty pageId.
    if (params.pageId && params.pageIds)
        throw EngineFailure(FailureCode::invalidArgument, "search takes pageId or pageIds, not both.");
    // A few pages an exchange: the editor's search shows its first hit early without paying a round trip a
    // page.
    std::vector<SearchHit> matches = params.pageIds ? session.text().search(*params.query, *params.pageIds)
                                                    : session.text().search(*params.query, params.pageId);
    CommandResult result = session.inspectResult();
    result.matches = std::move(matches);
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::list(const CommandRequest& request) {
    std::vector<DocumentSummary> documents;
    for (const auto& [id, session] : sessions_) {
        // MCP sees only sessions granted to it; other channels see every open session. This
        // command needs no session.
        if (request.channel == CommandChannel::mcp && !grants_.sessionIds.contains(id)) continue;
        documents.push_back(DocumentSummary{id, session->sourcePath(),
                                            static_cast<std::int64_t>(session->pages().size()),
                                            session->revision(), session->readOnly()});
    }
    CommandResult result;
    result.documents = std::move(documents);
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::close(const CommandRequest& request) {
    // No permission is required: an MCP caller needs only the session grant to close it.
    Session& session = requireSession(request, std::nullopt);
    // The id is copied because erasing the session below destroys the object the reference points
    // to.
    const std::string id = session.id();
    // Only a saved document's checkpoint is discarded here.
    if (session.isSaved()) {
        try {
            checkpoints_.discard(id);
        } catch (...) {
            // A stale checkpoint is only clutter; the close itself must not fail over it.
        }
    }
    // Teardown comes before erasing, and the id is then dropped from every per-session record and
    // from the MCP grants, so list stops showing it.
    session.teardownDocument();
    sessions_.erase(id);
    checkpoints_.forget(id);
    instance_.forget(id);
    stopped_.forget(id);
    grants_.sessionIds.erase(id);
    return CommandResponse::success(request.id, CommandResult{});
}

CommandResponse DocumentEngine::ask(const CommandRequest& request) {
    Session& session = requireSession(request, "read");
    // The sources read the session's current revision, pages, text, search and fields, and report
    // progress through the running command.
    AskOutcome outcome = askDocument(request.params, sourcesOf(session));
    CommandResult result = session.inspectResult();
    result.answer = std::move(outcome.answer);
    result.matches = std::move(outcome.matches);
    return CommandResponse::success(request.id, std::move(result));
}

CommandResponse DocumentEngine::assistantContext(const CommandRequest& request) {
    Session& session = requireSession(request, "read");
    AssistantContext context = buildAssistantContext(request.params, sourcesOf(session));
    CommandResult result = session.inspectResult();
    result.assistantContext = std::move(context);
    return CommandResponse::success(request.id, std::move(result));
}

}  // namespace kivo
