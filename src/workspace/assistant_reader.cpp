/*
 * Turns a model run's reads of the document into worker commands sent through the assistant
 * session. `context` and `find` fill command parameters and unpack one field of the result, while
 * `perform` does the crossing between threads. It stamps a fresh id and the ui channel on the
 * request, queues the send onto the session's thread, and blocks the run's thread until a
 * completion fills a shared `PendingRead` or `stop` ends the wait.
 */
#include "workspace/assistant_reader.hpp"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "assistant/provider_error.hpp"
#include "core/text.hpp"
#include "workspace/assistant_session.hpp"

namespace kivo {
namespace {

// One read's outcome, filled on the GUI thread and waited for on the run's thread. Shared, so a
// late answer after the run gave up writes into something that still exists.
struct PendingRead {
    std::mutex lock;
    // `condition_variable_any` rather than `condition_variable`, because only it can wait on a
    // `std::stop_token`.
    std::condition_variable_any arrived;
    bool done = false;
    // Empty when the read failed; `code` and `message` then say why.
    std::optional<CommandResult> result;
    FailureCode code = FailureCode::internal;
    std::string message;
};

}  // namespace

AssistantContext AssistantReader::context(const AssistantQuestion& question, std::int64_t limit,
                                          std::stop_token stop) {
    CommandParams params;
    params.sessionId = sessionId_;
    params.query = question.text;
    params.scope = question.scope;
    params.pageId = question.pageId;
    params.contents = question.selection;
    params.rect = question.selectionRect;
    params.limit = limit;
    CommandResult result = perform(CommandMethod::assistantContext, std::move(params), stop);
    if (!result.assistantContext)
        throw AssistantCommandError(FailureCode::internal, "The worker returned no document text.");
    return std::move(*result.assistantContext);
}

std::vector<SearchHit> AssistantReader::find(const std::string& text, const std::string& pageId,
                                             std::stop_token stop) {
    CommandParams params;
    params.sessionId = sessionId_;
    params.pageId = pageId;
    params.query = text;
    // A result without matches is read as no hits, not as a failure.
    return perform(CommandMethod::search, std::move(params), stop).matches.value_or(std::vector<SearchHit>{});
}

CommandResult AssistantReader::perform(CommandMethod method, CommandParams params, std::stop_token stop) {
    // The send is queued to this very thread, so waiting here would block the queued call forever.
    if (QThread::currentThread() == session_.thread()) {
        throw std::logic_error("The assistant's document is read off the GUI thread only.");
    }
    if (stop.stop_requested()) throw ProviderError::cancelled({});
    CommandRequest request;
    request.id = newUUIDString();
    request.method = method;
    request.params = std::move(params);
    request.channel = CommandChannel::ui;

    // The completion holds its own reference, so an answer arriving after a cancelled wait still
    // writes into live memory.
    const auto pending = std::make_shared<PendingRead>();
    AssistantSession* session = &session_;
    QMetaObject::invokeMethod(
        session,
        [session, request = std::move(request), pending]() mutable {
            session->performForAssistant(
                std::move(request),
                [pending](std::optional<CommandResult> result, FailureCode code, const std::string& message) {
                    const std::lock_guard guard(pending->lock);
                    pending->result = std::move(result);
                    pending->code = code;
                    pending->message = message;
                    pending->done = true;
                    pending->arrived.notify_all();
                });
        },
        Qt::QueuedConnection);

    std::unique_lock lock(pending->lock);
    // The predicate also covers an answer that arrived before the wait began. The wait returns
    // false only when stop was requested before `done` was set.
    if (!pending->arrived.wait(lock, stop, [&] { return pending->done; })) throw ProviderError::cancelled({});
    if (!pending->result) throw AssistantCommandError(pending->code, pending->message);
    return std::move(*pending->result);
}

}  // namespace kivo
