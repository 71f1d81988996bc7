#include "session_test.hpp"

#include <functional>

#include "pdfium/module.hpp"
#include "session/open_page.hpp"

namespace kivo::testing {
namespace {

using OpenPageTest = SessionTest;

// A page of an instance replaced meanwhile is not closed at all: its address may be a page of the fresh
// one. However else its holder ends (dropped, closed first, moved out, moved over another, onto itself), a
// page is closed once: one left open keeps its parsed contents in the module's memory, which then grows
// with each round, and one closed twice traps the module.
TEST_F(OpenPageTest, APageIsClosedOnceAndOnlyInItsOwnInstance) {
    const DocumentBytes::Shared bytes = DocumentBytes::copied(makeLongTextPdf(1));
    // Whatever tests ran before in this process left the instance's memory laid out their way: the page
    // below lies where the fresh instance's does only when both start fresh.
    ASSERT_TRUE(PdfiumRuntime::restart());
    std::optional<pdfium::Document> document = pdfium::Document::load(bytes->data(), bytes, nullptr);
    ASSERT_TRUE(*document);
    const auto load = [&] { return OpenPage(pdfium::FPDF_LoadPage(document->get(), 0), {}); };

    // A fresh instance lays out its memory as the first did: a page left from the first lies where the
    // same page of the fresh one does.
    OpenPage stale = load();
    ASSERT_TRUE(stale);
    document.reset();
    ASSERT_TRUE(PdfiumRuntime::restart());
    document = pdfium::Document::load(bytes->data(), bytes, nullptr);
    ASSERT_TRUE(*document);
    OpenPage fresh = load();
    ASSERT_EQ(fresh.get(), stale.get());
    stale.close();
    EXPECT_EQ(pdfium::FPDF_GetPageWidthF(fresh.get()), 612) << "the fresh page is still open";
    fresh.close();
    ASSERT_TRUE(pdfium::module::usable());

    const struct {
        const char* how;
        std::function<void()> round;
    } rows[] = {
        {"dropped", [&] { const OpenPage page = load(); }},
        {"closed, then dropped",
         [&] {
             OpenPage page = load();
             page.close();
             EXPECT_FALSE(page);
         }},
        {"moved out",
         [&] {
             OpenPage page = load();
             const OpenPage taken(std::move(page));
             EXPECT_FALSE(page);
             EXPECT_TRUE(taken);
         }},
        {"moved over an open one",
         [&] {
             OpenPage page = load();
             OpenPage other = load();
             other = std::move(page);
             EXPECT_FALSE(page);
             EXPECT_TRUE(other);
         }},
        {"moved onto itself",
         [&] {
             OpenPage page = load();
             OpenPage& same = page;
             page = std::move(same);
             EXPECT_EQ(pdfium::FPDF_GetPageWidthF(page.get()), 612);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        row.round();  // what the first round keeps for good (a font, a cache) is not the page's
        const std::uint64_t memory = pdfium::module::memorySize();
        for (int i = 0; i < 1000; ++i) row.round();
        EXPECT_EQ(pdfium::module::memorySize(), memory) << "a page was left open";
        ASSERT_TRUE(pdfium::module::usable()) << "a page was closed twice";
    }
}

}  // namespace
}  // namespace kivo::testing
