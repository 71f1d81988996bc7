/*
 * Checks that the memo-using paths of CommandJSON give exactly what the plain paths give.
 * Responses pass through encode(response, memo), and each line is compared with encode(response).
 * Lines pass through decodeReply(line, memo), and each outcome is compared with the plain decode,
 * while reused() is checked against expected totals. A seeded run then drives one AnswerMemo and
 * one ReplyMemo together over 400 changing answers. Each memo carries state from one line to the
 * next, so the order of cases is part of every test.
 */
#include "core/command_memos.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "full_records.hpp"

namespace kivo {
namespace {

// The memo copies text it wrote before: over a run of answers where the big members stay, change a
// little, change only in how a number is written, or go missing, each answer must be the bytes the plain
// encoder gives.
TEST(CommandMemos, AnswerMemoWritesWhatThePlainEncoderWrites) {
    using SubtypeCounts = std::map<std::string, std::map<std::string, std::int64_t>>;
    // Link counts on `pages` pages, then `change`.
    const auto counted = [](int pages, const std::function<void(SubtypeCounts&)>& change,
                            std::size_t pad = 0) {
        // Builds a fresh map on each call, so two calls with the same arguments give equal but
        // separate counts. With pad 1,000, every key carries a thousand dashes, so 9,000 pages
        // give more than nine megabytes of keys.
        return [=](CommandResult& r) {
            SubtypeCounts counts;
            // With pages 3 and pad 0 the keys are "page 0", "page 1" and "page 2", holding Link
            // counts 0, 1 and 2 from i % 5.
            for (int i = 0; i < pages; ++i)
                counts["page " + std::string(pad, '-') + std::to_string(i)]["Link"] = i % 5;
            change(counts);
            r.annotationSubtypes = std::move(counts);
        };
    };
    // Every answer starts from fullResult and carries the id "1", so each line differs from the
    // first only by the edit under test.
    const auto answer = [](const std::function<void(CommandResult&)>& change) {
        CommandResult result = fullResult();
        change(result);
        return CommandResponse::success("1", std::move(result));
    };
    // Entries are encoded in this order. Cases such as "the same again", "back to 0" or "the first
    // again" test what the memo carried over from the lines before.
    const std::vector<std::pair<const char*, CommandResponse>> answers = {
        {"first", answer([](CommandResult&) {})},
        {"the same again", answer([](CommandResult&) {})},
        {"a page turned", answer([](CommandResult& r) { (*r.pages)[1].rotation = 1; })},
        {"a width of -0 where 0 was", answer([](CommandResult& r) { (*r.pages)[0].width = -0.0; })},
        {"back to 0", answer([](CommandResult& r) { (*r.pages)[0].width = 0.0; })},
        {"a crop box gone", answer([](CommandResult& r) { (*r.pages)[1].box.reset(); })},
        {"a page fewer", answer([](CommandResult& r) { r.pages->pop_back(); })},
        {"one more highlight",
         answer([](CommandResult& r) { (*r.annotationSubtypes)["P"]["Highlight"] = 2; })},
        {"a key that is not UTF-8",
         answer([](CommandResult& r) { (*r.annotationSubtypes)["\xff"]["Ink"] = 1; })},
        {"many pages counted", answer(counted(300, [](SubtypeCounts&) {}))},
        {"one of them changed", answer(counted(300, [](SubtypeCounts& c) { c["page 150"]["Ink"] = 1; }))},
        {"one gone and one before them all", answer(counted(300,
                                                            [](SubtypeCounts& c) {
                                                                c.erase("page 7");
                                                                c["/a \"b\""]["Text"] = 2;
                                                            }))},
        {"two keys that are one once repaired", answer(counted(300,
                                                               [](SubtypeCounts& c) {
                                                                   c["\xfe"]["Ink"] = 1;
                                                                   c["\xff"]["Ink"] = 2;
                                                               }))},
        {"subtypes of a counted page that are one once repaired",
         answer(counted(300,
                        [](SubtypeCounts& c) {
                            c["page 3"]["\xfe"] = 1;
                            c["page 3"]["\xff"] = 2;
                            c["page 4"]["Link/\"x\""] = 1;
                        }))},
        {"counts past what is remembered", answer(counted(
                                               9'000, [](SubtypeCounts&) {}, 1'000))},
        {"the same many counts again", answer(counted(
                                           9'000, [](SubtypeCounts&) {}, 1'000))},
        {"no pages or counts", answer([](CommandResult& r) {
             r.pages.reset();
             r.annotationSubtypes.reset();
         })},
        {"more pages than are remembered",
         answer([](CommandResult& r) { r.pages->resize(160'000, (*r.pages)[0]); })},
        {"the same many again", answer([](CommandResult& r) { r.pages->resize(160'000, (*r.pages)[0]); })},
        {"a failure", CommandResponse::failure("2", FailureCode::invalidPage, "Unknown page id.")},
        {"the first again", answer([](CommandResult&) {})},
        {"a number that is not finite",
         answer([](CommandResult& r) { (*r.pages)[0].height = std::numeric_limits<double>::infinity(); })},
        {"the first after it", answer([](CommandResult&) {})},
    };
    // One memo lives across the whole loop, so state from each answer reaches the next.
    CommandJSON::AnswerMemo memo;
    for (const auto& [what, response] : answers) {
        SCOPED_TRACE(what);
        std::string plain;
        // Some answers, such as the infinite height, may make the plain encoder throw. The memo
        // encoder must then throw the same error type, and the loop goes on with the same memo, so
        // the next answer checks that the memo still encodes correctly.
        try {
            plain = CommandJSON::encode(response);
        } catch (const CommandEncodingError&) {
            EXPECT_THROW(CommandJSON::encode(response, memo), CommandEncodingError);
            continue;
        }
        EXPECT_EQ(CommandJSON::encode(response, memo), plain);
    }
}

TEST(CommandMemos, ReplyMemoReadsWhatThePlainDecoderReads) {
    CommandResult result = fullResult();
    // Adds PAGE-2 to PAGE-39 with page numbers 2 to 39, giving forty pages in all with the two
    // from fullResult.
    for (int i = 2; i < 40; ++i) result.pages->push_back({"PAGE-" + std::to_string(i), i, 612, 792, 0});
    (*result.annotationSubtypes)["Q"]["Link"] = 4;
    // A quote and a member name inside a string must not be taken for the line's structure.
    result.sourcePath = R"(/a","pages":[],"x\\":")";
    const std::string plain = CommandJSON::encodeBody(CommandResponse::success("1", result));
    CommandResult onlyPages;
    onlyPages.pages = result.pages;
    const std::string wrapped = CommandJSON::encodeBody(onlyPages);
    // encodeBody of a result holding only pages gives {"pages":[...]}. Cutting its first 9
    // characters, {"pages":, and its closing brace leaves the bare array text, which pagesMember
    // then rebuilds as a member.
    const std::string pages = wrapped.substr(9, wrapped.size() - 10);  // {"pages":...}
    // Returns plain with the first occurrence of from replaced. If from is absent, EXPECT_NE fails
    // and replace at npos throws std::out_of_range.
    const auto edited = [&](std::string_view from, std::string_view to) {
        std::string line = plain;
        const std::size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return line.replace(at, from.size(), to);
    };
    const std::string pagesMember = "\"pages\":" + pages;
    CommandResult turned = result;
    (*turned.pages)[3].rotation = 2;
    CommandResult counted = result;
    (*counted.annotationSubtypes)["P"]["Highlight"] = 9;
    const std::string progress =
        CommandJSON::encodeBody(CommandProgress{"progress", "1", CommandPhase::searching, 1, 2});
    struct Case {
        const char* what;
        std::string line;
        std::size_t reused;  // members taken as kept, over all lines so far
    };
    // Each reused value is a running total. The third identical line adds 2, so a member is taken
    // only after two earlier lines showed it. Whitespace around the member still matches. Lines
    // with a duplicate or escaped duplicate key, a second result, null, a cut or malformed line, a
    // progress line, non-UTF-8 bytes or a failure add nothing.
    const Case cases[] = {
        {"first", plain, 0},
        {"the same again, now kept", plain, 0},
        {"the same a third time", plain, 2},
        {"spaces around the member", edited(pagesMember, "\"pages\" :\n " + pages + " "), 4},
        {"a page turned", CommandJSON::encodeBody(CommandResponse::success("2", turned)), 5},
        {"the first again, seen once", plain, 6},
        {"the first again, kept", plain, 7},
        {"one more highlight", CommandJSON::encodeBody(CommandResponse::success("3", counted)), 8},
        // Of equal keys the last counts: none of these may take what was kept.
        {"the kept pages and then others", edited(pagesMember, pagesMember + R"(,"pages":[])"), 8},
        {"the same under an escaped name", edited(pagesMember, pagesMember + R"(,"pag\u0065s":[])"), 8},
        {"a second result", edited(R"("ok":true)", R"("ok":true,"result":{"pages":[]})"), 8},
        {"a second result after it", plain.substr(0, plain.size() - 1) + R"(,"result":{"pages":[]}})", 8},
        {"the kept pages", plain, 9},
        {"the kept pages as null", edited(pagesMember, "\"pages\":null"), 9},
        {"the kept pages, then a bracket too many", edited(pagesMember, pagesMember + "]"), 9},
        {"the kept pages, the line cut after them",
         plain.substr(0, plain.find(pagesMember) + pagesMember.size()), 9},
        {"a number no double holds after them", edited(pagesMember, pagesMember + R"(,"x":1e999)"), 9},
        {"a progress line", progress, 9},
        {"bytes that are not UTF-8", edited("/a", "/\xff"), 9},
        {"a failure", CommandJSON::encodeBody(CommandResponse::failure("4", FailureCode::invalidPage, "No.")),
         9},
        {"the kept pages once more", plain, 11},
    };
    // Turns every outcome, whether a reply or either codec exception, into one string. Comparing
    // memo and plain reads then also demands the same error kind, path and message for bad lines.
    const auto read = [](const std::string& line, CommandJSON::ReplyMemo* memo) -> std::string {
        try {
            const CommandReply reply =
                memo ? CommandJSON::decodeReply(line, *memo) : CommandJSON::decodeReply(line);
            if (const auto* response = std::get_if<CommandResponse>(&reply))
                return CommandJSON::encodeBody(*response);
            return "progress " + CommandJSON::encodeBody(std::get<CommandProgress>(reply));
        } catch (const CommandCodecError& e) {
            return std::string("codec: ") + e.what();
        } catch (const CommandDecodingError& e) {
            return "decoding: " + e.path() + ": " + e.reason();
        }
    };
    CommandJSON::ReplyMemo memo;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.line, &memo), read(c.line, nullptr));
        // reused() counts over the memo's whole life, so each expected value includes every
        // earlier case.
        EXPECT_EQ(memo.reused(), c.reused);
    }
    // What an answer takes from the memo is its own: changing it leaves the next answer as it reads.
    {
        // The decoded result is altered in place. If it shared storage with the memo, the next
        // read of plain would come back altered.
        CommandReply reply = CommandJSON::decodeReply(plain, memo);
        CommandResult& taken = *std::get<CommandResponse>(reply).result;
        (*taken.annotationSubtypes)["P"]["Ink"] = 5;
        (*taken.pages)[0].rotation = 3;
    }
    EXPECT_EQ(read(plain, &memo), read(plain, nullptr)) << "an answer changed what the memo keeps";

    // Where the members are a small part of a line (thousands of annotations), the next fifteen lines
    // are read without them being taken; then they are again.
    CommandResult annotated = result;
    // The pages and counts stay those of result, so they match what the memo holds, but 2,000
    // annotations make them a small share of the line.
    annotated.annotations->resize(2000, annotated.annotations->front());
    const std::string crowded = CommandJSON::encodeBody(CommandResponse::success("5", annotated));
    const std::size_t before = memo.reused();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(read(crowded, &memo), read(crowded, nullptr));
    EXPECT_EQ(read(plain, &memo), read(plain, nullptr));
    // Of the 16 crowded reads, the first takes the two kept members and the next fifteen take
    // none. The plain read after them takes two again, for 4 in all.
    EXPECT_EQ(memo.reused(), before + 4);
}

// Both memos on one connection, as the worker writes and the editor reads it, over a seeded run of a
// session's answers: pages turned, added and taken away, counts changed on one page of many, keys that
// are not UTF-8, members gone and back, failures between. Every line is the plain encoder's bytes and
// every reply what the plain decoder reads, and the memos are not idle while they are.
TEST(CommandMemos, AConnectionCarriesWhatThePlainCodecCarries) {
    // A fixed seed makes every run see the same sequence of changes and shapes.
    std::mt19937 random(20240611);
    // Gives 0 to n - 1 by remainder, so n must be positive; every call here passes a positive
    // count.
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    CommandResult state = fullResult();
    for (int i = 2; i < 60; ++i) state.pages->push_back({"PAGE-" + std::to_string(i), i, 612, 792, 0});
    AnnotationSubtypes counts;
    // Each page starts with one Link count under its own id.
    for (const PageInfo& page : *state.pages) counts[page.id]["Link"] = 1;
    // Each entry edits state or counts in place. below(60) can name ids that no page has or that
    // were never counted, so adds and erases also hit missing keys.
    const std::vector<std::function<void()>> changes = {
        [&] {
            (*state.pages)[static_cast<std::size_t>(below(static_cast<int>(state.pages->size())))].rotation =
                below(4) * 90;
        },
        [&] {
            state.pages->push_back({"PAGE-" + std::to_string(1000 + below(1000)), 0, 595, 842, 0});
        },
        [&] {
            // Keeps at least one page, so the changes that index pages[0] or a random page stay in
            // range.
            if (state.pages->size() > 1) state.pages->pop_back();
        },
        [&] { (*state.pages)[0].width = below(2) != 0 ? -0.0 : 0.0; },
        [&] { counts["PAGE-" + std::to_string(below(60))]["Highlight"] += 1; },
        [&] { counts.erase("PAGE-" + std::to_string(below(60))); },
        [&] { counts[below(2) != 0 ? "\xfe" : "\xff"]["Ink"] = below(3); },
        [&] {
            counts.erase("\xfe");
            counts.erase("\xff");
        },
        [&] { counts["PAGE-" + std::to_string(below(60))][below(2) != 0 ? "\xfe" : "Text"] = 1; },
    };
    CommandJSON::AnswerMemo written;
    CommandJSON::ReplyMemo read;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // About one step in three applies a change, so many lines repeat the one before and give
        // the memos something to reuse.
        if (below(3) == 0) changes[static_cast<std::size_t>(below(static_cast<int>(changes.size())))]();
        CommandResult result = state;
        result.annotationSubtypes = counts;
        // Of the twelve shapes, 0 drops the pages, 1 drops the counts, 2 sends a failure, and 3 to
        // 11 send the full success.
        const int shape = below(12);
        if (shape == 0) result.pages.reset();
        if (shape == 1) result.annotationSubtypes.reset();
        const CommandResponse response =
            shape == 2 ? CommandResponse::failure(std::to_string(step), FailureCode::invalidPage, "No.")
                       : CommandResponse::success(std::to_string(step), std::move(result));

        const std::string plain = CommandJSON::encode(response);
        // The line must match the plain bytes before anything is read. ASSERT stops the run at the
        // first mismatch, so later steps never build on a wrong line.
        const std::string line = CommandJSON::encode(response, written);
        ASSERT_EQ(line, plain);
        const std::string_view body(line.data(), line.size() - 1);
        // Both decoders get the same body, so any difference between kept and afresh comes from
        // the memo.
        const CommandReply kept = CommandJSON::decodeReply(body, read);
        const CommandReply afresh = CommandJSON::decodeReply(body);
        // Every response in this run is a CommandResponse, so std::get does not throw. Equality
        // checks the memo read field by field, and re-encoding checks it byte by byte against
        // plain.
        ASSERT_EQ(std::get<CommandResponse>(kept), std::get<CommandResponse>(afresh));
        ASSERT_EQ(CommandJSON::encode(std::get<CommandResponse>(kept)), plain);
    }
    // Over 400 steps, most of them repeats, the reader must have taken members more than 100
    // times.
    EXPECT_GT(read.reused(), 100u) << "the reader kept nothing it could take";
}

}  // namespace
}  // namespace kivo
