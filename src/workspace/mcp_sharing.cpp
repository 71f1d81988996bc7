// What MCP clients may reach through the worker, and following their edits: the grants sent to
// the worker, the approved paths, the configuration an MCP client needs, and the 1 s watch that
// takes the document in again when an MCP client moved its revision.

#include "workspace/mcp_sharing.hpp"

#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "workspace/command_sender.hpp"
#include "workspace/workspace_state.hpp"

namespace kivo {
namespace {

// Interval of the revision watch's polling timer.
constexpr int watchMilliseconds = 1000;

// The path as one word of a POSIX shell: as it is when it holds only characters no shell reads
// specially, else in single quotes, each quote in it closed, escaped and opened again.
std::string shellWord(const std::string& path) {
    // An empty path is never plain, so it comes out as a pair of quotes; "/opt/kivo/mcp" stays as
    // it is, while "/a b/x" becomes '/a b/x'.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("/._-+,:@%=").find(static_cast<char>(c)) != std::string_view::npos;
    });
    if (plain) return path;
    std::string word = "'";
    // A quote ends the quoting, is escaped, and quoting resumes: it's becomes 'it'\''s'.
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

McpSharing::McpSharing(WorkspaceState& state, CommandSender& link, const WorkspaceServices& services,
                       QObject* parent)
    : QObject(parent), state_(state), link_(link), services_(services) {}

// Both setters emit only on a real change.
void McpSharing::setMcpEnabled(bool value) {
    if (value == mcpEnabled_) return;
    mcpEnabled_ = value;
    emit mcpEnabledChanged();
}

void McpSharing::setMcpAccessGranted(bool value) {
    if (value == mcpAccessGranted_) return;
    mcpAccessGranted_ = value;
    emit mcpAccessGrantedChanged();
}

void McpSharing::workerStarted() { setMcpEnabled(true); }

void McpSharing::workerStopped() { setMcpEnabled(false); }

void McpSharing::workerRestarted() {
    // The note is set only when access was on, so a restart with sharing off says nothing.
    restartNote_ = mcpAccessGranted()
                       ? std::optional<std::string>("MCP access is off until you turn it on again.")
                       : std::nullopt;
    setMcpAccessGranted(false);
    // With approved paths the grants are sent again, now without the document, which also updates
    // the watch; otherwise only the watch changes.
    if (hasApprovedPaths()) {
        syncMcpGrants();
    } else {
        updateExternalChangeWatch();
    }
}

bool McpSharing::documentReplaced() {
    // Returns whether access was withdrawn; the new document is never shared without a fresh
    // grant.
    if (!mcpAccessGranted()) return false;
    setMcpAccessGranted(false);
    syncMcpGrants();
    return true;
}

void McpSharing::sourcePathChanged() {
    // The source path is in the grants only while sharing, so only then do they need resending.
    if (mcpAccessGranted()) syncMcpGrants();
}

void McpSharing::documentClosed() { updateExternalChangeWatch(); }

// Only the switch turns off; no grants are sent.
void McpSharing::forget() { setMcpAccessGranted(false); }

void McpSharing::setMcpAccess(bool on) {
    // The switch is set first so syncMcpGrants() sends grants for the new state.
    setMcpAccessGranted(on);
    syncMcpGrants();
    state_.setStatus(on ? "MCP can use this document. A client may send tool results to its own provider."
                        : "MCP access revoked.");
}

void McpSharing::syncMcpGrants() {
    const bool sharing = mcpAccessGranted();
    CommandParams params;
    // Empty session and permission lists withdraw the document; it is shared only while access is
    // granted and a session exists.
    params.sessionIds = sharing && state_.sessionId() ? std::vector<std::string>{*state_.sessionId()}
                                                      : std::vector<std::string>{};
    params.permissions =
        sharing ? std::vector<std::string>{"read", "modify", "export"} : std::vector<std::string>{};
    // Approved paths are granted whether or not the document is shared; its source path joins them
    // only while shared.
    std::vector<std::string> paths = extraMcpPaths_;
    if (sharing && state_.inspect() && state_.inspect()->sourcePath)
        paths.push_back(*state_.inspect()->sourcePath);
    params.paths = std::move(paths);
    // A refusal turns the switch off through grantsRefused(); a success needs nothing more.
    link_.send(
        CommandSender::makeRequest(CommandMethod::setGrants, std::move(params)), std::nullopt, true,
        [](const CommandResult&) {},
        [this](FailureCode, const std::string& message) { grantsRefused(message); });
    // The watch follows the switch at once, before the worker answers; a later refusal stops it
    // again.
    updateExternalChangeWatch();
}

// The switch must not say "shared" while the worker holds other grants than the editor meant.
void McpSharing::grantsRefused(const std::string& message) {
    setMcpAccessGranted(false);
    updateExternalChangeWatch();
    state_.setErrorMessage(message);
}

void McpSharing::approveMcpPath(FileDialogs::PathKind kind) {
    const auto chosen =
        services_.fileDialogs->choosePaths("MCP may only read or write these approved paths.", kind);
    // A cancelled dialog changes nothing.
    if (chosen.empty()) return;
    for (const auto& path : chosen) {
        // Duplicates are skipped and order kept, though the status counts every chosen path.
        if (std::find(extraMcpPaths_.begin(), extraMcpPaths_.end(), path.string()) == extraMcpPaths_.end()) {
            extraMcpPaths_.push_back(path.string());
        }
    }
    syncMcpGrants();
    const std::string approved = "Approved " + std::to_string(chosen.size()) + " path(s)";
    state_.setStatus(mcpAccessGranted()
                         ? approved + " for MCP."
                         : approved + ". Turn on Allow MCP on this document to share the document itself.");
}

void McpSharing::copyMcpSetup() {
    const auto connector = services_.workerHost->connectorExecutable();
    // No connector: the message depends on whether the editor is installed or run from a build.
    if (!connector) {
        state_.setErrorMessage(
            services_.workerHost->installed()
                ? "Kivo PDF is missing the connector that MCP clients use. Install Kivo PDF again."
                : "kivo-pdf-mcp was not found next to the editor. Build the project with scripts/build.sh, "
                  "then copy the config again.");
        return;
    }
    std::string text;
    try {
        // Keys come out sorted, and nlohmann never escapes "/".
        const nlohmann::json config = {{"mcpServers", {{"kivo-pdf", {{"command", connector->string()}}}}}};
        // dump() throws on a string that is not valid UTF-8, which a path from such a folder
        // gives.
        text = config.dump(2);
    } catch (const nlohmann::json::exception&) {
        // The configuration is JSON, which holds no name that is not UTF-8.
        state_.setErrorMessage(
            "kivo-pdf-mcp lies in a folder whose name is not UTF-8, which an MCP client's configuration "
            "cannot hold. Move Kivo PDF to another folder, then copy the config again.");
        return;
    }
    // Reached only when the config was built.
    services_.clipboard->setText(text);
    state_.setStatus(
        "Copied MCP config for Claude Desktop or Cursor. Claude Code: claude mcp add --scope user kivo-pdf "
        "-- " +
        shellWord(connector->string()));
}

void McpSharing::updateExternalChangeWatch() {
    if (mcpAccessGranted() && state_.sessionId()) {
        // One timer at most: a running watch keeps going.
        if (externalChangeTimer_) return;
        externalChangeTimer_ = new QTimer(this);
        externalChangeTimer_->setInterval(watchMilliseconds);
        connect(externalChangeTimer_, &QTimer::timeout, this, &McpSharing::pollExternalChanges);
        externalChangeTimer_->start();
        return;
    }
    // The watch stops when access is off or no document is open; deleting a null timer does
    // nothing.
    delete externalChangeTimer_;
    externalChangeTimer_ = nullptr;
}

void McpSharing::pollExternalChanges() {
    // One poll at a time: a tick while a listDocuments is out does nothing.
    if (!mcpAccessGranted() || externalPollInFlight_) return;
    // Without a known revision there is nothing to compare against.
    if (!state_.sessionId() || !state_.inspect() || !state_.inspect()->revision) return;
    const std::string session = *state_.sessionId();
    const std::int64_t known = *state_.inspect()->revision;
    externalPollInFlight_ = true;
    link_.send(
        CommandSender::makeRequest(CommandMethod::listDocuments), std::nullopt, false,
        [this, session, known](const CommandResult& result) {
            // Cleared first, so every reply lets the next tick poll again.
            externalPollInFlight_ = false;
            // A reply about a document no longer open is dropped.
            if (state_.sessionId() != session || !result.documents) return;
            const auto& documents = *result.documents;
            const auto listed =
                std::find_if(documents.begin(), documents.end(),
                             [&](const DocumentSummary& entry) { return entry.sessionId == session; });
            if (listed == documents.end()) return;
            // The revision held now counts, since the editor may have moved on during the request;
            // with known 7 and listed 9, only a current revision below 9 leads to an inspect.
            const std::int64_t current =
                state_.inspect() && state_.inspect()->revision ? *state_.inspect()->revision : known;
            if (current >= listed->revision) return;
            CommandParams params;
            params.sessionId = session;
            // The newer state is fetched; with no failure handler, a failure ends up in
            // errorMessage.
            link_.send(CommandSender::makeRequest(CommandMethod::inspect, std::move(params)), std::nullopt,
                       false, [this, session, revision = listed->revision](const CommandResult& latest) {
                           if (state_.sessionId() != session) return;
                           // The status names the inspected revision, else the listed one.
                           emit externalChange(latest,
                                               "Updated by an MCP client · revision " +
                                                   std::to_string(latest.revision.value_or(revision)));
                       });
        },
        [this](FailureCode, const std::string&) { externalPollInFlight_ = false; });
}

}  // namespace kivo
