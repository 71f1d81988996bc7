#include "core/json_outline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kivo {
namespace {

// Each value ends where a parser would end it, however its strings hide brackets, quotes and escapes;
// a value that never ends is `bad`, never a place past the line.
TEST(JsonOutline, ValuesEndWhereTheyEnd) {
    struct Case {
        const char* what;
        std::string_view line;
        std::size_t end;
    };
    constexpr std::size_t bad = JsonOutline::bad;
    const Case cases[] = {
        {"a number", "12.5e3,", 6},
        {"a literal before a bracket", "true]", 4},
        {"a string", R"("ab",)", 4},
        {"an escaped quote", R"("a\"b",)", 6},
        {"an escaped backslash before the quote", R"("a\\",)", 5},
        {"brackets inside a string", R"({"a":"}]"},1)", 10},
        {"nested arrays and objects", R"([{"a":[1,{}]},[]] ,)", 17},
        {"a string that never ends", R"("abc)", bad},
        {"an object that never closes", R"({"a":[1,2])", bad},
        {"a string that ends in its escape", "\"a\\\"", bad},
        {"nothing", "", bad},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonOutline(c.line).valueEnd(0), c.end) << c.what;
}

// Members are found as written, escapes and all, each value stepped over whole; anything that is not an
// object of members stops the walk.
TEST(JsonOutline, MembersAreWalkedInOrder) {
    struct Case {
        const char* what;
        std::string_view line;
        bool whole;
        std::string members;  // key=value, ...
    };
    const Case cases[] = {
        {"empty", " { } ", true, ""},
        {"spaced", "{ \"a\" :\n 1 ,\"b\":[1,\"]\"]}", true, "a=1,b=[1,\"]\"],"},
        {"an escaped key", R"({"p\u0061ges":{"x":"}"}})", true, R"(p\u0061ges={"x":"}"},)"},
        {"no colon", R"({"a" 1})", false, ""},
        {"cut after a member", R"({"a":1,)", false, "a=1,"},
        {"not an object", "[1]", false, ""},
    };
    for (const Case& c : cases) {
        const JsonOutline outline(c.line);
        std::string members;
        std::size_t i = 0;
        const bool whole = outline.members(i, [&](std::string_view key, std::size_t& at) {
            const std::size_t end = outline.valueEnd(at);
            if (end == JsonOutline::bad) return false;
            members.append(key).append("=").append(c.line.substr(at, end - at)).append(",");
            at = end;
            return true;
        });
        EXPECT_EQ(whole, c.whole) << c.what;
        EXPECT_EQ(members, c.members) << c.what;
        if (whole) {
            EXPECT_EQ(i, c.line.find_last_of('}') + 1) << c.what;
        }
    }
}

}  // namespace
}  // namespace kivo
