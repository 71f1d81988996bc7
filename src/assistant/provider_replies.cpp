/*
 * Shared helpers for the model providers: they cut and repair reply text for error notes, decode
 * JSON without throwing, turn chat messages into request objects, read a base address from the
 * environment and turn transport failures into ProviderError.
 */
#include "assistant/provider_replies.hpp"

#include <algorithm>

#include "assistant/provider_error.hpp"
#include "core/text.hpp"

namespace kivo::ProviderReplies {

std::string excerpt(std::string_view body, std::size_t bytes) {
    std::string out;
    // Cuts first and repairs after, so a character split by the cut becomes one U+FFFD: the two
    // bytes C3 A9 with bytes 1 give the three bytes of U+FFFD.
    appendRepairedUTF8(out, body.substr(0, std::min(bytes, body.size())));
    return out;
}

std::string firstCharacters(std::string_view text, std::int64_t characters) {
    std::string repaired;
    appendRepairedUTF8(repaired, text);
    // Repairs first so graphemePrefix sees only well-formed UTF-8; its byte count then trims the
    // repaired copy in place.
    repaired.resize(graphemePrefix(repaired, characters).bytes);
    return repaired;
}

std::optional<JSONValue> decoded(std::string_view json) {
    try {
        return JSONValue::decode(json);
    } catch (const JSONValue::DecodingError&) {
        return std::nullopt;
    }
}

JSONValue::Array messageObjects(const std::vector<ChatMessage>& messages) {
    JSONValue::Array out;
    for (const auto& message : messages) {
        out.emplace_back(
            JSONValue::Object{{"role", std::string(roleName(message.role))}, {"content", message.content}});
    }
    return out;
}

Http::Address baseAddress(const Environment& environment, const std::string& variable,
                          std::string_view fallback) {
    const auto configured = environment.find(variable);
    // An empty variable counts as unset and takes the fallback.
    const std::string text = configured != environment.end() && !configured->second.empty()
                                 ? configured->second
                                 : std::string(fallback);
    auto address = Http::Address::parse(text);
    if (!address) throw ProviderError::notLocal(text);
    return std::move(*address);
}

ProviderError transportFailure(const Http::TransportError& error, const std::string& partial,
                               const ProviderError& unreachable) {
    using Kind = Http::TransportError::Kind;
    // Cancellations, timeouts and lost connections keep the received text in the error; a
    // connection that never opened is the provider's unreachable error only while nothing has
    // arrived, and a lost connection after that.
    switch (error.kind()) {
        case Kind::cancelled: return ProviderError::cancelled(partial);
        // The transport's own words ("Could not resolve host: …") say nothing a person can act on.
        case Kind::cannotConnect: return partial.empty() ? unreachable : ProviderError::disconnected(partial);
        case Kind::timedOut: return ProviderError::timedOut(partial);
        case Kind::connectionLost: return ProviderError::disconnected(partial);
        case Kind::tooLarge: return ProviderError::malformed("the reply is larger than the editor reads");
        case Kind::refused:
        case Kind::other: break;
    }
    // Refused and other failures become a server error with status 0 and the transport's message,
    // the only part its sentence shows.
    return ProviderError::server(0, error.what());
}

double totalLimit(const ChatLimits& limits) { return std::max(limits.totalSeconds, 0.01); }

}  // namespace kivo::ProviderReplies
