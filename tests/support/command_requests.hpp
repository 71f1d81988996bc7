#pragma once

#include <string>
#include <utility>

#include "core/commands.hpp"

namespace kivo::testing {

// A request with no parameters, for tests to fill in.
inline CommandRequest request(std::string id, CommandMethod method,
                              CommandChannel channel = CommandChannel::cli) {
    CommandRequest r;
    r.id = std::move(id);
    r.method = method;
    r.channel = channel;
    return r;
}

// A request with `params` (written with designated initializers, in the order CommandParams declares them).
inline CommandRequest request(std::string id, CommandMethod method, CommandParams params,
                              CommandChannel channel = CommandChannel::cli) {
    CommandRequest r = request(std::move(id), method, channel);
    r.params = std::move(params);
    return r;
}

}  // namespace kivo::testing
