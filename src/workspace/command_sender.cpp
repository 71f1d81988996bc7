/*
 * Builds UI-channel requests with fresh ids and holds the activity on show; endActivity() clears
 * it only while it still belongs to that request, so a later command's activity stays.
 */
#include "workspace/command_sender.hpp"

#include "core/text.hpp"

namespace kivo {

CommandRequest CommandSender::makeRequest(CommandMethod method, CommandParams params) {
    CommandRequest request;
    request.id = newUUIDString();
    request.method = method;
    request.params = std::move(params);
    request.channel = CommandChannel::ui;
    return request;
}

void CommandSender::showActivity(CommandActivity activity) { setActivity(std::move(activity)); }

void CommandSender::endActivity(const std::string& requestId) {
    if (activity() && activity()->requestId == requestId) setActivity(std::nullopt);
}

void CommandSender::setActivity(std::optional<CommandActivity> value) {
    // Comparing first keeps a repeated set from emitting activityChanged.
    if (value == activity_) return;
    activity_ = std::move(value);
    emit activityChanged();
}

}  // namespace kivo
