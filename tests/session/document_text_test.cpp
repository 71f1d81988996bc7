#include "session_test.hpp"

#include "session/running_command.hpp"

namespace kivo::testing {
namespace {

using DocumentTextTest = SessionTest;

// One page whose font maps the code "A" to U+1F600 through its ToUnicode map.
std::string makeEmojiPdf() {
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Emoji def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <D83DDE00> endbfchar "
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    const std::string content = "BT /F1 24 Tf 72 700 Td (AA) Tj ET";
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
    });
}

// A document of pages reading "Page N", with ids "pN", opened as a session opens its document; its bytes
// hold every change it holds until `holdsChange`.
class ReadDocument final : public DocumentText::Document {
public:
    explicit ReadDocument(int count) {
        std::vector<TestPage> made;
        for (int n = 1; n <= count; ++n) made.push_back(TestPage{612, 792, "Page " + std::to_string(n)});
        bytes = DocumentBytes::copied(makePdf(made));
        document = pdfium::Document::load(bytes->data(), bytes, nullptr);
        for (int i = 0; i < count; ++i) list.push_back(PageInfo{"p" + std::to_string(i + 1), i, 612, 792});
    }

    bool holdsChange = false;

    const std::vector<PageInfo>& pages() const override { return list; }
    const PageInfo& pageEntry(std::string_view pageId) const override {
        for (const PageInfo& page : list) {
            if (page.id == pageId) return page;
        }
        throw EngineFailure(FailureCode::invalidPage, "Unknown page id.");
    }
    const std::vector<std::string>& uniqueExisting(const std::vector<std::string>& pageIds) const override {
        for (const std::string& id : pageIds) pageEntry(id);
        return pageIds;
    }
    const OpenPage& readPage(std::string_view pageId) const override {
        read = OpenPage(pdfium::FPDF_LoadPage(document.get(), static_cast<int>(pageEntry(pageId).index)), {});
        return read;
    }
    pdfium::FPDF_DOCUMENT opened() const override { return document.get(); }
    DocumentBytes::Shared unchanged() const override { return holdsChange ? nullptr : bytes; }
    const std::string* secret() const override { return nullptr; }
    std::uint64_t engineMemory() const override { return memory; }

    // What the engine's memory is said to be.
    std::uint64_t memory = 64u << 20;

private:
    DocumentBytes::Shared bytes;
    pdfium::Document document;
    std::vector<PageInfo> list;
    mutable OpenPage read;
};

// Reading ahead and searching two documents, each step on what the steps before left: which pages of the
// first have their text kept, and how many pages each read from the document of its own (0 when it has
// none open). That document is not read from while the document holds a change its bytes do not, serves
// one command after another, is opened anew once the engine's memory grew while it read 32 pages, and is
// one in the process. Kept text spares a search the pages that cannot hold its query, and reading ahead
// stops rather than let kept text go.
TEST_F(DocumentTextTest, ReadingAheadKeepsPagesInOrderFromOneDocumentAtATime) {
    ReadDocument first(68);
    ReadDocument second(8);
    DocumentText one(first);
    DocumentText other(second);
    // Room for the text of three pages of the second document: each costs about 140 bytes kept.
    SessionProbe::keepTextUpTo(other, 3 * 140);
    const auto ahead = [](DocumentText& text, int times) {
        std::string answers;
        for (int i = 0; i < times; ++i) answers += text.readAhead() ? 'y' : 'n';
        return answers;
    };
    const auto hits = [](DocumentText& text, const char* query, std::optional<std::string> page = {}) {
        return std::to_string(text.search(query, page).size()) + " hits";
    };
    struct Step {
        const char* name;
        std::function<std::string()> act;
        std::string answer;
        std::size_t keptOfFirst;
        int readByFirst;
        int readBySecond;
    };
    const Step steps[] = {
        {"an extraction keeps its page's text", [&] { return one.extract("p2").text; }, "Page 2", 1, 0, 0},
        {"reading ahead reads page 1", [&] { return ahead(one, 1); }, "y", 2, 1, 0},
        {"and passes page 2, kept already, for page 3", [&] { return ahead(one, 1); }, "y", 3, 2, 0},
        {"a change the bytes do not hold is read from the document itself",
         [&] {
             first.holdsChange = true;
             return ahead(one, 1) + ", " + hits(one, "Page 2", "p2");
         },
         "n, 1 hits", 3, 0, 0},
        {"reading goes on once the bytes hold it",
         [&] {
             first.holdsChange = false;
             return ahead(one, 1);
         },
         "y", 4, 1, 0},
        {"28 pages more, from the same document", [&] { return ahead(one, 28); }, std::string(28, 'y'), 32,
         29, 0},
        {"up to the 32nd page read from it", [&] { return ahead(one, 3); }, "yyy", 35, 32, 0},
        {"the engine's memory as it was, the next from the same document", [&] { return ahead(one, 1); }, "y",
         36, 33, 0},
        {"31 more while the engine's memory grows",
         [&] {
             first.memory += 64 * 1024;
             return ahead(one, 31);
         },
         std::string(31, 'y'), 67, 64, 0},
        {"the next from that document opened anew", [&] { return ahead(one, 1); }, "y", 68, 1, 0},
        {"nothing left to read", [&] { return ahead(one, 1); }, "n", 68, 1, 0},
        {"a word on no page reads none", [&] { return hits(one, "quixotically"); }, "0 hits", 68, 1, 0},
        {"a word on one page reads that page", [&] { return hits(one, "Page 7"); }, "1 hits", 68, 2, 0},
        {"reading another document closes the first one's", [&] { return ahead(other, 1); }, "y", 68, 0, 1},
        {"a page forgotten is read again, the other's document closed",
         [&] {
             one.forget({"p7"});
             return hits(one, "Page 7");
         },
         "1 hits", 68, 1, 0},
        {"reading ahead stops before kept text would go", [&] { return ahead(other, 3); }, "yyn", 68, 0, 3},
        {"stopping closes the document read from",
         [&] {
             other.stopReading();
             return std::string();
         },
         "", 68, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.act(), step.answer);
        std::size_t kept = 0;
        for (const PageInfo& page : first.pages()) kept += SessionProbe::keptText(one).knows(page.id) ? 1 : 0;
        EXPECT_EQ(kept, step.keptOfFirst);
        EXPECT_EQ(SessionProbe::pagesReadAside(one), step.readByFirst);
        EXPECT_EQ(SessionProbe::pagesReadAside(other), step.readBySecond);
    }
}

// While the engine's memory stays as it was, the document read from serves 256 pages, and then is opened
// anew all the same: what pages load may fill memory the engine had free without growing it.
TEST_F(DocumentTextTest, TheDocumentReadFromIsOpenedAnewAfter256PagesWhateverTheMemory) {
    ReadDocument many(258);
    DocumentText text(many);
    for (int page = 1; page <= 256; ++page) ASSERT_TRUE(text.readAhead()) << page;
    EXPECT_EQ(SessionProbe::pagesReadAside(text), 256);
    ASSERT_TRUE(text.readAhead());
    EXPECT_EQ(SessionProbe::pagesReadAside(text), 1);
}

TEST_F(DocumentTextTest, CharactersWithBoxes) {
    const auto session = open(makePdf({{612, 792, "Hello PDF"}, {612, 792, "", false}}));
    const DocumentText::Extracted text = session->text().extract(session->pages()[0].id);
    EXPECT_EQ(text.text, "Hello PDF");
    ASSERT_EQ(text.chars.size(), 9u);
    std::string joined;
    for (size_t i = 0; i < text.chars.size(); ++i) {
        const TextRun& run = text.chars[i];
        EXPECT_EQ(run.index, static_cast<std::int64_t>(i));
        joined += run.unicode;
        if (run.unicode != " ") {
            EXPECT_LT(run.left, run.right) << i;
            EXPECT_LT(run.bottom, run.top) << i;
            // Drawn at (72, 692) in Helvetica 24.
            EXPECT_GE(run.left, 72) << i;
            EXPECT_NEAR(run.bottom, 692, 8) << i;
        }
    }
    EXPECT_EQ(joined, text.text);
    EXPECT_LT(text.chars[0].right, text.chars[1].right);

    // A page without text has no runs.
    const DocumentText::Extracted blank = session->text().extract(session->pages()[1].id);
    EXPECT_EQ(blank.text, "");
    EXPECT_TRUE(blank.chars.empty());
    EXPECT_EQ(failureOf([&] { session->text().extract("nope"); }).code, FailureCode::invalidPage);
}

TEST_F(DocumentTextTest, CharactersBeyondTheBasicPlane) {
    const auto session = open(makeEmojiPdf());
    const DocumentText::Extracted text = session->text().extract(session->pages()[0].id);
    // PDFium counts the character as two, one per surrogate: the first run carries it whole,
    // the second nothing, and the runs still join into the page text.
    ASSERT_EQ(text.chars.size(), 4u);
    const std::string emoji = "\xF0\x9F\x98\x80";
    EXPECT_EQ(text.chars[0].unicode, emoji);
    EXPECT_EQ(text.chars[1].unicode, "");
    EXPECT_EQ(text.chars[2].unicode, emoji);
    EXPECT_EQ(text.chars[3].unicode, "");
    EXPECT_EQ(text.chars[3].index, 3);
    EXPECT_EQ(text.text, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
}

TEST_F(DocumentTextTest, Utf16Units) {
    struct Case {
        std::uint32_t code;
        std::u16string units;
    };
    const Case cases[] = {
        {0x41, u"A"},
        {0xE9, u"\u00E9"},
        {0xFFFF, std::u16string(1, char16_t(0xFFFF))},
        {0xD800, std::u16string(1, char16_t(0xD800))},  // a surrogate value passes through
        {0x10000, u"\U00010000"},
        {0x1F600, u"\U0001F600"},
        {0x10FFFF, u"\U0010FFFF"},
        {0x110000, u"\uFFFD"},
        {0xFFFFFFFF, u"\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(session_detail::utf16Units(c.code), c.units) << std::hex << c.code;
}

TEST_F(DocumentTextTest, SearchFindsTrimmedCaseInsensitiveMatches) {
    const auto session = open(makePdf({{612, 792, "Hello PDF"}, {612, 792, "pdf and PDF"}}));
    const auto ids = pageIds(*session);
    const std::vector<SearchHit> hits = session->text().search("  pdf\n", std::nullopt);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].pageId, ids[0]);
    EXPECT_EQ(hits[0].index, 6);
    EXPECT_EQ(hits[0].count, 3);
    EXPECT_EQ(hits[0].preview, "PDF");
    ASSERT_EQ(hits[0].rects.size(), 1u);
    const PDFRect& r = hits[0].rects[0];
    EXPECT_LT(r.left, r.right);
    EXPECT_LT(r.bottom, r.top);
    EXPECT_NEAR(r.bottom, 692, 8);
    EXPECT_EQ(hits[1].pageId, ids[1]);
    EXPECT_EQ(hits[1].preview, "pdf");
    EXPECT_EQ(hits[2].preview, "PDF");

    // One page only.
    EXPECT_EQ(session->text().search("pdf", ids[1]).size(), 2u);
    EXPECT_TRUE(session->text().search("absent", std::nullopt).empty());

    const EngineFailure blank(FailureCode::invalidArgument, "search requires a query.");
    for (const char* query : {"", "   ", " \n\t\r\n "}) {
        EXPECT_EQ(failureOf([&] { session->text().search(query, std::nullopt); }), blank)
            << '"' << query << '"';
    }
    EXPECT_EQ(failureOf([&] { session->text().search("pdf", std::string("nope")); }),
              EngineFailure(FailureCode::invalidPage, "Unknown page id."));
}

TEST_F(DocumentTextTest, SearchStopsAtTwoHundredHits) {
    const std::string line(150, 'a');
    const auto session = open(makePdf({{612, 792, line}, {612, 792, line}, {612, 792, line}}));
    const auto ids = pageIds(*session);
    const std::vector<SearchHit> hits = session->text().search("a", std::nullopt);
    ASSERT_EQ(hits.size(), 200u);
    EXPECT_EQ(hits[149].pageId, ids[0]);
    EXPECT_EQ(hits[150].pageId, ids[1]);
    EXPECT_EQ(hits[150].index, 0);
    EXPECT_EQ(hits[199].index, 49);
}

TEST_F(DocumentTextTest, SearchReportsProgressAndStopsOnCancel) {
    const auto session = open(makePdf({{612, 792, "one"}, {612, 792, "two"}}));
    std::vector<CommandProgress> lines;
    RunningCommand command("s", CommandChannel::ui, ResourceLimits::unlimited(),
                           [&](const CommandProgress& line) { lines.push_back(line); });
    RunningCommand::Activation active(command);
    session->text().search("o", std::nullopt);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].phase, CommandPhase::searching);
    EXPECT_EQ(lines[0].total, 2);
    command.requestCancel();
    EXPECT_EQ(failureOf([&] { session->text().search("o", std::nullopt); }).code, FailureCode::cancelled);
}

TEST_F(DocumentTextTest, SampleText) {
    if (corpus("multicolumn.pdf").empty()) GTEST_SKIP() << "sample folder absent";
    const auto columns = openSample("multicolumn.pdf");
    const auto text = columns->text().extract(columns->pages()[0].id);
    EXPECT_GT(text.text.size(), 500u);
    EXPECT_EQ(text.chars.size() > 500, true);

    // Arabic letters come through as such.
    const auto habibi = openSample("habibi.pdf");
    const std::string arabic = habibi->text().extract(habibi->pages()[0].id).text;
    EXPECT_NE(arabic.find("\xD8"), std::string::npos) << arabic;  // lead byte of U+0600..U+063F

    const auto four = openSample("pdflatex-4-pages.pdf");
    const auto hits = four->text().search("the", std::nullopt);
    EXPECT_FALSE(hits.empty());
    for (const SearchHit& hit : hits) {
        std::string lower = hit.preview;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(lower, "the");
        EXPECT_FALSE(hit.rects.empty());
    }
}

}  // namespace
}  // namespace kivo::testing
