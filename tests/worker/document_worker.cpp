/*
 * Implements the test helpers that start a worker in stdio or socket mode and route requests to
 * it. The constructor builds the worker's environment; in socket mode it also starts the worker
 * and authenticates two connections, one with the editor's token and one with the MCP token. send
 * numbers each request and picks a connection by its channel. stop drops the connections before
 * closing the worker's input. OpenedDocument uses these helpers to open a two-page file and record
 * its session and page ids.
 */
#include "document_worker.hpp"

#include <gtest/gtest.h>

#include "command_requests.hpp"
#include "test_pdfs.hpp"

namespace kivo::testing {

namespace fs = std::filesystem;

std::string modeName(WorkerMode mode) { return mode == WorkerMode::stdio ? "Stdio" : "Socket"; }

DocumentWorker::DocumentWorker(WorkerMode mode, const fs::path& folder, bool confined) : mode_(mode) {
    std::map<std::string, std::string> environment =
        workerEnvironment(folder, {{"KIVO_PDF_WORKER_SANDBOX", confined ? "on" : "off"}});
    // When confined, the worker gets a home folder of its own under `folder`, created before it
    // starts.
    if (confined) {
        fs::create_directories(folder / "home");
        environment["HOME"] = (folder / "home").string();
    }
    if (mode == WorkerMode::stdio) {
        process_ = std::make_unique<WorkerProcess>(std::vector<std::string>{}, environment);
        return;
    }
    // A confined worker listens only in its IPC folder.
    const fs::path socket = confined ? folder / "support" / "ipc" / "w.sock" : folder / "w.sock";
    fs::create_directories(socket.parent_path());
    // Replacing the permissions leaves the socket's folder readable, writable and searchable by
    // its owner only.
    fs::permissions(socket.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    process_ = startSocketWorker(socket, environment);
    // Both connections are opened and authenticated before any request is sent; a failed
    // authentication shows the worker's error output.
    editor_ = std::make_unique<SocketConnection>(socket);
    mcp_ = std::make_unique<SocketConnection>(socket);
    EXPECT_TRUE(editor_->authenticate("ui-token")) << process_->errorOutput();
    EXPECT_TRUE(mcp_->authenticate("mcp-token")) << process_->errorOutput();
}

DocumentWorker::~DocumentWorker() { stop(); }

CommandResponse DocumentWorker::send(const CommandRequest& request) {
    CommandRequest numbered = request;
    // Ids set by the caller are kept; the rest are numbered "r1", "r2" and so on from this
    // worker's counter.
    if (numbered.id.empty()) numbered.id = "r" + std::to_string(++requests_);
    Exchange exchange;
    if (mode_ == WorkerMode::stdio) {
        process_->write(requestLine(numbered));
        exchange = readExchange(*process_);
    } else {
        SocketConnection& connection = numbered.channel == CommandChannel::mcp ? *mcp_ : *editor_;
        connection.write(requestLine(numbered));
        exchange = readExchange(connection);
    }
    // The worker's error output becomes the message of the failure.
    if (!exchange.response)
        return CommandResponse::failure(numbered.id, "<no response>", process_->errorOutput());
    // A mismatched id fails the test, but the response is still returned.
    EXPECT_EQ(exchange.response->id, numbered.id);
    return *exchange.response;
}

CommandResponse DocumentWorker::open(const fs::path& path) {
    auto request = makeRequest(CommandMethod::open, {.path = path.string()});
    CommandResponse response = send(request);
    EXPECT_TRUE(response.ok) << path << ": " << outcome(response);
    return response;
}

// The connections are reset before the input is closed. In socket mode the status is 0, because
// the process ends only when its object is destroyed.
int DocumentWorker::stop() {
    editor_.reset();
    mcp_.reset();
    process_->closeInput();
    if (mode_ == WorkerMode::stdio) return process_->wait();
    return 0;  // the socket worker ends with the process object
}

CommandRequest makeRequest(CommandMethod method, CommandChannel channel) {
    return request({}, method, channel);
}

CommandRequest makeRequest(CommandMethod method, CommandParams params, CommandChannel channel) {
    return request({}, method, std::move(params), channel);
}

CommandRequest saveCopyRequest(std::optional<std::string> session, const fs::path& to) {
    return makeRequest(CommandMethod::saveDocument,
                       {.sessionId = std::move(session), .destination = to.string(), .saveMode = "saveCopy"});
}

void OpenedDocument::start(WorkerMode mode) {
    pdf = dir.path() / "doc.pdf";
    writeFile(pdf, makePdf({TestPage{}, TestPage{300, 400, "Second page"}}));
    worker = std::make_unique<DocumentWorker>(mode, dir.path());
    const auto opened = worker->open(pdf);
    ASSERT_TRUE(opened.ok);
    session = *opened.result->sessionId;
    // Page ids are kept in the order the open response lists them.
    for (const PageInfo& page : *opened.result->pages) pages.push_back(page.id);
}

CommandRequest OpenedDocument::on(CommandMethod method, CommandParams params) const {
    // Both a missing and an empty session id are replaced by the opened document's.
    if (params.sessionId.value_or("").empty()) params.sessionId = session;
    return makeRequest(method, std::move(params));
}

std::string outcome(const CommandResponse& response) {
    if (response.ok) return "ok";
    if (!response.error) return "failure without error";
    return response.error->code + ": " + response.error->message;
}

std::string tinyPng() {
    return std::string(
        "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4"
        "\x9a\x73"
        "\x00\x00\x00\x10IDAT\x78\x9c\x63\xf8\xcf\xc0\xc0\x00\xc2\x60\x02\x00\x19\xf4\x02\xfe\xab\x41\x56\xbc"
        "\x00\x00\x00\x00IEND\xae\x42\x60\x82",
        73);
}

}  // namespace kivo::testing
