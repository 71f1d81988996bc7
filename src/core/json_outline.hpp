#pragma once

#include <cstddef>
#include <string_view>

namespace kivo {

// Where members and values stand in a line of JSON, read from its brackets and quotes alone: a string
// is stepped over from quote to quote, any other value to the bracket that closes it. It judges nothing:
// every byte it passes must still be read by a parser, which alone says whether the line is JSON, and
// `bad` only means the outline cannot be told. The codec counts nesting with it before it parses, and a
// connection's reader finds the members it keeps. Views `text`, which must outlive it; never fails.
class JsonOutline {
public:
    static constexpr std::size_t bad = std::string_view::npos;

    explicit JsonOutline(std::string_view text) : text_(text) {}

    // The first byte at or after `i` that is not white space.
    std::size_t space(std::size_t i) const {
        while (i < text_.size() &&
               (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r'))
            ++i;
        return i;
    }

    // Just past the string whose quote is at `i`. Most of a line is strings: they are stepped over
    // from quote to quote, and the next backslash is looked for once for the whole line, not per string.
    std::size_t stringEnd(std::size_t i) const {
        for (std::size_t from = i + 1;;) {
            if (escape_ < from) escape_ = text_.find('\\', from);
            const std::size_t quote = text_.find('"', from);
            if (quote == bad) return bad;
            if (escape_ < quote) {
                from = escape_ + 2;
                continue;
            }
            return quote + 1;
        }
    }

    // Just past the value that begins at `i`.
    std::size_t valueEnd(std::size_t i) const {
        if (i >= text_.size()) return bad;
        const char first = text_[i];
        if (first == '"') return stringEnd(i);
        if (first != '{' && first != '[') {
            while (i < text_.size() && std::string_view(",}] \t\n\r").find(text_[i]) == bad) ++i;
            return i;
        }
        int depth = 0;
        while (i < text_.size()) {
            switch (text_[i]) {
                case '"':
                    i = stringEnd(i);
                    if (i == bad) return bad;
                    continue;
                case '{':
                case '[': ++depth; break;
                case '}':
                case ']':
                    if (--depth == 0) return i + 1;
                    break;
                default: break;
            }
            ++i;
        }
        return bad;
    }

    // Calls `each(key, i)` for each member of the object at `i`, with `i` at the member's value; `each`
    // moves `i` past it, or answers false. The key is as written, escapes and all. Answers whether the
    // whole object was outlined, with `i` just past it.
    template <class F>
    bool members(std::size_t& i, F&& each) const {
        i = space(i);
        if (i >= text_.size() || text_[i] != '{') return false;
        i = space(i + 1);
        if (i < text_.size() && text_[i] == '}') return ++i, true;
        for (;;) {
            if (i >= text_.size() || text_[i] != '"') return false;
            const std::size_t keyEnd = stringEnd(i);
            if (keyEnd == bad) return false;
            const std::string_view key = text_.substr(i + 1, keyEnd - i - 2);
            i = space(keyEnd);
            if (i >= text_.size() || text_[i] != ':') return false;
            i = space(i + 1);
            if (!each(key, i)) return false;
            i = space(i);
            if (i >= text_.size()) return false;
            if (text_[i] == '}') return ++i, true;
            if (text_[i] != ',') return false;
            i = space(i + 1);
        }
    }

private:
    std::string_view text_;
    // The first backslash at or after where strings were last looked into.
    mutable std::size_t escape_ = 0;
};

}  // namespace kivo
