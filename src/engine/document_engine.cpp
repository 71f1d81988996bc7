/*
 * Runs each command of the document engine. handle takes the shared PDFium lock, polling for it
 * while watching for a cancel, then passes the request through lockedBody, answer and dispatch,
 * which routes it to the method's handler. Exceptions raised on the way become failure responses
 * in answer and cancel, so no command throws to the caller. The checkpoint write a change leaves
 * going on is handed out of the lock to the caller to wait for, and each command that gets the
 * lock first waits for the one before it. Requests from MCP are limited to an allowed set of
 * methods, and grants can be changed only from the editor.
 */
#include "engine/document_engine.hpp"

#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "engine/method_kinds.hpp"
#include "engine/recovery_store.hpp"
#include "engine/request_checks.hpp"
#include "pdfium/module.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/session.hpp"
#include "core/engine_failure.hpp"

namespace kivo {
namespace {

// How long a command waits for the PDFium lock between checks for a cancel, so a cancel is noticed
// up to about this much late.
constexpr auto lockSlice = std::chrono::milliseconds(50);
// std::mutex has no timed wait, so a waiting command polls; this keeps the wake-up delay small
// against the length of any command it waits for.
constexpr auto lockPoll = std::chrono::milliseconds(1);

// Errors that are not the engine's own carry a technical description; the user gets it inside a
// sentence rather than bare.
CommandResponse internalFailure(const std::string& id, const std::exception& error) {
    // Trailing periods and spaces are cut so the sentence's own period is not doubled: "out of
    // memory. " ends as "...: out of memory.", and a what() that is empty or only dots falls back
    // to the generic phrase.
    std::string description = error.what();
    while (!description.empty() && (description.back() == '.' || description.back() == ' '))
        description.pop_back();
    if (description.empty()) description = "an unexpected error";
    return CommandResponse::failure(id, FailureCode::internal,
                                    "Kivo PDF could not finish the command: " + description + ".");
}

// A file that cannot be written or read is the user's business (a full disk, a folder where a
// file was named, a name too long), not a fault of the engine that would call for a restart.
CommandResponse fileFailure(const std::string& id, const std::filesystem::filesystem_error& error) {
    std::string reason = error.code().message();
    // The system message starts lower case to sit inside the sentence, so "No space left on
    // device" reads "(no space left on device)".
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    std::string place = error.path1().empty() ? std::string("a file") : error.path1().string();
    // A name far too long for the file system would otherwise fill the whole sentence.
    constexpr std::size_t longestPlace = 160;
    // A 300-character path keeps its first 160 characters followed by "...".
    if (place.size() > longestPlace) place = place.substr(0, longestPlace) + "...";
    return CommandResponse::failure(
        id, FailureCode::file, "Kivo PDF could not use " + place + " (" + reason + "). Nothing changed.");
}

// A command that failed may have failed for memory: the page kept for the next read goes with it.
struct DropKeptPageOnFailure {
    // The count at construction lets the destructor tell an exception unwinding past this guard
    // from one already in flight; failures answered as responses without throwing keep the kept
    // reads.
    const int unwinding = std::uncaught_exceptions();
    ~DropKeptPageOnFailure() {
        if (std::uncaught_exceptions() > unwinding) Session::dropKeptReads();
    }
};

// Null in the worker; a program testing the bounds sets it before any command runs.
DocumentEngine::CommandHook g_commandHook = nullptr;

}  // namespace

// Stored in a global, so the hook applies to every engine in the process and runs inside each
// locked command before its body.
void DocumentEngine::setCommandHook(CommandHook hook) noexcept { g_commandHook = hook; }

// Besides the read-only methods listed, MCP may call any method isMutatingMethod accepts;
// denyUnknownMCP refuses every other one.
bool isMCPAllowedMethod(CommandMethod method) noexcept {
    switch (method) {
        case CommandMethod::ping:
        case CommandMethod::inspect:
        case CommandMethod::renderPage:
        case CommandMethod::extractText:
        case CommandMethod::search:
        case CommandMethod::listAnnotations:
        case CommandMethod::ask:
        case CommandMethod::listDocuments: return true;
        default: return isMutatingMethod(method);
    }
}

// The default engine keeps its checkpoints in the on-disk recovery files.
DocumentEngine::DocumentEngine(ResourceLimits limits) : DocumentEngine(limits, RecoveryStore::files) {}

DocumentEngine::DocumentEngine(ResourceLimits limits, CheckpointLogs::Files checkpointFiles)
    : stopped_([this](const CommandParams& params, bool withPage) { return placeOf(params, withPage); }),
      checkpoints_(std::move(checkpointFiles)),
      configuredLimits_(limits) {
    // The engine registers as a runtime user before taking the lock, and memory_ starts from the
    // module's memory size at that moment, read under the lock.
    PdfiumRuntime::addUser();
    const std::lock_guard lock(PdfiumRuntime::lock());
    memory_.start(pdfium::module::memorySize());
}

DocumentEngine::~DocumentEngine() {
    // Read-ahead stops before the sessions are torn down, and the runtime user added in the
    // constructor is released last.
    readAhead_.stop();
    teardownSessions();
    PdfiumRuntime::removeUser();
}

CommandResponse DocumentEngine::handle(const CommandRequest& request, const ProgressFunction& progress) {
    // This overload does not return until the change's checkpoint write is done, and waits for it
    // only after the lock is released; a command that left no write gets an empty future and
    // returns at once.
    std::shared_future<void> checkpoint;
    CommandResponse response = handle(request, progress, checkpoint);
    awaitCheckpoint(checkpoint);
    return response;
}

CommandResponse DocumentEngine::handle(const CommandRequest& request, const ProgressFunction& progress,
                                       std::shared_future<void>& checkpoint) {
    // A cancel is answered without the PDFium lock, so it reaches a command that holds it.
    if (request.method == CommandMethod::cancel) return cancel(request);

    const ResourceLimits limits = currentLimits();
    RunningCommand::Report report;
    // Progress is reported only when the request asks for it and a callback was given.
    if (request.progress.value_or(false) && progress) report = progress;
    const std::shared_ptr<RunningCommand> command = running_.begin(request, limits, std::move(report));

    std::optional<CommandResponse> response;
    // A failed try_lock turns into polling; the cancel flag is read only at the end of each slice,
    // and a cancel breaks out without the lock, leaving the response empty so the cancelled
    // failure below is answered.
    std::unique_lock lock(PdfiumRuntime::lock(), std::try_to_lock);
    if (!lock.owns_lock()) {
        const PdfiumRuntime::Waiting waiting;
        command->progress(CommandPhase::waiting, 0, 0);
        auto sliceEnd = std::chrono::steady_clock::now() + lockSlice;
        while (!lock.try_lock()) {
            if (std::chrono::steady_clock::now() >= sliceEnd) {
                if (command->cancelRequested()) break;
                sliceEnd = std::chrono::steady_clock::now() + lockSlice;
            }
            std::this_thread::sleep_for(lockPoll);
        }
    }
    // Pending PNG writes are taken out while locked and finished after the unlock; an
    // EngineFailure from them replaces whatever response the command had.
    PngWriter::Batch writes;
    if (lock.owns_lock()) {
        RunningCommand::Activation activation(*command);
        if (g_commandHook != nullptr) g_commandHook(*command, request.method);
        response = lockedBody(request);
        writes = std::move(renderWrites_);
        // Read under the lock, so it is the write this command's own change handed on, if any.
        checkpoint = checkpoints_.last();
    }
    if (lock.owns_lock()) lock.unlock();
    if (!response)
        response = CommandResponse::failure(request.id, FailureCode::cancelled, cancelledFailure().message);
    try {
        writes.finish();
    } catch (const EngineFailure& failure) {
        response = CommandResponse::failure(request.id, failure.code, failure.message);
    }
    running_.end(command);
    // Read-ahead learns how much memory is pending only after the command is off the running list.
    readAhead_.commandEnded(memory_.pending());
    return std::move(*response);
}

void DocumentEngine::awaitCheckpoint(const std::shared_future<void>& checkpoint) noexcept {
    CheckpointLog::await(checkpoint);
}

CommandResponse DocumentEngine::lockedBody(const CommandRequest& request) {
    // Waiting here makes every earlier checkpoint visible to this command, as listRecovery or
    // restoreRecovery read them.
    checkpoints_.awaitLast();
    // The engine is replaced between commands only: after a fault of work of its own (the warm-up),
    // and once it holds as much memory of list reads as it may.
    if (!pdfium::module::usable() || PdfiumRuntime::listReadsSpent()) renewEngine();
    // The module's memory size before the answer is what weighEngineMemory measures the command
    // against; a fault that left the module unusable, while the instance was not lost, is answered
    // by answerAfterFault instead.
    const std::uint64_t memoryBefore = pdfium::module::memorySize();
    CommandResponse response = answer(request);
    if (!pdfium::module::usable() && !instance_.lost()) {
        response = answerAfterFault(request, std::move(response));
    } else {
        weighEngineMemory(request.method, memoryBefore);
    }
    // Every locked response, failures included, is passed to stopped_.
    stopped_.noteCancelled(request, response);
    return response;
}

CommandResponse DocumentEngine::answer(const CommandRequest& request) {
    try {
        const DropKeptPageOnFailure dropOnFailure;
        // hello is exempt from the MCP method check so that any client can greet the engine.
        if (request.method != CommandMethod::hello && request.channel == CommandChannel::mcp)
            denyUnknownMCP(request);
        RequestChecks::check(request.method, request.params);
        // A replayed request gets its remembered answer after the request checks but before the
        // started step and the grant and stopped-page checks, without running again.
        if (auto replayed = replay_.replayed(request, grants_.sessionIds)) return std::move(*replayed);
        RunningCommand::step(CommandPhase::started, 0, 0);
        // A refusal for a stopped page names the file and the page: the grant is checked first.
        requireSharedWithMCP(request);
        stopped_.refuse(request);
        CommandResponse response = dispatch(request);
        // Only responses that dispatch returns are remembered; a thrown failure is not, so its
        // retry runs again.
        replay_.remember(request, response);
        return response;
    } catch (const EngineFailure& failure) {
        return CommandResponse::failure(request.id, failure.code, failure.message);
    } catch (const std::filesystem::filesystem_error& error) {
        return fileFailure(request.id, error);
    } catch (const std::exception& error) {
        return internalFailure(request.id, error);
    } catch (...) {
        // Anything thrown that is not a std::exception still answers with the generic internal
        // failure.
        return CommandResponse::failure(request.id, FailureCode::internal,
                                        "Kivo PDF could not finish the command: an unexpected error.");
    }
}

CommandResponse DocumentEngine::dispatch(const CommandRequest& request) {
    // Edit methods are routed before the switch, so its default branch sees only those and unknown
    // values, which end in the invalidArgument failure below.
    if (isEditMethod(request.method)) return edit(request);
    switch (request.method) {
        case CommandMethod::ping:
        case CommandMethod::hello: {
            CommandResult result;
            // ping and hello answer the same bare pong.
            result.pong = true;
            return CommandResponse::success(request.id, std::move(result));
        }
        case CommandMethod::open: return open(request);
        case CommandMethod::inspect:
        case CommandMethod::listAnnotations: return inspect(request);
        case CommandMethod::renderPage: return render(request);
        case CommandMethod::extractText: return extract(request);
        case CommandMethod::search: return search(request);
        case CommandMethod::close: return close(request);
        case CommandMethod::listDocuments: return list(request);
        case CommandMethod::setGrants: return setGrants(request);
        case CommandMethod::ask: return ask(request);
        case CommandMethod::assistantContext: return assistantContext(request);
        case CommandMethod::extractPages: return extractPages(request);
        // applyHistory takes true for undo and false for redo.
        case CommandMethod::undo: return applyHistory(request, true);
        case CommandMethod::redo: return applyHistory(request, false);
        case CommandMethod::saveDocument: return saveDocument(request);
        case CommandMethod::exportDocument: return exportDocument(request);
        case CommandMethod::listRecovery: return listRecovery(request);
        case CommandMethod::restoreRecovery: return restoreRecovery(request);
        case CommandMethod::discardRecovery: return discardRecovery(request);
        case CommandMethod::cancel:
            // Only reachable through handle's fast path; answered the same way here for safety.
            return cancel(request);
        default:
            // The edit methods, answered above.
            break;
    }
    throw EngineFailure(FailureCode::invalidArgument, "Unknown command method.");
}

// Run outside answer and without the lock, so cancel catches its own failures.
CommandResponse DocumentEngine::cancel(const CommandRequest& request) {
    try {
        if (request.channel == CommandChannel::mcp) denyUnknownMCP(request);
        const auto& target = request.params.requestId;
        if (!target || target->empty())
            throw EngineFailure(FailureCode::invalidArgument, "cancel requires requestId.");
        CommandResult result;
        // cancelled carries whatever running_.cancel reports for that channel and request id.
        result.cancelled = running_.cancel(request.channel, *target);
        return CommandResponse::success(request.id, std::move(result));
    } catch (const EngineFailure& failure) {
        return CommandResponse::failure(request.id, failure.code, failure.message);
    } catch (const std::exception& error) {
        return internalFailure(request.id, error);
    }
}

void DocumentEngine::denyUnknownMCP(const CommandRequest& request) {
    if (!isMCPAllowedMethod(request.method)) {
        throw EngineFailure(FailureCode::unauthorized,
                            "MCP cannot call " + std::string(rawValue(request.method)) + ".");
    }
}

// Editor requests pass unchecked; an MCP mutation needs an expectedRevision and a non-empty
// operationId.
void DocumentEngine::requireMCPMutation(const CommandRequest& request) {
    if (request.channel != CommandChannel::mcp) return;
    if (!request.expectedRevision) {
        throw EngineFailure(FailureCode::invalidArgument, "MCP mutations require expectedRevision.");
    }
    if (!request.operationId || request.operationId->empty()) {
        throw EngineFailure(FailureCode::invalidArgument,
                            "MCP mutations require operationId for deduplication.");
    }
}

CommandResponse DocumentEngine::setGrants(const CommandRequest& request) {
    if (request.channel == CommandChannel::mcp) {
        throw EngineFailure(FailureCode::unauthorized, "Grants can only be changed from the editor.");
    }
    const CommandParams& params = request.params;
    // Each call replaces every grant: a list left out of the request becomes empty rather than
    // keeping its earlier value.
    GrantState grants;
    if (params.sessionIds) grants.sessionIds = {params.sessionIds->begin(), params.sessionIds->end()};
    if (params.permissions) grants.permissions = {params.permissions->begin(), params.permissions->end()};
    if (params.paths) {
        // Paths are stored in canonical form, so two spellings of the same path are one grant.
        for (const std::string& path : *params.paths) grants.paths.insert(canonicalPath(path));
    }
    grants_ = std::move(grants);
    return CommandResponse::success(request.id, CommandResult{});
}

}  // namespace kivo
