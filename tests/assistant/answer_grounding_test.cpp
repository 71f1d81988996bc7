/*
 * Tests AnswerGrounding against a fixed two-page context plus a selection. It checks single quotes
 * with verify and whole replies with ground, including the notes and rewritten citations ground
 * produces. A reference built on citationPattern through TextMatch::splitAtMatches is compared
 * with ground on thousands of seeded random texts. The last test times ground on hostile replies
 * to show the work grows linearly, and checks the limit on judged citations and an early stop.
 */
#include "assistant/answer_grounding.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <stop_token>

#include "core/text_match.hpp"
#include "processor_time.hpp"

namespace kivo {
namespace {

// Citations count pages from 1, so page 1 is "id-1" at index 0, page 2 is "id-2" at index 1, and
// page 5 reaches the selection "sel-5", whose index is 4.
AssistantContext readContext() {
    AssistantContext context;
    context.pages = {
        {"id-1", 0, 612, 792, "The total revenue was 4.2 million in \"2023\" - a record.\nSecond line here.",
         false},
        {"id-2", 1, 612, 792, "Page two speaks of apples, then later of pears.", false},
    };
    context.selection = ContextSelection{"sel-5", 4, "Selected words on five", std::nullopt};
    return context;
}

TEST(AnswerGrounding, VerifiesQuotes) {
    using Kind = AnswerGrounding::Verdict::Kind;
    struct Case {
        std::int64_t page;
        std::optional<std::string> quote;
        Kind kind;
        std::optional<std::string> keptQuote;
        std::string pageId;
    };
    // The rows cover a missing quote, case and white-space differences, a literal backslash-n
    // standing for a line break, "..." between words that must appear in that order, a quote from
    // the wrong page, and page numbers 0, 3 and INT64_MIN that no page or selection holds.
    const Case cases[] = {
        {1, std::nullopt, Kind::confirmed, std::nullopt, "id-1"},
        {1, "ok", Kind::confirmed, std::nullopt, "id-1"},  // too short to check
        {1, "  TOTAL   revenue\nwas  ", Kind::confirmed, "  TOTAL   revenue\nwas  ", "id-1"},
        {1,
         "in \xE2\x80\x9C"
         "2023\xE2\x80\x9D \xE2\x80\x94 a re\xC2\xAD"
         "cord",
         Kind::confirmed,
         "in \xE2\x80\x9C"
         "2023\xE2\x80\x9D \xE2\x80\x94 a re\xC2\xAD"
         "cord",
         "id-1"},
        {1, "a record.\\nSecond line", Kind::confirmed, "a record.\\nSecond line", "id-1"},
        {2, "apples ... pears", Kind::confirmed, "apples ... pears", "id-2"},
        {2, "apples \xE2\x80\xA6 pears", Kind::confirmed, "apples \xE2\x80\xA6 pears", "id-2"},
        {2, "pears ... apples", Kind::quoteNotFound, std::nullopt, ""},
        {2, "total revenue", Kind::quoteNotFound, std::nullopt, ""},  // stands on another page
        {2, "...", Kind::quoteNotFound, std::nullopt, ""},
        {5, "words on", Kind::confirmed, "words on", "sel-5"},
        {0, std::nullopt, Kind::pageNotRead, std::nullopt, ""},
        {3, "anything", Kind::pageNotRead, std::nullopt, ""},
        {INT64_MIN, std::nullopt, Kind::pageNotRead, std::nullopt, ""},
    };
    const auto context = readContext();
    for (const auto& c : cases) {
        const auto verdict = AnswerGrounding::verify(c.page, c.quote, context);
        EXPECT_EQ(verdict.kind, c.kind) << c.page << " " << c.quote.value_or("-");
        // When a quote is checked, the kept quote is the reply's own text, not a normalized copy;
        // a claim's pageIndex is always the page minus one.
        if (c.kind == Kind::confirmed) {
            ASSERT_TRUE(verdict.claim);
            EXPECT_EQ(verdict.claim->quote, c.keptQuote);
            EXPECT_EQ(verdict.claim->pageId, c.pageId);
            EXPECT_EQ(verdict.claim->pageIndex, c.page - 1);
        }
    }
}

TEST(AnswerGrounding, GroundsCitationsInText) {
    struct Case {
        std::string text;
        std::string grounded;
        std::size_t claims;
        std::vector<std::string> notes;
    };
    const std::string notFound2 = "Removed a citation to page 2: its quote is not on that page.";
    // Claims are deduplicated. The row with two "total revenue" citations and one "second line"
    // citation gives 2 claims. The "ok" row gives 1, because the too-short quote makes the same
    // quoteless claim as the bare [p. 1]. A number too large for the page type is reported as page
    // 0. The "a]b" row is left unchanged, with no claim and no note.
    const Case cases[] = {
        {"No citations (p. 1) here.", "No citations (p. 1) here.", 0, {}},
        {"Fact [p. 1].", "Fact [p. 1].", 1, {}},
        {"A [p. 1: \"ok\"] B [p. 1]", "A [p. 1: \"ok\"] B [p. 1]", 1, {}},
        {"[p. 1: \"total revenue\"] [p. 1: \"total revenue\"] [p. 1: \"second line\"]",
         "[p. 1: \"total revenue\"] [p. 1: \"total revenue\"] [p. 1: \"second line\"]",
         2,
         {}},
        {"X [Page 2, \xE2\x80\x9C"
         "apples\xE2\x80\x9D] Y [PP. 2] Z [P2: \"pears\"]",
         "X [Page 2, \xE2\x80\x9C"
         "apples\xE2\x80\x9D] Y [PP. 2] Z [P2: \"pears\"]",
         3,
         {}},
        {"Bad [p. 0] and [p. 9: \"x y z\"].",
         "Bad [p. 0: not in the text the assistant read] and [p. 9: not in the text the assistant read].",
         0,
         {"Removed a citation to page 0, which is not in the text the assistant read.",
          "Removed a citation to page 9, which is not in the text the assistant read."}},
        {"Wrong [p. 2: \"total revenue\"]!", "Wrong [p. 2: quote not found on that page]!", 0, {notFound2}},
        {"Huge [p. 99999999999999999999]",
         "Huge [p. 0: not in the text the assistant read]",
         0,
         {"Removed a citation to page 0, which is not in the text the assistant read."}},
        {"Bracket [p. 2: \"a]b\"] stays", "Bracket [p. 2: \"a]b\"] stays", 0, {}},
    };
    const auto context = readContext();
    for (const auto& c : cases) {
        const auto grounded = AnswerGrounding::ground(c.text, context);
        EXPECT_EQ(grounded.text, c.grounded) << c.text;
        EXPECT_EQ(grounded.claims.size(), c.claims) << c.text;
        EXPECT_EQ(grounded.notes, c.notes) << c.text;
        // A rewritten citation no longer matches: grounding again changes nothing.
        EXPECT_EQ(AnswerGrounding::ground(grounded.text, context).text, grounded.text);
    }
}

TEST(AnswerGrounding, OnlyTheTextSentCounts) {
    AssistantContext context = readContext();
    // Only the text that was sent counts: "apples" was cut from page two, so the quote is not
    // found even though the full page holds it.
    context.pages[1].text = "Page two speaks of";  // the rest was cut to fit
    EXPECT_EQ(AnswerGrounding::verify(2, std::string("apples"), context).kind,
              AnswerGrounding::Verdict::Kind::quoteNotFound);
    // normalize lowercases, turns a literal backslash r and backslash n into one space, trims and
    // collapses white space, and folds typographic quote marks into the plain ones the expected
    // string shows.
    EXPECT_EQ(AnswerGrounding::normalize("  A\\r\\nB\xE2\x80\xB9"
                                         "C\xE2\x80\xBA \xE2\x80\x98"
                                         "D\xE2\x80\x99\t "),
              "a b<c> 'd'");
}

// Grounding as the citation pattern run by the regular-expression engine does it: the reference
// the linear scan must agree with.
GroundedAnswer groundByPattern(const std::string& text, const AssistantContext& context) {
    // The result is dereferenced without a check; groups[0] holds the page digits, and groups[1]
    // or groups[2] holds the quote in whichever of the pattern's two quote forms matched.
    const auto split = TextMatch::splitAtMatches(AnswerGrounding::citationPattern, text);
    GroundedAnswer answer;
    for (const auto& match : split->matches) {
        answer.text += match.before;
        std::int64_t page = 0;
        const std::string& digits = *match.groups[0];
        // Digits other than ASCII ones (such as the Arabic-Indic 3 among the slots) and runs of 19
        // or more digits give page 0. Any run of at most 18 digits fits in std::int64_t, whose
        // maximum has 19 digits.
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 19)
            page = std::stoll(digits);
        std::optional<std::string> quote = match.groups[1] ? match.groups[1] : match.groups[2];
        if (quote) quote = TextMatch::trimmed(*quote);
        const std::string number = std::to_string(page);
        const auto verdict = AnswerGrounding::verify(page, quote, context);
        if (verdict.kind == AnswerGrounding::Verdict::Kind::confirmed) {
            // A claim already present is not added again, which gives the deduplication the
            // GroundsCitationsInText rows expect.
            if (std::find(answer.claims.begin(), answer.claims.end(), *verdict.claim) == answer.claims.end())
                answer.claims.push_back(*verdict.claim);
            // A confirmed citation is copied back exactly as written; only citations that fail are
            // replaced, and each replacement adds one note.
            answer.text += match.matched;
        } else if (verdict.kind == AnswerGrounding::Verdict::Kind::pageNotRead) {
            answer.notes.push_back("Removed a citation to page " + number +
                                   ", which is not in the text the assistant read.");
            answer.text += "[p. " + number + ": not in the text the assistant read]";
        } else {
            answer.notes.push_back("Removed a citation to page " + number +
                                   ": its quote is not on that page.");
            answer.text += "[p. " + number + ": quote not found on that page]";
        }
    }
    answer.text += split->rest;
    return answer;
}

// The linear scan finds what the pattern finds, on texts made of the pieces where the two could
// part: prefixes, digits of other scripts, white space the pattern does and does not take, quotes
// that close, do not close or hold a bracket.
TEST(AnswerGrounding, FindsTheCitationsThePatternFinds) {
    // A citation's parts in order, each with forms the pattern takes and forms it does not.
    const std::vector<std::vector<std::string>> slots = {
        {"[", "[", "[", "(", "x"},
        {"", "", " ", "\t", "\v", "\xC2\xA0" /* no-break space */, "\xE2\x80\x8B" /* zero width, no space */},
        {"p", "P", "pp", "p.", "pP.", "page", "PaGe", "pag", "pages", "q"},
        {"", "", " ", "\n"},
        {"1", "2", "12", "\xD9\xA3" /* Arabic-Indic 3 */, "", "x"},
        {"", "", " ", "\xE2\x80\x8B"},
        {"", "", ":", ",", ";", ": ", ":\t"},
        {"", "", "\"Hello words\"", "\"Hello", "\xE2\x80\x9CHello words\xE2\x80\x9D",
         "\xE2\x80\x9Cx\"y\xE2\x80\x9D", "\"a]b\"", "\xE2\x80\x9C\xE2\x80\x9C", "\"\"",
         "\xE2\x80\x9Dx\xE2\x80\x9D"},
        {"", "", " ", "\xC2\xA0", "x"},
        {"]", "]", "]", "", "]]"},
        {"", " and ", "[", "\"", "\xE2\x80\x9D", "]"},
    };
    // The fixed seed makes every run build the same 20000 texts, so a failing text can be
    // reproduced from the printed output.
    std::mt19937 random(7);
    AssistantContext context = readContext();
    // Page 1 is replaced so the "Hello words" quote forms in the slots can be confirmed, not only
    // rejected.
    context.pages[0].text = "Hello words x";
    int citations = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Each text is one to three attempts at a citation, with one form drawn per slot; a form
        // listed twice in a slot is drawn twice as often.
        for (int count = 1 + static_cast<int>(random() % 3); count > 0; --count) {
            for (const auto& slot : slots) text += slot[random() % slot.size()];
        }
        const GroundedAnswer expected = groundByPattern(text, context);
        ASSERT_EQ(AnswerGrounding::ground(text, context), expected) << text;
        citations += static_cast<int>(expected.claims.size() + expected.notes.size());
    }
    // Without this floor, slots that seldom formed a citation would let the comparison pass on
    // texts with nothing to compare.
    EXPECT_GT(citations, 1000) << "the parts make citations often enough to compare";
}

// Linear in the reply: eight times the text costs about eight times the work, where a scan that went over
// the rest of the text again from every opening would cost sixty-four times (minutes for the longer reply).
// The work is this thread's processor time, the least of three runs, so a busy machine adds nothing to it.
TEST(AnswerGrounding, AHostileReplyIsScannedInLinearTimeAndAStopLeavesTheRestUnchecked) {
    const AssistantContext context = readContext();
    struct Case {
        std::string name;
        std::string unit;
        // What follows the units, with spaces as many as this share of their length before its "x".
        std::string close;
        double spaces;
    };
    const std::vector<Case> cases = {
        {"curly quotes that never close", "[p1:\xE2\x80\x9C", "", 0},
        {"straight quotes that never close", "[p1:\"", "", 0},
        {"curly quotes closed once, far away", "[p1:\xE2\x80\x9C", "\xE2\x80\x9D", 0.36},
        {"white space that never ends", "[  page   ", "", 0},
    };
    // For the "closed once" case at 35000 bytes, the units are followed by the closing mark, 12600
    // spaces (35000 × 0.36) and "x".
    const auto reply = [](const Case& c, std::size_t length) {
        std::string text;
        while (text.size() < length) text += c.unit;
        if (!c.close.empty()) text += c.close + std::string(std::size_t(length * c.spaces), ' ') + "x";
        return text;
    };
    const auto work = [&](const std::string& text) {
        auto least = std::chrono::nanoseconds::max();
        for (int run = 0; run < 3; ++run) {
            const auto before = testing::ownProcessorTime();
            const GroundedAnswer grounded = AnswerGrounding::ground(text, context);
            least = std::min(least, testing::ownProcessorTime() - before);
            // None of these replies forms a complete citation, so ground must return each one
            // unchanged.
            EXPECT_EQ(grounded.text, text);
        }
        // The least of three runs is kept, and it is clamped to at least 1 ns so the ratio below
        // never divides by zero.
        return std::max(least, std::chrono::nanoseconds(1));
    };
    for (const Case& c : cases) {
        const auto shorter = work(reply(c, 35000));
        // 280000 is eight times 35000: linear work gives a ratio near 8 and quadratic work near
        // 64, and the limit of 24 leaves room for noise between the two.
        const auto longer = work(reply(c, 280000));
        const double ratio = double(longer.count()) / double(shorter.count());
        std::printf("note: %s: eight times the reply, %.1f times the work\n", c.name.c_str(), ratio);
        EXPECT_LT(ratio, 24) << c.name << ": " << shorter.count() << " ns for 35,000 bytes, "
                             << longer.count() << " ns for 280,000";
    }

    // Many different citations: the first ones are judged, the rest marked, with one note.
    std::string many;
    // The 400 quotes differ and none appears on page 2. Citations up to the limit each get a
    // quote-not-found note, the rest are marked "not checked", and uncheckedNote is added once at
    // the end.
    for (int page = 1; page <= 400; ++page) many += "[p. 2: \"apples " + std::to_string(page) + "\"] ";
    const GroundedAnswer bounded = AnswerGrounding::ground(many, context);
    EXPECT_EQ(bounded.notes.size(), AnswerGrounding::maximumCheckedCitations + 1);
    EXPECT_EQ(bounded.notes.back(), AnswerGrounding::uncheckedNote);
    std::size_t marked = 0;
    for (std::size_t at = bounded.text.find("not checked]"); at != std::string::npos;
         at = bounded.text.find("not checked]", at + 1))
        ++marked;
    EXPECT_EQ(marked, 400 - AnswerGrounding::maximumCheckedCitations);
    // The same citation again and again is judged once.
    std::string repeated;
    // The same citation repeated 400 times is judged once and confirmed, so no copy is marked even
    // past the limit, and the text stays unchanged.
    for (int i = 0; i < 400; ++i) repeated += "[p. 2: \"apples\"] ";
    EXPECT_EQ(AnswerGrounding::ground(repeated, context).text, repeated);

    std::stop_source stop;
    // The stop is requested before ground starts, so every citation is marked "not checked" and
    // none is judged or claimed, including [p. 9], which otherwise would be reported as not read.
    stop.request_stop();
    const GroundedAnswer stopped =
        AnswerGrounding::ground("[p. 2: \"apples\"] [p. 9]", context, stop.get_token());
    EXPECT_EQ(stopped.text, "[p. 2: not checked] [p. 9: not checked]");
    EXPECT_TRUE(stopped.claims.empty());
}

}  // namespace
}  // namespace kivo
