// Tool calls end to end against a fake worker on a real socket, in process and
// through the kivo-pdf-mcp program.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/command_json.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/rendered_page.hpp"
#include "mcp_test_support.hpp"

namespace kivo {
namespace {

using mcptest::FakeWorker;
using mcptest::ScopedEnv;
using mcptest::Session;
using mcptest::SupportDir;
using mcptest::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

// Every tool, with arguments of the kind a client sends, and the parameters
// that reach the worker (as the command codec writes them).
TEST(ToolCall, EveryToolBecomesItsWorkerCommand) {
    // A tool that changes the document gets a revision and an operation id besides `arguments`;
    // `params` stays null where they reach the worker as sent.
    struct Case {
        // The tool name a client calls.
        const char* tool;
        // The command the worker must receive.
        CommandMethod method;
        json arguments;
        // Expected worker parameters; null means the worker gets `arguments` unchanged.
        json params;
    };
    const json rect = {{"left", 10}, {"bottom", 20}, {"right", 30}, {"top", 40}};
    const json points = json::array({{{"x", 1}, {"y", 2}}, {{"x", 3}, {"y", 4}}});
    const json S = {{"sessionId", "S"}};
    const json SP = {{"sessionId", "S"}, {"pageId", "P"}};
    // Copies base and merges in more; keys in more overwrite keys of the same name.
    const auto plus = [](json base, const json& more) {
        base.update(more);
        return base;
    };
    // Snake-case argument names (page_id, image_path, annotation_id, page_ids, session_ids,
    // document_session_id) arrive as the camel-case parameters the worker uses, e.g. redo's
    // document_session_id becomes sessionId.
    const std::vector<Case> cases = {
        {"list_documents", CommandMethod::listDocuments, json::object()},
        {"inspect_document", CommandMethod::inspect, S},
        {"extract_text", CommandMethod::extractText, SP},
        {"search_document",
         CommandMethod::search,
         {{"sessionId", "S"}, {"query", "cat"}, {"page_id", "P"}},
         plus(SP, {{"query", "cat"}})},
        {"ask_document", CommandMethod::ask, plus(S, {{"query", "why?"}, {"scope", "document"}})},
        {"render_page", CommandMethod::renderPage, plus(SP, {{"scale", 0.5}, {"force", true}})},
        {"add_annotation", CommandMethod::addHighlight, plus(SP, {{"rect", rect}, {"contents", "c"}})},
        {"add_note", CommandMethod::addNote, plus(SP, {{"rect", rect}, {"contents", "n"}})},
        {"add_ink", CommandMethod::addInk, plus(SP, {{"points", points}})},
        {"add_content", CommandMethod::addContent,
         plus(SP, {{"kind", "image"}, {"rect", rect}, {"image_path", "/a/b.png"}, {"fontSize", 12}}),
         plus(SP, {{"kind", "image"}, {"rect", rect}, {"imagePath", "/a/b.png"}, {"fontSize", 12}})},
        {"update_annotation", CommandMethod::updateAnnotation,
         plus(S, {{"annotationId", "A"}, {"contents", "new"}})},
        {"remove_annotation", CommandMethod::removeAnnotation, plus(S, {{"annotation_id", "A"}}),
         plus(S, {{"annotationId", "A"}})},
        {"fill_form", CommandMethod::fillForm, plus(S, {{"fieldName", "name"}, {"value", "Ilse"}})},
        {"organize_pages", CommandMethod::organizePages, plus(S, {{"pageIds", {"b", "a"}}})},
        {"rotate_pages", CommandMethod::rotatePages, plus(S, {{"pageIds", {"a"}}, {"rotation", -90}})},
        {"delete_pages", CommandMethod::deletePages, plus(S, {{"page_ids", {"a"}}}),
         plus(S, {{"pageIds", {"a"}}})},
        {"merge_documents", CommandMethod::mergeDocuments,
         plus(S, {{"path", "/x.pdf"}, {"session_ids", {"T"}}}),
         plus(S, {{"path", "/x.pdf"}, {"sessionIds", {"T"}}})},
        {"extract_pages", CommandMethod::extractPages,
         plus(S, {{"pageIds", {"a"}}, {"destination", "/out.pdf"}})},
        {"save_document", CommandMethod::saveDocument,
         plus(S, {{"saveMode", "saveCopy"}, {"destination", "/c.pdf"}, {"force", true}})},
        {"export_document", CommandMethod::exportDocument, plus(S, {{"destination", "/e.pdf"}})},
        {"undo", CommandMethod::undo, S},
        {"redo", CommandMethod::redo, {{"document_session_id", "S"}}, S},
    };
    // Ties the table to MCPTools::all(), so a tool added without a case fails here.
    ASSERT_EQ(cases.size(), MCPTools::all().size());

    SupportDir support;
    FakeWorker worker(support.socket(), mcptest::mcpToken, FakeWorker::answering());
    Session session;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.tool);
        // The tool table's readOnly flag decides whether revision and operation id are added.
        const bool mutating = !MCPTools::byName().at(c.tool)->readOnly;
        const json result = session.call(
            c.tool,
            mutating ? plus(c.arguments, {{"expectedRevision", 7}, {"operationId", "op-1"}}) : c.arguments);
        // The fake worker renders no picture, and a render_page without one has not done its work.
        const bool noPicture = c.method == CommandMethod::renderPage;
        // render_page is the one tool that reports an error, because the fake worker returns no
        // picture.
        EXPECT_EQ(result["isError"], noPicture);
        const auto requests = worker.requests();
        // Requests accumulate over the session, one per call.
        ASSERT_EQ(requests.size(), i + 1);
        const auto& sent = requests.back();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.channel, CommandChannel::mcp);
        // Parameters are compared as the codec encodes them, not as the client wrote them.
        EXPECT_EQ(json::parse(CommandJSON::encodeBody(sent.params)),
                  c.params.is_null() ? c.arguments : c.params);
        EXPECT_FALSE(sent.progress);
        // expectedRevision and operationId travel as request fields, taken out of the arguments,
        // so they never appear in the params compared above.
        EXPECT_EQ(sent.expectedRevision, mutating ? std::optional<std::int64_t>(7) : std::nullopt);
        EXPECT_EQ(sent.operationId, mutating ? std::optional<std::string>("op-1") : std::nullopt);
        // The worker's whole response, exactly as the command codec writes it.
        ASSERT_EQ(result["content"].size(), noPicture ? 2u : 1u);
        // The first item is the worker's full response encoded by the codec, with the id the
        // connector gave the request.
        EXPECT_EQ(result["content"][0],
                  (json{{"type", "text"},
                        {"text", CommandJSON::encodeBody(CommandResponse::success(sent.id, {}))}}));
    }
    EXPECT_EQ(worker.connections(), 1) << "one connection serves every call";
}

TEST(ToolCall, ArgumentsThatAreNoObjectCountAsEmpty) {
    SupportDir support;
    FakeWorker worker(support.socket(), mcptest::mcpToken, FakeWorker::answering());
    Session session;
    // An array, a bare string and null each count as an empty object, so undo still reaches the
    // worker, with empty params.
    for (const char* arguments : {R"([{"sessionId":"S"}])", R"("sessionId")", "null"}) {
        const auto reply =
            session.reply(std::string(R"({"id":9,"method":"tools/call","params":{"name":"undo",)") +
                          R"("arguments":)" + arguments + "}}");
        EXPECT_EQ(reply["result"]["isError"], false) << arguments;
        EXPECT_EQ(worker.requests().back().params, CommandParams{}) << arguments;
    }
}

TEST(ToolCall, WorkerErrorIsAToolResult) {
    SupportDir support;
    // This worker fails every request with the same error.
    FakeWorker worker(support.socket(), mcptest::mcpToken, [](const CommandRequest& request) {
        return CommandResponse::failure(
            request.id, "revision_required",
            "This change needs the document's current revision. Nothing changed.");
    });
    Session session;
    const json result = session.call("fill_form", {{"sessionId", "S"}, {"fieldName", "f"}, {"value", "v"}});
    const auto sent = worker.requests().at(0);
    // A mutating call sent without a revision or operation id reaches the worker with neither; the
    // connector adds none of its own.
    EXPECT_FALSE(sent.expectedRevision);
    EXPECT_FALSE(sent.operationId);
    // The worker's failure comes back as a tool result with isError set, not as a JSON-RPC error.
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"].size(), 1u);
    const auto text = result["content"][0]["text"].get<std::string>();
    // The text decodes back to exactly the worker's failure, id included.
    EXPECT_EQ(
        CommandJSON::decodeResponse(text),
        CommandResponse::failure(sent.id, "revision_required",
                                 "This change needs the document's current revision. Nothing changed."));
}

// No FakeWorker listens, so each connection attempt fails.
TEST(ToolCall, NoWorkerMeansTwoAttemptsPerCall) {
    SupportDir support;
    int made = 0;
    Session session([&] {
        ++made;
        // The server's own factory, wrapped so the number of clients made can be counted.
        return MCPServer::workerClientFactory()();
    });
    for (int call = 1; call <= 2; ++call) {
        const json result = session.call("list_documents");
        // The exact result: a single unreachable text with isError.
        EXPECT_EQ(result, (json{{"content", {{{"type", "text"}, {"text", MCPServer::unreachableText}}}},
                                {"isError", true}}));
        // Each call makes exactly two clients, a first attempt and one retry, and nothing is
        // carried over: after call 2 the count is 4.
        EXPECT_EQ(made, 2 * call);
    }
}

TEST(ToolCall, MissingOrEmptyTokenIsUnreachable) {
    SupportDir support;
    FakeWorker worker(support.socket(), mcptest::mcpToken, FakeWorker::answering());
    Session session;
    // Without a token file, the call fails before any connection is made.
    fs::remove(support.root() / "ipc" / "token");
    EXPECT_EQ(session.call("list_documents")["isError"], true);
    // A token of only whitespace counts as missing.
    support.setToken("  ");
    EXPECT_EQ(session.call("list_documents")["isError"], true);
    // No connection was made in either case.
    EXPECT_EQ(worker.connections(), 0);
    support.setToken(mcptest::mcpToken);
    // Once the token is back, the same session works, so the token is read per attempt, not once
    // per session.
    EXPECT_EQ(session.call("list_documents")["isError"], false);
}

TEST(ToolCall, RejectedTokenIsUnreachable) {
    // The support folder holds a different token from the one the worker expects, so each hello is
    // refused.
    SupportDir support(mcptest::otherToken);
    FakeWorker worker(support.socket(), mcptest::mcpToken, FakeWorker::answering());
    Session session;
    EXPECT_EQ(session.call("list_documents")["content"][0]["text"], MCPServer::unreachableText);
    // Two refused hellos: one for the first attempt and one for the retry, and no request follows
    // either.
    EXPECT_EQ(worker.refusedHellos(), 2);
    EXPECT_TRUE(worker.requests().empty());
}

// The editor restarted the worker with a new token: the stale connection fails,
// and the same call reconnects with the token read afresh.
TEST(ToolCall, RestartedWorkerIsReachedWithinTheSameCall) {
    SupportDir support(mcptest::mcpToken);
    FakeWorker worker(support.socket(), mcptest::mcpToken, FakeWorker::answering());
    Session session;
    EXPECT_EQ(session.call("list_documents")["isError"], false);
    // Both sides switch to the new token before the worker drops the connection, so only the
    // reconnect can read the new one.
    support.setToken(mcptest::otherToken);
    worker.setToken(mcptest::otherToken);
    worker.hangUp();
    const json result = session.call("inspect_document", {{"sessionId", "S"}});
    EXPECT_EQ(result["isError"], false);
    // The second call's first attempt failed on the dropped connection; the retry opened the
    // second connection and its hello was accepted.
    EXPECT_EQ(worker.connections(), 2);
    EXPECT_EQ(worker.refusedHellos(), 0);
    ASSERT_EQ(worker.requests().size(), 2u);
    EXPECT_EQ(worker.requests()[1].method, CommandMethod::inspect);
}

TEST(ToolCall, RetrySendsTheIdenticalRequest) {
    SupportDir support;
    int seen = 0;
    const auto dropTheFirst = [&](const CommandRequest& request) -> std::optional<CommandResponse> {
        if (++seen == 1) return std::nullopt;  // read it, then hang up unanswered
        return CommandResponse::success(request.id, {});
    };
    FakeWorker worker(support.socket(), mcptest::mcpToken, dropTheFirst);
    Session session;
    EXPECT_EQ(
        session.call("undo", {{"sessionId", "S"}, {"expectedRevision", 3}, {"operationId", "op"}})["isError"],
        false);
    EXPECT_EQ(
        session.call("undo", {{"sessionId", "S"}, {"expectedRevision", 3}, {"operationId", "op"}})["isError"],
        false);
    const auto lines = worker.requestLines();
    // Three lines reach the worker: two attempts of the first call and one of the second.
    ASSERT_EQ(lines.size(), 3u);
    // The retry sends the same bytes as the first attempt, request id included.
    EXPECT_EQ(lines[0], lines[1]);
    // A new call gets a new id even with the same arguments.
    EXPECT_NE(worker.requests()[1].id, worker.requests()[2].id);
    // The drop forces one reconnect, and the second call reuses that connection.
    EXPECT_EQ(worker.connections(), 2);
}

TEST(ToolCall, UndecodableReplyCostsAnAttempt) {
    SupportDir support;
    FakeWorker worker(support.socket(), mcptest::mcpToken, FakeWorker::answering());
    // A reply with a string id and a string ok cannot be decoded, which costs the attempt just as
    // a dropped connection does.
    worker.garbleNextReply(R"({"id":"x","ok":"yes"})");
    Session session;
    EXPECT_EQ(session.call("list_documents")["isError"], false);
    EXPECT_EQ(worker.connections(), 2);
    const auto requests = worker.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The retry sends a request equal to the first one.
    EXPECT_EQ(requests[0], requests[1]);
}

// A successful render naming `path` as its picture, sized 10 by 10.
CommandResult renderedAt(const std::string& path) {
    CommandResult result;
    result.pngPath = path;
    result.width = 10;
    result.height = 10;
    return result;
}

// Only a file the worker could legitimately have rendered is attached.
TEST(ToolCall, RenderPageAttachesOnlyASafeImage) {
    TempDir temp;
    SupportDir support;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // The render folder is built the way read accepts it: owner-only and under the support folder.
    const fs::path folder = testing::renderFolderIn(support.root());
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string png("\x89PNG\r\n\x1a\n-page-bytes", 19);
    mcptest::writeFile(folder / "page.png", png);
    mcptest::writeFile(temp.path() / "secret.png", "secret");
    // Starts with the PNG signature, so only its extension refuses it.
    mcptest::writeFile(folder / "page.txt", "\x89PNG\r\n\x1a\n but not named .png");
    fs::create_symlink(temp.path() / "secret.png", folder / "link.png");

    struct Case {
        const char* label;
        const char* tool;
        std::string path;
        bool ok;
        bool image;
    };
    // ok is whether the worker reports success; image is whether the picture is expected to be
    // attached.
    const std::vector<Case> cases = {
        {"inside the folder", "render_page", (folder / "page.png").string(), true, true},
        {"outside the folder", "render_page", (temp.path() / "secret.png").string(), true, false},
        {"link pointing outside", "render_page", (folder / "link.png").string(), true, false},
        {"not a png", "render_page", (folder / "page.txt").string(), true, false},
        {"already gone", "render_page", (folder / "gone.png").string(), true, false},
        {"failed render", "render_page", (folder / "page.png").string(), false, false},
        {"another tool", "inspect_document", (folder / "page.png").string(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh worker serves each case, and its socket is removed after the call, so each case
        // starts anew at the same path.
        FakeWorker worker(support.socket(), mcptest::mcpToken, [&](const CommandRequest& request) {
            CommandResponse response = CommandResponse::success(request.id, renderedAt(c.path));
            // The failing case returns the same path with an error, and no picture is attached.
            if (!c.ok) response.ok = false, response.error = CommandErrorPayload{"render_failed", "No page."};
            return response;
        });
        Session session;
        const json result = session.call(c.tool, {{"sessionId", "S"}, {"pageId", "P"}});
        fs::remove(support.socket());
        // A render that succeeded but whose picture could not be attached did not give the client what
        // it asked for, and says why.
        const bool unattached = c.ok && !c.image && std::string_view(c.tool) == "render_page";
        EXPECT_EQ(result["isError"], !c.ok || unattached);
        const json& content = result["content"];
        // An attached image or an explanation adds a second item; otherwise there is one.
        ASSERT_EQ(content.size(), c.image || unattached ? 2u : 1u);
        EXPECT_EQ(content[0]["type"], "text");
        // The path stays visible, written as the command codec writes it.
        std::string escaped;
        // The codec writes each '/' as "\/", so the expected substring is built the same way, e.g.
        // "/a" becomes "\/a".
        for (const char ch : c.path) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
        EXPECT_NE(content[0]["text"].get<std::string>().find(escaped), std::string::npos);
        if (unattached) {
            // The explanation names the render folder where a picture would have been accepted.
            EXPECT_EQ(content[1], (json{{"type", "text"}, {"text", MCPServer::unattachedImageText(folder)}}));
        }
        if (c.image) {
            // The attached image is the file's bytes in base64, with the PNG MIME type.
            EXPECT_EQ(content[1],
                      (json{{"type", "image"}, {"data", base64Encode(png)}, {"mimeType", "image/png"}}));
        }
    }
    EXPECT_TRUE(fs::exists(folder / "page.png")) << "the render stays where the worker wrote it";
}

// Every request is answered, also when what the answer says holds bytes that are not UTF-8: here the
// render folder of a runtime folder named in another encoding.
TEST(ToolCall, AnAnswerWithBytesNotUTF8IsStillWritten) {
    SupportDir support;
    // The runtime folder holds a byte that is not valid UTF-8 on its own, and the worker names a
    // path spelled differently, so the picture lies outside the render folder and stays
    // unattached.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/caf\xE9");
    FakeWorker worker(support.socket(), mcptest::mcpToken, [](const CommandRequest& request) {
        return CommandResponse::success(request.id, renderedAt("/run/caf\xC3\xA9/kivo-pdf-render/p.png"));
    });
    Session session;
    const json result = session.call("render_page", {{"sessionId", "S"}, {"pageId", "P"}});
    // An error, because the render succeeded but its picture was not attached.
    EXPECT_EQ(result["isError"], true);
    ASSERT_EQ(result["content"].size(), 2u);
    // The explanation still names the folder, with the invalid byte replaced, so the reply can be
    // written as JSON.
    EXPECT_NE(result["content"][1]["text"].get<std::string>().find("/run/caf\xEF\xBF\xBD/kivo-pdf-render"),
              std::string::npos);
}

// The program itself, as a client starts it.
class Child : public mcptest::ChildProgram {
public:
    explicit Child(bool keepOutput = true)
        : ChildProgram(std::string(KIVO_BIN_DIR) + "/kivo-pdf-mcp", {}, {}, keepOutput) {}
};

TEST(MCPProgram, ServesAClientOverStandardIO) {
    SupportDir support;
    CommandResult listed;
    // One document summary, which must come back through the worker's response unchanged.
    listed.documents = std::vector<DocumentSummary>{{"S1", "/home/u/a.pdf", 3, 2, false}};
    FakeWorker worker(support.socket(), mcptest::mcpToken, FakeWorker::answering(listed));
    Child child;
    // Lines end with "\n", then "\r\n", and the last one with no line ending at all; each form
    // must be read.
    child.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                "\n");
    const json init = json::parse(child.readLine());
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
    // A notification gets no reply, so the next line read is the reply to tools/list.
    child.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                "\r\n");
    child.write(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                "\r\n");
    // 22 tools, as many as the table in EveryToolBecomesItsWorkerCommand.
    EXPECT_EQ(json::parse(child.readLine())["result"]["tools"].size(), 22u);
    child.write(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_documents"}})");
    // Input is closed straight after the last request, which has no newline; that request must
    // still be answered.
    child.closeInput();
    const json call = json::parse(child.readLine());
    EXPECT_EQ(call["id"], 3);
    EXPECT_EQ(call["result"]["isError"], false);
    const auto response =
        CommandJSON::decodeResponse(call["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(response.result->documents, listed.documents);
    // After the last reply the output ends, and the program exits with status 0.
    EXPECT_EQ(child.readLine(), "") << "nothing after the last reply";
    EXPECT_EQ(child.wait(), 0);
    // Only tools/call reaches the worker; initialize, the notification and tools/list do not.
    EXPECT_EQ(worker.requests().size(), 1u);
}

TEST(MCPProgram, ClosedOutputEndsQuietly) {
    // keepOutput false; the test asks only that a ping then ends with exit status 0.
    Child child(false);
    child.write(R"({"id":1,"method":"ping"})"
                "\n");
    EXPECT_EQ(child.wait(), 0);
}

// The token is the connector's proof of who it is, and a worker taken over can put anything at its
// name: a link to a private key, a FIFO, a file too long to be a token, one that others could have
// written, another user's. The connector reads none of them, says why on standard error, answers each
// call as unreachable and goes on, and the worker hears nothing, not even a hello.
TEST(MCPProgram, AnUnusableTokenFileAnswersUnreachableAndSendsNothing) {
    const std::string token = mcptest::mcpToken + "\n";
    const auto privately = [](const fs::path& path, const std::string& text, fs::perms mode) {
        mcptest::writeFile(path, text);
        fs::permissions(path, mode, fs::perm_options::replace);
    };
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> plant;
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"a link to a private file",
         [&](const fs::path& file) {
             // A private file holding the right token, put in the support root; the relative link
             // from the ipc folder points to it, so only the link refuses it.
             privately(file.parent_path().parent_path() / "id_ed25519", token, ownerOnly);
             fs::remove(file);
             fs::create_symlink("../id_ed25519", file);
         }},
        {"a FIFO",
         [](const fs::path& file) {
             fs::remove(file);
             // A FIFO in place of the token file must be refused as not a regular file.
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }},
        {"too long",
         [&](const fs::path& file) { privately(file, token + std::string(200, ' '), ownerOnly); }},
        {"readable by the group",
         [&](const fs::path& file) { privately(file, token, ownerOnly | fs::perms::group_read); }},
        {"writable by others",
         [&](const fs::path& file) { privately(file, token, ownerOnly | fs::perms::others_write); }},
        {"not a token of the editor",
         [&](const fs::path& file) { privately(file, "mcp-token\n", ownerOnly); }},
        {"another user's",
         [&](const fs::path& file) {
             privately(file, token, ownerOnly);
             // lchown changes the file itself, to a uid other than this user's.
             ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case that needs root is skipped for other users.
        if (c.needsRoot && ::geteuid() != 0) continue;
        SupportDir support;
        FakeWorker worker(support.socket(), mcptest::mcpToken, FakeWorker::answering());
        c.plant(support.root() / "ipc" / "token");
        const fs::path errors = support.root() / "errors.txt";
        // The sixth argument is the file that captures the child's standard error.
        mcptest::ChildProgram child(std::string(KIVO_BIN_DIR) + "/kivo-pdf-mcp", {}, {}, true, errors);
        // Two calls show that the connector keeps running and answers each one as unreachable.
        for (int id = 1; id <= 2; ++id) {
            child.write(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                        R"(,"method":"tools/call","params":{"name":"list_documents"}})"
                        "\n");
            const auto reply = nlohmann::json::parse(child.readLine());
            EXPECT_EQ(reply["id"], id);
            EXPECT_EQ(reply["result"]["isError"], true);
            EXPECT_EQ(reply["result"]["content"][0]["text"], MCPServer::unreachableText);
        }
        child.closeInput();
        EXPECT_EQ(child.readLine(), "");
        EXPECT_EQ(child.wait(), 0);
        const std::string said = testing::readFile(errors);
        // The exact line on standard error, naming the token file's path.
        const std::string line = "kivo-pdf-mcp: The MCP token file " +
                                 (support.root() / "ipc" / "token").string() +
                                 " is not usable (it must be a private file of this user holding the "
                                 "editor's token), so nothing was sent.\n";
        EXPECT_NE(said.find(line), std::string::npos) << said;
        // No connection at all, so the worker never heard even a hello.
        EXPECT_EQ(worker.connections(), 0);
    }
}

}  // namespace
}  // namespace kivo
