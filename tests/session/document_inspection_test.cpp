#include "session_test.hpp"

#include <functional>

#include "session/running_command.hpp"

namespace kivo::testing {
namespace {

using DocumentInspectionTest = SessionTest;

// How the content of a revision is read, kept and refused, whatever the census does: the census is a
// stand-in counting its calls, the metadata that of a real document (an empty title, the author
// "Ada"). Where a row is cancelled, the cancel comes before the inspection, as a person stopping the
// command would ask for it.
TEST_F(DocumentInspectionTest, ARevisionIsReadOnceAndOnlyMemoryFailsIt) {
    struct Case {
        const char* name;
        std::function<PageCensusCache::Census()> census;
        bool cancelled;
        std::optional<FailureCode> contentFails;
        std::optional<FailureCode> readFails;
        size_t annotations;
        int callsForTwoInspections;
    };
    const auto found = [] {
        PageCensusCache::Census census;
        census.items.push_back(AnnotationInfo{"N-1", "note", "P"});
        census.subtypes = std::map<std::string, std::map<std::string, std::int64_t>>{{"P", {{"Text", 1}}}};
        return census;
    };
    const auto failing = [](FailureCode code) {
        return [code]() -> PageCensusCache::Census { throw EngineFailure(code, "The census stopped."); };
    };
    const auto reporting = [&] {
        RunningCommand::step(CommandPhase::readingAnnotations, 0, 1);
        return found();
    };
    const Case cases[] = {
        {"a census read", found, false, std::nullopt, std::nullopt, 1, 1},
        {"a census reporting its progress", reporting, false, std::nullopt, std::nullopt, 1, 1},
        {"a census reporting its progress, cancelled", reporting, true, std::nullopt, FailureCode::cancelled,
         1, 1},
        {"a page that does not load", failing(FailureCode::page), false, std::nullopt, std::nullopt, 0, 1},
        {"a document past what the census reads", failing(FailureCode::resourceLimit), false,
         FailureCode::resourceLimit, FailureCode::resourceLimit, 0, 2},
    };
    const DocumentBytes::Shared bytes = DocumentBytes::copied(makeAnnotatedPdf());
    const pdfium::Document document = pdfium::Document::load(bytes->data(), bytes, nullptr);
    ASSERT_TRUE(document);
    const std::map<std::string, std::string> metadata{{"Author", "Ada"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningCommand command("i", CommandChannel::ui, ResourceLimits::unlimited(), nullptr);
        if (c.cancelled) command.requestCancel();
        RunningCommand::Activation active(command);
        int calls = 0;
        const DocumentInspection::Census counted = [&] {
            ++calls;
            return c.census();
        };
        DocumentInspection inspection(document);
        for (int inspections = 0; inspections < 2; ++inspections) {
            const Thrown thrown = failureOf([&] {
                const DocumentInspection::Content& content = inspection.content(7, counted);
                EXPECT_EQ(content.revision, 7);
                EXPECT_EQ(content.annotations.size(), c.annotations);
                EXPECT_EQ(content.annotationSubtypes->size(), c.annotations);
                EXPECT_EQ(content.metadata, metadata);
            });
            EXPECT_EQ(thrown.code, c.contentFails) << thrown;
        }
        EXPECT_EQ(calls, c.callsForTwoInspections);
        // The next revision is read again.
        failureOf([&] { inspection.content(8, counted); });
        EXPECT_EQ(calls, c.callsForTwoInspections + 1);

        const Thrown thrown = failureOf([&] {
            const DocumentInspection::Content content = inspection.read(9, counted);
            EXPECT_EQ(content.annotations.size(), c.annotations);
            EXPECT_EQ(content.metadata, metadata);
        });
        EXPECT_EQ(thrown.code, c.readFails) << thrown;
    }
    // Without a document there is nothing to read metadata from.
    EXPECT_TRUE(DocumentInspection(pdfium::Document()).metadata().empty());
}

}  // namespace
}  // namespace kivo::testing
