/*
 * Keeps one CheckpointLog per session id in a map, making each on first lookup with files from the
 * configured factory.
 */
#include "engine/checkpoint_logs.hpp"

namespace kivo {

CheckpointLog& CheckpointLogs::of(const std::string& sessionId) {
    if (const auto found = logs_.find(sessionId); found != logs_.end()) return found->second;
    // The session id serves as the log's recovery id.
    return logs_.try_emplace(sessionId, sessionId, files_(sessionId)).first->second;
}

void CheckpointLogs::discard(const std::string& recoveryId) {
    if (const auto found = logs_.find(recoveryId); found != logs_.end()) {
        found->second.discard();
    } else {
        files_(recoveryId)->remove();
    }
}

void CheckpointLogs::forget(const std::string& sessionId) { logs_.erase(sessionId); }

}  // namespace kivo
