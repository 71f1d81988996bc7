/*
 * Drives MCPServer through the test Session helper and through run() on string streams, and checks
 * the JSON-RPC replies it writes, one per line. A table of single input lines fixes which inputs
 * get which standard error code and which get no reply at all. Later tests cover id echoing,
 * version negotiation, the tool list, line reading and its size bound, and stopping after a failed
 * write. Every server gets a client factory that throws, and the counted attempts show that none
 * of these requests asks for a client.
 */
#include "mcp/mcp_server.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "mcp_test_support.hpp"

namespace kivo {
namespace {

using mcptest::Session;
using nlohmann::json;

// Builds the whole expected error object so that cases compare complete replies. A null id is
// passed as nullptr, which nlohmann::json stores as JSON null.
json errorReply(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// No test here reaches a worker: tool calls would only find none. Counts how
// often a connection was tried.
MCPServer::ClientFactory noWorker(int* attempts = nullptr) {
    // The pointer is captured by value, so the counter it points to must outlive the factory.
    return [attempts]() -> std::unique_ptr<CommandClient> {
        if (attempts != nullptr) ++*attempts;
        throw std::runtime_error("no worker in this test");
    };
}

TEST(MCPServer, ProtocolErrorsAndSilence) {
    struct Case {
        const char* label;
        std::string line;
        std::optional<json> reply;  // nothing: no reply at all
    };
    // Codes follow JSON-RPC: -32700 when the line is not a single JSON value, -32600 for an object
    // that is neither a request nor a notification, -32601 for an unknown method and -32602 for an
    // unknown tool. No reply goes to blank lines, to notifications (no id or a null id, even for
    // tools/call) or to stray responses. The NUL case passes length 26 so the string keeps the NUL
    // and the trailing brace.
    const std::vector<Case> cases = {
        {"empty line", "", std::nullopt},
        {"blanks only", " \t  \t", std::nullopt},
        {"unicode blanks only", "\xC2\xA0\xE2\x80\x83 \xE3\x80\x80", std::nullopt},
        {"malformed", "{", errorReply(nullptr, -32700, "Parse error")},
        {"garbage", "hello", errorReply(nullptr, -32700, "Parse error")},
        {"bare number", "42", errorReply(nullptr, -32700, "Parse error")},
        {"bare string", "\"ping\"", errorReply(nullptr, -32700, "Parse error")},
        {"bare true", "true", errorReply(nullptr, -32700, "Parse error")},
        {"bare null", "null", errorReply(nullptr, -32700, "Parse error")},
        {"two values", "{} {}", errorReply(nullptr, -32700, "Parse error")},
        {"cut by a NUL byte", std::string("{\"id\":1,\"method\":\"ping\"}\0{", 26),
         errorReply(nullptr, -32700, "Parse error")},
        {"too deep", std::string(600, '[') + std::string(600, ']'),
         errorReply(nullptr, -32700, "Parse error")},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         errorReply(nullptr, -32600, "Invalid request. Batches are not supported.")},
        {"empty batch", "[]", errorReply(nullptr, -32600, "Invalid request. Batches are not supported.")},
        {"ping without id", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {"ping with null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt},
        {"unknown notification", R"({"method":"notifications/initialized"})", std::nullopt},
        {"tools/call notification", R"({"method":"tools/call","params":{"name":"undo"}})", std::nullopt},
        {"stray result", R"({"id":3,"result":{}})", std::nullopt},
        {"stray error", R"({"id":3,"error":null})", std::nullopt},
        {"only id", R"({"id":3})", errorReply(3, -32600, "Invalid request")},
        {"numeric method", R"({"id":3,"method":7})", errorReply(3, -32600, "Invalid request")},
        {"only null id", R"({"id":null})", errorReply(nullptr, -32600, "Invalid request")},
        {"empty object", "{}", errorReply(nullptr, -32600, "Invalid request")},
        {"unknown method", R"({"id":"a","method":"resources/list"})",
         errorReply("a", -32601, "Method not found: resources/list")},
        {"capital I", R"({"id":4,"method":"Initialize"})",
         errorReply(4, -32601, "Method not found: Initialize")},
        {"unknown tool", R"({"id":5,"method":"tools/call","params":{"name":"inspect"}})",
         errorReply(5, -32602, "Unknown tool inspect")},
        {"tools/call without params", R"({"id":6,"method":"tools/call"})",
         errorReply(6, -32602, "Unknown tool ")},
        {"tool name not a string", R"({"id":6,"method":"tools/call","params":{"name":5}})",
         errorReply(6, -32602, "Unknown tool ")},
        {"ping without jsonrpc", R"({"id":7,"method":"ping"})",
         json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", json::object()}}},
        {"params as array", R"({"id":8,"method":"ping","params":[1]})",
         json{{"jsonrpc", "2.0"}, {"id", 8}, {"result", json::object()}}},
    };
    int attempts = 0;
    Session session(noWorker(&attempts));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto replies = session.replies(c.line);
        if (!c.reply) {
            // The streamed message is built only when the check fails, that is when replies is
            // non-empty, so front() is valid then.
            EXPECT_TRUE(replies.empty()) << replies.front().dump();
        } else {
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies.front(), *c.reply);
            // The reply must be exactly one line: its only newline is its last byte.
            EXPECT_EQ(session.rawLines().front().back(), '\n');
            EXPECT_EQ(session.rawLines().front().find('\n'), session.rawLines().front().size() - 1);
        }
    }
    // Even the unknown-tool and tools/call notification cases leave this at zero, so they are
    // settled without asking for a client.
    EXPECT_EQ(attempts, 0) << "no tool was called";
}

TEST(MCPServer, IdsAreEchoedAsSent) {
    Session session(noWorker());
    // 18446744073709551615 is the largest unsigned 64-bit integer, and "1.0" must not come back as
    // 1.
    for (const char* id :
         {R"("abc")", "12", "-3", "1.5", "1.0", "true", R"({"k":[1,"x"]})", "[]", "18446744073709551615"}) {
        const auto reply = session.reply(std::string(R"({"method":"ping","id":)") + id + "}");
        EXPECT_EQ(reply["id"], json::parse(id)) << id;
        // Written back as the same JSON text, not only an equal number.
        EXPECT_NE(session.rawLines().front().find(std::string("\"id\":") + id), std::string::npos)
            << session.rawLines().front();
    }
}

TEST(MCPServer, InitializeNegotiatesTheVersion) {
    // Each pair is the params text and the protocolVersion the reply must carry. A known version
    // comes back unchanged. An unknown version, a non-string version, empty params and null params
    // all fall back to one default.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-06-18","capabilities":{}})", "2025-06-18"},
        {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
        {R"({"protocolVersion":"2023-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":20250326})", "2025-11-25"},
        {R"({})", "2025-11-25"},
        {R"(null)", "2025-11-25"},
    };
    Session session(noWorker());
    for (const auto& [params, version] : cases) {
        const auto reply =
            session.reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}");
        EXPECT_EQ(reply["result"]["protocolVersion"], version) << params;
    }
    // Without params the result has exactly four members. The instruction text is pinned by its
    // length, line-feed count, start and end, so rewording it fails here.
    const auto reply = session.reply(R"({"id":1,"method":"initialize"})");
    const json& result = reply["result"];
    EXPECT_EQ(result.size(), 4u);
    EXPECT_EQ(result["protocolVersion"], "2025-11-25");
    EXPECT_EQ(result["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
    EXPECT_EQ(result["serverInfo"],
              (json{{"name", "kivo-pdf"}, {"title", "Kivo PDF"}, {"version", "0.2.0"}}));
    const auto instructions = result["instructions"].get<std::string>();
    EXPECT_EQ(instructions.size(), 699u);
    EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 3);
    EXPECT_TRUE(
        instructions.starts_with("Kivo PDF shares only the documents the user turned on with \"Allow MCP"));
    EXPECT_TRUE(instructions.ends_with("Text overlays do not redact anything."));
    EXPECT_EQ(std::string(MCPServer::unreachableText).size(), 176u);
}

TEST(MCPServer, ToolsListNeedsNoInitialize) {
    // A fresh session answers tools/list with no initialize first, and the cursor in params is
    // ignored.
    Session session(noWorker());
    const auto reply =
        session.reply(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})");
    const json& result = reply["result"];
    EXPECT_EQ(result.size(), 1u) << "no cursor for a next page";
    const json& tools = result["tools"];
    ASSERT_EQ(tools.size(), 22u);
    EXPECT_EQ(tools.front()["name"], "list_documents");
    EXPECT_EQ(tools.back()["name"], "redo");
    // Each listed tool must equal the definition built from the table entry at the same index, so
    // the list keeps table order.
    for (std::size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(tools[i], MCPTools::all()[i].definition());
}

TEST(MCPServer, RunReadsLinesAndRepairsThem) {
    std::ostringstream output;
    MCPServer server(MCPServer::streamOutput(output), noWorker());
    // CR LF endings, a blank line, invalid UTF-8 inside a string id, and a last line without its line feed.
    std::istringstream input(
        "{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":\"a\xff\",\"method\":\"ping\"}\n"
        "{\"id\":3,\"method\":\"ping\"}");
    // Four input lines give three replies: the blank line is silent, the CR before the LF is
    // dropped, and the last line is handled although no line feed ends it.
    server.run(input);
    std::vector<std::string> out;
    std::istringstream lines(output.str());
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(json::parse(out[0])["id"], 1);
    // The invalid byte in the string id is replaced rather than dropped or rejected, so the reply
    // still parses.
    EXPECT_EQ(json::parse(out[1])["id"], "a\xEF\xBF\xBD");
    EXPECT_EQ(json::parse(out[2])["id"], 3);
}

// A client that never ends its line costs a bounded amount: a line past the bound is dropped and
// answered, and the lines after it are read as before.
TEST(MCPServer, RunBoundsEachLine) {
    const std::string ping = R"({"id":1,"method":"ping"})";
    // Pads ping with trailing spaces to exactly size bytes. The size must be at least ping's
    // length, or the subtraction wraps around.
    const auto padded = [&](std::size_t size) { return ping + std::string(size - ping.size(), ' '); };
    const json pong = {{"jsonrpc", "2.0"}, {"id", 1}, {"result", json::object()}};
    const json tooLong = errorReply(nullptr, -32600, MCPServer::tooLongMessage);
    struct Case {
        const char* label;
        std::string input;
        std::vector<json> replies;
    };
    const std::size_t limit = MCPServer::maxLineBytes;
    // A line of exactly limit bytes passes even with a CR after it, so the CR is not counted. At
    // limit + 1 bytes the line is rejected. An unended over-long line still gets its reply. 2 *
    // limit blanks, silent if short, are answered as too long.
    const std::vector<Case> cases = {
        {"at the bound", padded(limit) + "\n" + ping + "\n", {pong, pong}},
        {"at the bound with CR LF", padded(limit) + "\r\n" + ping, {pong, pong}},
        {"one byte past it", padded(limit + 1) + "\n" + ping + "\n", {tooLong, pong}},
        {"past it, unended", padded(limit + 1), {tooLong}},
        {"far past it, blanks only", std::string(2 * limit, ' ') + "\n" + ping, {tooLong, pong}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::ostringstream output;
        // Each case gets a fresh server and output stream, so its replies stand alone.
        MCPServer server(MCPServer::streamOutput(output), noWorker());
        std::istringstream input(c.input);
        server.run(input);
        std::vector<json> replies;
        std::istringstream lines(output.str());
        for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line));
        EXPECT_EQ(replies, c.replies);
    }
}

TEST(MCPServer, FailedWriteEndsTheLoop) {
    int writes = 0;
    MCPServer server(
        [&](std::string_view) {
            ++writes;
            return false;
        },
        noWorker());
    std::istringstream input("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    server.run(input);
    // Only the first reply was attempted, because run() stops after the failed write instead of
    // reading the second ping. outputFailed() then reports that a write failed.
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(server.outputFailed());
}

TEST(MCPServer, SlashesAreWrittenPlain) {
    Session session(noWorker());
    // The raw text is compared, so slashes must not be escaped, and members come out in the sorted
    // key order of nlohmann::json's default object.
    session.reply(R"({"id":"/tmp/a.png","method":"ping"})");
    EXPECT_EQ(session.rawLines().front(), R"({"id":"/tmp/a.png","jsonrpc":"2.0","result":{}})"
                                          "\n");
}

}  // namespace
}  // namespace kivo
