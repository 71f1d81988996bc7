#include "engine/open_sessions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/module_instance.hpp"
#include "session_test.hpp"

namespace kivo::testing {
namespace {

using OpenSessionsTest = SessionTest;

// The engine's documents as the owner of the instance and the idle memory reach them: a fresh instance
// started through them opens every document again, in the order of their ids, each reading as it did
// with the edit it held; a document torn down is let go alone, one that is not open is nothing to tear
// down, and a renewal asked for is the engine's own.
TEST_F(OpenSessionsTest, AFreshInstanceOpensEveryDocumentAgainAsItWas) {
    const struct {
        const char* id;
        std::string pdf;
        bool noted;  // a note added before the instance is replaced
    } documents[] = {
        {"c-long", makeLongTextPdf(3), false},
        {"a-plain", makePdf({TestPage{}, TestPage{300, 400, "Second page"}}), true},
        {"b-form", makeFormPdf(), true},
    };
    OpenSessions::Sessions sessions;
    std::vector<std::string> texts;
    for (const auto& d : documents) {
        std::shared_ptr<Session> session = open(d.pdf, std::nullopt, std::string(d.id) + ".pdf");
        if (d.noted) {
            session->checkpoint();
            session->annotations().addNote(session->pages()[0].id, PDFRect{10, 10, 30, 30}, "kept");
            session->refreshBacking({session->pages()[0].id});
            session->commitCheckpoint();
        }
        texts.push_back(session->text().extract(session->pages().back().id).text);
        sessions.emplace(d.id, std::move(session));
    }
    int renewals = 0;
    OpenSessions host(sessions, [&] { ++renewals; });
    EXPECT_EQ(host.documents(), (std::vector<std::string>{"a-plain", "b-form", "c-long"}));
    EXPECT_TRUE(host.usable());
    EXPECT_GT(host.memorySize(), 0u);

    ModuleInstance instance;
    instance.renew(host);
    EXPECT_FALSE(instance.lost());
    EXPECT_TRUE(host.usable());
    for (size_t i = 0; i < std::size(documents); ++i) {
        const auto& d = documents[i];
        SCOPED_TRACE(d.id);
        EXPECT_EQ(instance.asideSentence(d.id), nullptr);
        Session& session = *sessions.at(d.id);
        EXPECT_EQ(session.text().extract(session.pages().back().id).text, texts[i]);
        const PageCensusCache::PageCensus census = SessionProbe::pageCensus(session, session.pages()[0].id);
        const bool noted = std::any_of(census.items.begin(), census.items.end(),
                                       [](const AnnotationInfo& item) { return item.contents == "kept"; });
        EXPECT_EQ(noted, d.noted);
    }

    // The idle memory's calls: its renewal is the engine's, and a document's bytes are let go only of a
    // document open.
    host.renew();
    EXPECT_EQ(renewals, 1);
    host.releaseResidentBytes("a-plain");
    EXPECT_THROW(host.releaseResidentBytes("gone"), std::out_of_range);
    EXPECT_THROW(host.reopen("gone"), std::out_of_range);

    host.teardown("gone");
    host.teardown("b-form");
    EXPECT_FALSE(SessionProbe::document(*sessions.at("b-form")));
    EXPECT_TRUE(SessionProbe::document(*sessions.at("a-plain")));
    EXPECT_TRUE(SessionProbe::document(*sessions.at("c-long")));
    // Let go, it opens again when asked.
    host.reopen("b-form");
    EXPECT_TRUE(SessionProbe::document(*sessions.at("b-form")));
}

}  // namespace
}  // namespace kivo::testing
