#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/worker_limits.hpp"
#include "engine/checkpoint_logs.hpp"
#include "engine/idle_memory.hpp"
#include "engine/module_instance.hpp"
#include "engine/read_ahead.hpp"
#include "engine/replay_table.hpp"
#include "engine/running_commands.hpp"
#include "engine/stopped_pages.hpp"
#include "session/png_writer.hpp"

namespace kivo {

class IdleProbe;
class Session;

// What the MCP channel may touch. The editor and the command line are never checked against it.
struct GrantState {
    std::set<std::string> sessionIds{};
    // Words checked: "read", "modify", "export".
    std::set<std::string> permissions{"read"};
    // Canonical paths (symbolic links resolved, "." and ".." removed).
    std::set<std::string> paths{};
};

// Whether MCP may call a method at all.
bool isMCPAllowedMethod(CommandMethod method) noexcept;

// The one object of the worker that owns every open document and runs every request. `handle` is
// called from any number of connection threads; all document work runs one command at a time
// under the process-wide PDFium lock, except `cancel`, which is answered at once without it.
class DocumentEngine {
public:
    using ProgressFunction = std::function<void(const CommandProgress&)>;
    // One edit's change to a session; answers the ids of the pages whose appearance changed.
    using Perform = std::function<std::vector<std::string>(Session&)>;
    // Checks an edit's parameters without touching the session and answers its change.
    using Prepare = std::function<Perform(Session&)>;

    // Starts PDFium for the process when this is its first user.
    explicit DocumentEngine(ResourceLimits limits);
    // The same with the checkpoints written through other files, a fake's say.
    DocumentEngine(ResourceLimits limits, CheckpointLogs::Files checkpointFiles);
    // Writes a recovery checkpoint for every session with unsaved changes, closes every
    // document, and stops PDFium when this was its last user.
    ~DocumentEngine();

    DocumentEngine(const DocumentEngine&) = delete;
    DocumentEngine& operator=(const DocumentEngine&) = delete;

    // Always answers, with the request's id; `progress` is called on this thread, before the
    // answer, only when the request asked for progress.
    CommandResponse handle(const CommandRequest& request, const ProgressFunction& progress = nullptr);
    // The same, but an edit's recovery checkpoint may still be being written when it returns, so
    // that the caller can write its answer meanwhile: `checkpoint` is then set to what the answer
    // must wait for (see awaitCheckpoint). No later command touches a checkpoint before it is done.
    CommandResponse handle(const CommandRequest& request, const ProgressFunction& progress,
                           std::shared_future<void>& checkpoint);
    // Returns once the checkpoint is written or failed; at once for none. Never fails.
    static void awaitCheckpoint(const std::shared_future<void>& checkpoint) noexcept;
    // Runs once each command holds the engine, before its work: where a program testing the bounds makes
    // a command one the engine cannot finish. The worker sets none.
    using CommandHook = void (*)(RunningCommand& command, CommandMethod method);
    static void setCommandHook(CommandHook hook) noexcept;

    // Runs PDFium once over a small page of its own (load, census, text, render, PNG) and touches
    // module memory for a page's pixels, so that the first document a client opens does not pay for
    // the first use of the module's code and memory.
    // Does nothing while a command runs, and stops before its next step once one waits; leaves no
    // session and no file behind; never fails. Answers how many of its five steps it took.
    int warmUp() noexcept;

    // From now on, once no command has come for a moment, reads the text of the pages of every
    // document `open` brings, a page at a time and only while no command waits, so that a first search
    // reads only the pages that may hold its query. What a search finds stays the same. A document
    // whose reading ahead stopped a worker is never read ahead again, by this worker or a later one.
    // On freeProcessors, as the worker reads ahead, a page is read only when a processor has time that
    // nothing else on the machine wants (IdleProbe), so that reading ahead never competes with a
    // person's other work; anyProcessor reads whenever the worker is idle.
    enum class ReadAheadOn { freeProcessors, anyProcessor };
    void readTextAheadWhenIdle(ReadAheadOn on = ReadAheadOn::freeProcessors);
    // Where the marks of documents whose reading ahead stopped a worker stand, one empty file each,
    // named by the document's fingerprint.
    static std::filesystem::path readingAheadFolder();
    // Marks the document whose page is being read ahead, if one is: called as the worker is stopped.
    static void markStoppedReading() noexcept;

private:
    friend struct DocumentEngineTesting;

    CommandResponse lockedBody(const CommandRequest& request);
    CommandResponse answer(const CommandRequest& request);
    CommandResponse dispatch(const CommandRequest& request);
    CommandResponse cancel(const CommandRequest& request);

    // Guards shared by the handlers, in the order they are called.
    static void denyUnknownMCP(const CommandRequest& request);
    static void requireMCPMutation(const CommandRequest& request);
    // Refuses MCP a document the person has not shared with it, before anything else is said of it.
    void requireSharedWithMCP(const CommandRequest& request) const;
    Session& requireSession(const CommandRequest& request, std::optional<std::string_view> permission);
    void requireGrantedPath(const std::string& path, const CommandRequest& request) const;

    // Reading handlers.
    CommandResponse open(const CommandRequest& request);
    CommandResponse inspect(const CommandRequest& request);
    CommandResponse render(const CommandRequest& request);
    CommandResponse extract(const CommandRequest& request);
    CommandResponse search(const CommandRequest& request);
    CommandResponse list(const CommandRequest& request);
    CommandResponse close(const CommandRequest& request);
    CommandResponse setGrants(const CommandRequest& request);

    // Assistant commands: the local question planner and a model assistant's reading material.
    CommandResponse ask(const CommandRequest& request);
    CommandResponse assistantContext(const CommandRequest& request);

    // Editing commands. A change is prepared first (parameter checks that touch nothing), then
    // performed between an undo checkpoint and its commit or rollback; it answers the ids of the
    // pages whose appearance changed.
    CommandResponse mutate(const CommandRequest& request, std::string_view permission,
                           const Prepare& prepare);
    CommandResponse edit(const CommandRequest& request);
    Perform addContent(const CommandRequest& request);
    Perform merge(const CommandRequest& request, const Session& target);
    CommandResponse extractPages(const CommandRequest& request);
    CommandResponse applyHistory(const CommandRequest& request, bool undo);

    // Save and export commands.
    // Reads the census of the document's revision, when not yet read, before anything is written:
    // a deadline may stop that reading, and must then leave no file behind that the answer denies.
    static void readBeforeWriting(Session& session);
    // Refuses a write over the document's own file once it changed on disk, unless forced: whatever
    // command writes there replaces it as a save would.
    static void guardOwnFile(Session& session, const std::string& path, bool force);
    CommandResponse saveDocument(const CommandRequest& request);
    CommandResponse exportDocument(const CommandRequest& request);

    // Recovery commands.
    CommandResponse listRecovery(const CommandRequest& request);
    CommandResponse restoreRecovery(const CommandRequest& request);
    CommandResponse discardRecovery(const CommandRequest& request);
    // Removes a checkpoint a restore took its document from; one that stays is only clutter.
    void discardQuietly(const std::string& recoveryId);

    void teardownSessions() noexcept;

    // Reading ahead (engine_read_ahead.cpp).
    // Whether the session's pages are read ahead: not when reading them ahead stopped a worker before.
    static bool readsAhead(const Session& session);
    // Reads ahead until nothing is left or a command waits; false when the lock was held, reading
    // nothing, or when `probe` found no processor free, reading no further.
    bool readAheadWhileIdle(IdleProbe* probe);
    // The limits the worker was last configured with.
    ResourceLimits currentLimits();

    // Faults of the PDF engine (engine_faults.cpp). A trap throws the engine's instance away with
    // every document open in it; the command is answered for its own document only, which is set
    // aside, and every other document is opened again in a fresh instance (ModuleInstance).
    // "page 2 of name.pdf" (without the page unless `withPage`), or "this document" for the name of a
    // document opened from no file.
    std::string placeOf(const CommandParams& params, bool withPage = true) const;
    CommandResponse answerAfterFault(const CommandRequest& request, CommandResponse response);
    // The module's instance replaced after a fault, renewed between two commands (after a fault of work
    // of the engine's own, the warm-up, or to give back the memory of list reads or of an idle worker),
    // and the documents either cost, through ModuleInstance.
    void replaceEngine(const char* notReopenedSentence);
    void renewEngine();
    // Opens again, before its command, a document a renewal left closed.
    void reopenLeftClosed(const std::string& sessionId);

    // The memory of an idle worker (engine_memory.cpp, its rules in IdleMemory): weighed after each
    // command, settled once no command has come for a moment; false, doing nothing, when the lock was held.
    void weighEngineMemory(CommandMethod method, std::uint64_t before);
    bool settleWhileIdle();

    // Touched only under the PDFium lock.
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    // The module's instance and what its faults and renewals cost the documents; under the PDFium lock.
    ModuleInstance instance_;
    // The pages commands were stopped on, refused at once when asked again; under the PDFium lock.
    StoppedPages stopped_;
    GrantState grants_;
    ReplayTable replay_;
    // The PNGs a render started; `handle` takes them before it lets the lock go and answers once
    // they are written, so that compression never holds up the next command's PDFium work.
    PngWriter::Batch renderWrites_;
    // Each open document's checkpoint log, and the write the last change left going on; touched only
    // under the PDFium lock.
    CheckpointLogs checkpoints_;

    // The thread that reads ahead while the worker is idle, and the documents it has left.
    ReadAhead readAhead_;
    // What the engine holds against what its documents need; touched under the PDFium lock but for
    // whether settling is pending.
    IdleMemory memory_;

    RunningCommands running_;
    std::mutex limitsLock_;
    ResourceLimits configuredLimits_;
};

}  // namespace kivo
