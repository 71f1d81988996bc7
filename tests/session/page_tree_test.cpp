#include "session/page_tree.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "outside_readers.hpp"
#include "rewritten_by.hpp"
#include "session/document_file.hpp"
#include "session/pdf_objects.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// `bytes` with the update that gives page `index` an object of its own, or nothing.
std::optional<std::string> withOwnPageObject(const std::string& bytes, const std::vector<int>& objects,
                                             int index) {
    return DocumentFile::appended(testing::bytesOf(bytes), [&](PdfObjects::File& file) {
        return PageTree::ownPageObject(file, objects, index);
    });
}

// What holding what pages inherit makes of `bytes`, and the bytes with the update when it held them.
std::pair<PageTree::Inherited, std::optional<std::string>> withInheritedHeld(const std::string& bytes) {
    PageTree::Inherited inherited = PageTree::Inherited::none;
    std::optional<std::string> held =
        DocumentFile::appended(testing::bytesOf(bytes), [&](PdfObjects::File& file) {
            inherited = PageTree::inheritedHeld(file);
            return inherited == PageTree::Inherited::held;
        });
    return {inherited, std::move(held)};
}

// Page object 5 is listed twice: under node 3, its /Parent, which turns it by 90 and inherits its media
// box from the root, and under node 4 (whose /Kids are an object of their own), which sets neither. Page 8
// follows. PDFium reads a page's inherited entries through its /Parent, so all three places show 5 as
// node 3 makes it; a reader walking down the tree shows the second place unturned.
std::string sharedPageFile() {
    return testing::assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 200 300] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 /Rotate 90 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids 6 0 R /Count 2 >>",
        "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
        "[5 0 R 8 0 R]",
        "<< /Length 0 >>\nstream\n\nendstream",
        "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 400 500] >>",
    });
}

// "rotation, size, object" of each page as poppler and qpdf read the file.
std::vector<std::string> pagesAsRead(const fs::path& file) {
    std::vector<std::string> pages;
    const std::string info = testing::runTool("pdfinfo -f 1 -l 10", file).output;
    const std::string objects = testing::runTool("qpdf --show-pages", file).output;
    const std::regex size(R"(Page +(\d+) size: +(\d+) x (\d+))"), rot(R"(Page +(\d+) rot: +(\d+))"),
        object(R"(page (\d+): (\d+) 0 R)");
    std::vector<std::string> sizes, rotations, numbers;
    for (std::sregex_iterator m(info.begin(), info.end(), size), end; m != end; ++m)
        sizes.push_back((*m)[2].str() + "x" + (*m)[3].str());
    for (std::sregex_iterator m(info.begin(), info.end(), rot), end; m != end; ++m)
        rotations.push_back((*m)[2]);
    for (std::sregex_iterator m(objects.begin(), objects.end(), object), end; m != end; ++m)
        numbers.push_back((*m)[2]);
    for (size_t k = 0; k < sizes.size() && k < rotations.size() && k < numbers.size(); ++k)
        pages.push_back(rotations[k] + ", " + sizes[k] + ", " + numbers[k]);
    return pages;
}

TEST(PageTree, APageListedTwiceGetsACopyShowingWhatPdfiumShows) {
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "needs qpdf and poppler";
    const std::string original = sharedPageFile();
    testing::TempDir dir;
    const fs::path before = dir.path() / "before.pdf";
    testing::writeFile(before, original);
    std::vector<std::string> shown = pagesAsRead(before);
    // qpdf numbers a second place of one page as an object of its own, so only what it shows is compared.
    for (std::string& page : shown) page = page.substr(0, page.rfind(','));
    ASSERT_EQ(shown, (std::vector<std::string>{"90, 200x300", "0, 200x300", "0, 400x500"}));

    const struct {
        int index;
        std::vector<std::string> pages;
    } rows[] = {
        // Under its own parent: the copy inherits as the page did.
        {0, {"90, 200x300, 9", "0, 200x300, 5", "0, 400x500, 8"}},
        // Under another node: the copy carries what it inherited through its /Parent, two levels up.
        {1, {"90, 200x300, 5", "90, 200x300, 9", "0, 400x500, 8"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        const std::optional<std::string> owned = withOwnPageObject(original, {5, 5, 8}, row.index);
        ASSERT_TRUE(owned);
        EXPECT_EQ(owned->substr(0, original.size()), original) << "an update after the file as it was";
        const fs::path after = dir.path() / ("after" + std::to_string(row.index) + ".pdf");
        testing::writeFile(after, *owned);
        EXPECT_EQ(testing::runTool("qpdf --check", after).status, 0);
        EXPECT_EQ(pagesAsRead(after), row.pages);
    }

    for (const auto& [objects, index] : std::vector<std::pair<std::vector<int>, int>>{
             {{5, 8, 5}, 1}, {{5, 5}, 1}, {{5, 5, 8}, 3}, {{5, 5, 8}, -1}}) {
        EXPECT_FALSE(withOwnPageObject(original, objects, index))
            << "a tree read otherwise than PDFium said, or a page it lacks, is left alone";
    }
}

TEST(PageTree, ANodeListingItselfOrOneAboveItIsTakenOut) {
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "needs qpdf and poppler";
    const std::string looped = testing::assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 300] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R 3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 3 0 R >>",
    });
    testing::TempDir dir;
    const fs::path before = dir.path() / "before.pdf";
    testing::writeFile(before, looped);
    EXPECT_NE(testing::runTool("qpdf --check", before).status, 0);
    const std::optional<std::string> cut = testing::rewrittenBy(
        testing::bytesOf(looped), [](PdfObjects::File& file) { PageTree::withoutLoops(file); });
    ASSERT_TRUE(cut);
    const fs::path after = dir.path() / "after.pdf";
    testing::writeFile(after, *cut);
    EXPECT_EQ(testing::runTool("qpdf --check", after).status, 0)
        << testing::runTool("qpdf --check", after).output;
    EXPECT_EQ(pagesAsRead(after), (std::vector<std::string>{"0, 200x300, 5", "0, 200x300, 4"}));
    EXPECT_FALSE(testing::rewrittenBy(testing::bytesOf(sharedPageFile()), [](PdfObjects::File& file) {
        PageTree::withoutLoops(file);
    })) << "a tree without loops is left alone";
}

// Before pages move, every page holds what it took from a node below the root: readers read each page as
// before, and a page moved under another node carries it along. A tree whose nodes below the root give
// nothing is left alone.
TEST(PageTree, EveryPageHoldsWhatANodeBelowTheRootGaveIt) {
    if (!testing::haveOutsideReaders()) GTEST_SKIP() << "needs qpdf and poppler";
    const std::string middle = testing::assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 300 400] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 500] "
        "/CropBox [0 10 200 490] /Resources << /Font << >> >> /Rotate 90 >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 3 0 R >>",
        "<< /Type /Page /Parent 3 0 R /Rotate 180 /MediaBox [0 0 250 350] >>",
    });
    testing::TempDir dir;
    const fs::path before = dir.path() / "before.pdf";
    testing::writeFile(before, middle);
    const auto [inherited, held] = withInheritedHeld(middle);
    ASSERT_EQ(inherited, PageTree::Inherited::held);
    ASSERT_TRUE(held);
    const fs::path after = dir.path() / "after.pdf";
    testing::writeFile(after, *held);
    EXPECT_EQ(testing::runTool("qpdf --check", after).status, 0);
    EXPECT_EQ(pagesAsRead(after), pagesAsRead(before));
    const std::optional<PdfObjects::File> file =
        PdfObjects::File::lastRevision(testing::bytesOf(*held), middle.size());
    ASSERT_TRUE(file);
    // Page 4, under the root, holds no turn of its own, a crop box its media box, and no resources.
    const struct {
        uint32_t page;
        std::string held;
    } pages[] = {
        {4, "[0 0 300 400 ] [0 0 300 400 ] <<>> 0"},
        {5, "[0 0 200 500 ] [0 10 200 490 ] <</Font <<>> >> 90"},
        {6, "[0 0 250 350 ] [0 10 200 490 ] <</Font <<>> >> 180"},
    };
    for (const auto& row : pages) {
        const auto page = file->object(row.page);
        ASSERT_TRUE(page);
        std::string held;
        for (const char* key : {"MediaBox", "CropBox", "Resources", "Rotate"}) {
            const PdfObjects::Value* value = page->first.find(key);
            held += (held.empty() ? "" : " ") + (value ? PdfObjects::serialise(*value) : "none");
        }
        EXPECT_EQ(held, row.held) << "page object " << row.page;
    }
    EXPECT_NE(withInheritedHeld(sharedPageFile()).first, PageTree::Inherited::none)
        << "node 3 turns its page";
    EXPECT_EQ(withInheritedHeld(testing::makePdf()).first, PageTree::Inherited::none) << "no node gives";
}

}  // namespace
}  // namespace kivo
