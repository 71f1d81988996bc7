#pragma once

// What the engine tests share: an engine of the test's own, whose support and temporary files stay
// in the test's folder, and a way into its session table for tests that set up or inspect a
// document's state without going through the commands.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "command_requests.hpp"
#include "engine/document_engine.hpp"
#include "session/session.hpp"
#include "test_pdfs.hpp"

namespace kivo {

struct DocumentEngineTesting {
    static Session& session(DocumentEngine& engine, const std::string& id) {
        return *engine.sessions_.at(id);
    }
    // What an idle worker does once no command has come for a moment.
    static bool settle(DocumentEngine& engine) { return engine.settleWhileIdle(); }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KIVO_PDF_SUPPORT_DIR", (dir.path() / "support").c_str(), 1);
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        engine = std::make_unique<DocumentEngine>(ResourceLimits::unlimited());
    }
    void TearDown() override {
        engine.reset();
        ::unsetenv("KIVO_PDF_SUPPORT_DIR");
        ::unsetenv("TMPDIR");
    }

    testing::TempDir dir;
    std::unique_ptr<DocumentEngine> engine;
};

// A command's outcome in one line: "ok", or its code and sentence.
inline std::string outcome(const CommandResponse& response) {
    return response.ok ? "ok" : response.error->code + ": " + response.error->message;
}

// Commands sent as the editor sends them, each with an id of its own.
class EngineCommandTest : public EngineTest {
protected:
    CommandResponse send(CommandRequest r) {
        r.id = std::to_string(++requests);
        return engine->handle(r);
    }
    CommandResponse open(const std::filesystem::path& file) {
        auto r = testing::request("", CommandMethod::open, CommandChannel::ui);
        r.params.path = file.string();
        return send(r);
    }
    // A command on one page of a document `open` answered.
    static CommandRequest on(CommandMethod method, const CommandResponse& opened, std::size_t page = 0) {
        auto r = testing::request("", method, CommandChannel::ui);
        r.params.sessionId = opened.result->sessionId;
        r.params.pageId = opened.result->pages->at(page).id;
        return r;
    }
    // A highlight, then a note, on the first page: a history of two steps to undo.
    void highlightAndNote(const CommandResponse& opened) {
        auto highlight = on(CommandMethod::addHighlight, opened);
        highlight.params.rect = PDFRect{72, 600, 300, 620};
        ASSERT_EQ(outcome(send(highlight)), "ok");
        auto note = on(CommandMethod::addNote, opened);
        note.params.rect = PDFRect{72, 500, 92, 520};
        ASSERT_EQ(outcome(send(note)), "ok");
    }

    int requests = 0;
};

}  // namespace kivo
