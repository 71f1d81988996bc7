#include "assistant/anthropic_provider.hpp"

#include <gtest/gtest.h>

#include "fake_http_server.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeHttpServer;
using testing::RecordedRequest;

Http::Address at(const std::string& url) { return *Http::Address::parse(url); }

std::string data(const std::string& json) { return "event: x\r\ndata: " + json + "\r\n\r\n"; }
std::string text(const std::string& piece) {
    return data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + piece +
                "\"}}");
}
const std::string kStop = data(R"({"type":"message_stop"})");

struct Chat {
    std::vector<ChatEvent> events;
    ChatOutcome outcome;
    std::optional<ProviderError> error;
};

Chat chat(AnthropicProvider& provider, const std::string& model = "claude-opus-5",
          std::vector<ToolDefinition> tools = {}) {
    Chat result;
    const std::vector<ChatMessage> messages{{ChatMessage::Role::system, "Be brief."},
                                            {ChatMessage::Role::user, "Hi"},
                                            {ChatMessage::Role::system, "Cite pages."}};
    try {
        result.outcome = provider.chat(model, messages, tools, ChatLimits::hosted(),
                                       [&](const ChatEvent& event) { result.events.push_back(event); }, {});
    } catch (const ProviderError& error) {
        result.error = error;
    }
    return result;
}

// Sends each part of the reply as its own write.
FakeHttpServer::Handler streams(std::vector<std::string> parts) {
    return [parts](const RecordedRequest&, FakeConnection& c) {
        c.startChunked(200, {"Content-Type: text/event-stream"});
        for (const auto& part : parts) {
            c.chunk(part);
            c.pause(5ms);
        }
        c.endChunked();
    };
}

TEST(AnthropicProvider, Construction) {
    const auto refusal = [](const std::function<void()>& build) -> std::optional<ProviderError> {
        try {
            build();
        } catch (const ProviderError& error) {
            return error;
        }
        return std::nullopt;
    };
    EXPECT_EQ(refusal([] { AnthropicProvider(" \n", at("https://127.0.0.1")); }),
              ProviderError::missingKey("Anthropic"));
    EXPECT_EQ(refusal([] { AnthropicProvider("sk\nx", at("http://127.0.0.1")); }),
              ProviderError::invalidKey("Anthropic"));
    const std::pair<const char*, std::optional<ProviderError>> addresses[] = {
        {"https://127.0.0.1:9", ProviderError::notLocal("https://127.0.0.1:9/")},
        {"not a url", ProviderError::notLocal("not a url")},
        {"", std::nullopt},
        {"http://localhost:8", std::nullopt},
    };
    for (const auto& [url, expected] : addresses) {
        EXPECT_EQ(refusal([url = url] {
                      AnthropicProvider::fromEnvironment("sk", {{"KIVO_PDF_ANTHROPIC_URL", url}});
                  }),
                  expected)
            << url;
    }
}

TEST(AnthropicProvider, AddressRules) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.anthropic.com", true},
        {"https://API.ANTHROPIC.COM:8443/v9", true},
        {"https://eu.api.anthropic.com", false},
        {"http://api.anthropic.com", false},
        {"HTTP://LOCALHOST:1", true},
        {"http://[::1]:1", true},
        {"https://127.0.0.1", false},
        {"http://127.0.0.2", false},
        {"http://0.0.0.0", false},
        {"http://127.0.0.1:11434@evil.example/", false},
        // The part before "@" is the user: the request goes where the guard looked.
        {"http://evil.example\\@127.0.0.1/", true},
        {"http://127.0.0.1%2eevil.example/", false},
    };
    for (const auto& [url, allowed] : cases) {
        const auto address = Http::Address::parse(url);
        EXPECT_EQ(address && AnthropicProvider::isAllowed(*address), allowed) << url;
    }
}

TEST(AnthropicProvider, ListsModels) {
    std::string body;
    FakeHttpServer server([&](const RecordedRequest&, FakeConnection& c) { c.respond(200, body); });
    AnthropicProvider provider("  sk-test\n", at(server.url()));

    body = R"({"data":[{"id":"m-effort","display_name":"Effort","capabilities":{"effort":{"supported":true}}},
                       {"id":"m-no","capabilities":{"effort":{"supported":"yes"}}},{"name":"no id"},7]})";
    auto status = provider.status({});
    ASSERT_TRUE(status.ready);
    EXPECT_EQ(status.version, "2023-06-01");
    EXPECT_EQ(status.models,
              (std::vector<ModelInfo>{{"m-effort", "Effort", std::nullopt, {{"tools", "effort"}}},
                                      {"m-no", std::nullopt, std::nullopt, {{"tools"}}}}));
    const auto request = server.requests().back();
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("x-api-key"), "sk-test");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");

    body = R"({"data":[]})";
    EXPECT_EQ(provider.status({}).models, AnthropicProvider::knownModels());
    body = R"({"models":[]})";
    EXPECT_EQ(provider.status({}), ProviderStatus::unavailable(ProviderError::malformed("").description()));

    // What the list said about effort decides the next chats' requests.
    server.setHandler(streams({kStop}));
    chat(provider, "m-effort");
    EXPECT_NE(server.requests().back().body.find(R"("output_config":{"effort":"low"})"), std::string::npos);
    chat(provider, "m-no");
    EXPECT_EQ(server.requests().back().body.find("output_config"), std::string::npos);
    chat(provider, "claude-haiku-4-5");
    EXPECT_EQ(server.requests().back().body.find("output_config"), std::string::npos);
}

TEST(AnthropicProvider, StreamsTextToolCallsAndThinking) {
    // "é" split across two writes, CR LF endings, comment and [DONE] lines that change nothing.
    const std::string accented = text("caf\xC3\xA9!");
    const auto split = accented.find("\xC3") + 1;
    FakeHttpServer server(streams({
        data(R"({"type":"message_start","message":{"usage":{"input_tokens":21}}})"),
        ": ping\r\n\r\n",
        accented.substr(0, split),
        accented.substr(split),
        data("[DONE]"),
        data(
            R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"hmm"}})"),
        data(
            R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","name":"add_highlight","input":{}}})"),
        data(
            R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"page\": 3, \"te"}})"),
        data(
            R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"xt\": \"pears\"}"}})"),
        data(R"({"type":"content_block_stop","index":2})"),
        data(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})"),
        kStop,
    }));
    AnthropicProvider provider("sk-test", at(server.url()));
    const auto result =
        chat(provider, "claude-opus-5", {{"add_note", "d", JSONValue::Object{{"type", "object"}}}});
    ASSERT_FALSE(result.error) << result.error->description();
    const ToolCall call{"add_highlight", JSONValue::decode(R"({"page":3,"text":"pears"})")};
    EXPECT_EQ(result.events, (std::vector<ChatEvent>{ChatEvent::textPiece("caf\xC3\xA9!"),
                                                     ChatEvent::thinking(), ChatEvent::call(call)}));
    EXPECT_EQ(result.outcome.text, "caf\xC3\xA9!");
    EXPECT_EQ(result.outcome.toolCalls, std::vector<ToolCall>{call});
    EXPECT_EQ(result.outcome.finish, FinishReason::stop());
    EXPECT_EQ(result.outcome.usage.promptTokens, 21);
    EXPECT_EQ(result.outcome.usage.outputTokens, 9);

    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "sk-test");
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    EXPECT_EQ(JSONValue::decode(request.body),
              JSONValue::decode(R"({"model":"claude-opus-5","max_tokens":4096,"stream":true,
                  "system":"Be brief.\n\nCite pages.","messages":[{"role":"user","content":"Hi"}],
                  "tools":[{"name":"add_note","description":"d","input_schema":{"type":"object"}}],
                  "output_config":{"effort":"low"}})"));
}

TEST(AnthropicProvider, StreamEndings) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::optional<ProviderError> error;
        FinishReason finish;
    };
    const std::string refusal = data(R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})");
    const Case cases[] = {
        {"refusal with nothing",
         {refusal, kStop},
         ProviderError::server(200, "Anthropic declined to answer this request."),
         {}},
        {"refusal after text", {text("Hm"), refusal, kStop}, std::nullopt, FinishReason::other("refusal")},
        {"max tokens",
         {text("Hm"), data(R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"), kStop},
         std::nullopt,
         FinishReason::length()},
        {"overloaded",
         {text("Hm"), data(R"({"type":"error","error":{"type":"overloaded_error","message":"Busy"}})")},
         ProviderError::server(529, "Busy"),
         {}},
        {"authentication",
         {data(R"({"type":"error","error":{"type":"permission_error"}})")},
         ProviderError::invalidKey("Anthropic"),
         {}},
        {"billing",
         {data(R"({"type":"error","error":{"type":"billing_error"}})")},
         ProviderError::rateLimited("Anthropic", std::nullopt),
         {}},
        {"not found",
         {data(R"({"type":"error","error":{"type":"not_found_error"}})")},
         ProviderError::modelMissing("claude-opus-5"),
         {}},
        {"bare error",
         {data(R"({"type":"error"})")},
         ProviderError::server(500, "the provider reported an error"),
         {}},
        {"cut after text", {text("Half an ")}, ProviderError::disconnected("Half an "), {}},
        {"not JSON", {data("{oops")}, ProviderError::malformed("{oops"), {}},
    };
    for (const auto& c : cases) {
        FakeHttpServer server(streams(c.parts));
        AnthropicProvider provider("sk", at(server.url()));
        const auto result = chat(provider);
        EXPECT_EQ(result.error, c.error) << c.name;
        if (!c.error) {
            EXPECT_EQ(result.outcome.finish, c.finish) << c.name;
        }
    }
}

TEST(AnthropicProvider, HttpFailures) {
    struct Case {
        int status;
        std::string body;
        std::vector<std::string> headers;
        ProviderError error;
    };
    const std::string longBody(1000, 'z');
    const Case cases[] = {
        {429, "{}", {"Retry-After: 30"}, ProviderError::rateLimited("Anthropic", 30)},
        {429,
         "{}",
         {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT"},
         ProviderError::rateLimited("Anthropic", std::nullopt)},
        {429, "{}", {"Retry-After: nan"}, ProviderError::rateLimited("Anthropic", std::nullopt)},
        {401, "{}", {}, ProviderError::invalidKey("Anthropic")},
        {404, "{}", {}, ProviderError::modelMissing("claude-opus-5")},
        {500,
         R"({"error":{"type":"api_error","message":"Internal trouble"}})",
         {},
         ProviderError::server(500, "Internal trouble")},
        {500, longBody, {}, ProviderError::server(500, longBody.substr(0, 300))},
    };
    for (const auto& c : cases) {
        FakeHttpServer server(
            [&](const RecordedRequest&, FakeConnection& conn) { conn.respond(c.status, c.body, c.headers); });
        AnthropicProvider provider("sk", at(server.url()));
        EXPECT_EQ(chat(provider).error, c.error) << c.status << " " << c.body.substr(0, 40);
    }
    EXPECT_EQ(ProviderError::rateLimited("Anthropic", 30).description(),
              "Anthropic is limiting this key. Try again in 30 seconds.");

    // A server nobody answers for, in a chat and in the list of models, is said in a sentence.
    std::string closed;
    {
        FakeHttpServer gone([](const RecordedRequest&, FakeConnection&) {});
        closed = gone.url();
    }
    AnthropicProvider provider("sk", at(closed));
    EXPECT_EQ(chat(provider).error, ProviderError::unreachable("Anthropic"));
    EXPECT_EQ(provider.status({}),
              ProviderStatus::unavailable(ProviderError::unreachable("Anthropic").description()));
}

TEST(AnthropicProvider, RetriesOnceWithoutEffort) {
    int rejections = 2;
    FakeHttpServer server([&](const RecordedRequest&, FakeConnection& c) {
        if (rejections-- > 0) {
            c.respond(
                400,
                R"({"error":{"type":"invalid_request_error","message":"Unknown field: output_config.EFFORT"}})");
        } else {
            streams({text("ok"), kStop})({}, c);
        }
    });
    AnthropicProvider provider("sk", at(server.url()));
    const auto first = chat(provider);
    EXPECT_EQ(first.error->status(), 400);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("output_config"), std::string::npos);
    EXPECT_EQ(requests[1].body.find("output_config"), std::string::npos);
    // The model is now known not to take effort.
    EXPECT_EQ(chat(provider).outcome.text, "ok");
    EXPECT_EQ(server.requests().back().body.find("output_config"), std::string::npos);
}

}  // namespace
}  // namespace kivo
