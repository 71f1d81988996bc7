// Text boxes on turned pages, through the worker's commands on a sample with a page at each turn: the
// text reads across the screen where the box was dragged, in the copies other readers open (poppler
// draws them, qpdf reads the appearance) and in the worker once a copy is opened again, and the
// appearance keeps showing what the box says through every later change.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "decoded_png.hpp"
#include "worker_tests.hpp"

#include <unicode/unistr.h>

namespace kivo {
namespace {

using testing::GreyPage;

constexpr int dpi = 144;
constexpr double fontSize = 14;

// Where a page of `width` by `height` points unturned, shown turned `turns` quarter turns clockwise,
// shows `rect`: points from the top left of the screen, as left, top, right and bottom in a PDFRect.
// Each turn undoes itself on the page of the shown size, so the same call finds the page's rectangle
// shown at a place of the screen.
PDFRect shownAt(const PDFRect& rect, double width, double height, std::int64_t turns) {
    const auto point = [&](double x, double y) -> PDFPoint {
        switch (turns % 4) {
            case 1: return {y, x};
            case 2: return {width - x, y};
            case 3: return {height - y, width - x};
            default: return {x, height - y};
        }
    };
    const PDFPoint a = point(rect.left, rect.bottom);
    const PDFPoint b = point(rect.right, rect.top);
    return PDFRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

PDFRect onPage(const PDFRect& screen, const PageInfo& shown) {
    return shownAt(screen, shown.width, shown.height, shown.rotation);
}

// Where the dark pixels inside a box's border lie, in points from the box's top left as shown; none
// when there are none.
struct Ink {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};
std::optional<Ink> inkIn(const GreyPage& page, const PDFRect& box) {
    const double scale = dpi / 72.0;
    Ink ink{1e9, 1e9, -1, -1};
    for (int y = static_cast<int>((box.bottom + 1.5) * scale); y < (box.top - 1.5) * scale; ++y) {
        for (int x = static_cast<int>((box.left + 1.5) * scale); x < (box.right - 1.5) * scale; ++x) {
            if (x >= page.width || y >= page.height ||
                page.pixels[static_cast<size_t>(y * page.width + x)] >= 128)
                continue;
            ink.left = std::min(ink.left, x / scale - box.left);
            ink.top = std::min(ink.top, y / scale - box.bottom);
            ink.right = std::max(ink.right, (x + 1) / scale - box.left);
            ink.bottom = std::max(ink.bottom, (y + 1) / scale - box.bottom);
        }
    }
    if (ink.right < 0) return std::nullopt;
    return ink;
}

// How the text in a box reads: "" for one line at the font's size across the screen from the box's top
// left (or, `turned`, a quarter turn off it), else what the dark pixels inside its border show instead.
std::string readsAs(const GreyPage& page, const PDFRect& box, bool turned = false) {
    const std::optional<Ink> ink = inkIn(page, box);
    if (!ink) return "no ink";
    const auto [left, top, right, bottom] = *ink;
    const double across = turned ? bottom - top : right - left;
    const double line = turned ? right - left : bottom - top;
    if (across >= 3 * line && line >= 0.6 * fontSize && line <= 1.3 * fontSize && (turned || left + top < 10))
        return "";
    return "ink " + std::to_string(right - left) + " wide and " + std::to_string(bottom - top) + " high at " +
           std::to_string(left) + ", " + std::to_string(top);
}

// The worker's drawing of a page, in shades of grey.
GreyPage workerGreyPage(DocumentWorker& worker, const std::string& session, const std::string& pageId,
                        const fs::path& folder) {
    auto render = makeRequest(CommandMethod::renderPage, {.sessionId = session,
                                                          .pageId = pageId,
                                                          .scale = dpi / 72.0,
                                                          .pngPath = (folder / "drawn.png").string()});
    EXPECT_TRUE(worker.send(render).ok);
    const testing::DecodedPng drawn = testing::decodePng(folder / "drawn.png");
    GreyPage grey{static_cast<int>(drawn.width), static_cast<int>(drawn.height), {}};
    for (size_t i = 0; i < drawn.rgba.size(); i += 4) grey.pixels.push_back(drawn.rgba[i]);
    return grey;
}

// The characters of `utf8` in code point order, for text read in an order other than typed.
std::u32string sortedCharacters(const std::string& utf8) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    std::u32string out;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        out += static_cast<char32_t>(text.char32At(i));
    std::sort(out.begin(), out.end());
    return out;
}

// The texts one box is given in turn, and the fonts each of the last two is drawn in as qpdf reads them.
struct Texts {
    std::string first;
    std::string checked;
    std::string checkedFont;
    std::string retyped;
    std::string retypedFont;
};

class WorkerTextBox : public ::testing::Test {
protected:
    void SetUp() override {
        sample = testing::corpus("habibi-rotated.pdf");
        if (sample.empty()) GTEST_SKIP() << "the sample documents are absent";
        if (!testing::haveTool("qpdf") || !testing::haveTool("pdftoppm"))
            GTEST_SKIP() << "qpdf or pdftoppm is not installed";
        const CommandResponse opened = worker.open(sample);
        ASSERT_TRUE(opened.ok);
        session = *opened.result->sessionId;
        pages = *opened.result->pages;
    }

    CommandRequest on(CommandMethod method, CommandParams params = {}) const {
        params.sessionId = session;
        return makeRequest(method, std::move(params));
    }
    // A text box in `shown`, a rectangle as the screen shows the page whatever its turn.
    CommandResponse addBox(const PageInfo& page, const std::string& text, const PDFRect& shown) {
        return worker.send(on(CommandMethod::addContent, {.pageId = page.id,
                                                          .rect = onPage(shown, page),
                                                          .contents = text,
                                                          .kind = "text",
                                                          .fontSize = fontSize}));
    }
    CommandResponse addBox(const PageInfo& page, const std::string& text) {
        return addBox(page, text, dragged);
    }
    fs::path saveCopy(const std::string& name, DocumentWorker& by, const std::string& of) {
        EXPECT_EQ(outcome(by.send(saveCopyRequest(of, dir.path() / name))), "ok");
        return dir.path() / name;
    }

    void followEveryChange(const Texts& texts);

    // A box dragged wide across the screen, whatever the page's turn.
    const PDFRect dragged{100, 300, 400, 360};
    testing::TempDir dir;
    DocumentWorker worker{WorkerMode::stdio, dir.path()};
    fs::path sample;
    std::string session;
    std::vector<PageInfo> pages;
};

// "Approved" in a box dragged wide on each page: one line across the screen from the box's top left, in
// poppler's drawing of a saved copy and in the worker's drawing of that copy opened again; qpdf reads
// each box's appearance as its text in Helvetica.
TEST_F(WorkerTextBox, ReadsAcrossTheScreenOnEveryTurnOfItsPage) {
    for (const PageInfo& page : pages) ASSERT_EQ(outcome(addBox(page, "Approved")), "ok");
    const fs::path copy = saveCopy("copy.pdf", worker, session);
    EXPECT_EQ(testing::outsideView(copy), "sound, 4 pages");
    const std::vector<testing::TextBoxAsRead> boxes = testing::qpdfTextBoxes(copy);
    ASSERT_EQ(boxes.size(), pages.size());
    for (const testing::TextBoxAsRead& read : boxes) {
        EXPECT_EQ(read.drawn, std::vector<std::string>{"Approved"}) << read.page;
        EXPECT_EQ(read.font, "/Helvetica /WinAnsiEncoding") << read.page;
    }
    const CommandResponse reopened = worker.open(copy);
    ASSERT_TRUE(reopened.ok);
    for (const PageInfo& page : *reopened.result->pages) {
        SCOPED_TRACE("turned " + std::to_string(page.rotation * 90));
        EXPECT_EQ(readsAs(testing::popplerGreyPage(copy, static_cast<int>(page.index) + 1, dpi), dragged),
                  "");
        const GreyPage grey = workerGreyPage(worker, *reopened.result->sessionId, page.id, dir.path());
        EXPECT_EQ(readsAs(grey, dragged), "");
    }
}

// One box through what a person does to it and the ways its document is written: each file's box shows
// what it says, in its fonts, across the screen as its page was shown when the box was drawn, and a
// quarter turn off it once the page is turned after (the box and its text turn with the page, as
// everything on it does). Text no font draws is refused, with the characters named.
void WorkerTextBox::followEveryChange(const Texts& texts) {
    const PageInfo page = pages.at(0);
    ASSERT_EQ(page.rotation, 1);
    const CommandResponse added = addBox(page, texts.first);
    ASSERT_TRUE(added.ok);
    const std::string id = added.result->annotations->back().id;
    const PDFRect moved = onPage(PDFRect{150, 100, 450, 160}, page);
    const auto send = [&](CommandRequest r) { return outcome(worker.send(r)); };
    const auto update = [&](std::optional<PDFRect> rect, std::string text) {
        return send(on(CommandMethod::updateAnnotation,
                       {.rect = rect, .contents = std::move(text), .annotationId = id}));
    };
    const std::string refusal =
        "invalid_argument: A text box shows only the characters a font on this computer draws, so it "
        "cannot show ";
    EXPECT_EQ(update(std::nullopt, "Approved \U0001F972"), refusal + "U+1F972. Nothing changed.");
    EXPECT_EQ(update(std::nullopt, "\u4e2d\u6587\tab\x01\u0391\U0001FAE0\x02\x03"),
              refusal + "U+0001, U+1FAE0, U+0002 and others. Nothing changed.");
    const std::string& checked = texts.checked;
    std::optional<DocumentWorker> restarted;
    const struct {
        const char* what;
        std::function<fs::path()> written;
        std::string text;
        std::string font;
        std::int64_t turnedAfter;
        int pageInFile = 1;
    } steps[] = {
        {"moved, with new text",
         [&] {
             EXPECT_EQ(update(moved, checked), "ok");
             return saveCopy("moved.pdf", worker, session);
         },
         checked, texts.checkedFont, 0},
        {"new text on its page turned after",
         [&] {
             EXPECT_EQ(send(on(CommandMethod::rotatePages,
                               {.pageIds = std::vector<std::string>{page.id}, .rotation = 90})),
                       "ok");
             EXPECT_EQ(update(std::nullopt, texts.retyped), "ok");
             return saveCopy("retyped.pdf", worker, session);
         },
         texts.retyped, texts.retypedFont, 1},
        {"undone twice, then redone",
         [&] {
             for (CommandMethod step : {CommandMethod::undo, CommandMethod::undo, CommandMethod::redo})
                 EXPECT_EQ(send(on(step)), "ok");
             return saveCopy("redone.pdf", worker, session);
         },
         checked, texts.checkedFont, 1},
        {"extracted",
         [&] {
             EXPECT_EQ(send(on(CommandMethod::extractPages,
                               {.pageIds = std::vector<std::string>{page.id},
                                .destination = (dir.path() / "extracted.pdf").string()})),
                       "ok");
             return dir.path() / "extracted.pdf";
         },
         checked, texts.checkedFont, 1},
        {"merged into another document",
         [&] {
             testing::writeFile(dir.path() / "other.pdf", testing::makePdf({testing::TestPage{}}));
             const std::string other = *worker.open(dir.path() / "other.pdf").result->sessionId;
             auto merge = makeRequest(CommandMethod::mergeDocuments,
                                      {.sessionId = other, .sessionIds = std::vector<std::string>{session}});
             EXPECT_EQ(send(merge), "ok");
             return saveCopy("merged.pdf", worker, other);
         },
         checked, texts.checkedFont, 1, 2},
        {"restored after the worker was killed",
         [&] {
             worker.kill();
             restarted.emplace(WorkerMode::stdio, dir.path());
             auto restore = makeRequest(CommandMethod::restoreRecovery, {.recoveryId = session});
             const CommandResponse restored = restarted->send(restore);
             EXPECT_TRUE(restored.ok) << outcome(restored);
             return saveCopy("restored.pdf", *restarted,
                             restored.result.value_or(CommandResult{}).sessionId.value_or(""));
         },
         checked, texts.checkedFont, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const fs::path file = step.written();
        const std::vector<testing::TextBoxAsRead> boxes = testing::qpdfTextBoxes(file);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].page, step.pageInFile);
        EXPECT_EQ(boxes[0].contents, step.text);
        EXPECT_EQ(boxes[0].drawn, std::vector<std::string>{step.text});
        EXPECT_EQ(boxes[0].font, step.font);
        const bool sideways = page.rotation % 2 == 1;
        const PDFRect shown = shownAt(moved, sideways ? page.height : page.width,
                                      sideways ? page.width : page.height, page.rotation + step.turnedAfter);
        EXPECT_EQ(readsAs(testing::popplerGreyPage(file, step.pageInFile, dpi), shown, step.turnedAfter == 1),
                  "");
    }
}

TEST_F(WorkerTextBox, ShowsWhatItSaysThroughEveryChangeAndCopy) {
    followEveryChange({"Approved", "Checked \u00e9t\u00e9", "/Helvetica /WinAnsiEncoding", "Signed off here",
                       "/Helvetica /WinAnsiEncoding"});
}

// The same in the machine's fonts, a font of each face the text needs in every file.
TEST_F(WorkerTextBox, ShowsWhatItSaysInOtherScriptsThroughEveryChangeAndCopy) {
    const std::string sans = "/DejaVuSans /Identity-H embedded with ToUnicode";
    const std::string cjk = "/DroidSansFallbackFull /Identity-H embedded with ToUnicode";
    followEveryChange(
        {"\u0395\u03b3\u03ba\u03c1\u03af\u03b8\u03b7\u03ba\u03b5",
         "\u0395\u03bb\u03ad\u03b3\u03c7\u03b8\u03b7\u03ba\u03b5 \u65e5\u672c", cjk + "; " + sans,
         "\u041f\u043e\u0434\u043f\u0438\u0441\u0430\u043d\u043e \u0437\u0434\u0435\u0441\u044c", sans});
}

// Text that needs more lines than the dragged box holds, added or typed anew, on each turn of its page:
// the box grows downward as the page is shown to hold every line, upward where the page ends below it;
// text the page cannot hold at the box's width is refused and changes nothing. In the saved copy qpdf
// reads every word drawn, in order, and poppler reads every word inside the box's rectangle as typed (it
// leaves out a line that reaches past the area it reads).
TEST_F(WorkerTextBox, GrowsToHoldEveryLineOfItsText) {
    if (!testing::haveTool("pdftotext")) GTEST_SKIP() << "poppler's pdftotext is not installed";
    const std::string paragraph =
        "A person who types a long note near the foot of a page expects to find every word of it "
        "there afterwards, in the order typed, however small the box they dragged for it was at first.";
    enum class Grows { not_, downward, upward };
    const struct Row {
        const char* what;
        std::string text;
        Grows grows;
        // Left, top, right and bottom on the screen; from the page's foot, the top and bottom are above it.
        PDFRect dragged;
        bool fromTheFoot = false;
        bool typedAnew = false;  // into a box added saying "Approved"
    } rows[] = {
        {"one line in a tall box", "Approved", Grows::not_, {150, 100, 450, 200}},
        {"two lines in a box one line high",
         "Two lines need more room than this one",
         Grows::downward,
         {150, 250, 330, 266}},
        {"two lines typed anew",
         "Two lines typed into a box one line high",
         Grows::downward,
         {150, 300, 330, 316},
         false,
         true},
        {"a paragraph near the page foot", paragraph, Grows::upward, {150, -24, 450, -8}, true},
    };
    const auto dragged = [&](const Row& row, const PageInfo& page) {
        const double foot = row.fromTheFoot ? page.height : 0;
        return PDFRect{row.dragged.left, row.dragged.bottom + foot, row.dragged.right,
                       row.dragged.top + foot};
    };
    const auto add = [&](const PageInfo& page, const PDFRect& screen, const std::string& text) {
        return addBox(page, text, screen);
    };
    const auto retype = [&](const CommandResponse& added, const std::string& text) {
        return outcome(
            worker.send(on(CommandMethod::updateAnnotation,
                           {.contents = text, .annotationId = added.result->annotations->back().id})));
    };
    const std::string refused =
        "invalid_argument: At 14 points this text needs more lines than the page has room for at the box's "
        "width. Drag a wider box, choose a smaller size or shorten the text. Nothing changed.";
    std::string tooLong;
    for (int i = 0; i < 30; ++i) tooLong += paragraph + " ";
    for (const PageInfo& page : pages) {
        EXPECT_EQ(outcome(add(page, PDFRect{150, 100, 190, 116}, tooLong)), refused);
        // Past the page's right edge as the screen shows it, whatever the turn.
        EXPECT_EQ(outcome(add(page, PDFRect{2000, 100, 2300, 116}, "Approved")),
                  "invalid_argument: The text box lies wholly outside the page, where no reader shows it. "
                  "Place it on the page. Nothing changed.");
        // Grown as tall as its text needs, a box narrower than a character would still cut it off.
        for (const auto& [width, text] :
             {std::pair{0.0, "Approved"}, std::pair{6.0, "Approved"}, std::pair{6.0, "\u041f\u043e\u0434"}}) {
            EXPECT_EQ(outcome(add(page, PDFRect{150, 100, 150 + width, 116}, text)),
                      "invalid_argument: At 14 points a character of this text is wider than the box. Drag a "
                      "wider box or choose a smaller size. Nothing changed.")
                << width << " " << text;
        }
        for (const Row& row : rows) {
            const CommandResponse added =
                add(page, dragged(row, page), row.typedAnew ? "Approved" : row.text);
            ASSERT_EQ(outcome(added), "ok") << row.what;
            if (row.typedAnew) {
                ASSERT_EQ(retype(added, row.text), "ok");
            }
            EXPECT_EQ(retype(added, tooLong), refused);
        }
    }

    const fs::path copy = saveCopy("grown.pdf", worker, session);
    const std::vector<testing::TextBoxAsRead> boxes = testing::qpdfTextBoxes(copy);
    ASSERT_EQ(boxes.size(), pages.size() * std::size(rows));
    const auto words = [](const std::string& text) {
        std::istringstream read(text);
        std::string word, out;
        while (read >> word) out += (out.empty() ? "" : " ") + word;
        return out;
    };
    for (const testing::TextBoxAsRead& box : boxes) {
        const PageInfo& page = pages.at(static_cast<size_t>(box.page - 1));
        const Row* row = std::find_if(std::begin(rows), std::end(rows),
                                      [&](const Row& r) { return r.text == box.contents; });
        ASSERT_NE(row, std::end(rows)) << box.contents;
        SCOPED_TRACE(std::string(row->what) + ", page turned " + std::to_string(page.rotation * 90));
        ASSERT_EQ(box.rect.size(), 4u);
        const bool sideways = page.rotation % 2 == 1;
        const PDFRect shown =
            shownAt(PDFRect{box.rect[0], box.rect[1], box.rect[2], box.rect[3]},
                    sideways ? page.height : page.width, sideways ? page.width : page.height, page.rotation);
        std::string drawn;
        for (const std::string& line : box.drawn) drawn += line + " ";
        EXPECT_EQ(words(drawn), row->text);
        EXPECT_EQ(words(testing::popplerText(copy, box.page, shown.left, shown.bottom, shown.width(),
                                             shown.height())),
                  row->text);
        // PDFRect holds the screen's top edge as its bottom here, and the screen's bottom edge as its top.
        const PDFRect was = dragged(*row, page);
        const double lessThanALine = fontSize / 2;
        EXPECT_NEAR(shown.left, was.left, 0.01);
        EXPECT_NEAR(shown.right, was.right, 0.01);
        if (row->grows == Grows::upward) {
            EXPECT_NEAR(shown.top, page.height, 0.01);
            EXPECT_LT(shown.bottom, was.bottom - lessThanALine);
        } else {
            EXPECT_NEAR(shown.bottom, was.bottom, 0.01);
            if (row->grows == Grows::downward) {
                EXPECT_GT(shown.top, was.top + lessThanALine);
            } else {
                EXPECT_NEAR(shown.top, was.top, 0.01);
            }
        }
    }
}

// A box an earlier version made, which has no appearance of its own, is drawn across the screen once
// it is moved on its turned page.
TEST_F(WorkerTextBox, AnOlderBoxIsDrawnAcrossTheScreenOnceMoved) {
    const fs::path older = dir.path() / "older.pdf";
    testing::writeFile(
        older, testing::assemblePdf({
                   "<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Annots [4 0 R] >>",
                   "<< /Type /Annot /Subtype /FreeText /Rect [300 100 360 400] /Contents (Approved) "
                   "/DA (/Helv 14 Tf 0 g) /Subj (text) /NM (older) >>",
               }));
    session = *worker.open(older).result->sessionId;
    const PDFRect moved{300, 150, 360, 450};
    ASSERT_EQ(
        outcome(worker.send(on(CommandMethod::updateAnnotation, {.rect = moved, .annotationId = "older"}))),
        "ok");
    const fs::path copy = saveCopy("moved.pdf", worker, session);
    ASSERT_EQ(testing::qpdfTextBoxes(copy).size(), 1u);
    EXPECT_EQ(testing::qpdfTextBoxes(copy)[0].drawn, std::vector<std::string>{"Approved"});
    EXPECT_EQ(readsAs(testing::popplerGreyPage(copy, 1, dpi), shownAt(moved, 612, 792, 1)), "");
}

// Text in each script a person may type, in boxes on an unturned and a turned page, added by a worker
// in its sandbox and saved as a copy: poppler draws each box's text inside it, starting from the side
// its script reads from and wrapped where its script lets a line break, and reads it back as typed; qpdf
// finds each font embedded with a map of its codes to text, through which each line of the appearance
// reads as typed (its glyphs, for text read from the right, in the order drawn); the worker draws the
// copy opened again where poppler does; the fonts are subsets, not whole faces. In a document protected
// by a password the fonts are encrypted as the document is, which qpdf decrypts. A character no font on
// the machine draws is refused by name, and so is text longer than a box lays out; neither changes
// anything.
TEST(WorkerTextBoxScripts, ShowAsTypedInEveryReader) {
    const fs::path sample = testing::corpus("habibi-rotated.pdf");
    if (sample.empty()) GTEST_SKIP() << "the sample documents are absent";
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdftoppm") || !testing::haveTool("pdftotext"))
        GTEST_SKIP() << "qpdf or poppler's tools are not installed";
    testing::TempDir dir;
    DocumentWorker worker{WorkerMode::stdio, dir.path(), true};
    if (!worker.send(makeRequest(CommandMethod::ping)).ok) GTEST_SKIP() << "no sandbox on this machine";
    const CommandResponse opened = worker.open(sample);
    ASSERT_TRUE(opened.ok);
    const std::string session = *opened.result->sessionId;
    // The last page lies as it is shown, the first is turned a quarter.
    const std::vector<PageInfo> pages{opened.result->pages->back(), opened.result->pages->front()};
    ASSERT_EQ(pages[0].rotation, 0);
    ASSERT_EQ(pages[1].rotation, 1);

    const std::string embedded = " /Identity-H embedded with ToUnicode";
    const std::string sans = "/DejaVuSans" + embedded;
    const std::string cjk = "/DroidSansFallbackFull" + embedded;
    const struct {
        const char* script;
        std::string typed;
        std::string font;
        bool fromTheRight = false;
        // Where it wraps: its lines as typed, when more than one.
        std::vector<std::string> lines = {};
    } rows[] = {
        {"Greek", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5", sans},
        {"Cyrillic", "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440", sans},
        {"Turkish", "\u0130stanbul", sans},
        {"Arabic", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u0644\u0627",
         sans, true},
        {"Hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", sans, true},
        {"Chinese", "\u4f60\u597d\uff0c\u4e16\u754c", cjk},
        {"Japanese", "\u3053\u3093\u306b\u3061\u306f\u4e16\u754c", cjk},
        {"mixed", "Za\u017c\u00f3\u0142\u0107 \u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u65e5\u672c",
         cjk + "; " + sans},
        {"Arabic wrapped",
         "\u0647\u0630\u0627 \u0646\u0635 \u0639\u0631\u0628\u064a \u0637\u0648\u064a\u0644 "
         "\u0628\u0645\u0627 \u064a\u0643\u0641\u064a \u0644\u064a\u0644\u062a\u0641 \u0639\u0644\u0649 "
         "\u0633\u0637\u0631\u064a\u0646 \u062f\u0627\u062e\u0644 \u0647\u0630\u0627 "
         "\u0627\u0644\u0645\u0631\u0628\u0639",
         sans,
         true,
         {"\u0647\u0630\u0627 \u0646\u0635 \u0639\u0631\u0628\u064a \u0637\u0648\u064a\u0644 "
          "\u0628\u0645\u0627 \u064a\u0643\u0641\u064a \u0644\u064a\u0644\u062a\u0641 \u0639\u0644\u0649 "
          "\u0633\u0637\u0631\u064a\u0646",
          "\u062f\u0627\u062e\u0644 \u0647\u0630\u0627 \u0627\u0644\u0645\u0631\u0628\u0639"}},
        {"Chinese wrapped",
         "\u8fd9\u662f\u4e00\u6bb5\u8db3\u591f\u957f\u7684\u4e2d\u6587\u6587\u5b57\uff0c\u5b83\u4f1a\u5728"
         "\u65b9\u6846\u91cc\u6362\u884c\u663e\u793a\u3002",
         cjk,
         false,
         {"\u8fd9\u662f\u4e00\u6bb5\u8db3\u591f\u957f\u7684\u4e2d\u6587\u6587\u5b57\uff0c\u5b83\u4f1a\u5728"
          "\u65b9\u6846\u91cc\u6362\u884c",
          "\u663e\u793a\u3002"}},
        {"Thai", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22 \u0e17\u0e35\u0e48\u0e19\u0e35\u0e48",
         "/NotoSansThai-Regular" + embedded},
        {"Hindi",
         "\u0939\u093f\u0928\u094d\u0926\u0940 \u092e\u0947\u0902 "
         "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f \u0939\u0948\u0902 "
         "\u0930\u094d\u0915\u0947\u0902\u0964",
         "/NotoSansDevanagari-Regular" + embedded},
        {"Tamil", "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd \u0bae\u0bca\u0bb4\u0bbf",
         "/NotoSansTamil-Regular" + embedded},
        {"Khmer", "\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a",
         "/NotoSansKhmer-Regular" + embedded},
        {"Georgian", "\u10e5\u10d0\u10e0\u10d7\u10e3\u10da\u10d8 \u1c94\u1c9c\u1c90",
         "/NotoSansGeorgian-Regular" + embedded + "; " + sans},
        {"Amharic", "\u1230\u120b\u121d \u12d3\u1208\u121d", "/NotoSansEthiopic-Regular" + embedded},
        {"Hindi word wrapped",
         "\u0915\u093e\u0930\u094d\u092f\u0915\u0930\u094d\u0924\u093e\u0913\u0902\u0915\u093e\u0930\u094d"
         "\u092f\u0915\u0930\u094d\u0924\u093e\u0913\u0902\u0915\u093e\u0930\u094d\u092f\u0915\u0930\u094d"
         "\u0924\u093e\u0913\u0902\u0915\u093e\u0930\u094d\u092f\u0915\u0930\u094d\u0924\u093e\u0913\u0902"
         "\u0915\u093e\u0930\u094d\u092f\u0915\u0930\u094d\u0924\u093e\u0913\u0902",
         "/NotoSansDevanagari-Regular" + embedded,
         false,
         {"\u0915\u093e\u0930\u094d\u092f\u0915\u0930\u094d\u0924\u093e\u0913\u0902\u0915\u093e\u0930\u094d"
          "\u092f\u0915\u0930\u094d\u0924\u093e\u0913\u0902\u0915\u093e\u0930\u094d\u092f\u0915\u0930\u094d"
          "\u0924\u093e\u0913\u0902\u0915\u093e",
          "\u0930\u094d\u092f\u0915\u0930\u094d\u0924\u093e\u0913\u0902\u0915\u093e\u0930\u094d\u092f\u0915"
          "\u0930\u094d\u0924\u093e\u0913\u0902"}},
        {"emoji", "Ship it \U0001F680\U0001F525", sans + "; /Symbola" + embedded},
        {"emoji sequences", "\U0001F44D\U0001F3FD \U0001F1EB\U0001F1F7 \U0001F469\u200d\U0001F4BB",
         "/Symbola" + embedded},
        {"Thai wrapped",
         "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29\u0e32\u0e17"
         "\u0e35\u0e48\u0e2a\u0e27\u0e22\u0e07\u0e32\u0e21\u0e21\u0e32\u0e01\u0e41\u0e25\u0e30\u0e21\u0e35"
         "\u0e1b\u0e23\u0e30\u0e27\u0e31\u0e15\u0e34\u0e28\u0e32\u0e2a\u0e15\u0e23\u0e4c\u0e22\u0e32\u0e27"
         "\u0e19\u0e32\u0e19",
         "/NotoSansThai-Regular" + embedded,
         false,
         {"\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29\u0e32\u0e17"
          "\u0e35\u0e48\u0e2a\u0e27\u0e22\u0e07\u0e32\u0e21\u0e21\u0e32\u0e01\u0e41\u0e25\u0e30",
          "\u0e21\u0e35\u0e1b\u0e23\u0e30\u0e27\u0e31\u0e15\u0e34\u0e28\u0e32\u0e2a\u0e15\u0e23\u0e4c\u0e22"
          "\u0e32\u0e27\u0e19\u0e32\u0e19"}},
    };
    // Where each row's box is dragged on the screen, as the other tests write it; the scripts drawn in
    // faces of their own in a narrower column beside the others, where both pages have room.
    constexpr size_t firstBeside = 10;
    const auto box = [](size_t row) {
        const bool beside = row >= firstBeside;
        const double top = 90 + 46.0 * static_cast<double>(beside ? row - firstBeside : row);
        const double left = beside ? 380 : 60;
        return PDFRect{left, top, left + (beside ? 200 : 300), top + 40};
    };
    const auto add = [&](const PageInfo& page, const PDFRect& shown, const std::string& text) {
        auto request = makeRequest(CommandMethod::addContent, {.sessionId = session,
                                                               .pageId = page.id,
                                                               .rect = onPage(shown, page),
                                                               .contents = text,
                                                               .kind = "text",
                                                               .fontSize = fontSize});
        return outcome(worker.send(request));
    };
    for (const PageInfo& page : pages) {
        for (size_t row = 0; row < std::size(rows); ++row)
            EXPECT_EQ(add(page, box(row), rows[row].typed), "ok");
        EXPECT_EQ(add(page, box(std::size(rows)), "Smiling \U0001F972 with a tear \U0001FAE0"),
                  "invalid_argument: A text box shows only the characters a font on this computer draws, so "
                  "it cannot show U+1F972, U+1FAE0. Nothing changed.");
    }
    std::string tooLong;
    for (int k = 0; k < 50'001; ++k) tooLong += "\u03bb";
    EXPECT_EQ(add(pages[0], box(std::size(rows)), tooLong),
              "invalid_argument: A text box in scripts other than Western European ones holds at most 50,000 "
              "characters, and this text has 50,001. Nothing changed.");
    const fs::path copy = dir.path() / "copy.pdf";
    auto save = saveCopyRequest(session, copy);
    ASSERT_EQ(outcome(worker.send(save)), "ok");
    EXPECT_EQ(testing::outsideView(copy), "sound, 4 pages");
    // Each box with a font or two cut from faces of 0.1 to 4 MB: about 4 kB a box.
    EXPECT_LT(fs::file_size(copy), fs::file_size(sample) + 2 * std::size(rows) * 8'000);

    const std::vector<testing::TextBoxAsRead> boxes = testing::qpdfTextBoxes(copy);
    ASSERT_EQ(boxes.size(), 2 * std::size(rows));
    const CommandResponse reopened = worker.open(copy);
    ASSERT_TRUE(reopened.ok);
    for (size_t p = 0; p < pages.size(); ++p) {
        const int number = static_cast<int>(pages[p].index) + 1;
        const GreyPage poppler = testing::popplerGreyPage(copy, number, dpi);
        const GreyPage drawn = workerGreyPage(worker, *reopened.result->sessionId,
                                              reopened.result->pages->at(pages[p].index).id, dir.path());
        for (size_t row = 0; row < std::size(rows); ++row) {
            SCOPED_TRACE(std::string(rows[row].script) + " on page " + std::to_string(number));
            const auto read = std::find_if(boxes.begin(), boxes.end(), [&](const testing::TextBoxAsRead& b) {
                return b.page == number && b.contents == rows[row].typed;
            });
            ASSERT_NE(read, boxes.end());
            EXPECT_EQ(read->font, rows[row].font);
            const std::vector<std::string> lines =
                rows[row].lines.empty() ? std::vector<std::string>{rows[row].typed} : rows[row].lines;
            ASSERT_EQ(read->drawn.size(), lines.size());
            std::string typed;
            for (size_t k = 0; k < lines.size(); ++k) {
                if (rows[row].fromTheRight) {
                    EXPECT_EQ(sortedCharacters(read->drawn[k]), sortedCharacters(lines[k]));
                } else {
                    EXPECT_EQ(read->drawn[k], lines[k]);
                }
                typed += (k == 0 ? "" : "\n") + lines[k];
            }
            const PDFRect at = box(row);
            EXPECT_EQ(testing::popplerText(copy, number, at.left, at.bottom, at.width(), at.height()), typed);
            const std::optional<Ink> ink = inkIn(poppler, at);
            ASSERT_TRUE(ink.has_value());
            const double width = at.right - at.left;
            if (rows[row].fromTheRight) {
                EXPECT_GT(ink->right, width - 4);
            } else {
                EXPECT_LT(ink->left, 4);
            }
            EXPECT_LT(ink->top, 6);
            const std::optional<Ink> inkDrawn = inkIn(drawn, at);
            ASSERT_TRUE(inkDrawn.has_value());
            for (const auto& [mine, theirs] : {std::pair{inkDrawn->left, ink->left},
                                               {inkDrawn->top, ink->top},
                                               {inkDrawn->right, ink->right},
                                               {inkDrawn->bottom, ink->bottom}})
                EXPECT_NEAR(mine, theirs, 1.5);
        }
    }

    // In a document protected by a password the fonts are encrypted as the document is: qpdf, which
    // decrypts the copy, finds them sound and readable.
    std::string letters;
    for (int k = 0; k < 5; ++k) letters += "qwertyuiopasdfghjklzxcvbnm";
    const struct {
        fs::path file;
        std::string password;
    } locked[] = {
        {testing::corpus("libreoffice-writer-password.pdf"), "openpassword"},  // RC4 of 128 bits, revision 3
        {testing::corpus("libreoffice-writer-password.pdf"), "permissionpassword"},  // its owner's password
        {testing::repro("aes256-password-130-chars.pdf"), letters},  // AES of 256 bits, revision 6
    };
    for (const auto& [file, password] : locked) {
        SCOPED_TRACE(file.filename().string() + " opened with " + password);
        if (file.empty()) continue;
        auto open = makeRequest(CommandMethod::open, {.path = file.string(), .password = password});
        const CommandResponse document = worker.send(open);
        ASSERT_TRUE(document.ok) << outcome(document);
        const PageInfo page = document.result->pages->front();
        ASSERT_EQ(page.rotation, 0);
        auto greek =
            makeRequest(CommandMethod::addContent,
                        {.sessionId = document.result->sessionId, .pageId = page.id, .kind = "text"});
        // Below the documents' own text.
        const PDFRect shown{60, 700, 360, 740};
        greek.params.rect = onPage(shown, page);
        greek.params.contents = rows[0].typed;
        greek.params.fontSize = fontSize;
        ASSERT_EQ(outcome(worker.send(greek)), "ok");
        const fs::path encrypted = dir.path() / "locked.pdf";
        save.params.sessionId = document.result->sessionId;
        save.params.destination = encrypted.string();
        ASSERT_EQ(outcome(worker.send(save)), "ok");
        const fs::path plain = dir.path() / "unlocked.pdf";
        fs::copy_file(encrypted, plain, fs::copy_options::overwrite_existing);
        // The passwords are letters alone.
        testing::runTool("qpdf --password=" + password + " --decrypt --replace-input", plain);
        EXPECT_EQ(testing::outsideView(plain),
                  "sound, " + std::to_string(document.result->pages->size()) + " pages");
        const std::vector<testing::TextBoxAsRead> read = testing::qpdfTextBoxes(plain);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].font, sans);
        EXPECT_EQ(read[0].drawn, std::vector<std::string>{rows[0].typed});
        EXPECT_EQ(testing::popplerText(plain, 1, shown.left, shown.bottom, shown.width(), shown.height()),
                  rows[0].typed);
        EXPECT_TRUE(inkIn(testing::popplerGreyPage(plain, 1, dpi), shown).has_value());
    }
}

}  // namespace
}  // namespace kivo
