/*
 * Runs KeptPage through a fixed sequence of reads, drops and one failing load. It counts how often
 * the loader runs and checks that a read needing no load answers the same page handle as the step
 * before. All steps share one loaded document and depend on order, because each expectation
 * assumes what the earlier steps left kept.
 */
#include "session_test.hpp"

#include <functional>
#include <optional>

#include "session/kept_page.hpp"

namespace kivo::testing {
namespace {

using KeptPageTest = SessionTest;

// Reads of one document's pages through two keepers (and a third that goes away while it keeps one),
// each step on what the steps before it left. A read that finds its page kept loads nothing and answers
// the very page it answered last; every other read loads once. A load that fails keeps nothing.
TEST_F(KeptPageTest, OnePageIsKeptInTheProcessForItsRevision) {
    const DocumentBytes::Shared bytes = DocumentBytes::copied(makePdf({TestPage{}, TestPage{}, TestPage{}}));
    const pdfium::Document document = pdfium::Document::load(bytes->data(), bytes, nullptr);
    ASSERT_TRUE(document);
    KeptPage a;
    KeptPage b;
    std::optional<KeptPage> gone;
    int loads = 0;
    pdfium::FPDF_PAGE answered{};
    // Records the handle each read answers, and counts a load only when the keeper calls this
    // loader.
    const auto read = [&](KeptPage& keeper, int index, std::int64_t revision) {
        answered = keeper
                       .read(index, revision,
                             [&] {
                                 ++loads;
                                 return OpenPage(pdfium::FPDF_LoadPage(document.get(), index), {});
                             })
                       .get();
    };
    // Its loader throws before counting anything, so the step expects zero loads together with a
    // failure.
    const auto refused = [](KeptPage& keeper) {
        keeper.read(2, 2,
                    []() -> OpenPage { throw EngineFailure(FailureCode::page, "Could not load page 3."); });
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        int loads;
        bool fails = false;
    };
    // Steps five and six show that when b keeps a page, a's page is let go, so only one page is
    // kept at a time. Step eleven loads again, so the failed read left nothing kept.
    const Step steps[] = {
        {"a first read", [&] { read(a, 0, 1); }, 1},
        {"the same page of the same revision", [&] { read(a, 0, 1); }, 0},
        {"the same page of the next revision", [&] { read(a, 0, 2); }, 1},
        {"another page", [&] { read(a, 1, 2); }, 1},
        {"that page through another keeper", [&] { read(b, 1, 2); }, 1},
        {"the first keeper's page, let go for the other's", [&] { read(a, 1, 2); }, 1},
        {"once the keeper that kept nothing drops",
         [&] {
             b.drop();
             read(a, 1, 2);
         },
         0},
        {"once the keeper drops its own",
         [&] {
             a.drop();
             read(a, 1, 2);
         },
         1},
        {"once any kept page is dropped",
         [&] {
             KeptPage::dropAny();
             read(a, 1, 2);
         },
         1},
        {"a page that does not load", [&] { refused(a); }, 0, true},
        {"the page kept before it", [&] { read(a, 1, 2); }, 1},
        {"a keeper that went while it kept a page",
         [&] {
             // Destroying the keeper while it holds a page and then calling dropAny checks that a
             // keeper which is gone is not touched.
             gone.emplace();
             read(*gone, 0, 2);
             gone.reset();
             KeptPage::dropAny();
         },
         1},
        {"the page before it", [&] { read(a, 1, 2); }, 1},
    };
    pdfium::FPDF_PAGE last{};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Counter and answer are reset for each step, so a step that never reaches read() leaves a
        // null handle.
        loads = 0;
        answered = {};
        // failureOf runs the step and captures any EngineFailure. A thrown failure is expected
        // only where the step is marked as failing.
        EXPECT_EQ(failureOf(step.act).code.has_value(), step.fails);
        EXPECT_EQ(loads, step.loads);
        if (step.fails) continue;
        ASSERT_TRUE(answered);
        // Only a step that loaded nothing must return the identical page handle. A fresh load may
        // return any handle.
        if (step.loads == 0) {
            EXPECT_EQ(answered, last);
        }
        last = answered;
    }
}

}  // namespace
}  // namespace kivo::testing
