#pragma once

// What one connection keeps of the answers it carries, so that the members every answer of a session
// repeats (its pages and its annotation counts by page: a thousand pages are 130 KB) are written and
// read once rather than with every edit. Each memo is a cache over the codec and nothing more: a line
// encoded or a reply decoded with one is always, byte for byte and value for value, what the codec
// gives without it. Each is one connection's, used by one thread at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/command_json.hpp"
#include "core/commands.hpp"

namespace kivo::CommandJSON {

// The text an answer's largest members were last written as. An answer encoded with it copies that
// text where the member holds exactly what was remembered, and writes it afresh otherwise.
class AnswerMemo {
public:
    AnswerMemo();
    ~AnswerMemo();
    AnswerMemo(const AnswerMemo&) = delete;
    AnswerMemo& operator=(const AnswerMemo&) = delete;

    struct Slots;

private:
    friend std::string encode(const CommandResponse& response, AnswerMemo& memo);
    std::unique_ptr<Slots> slots_;
};

// `encode` of a response, taking what `memo` remembers and remembering this one's members; fails as
// `encode` does.
std::string encode(const CommandResponse& response, AnswerMemo& memo);

// What a connection's reader keeps of the last answers: the text of their pages and of their
// annotation counts by page, and, once a text came twice in a row, what it reads as. An answer whose
// member is exactly that text takes the value kept instead of reading it again; every other byte is
// read, and the whole line checked, as ever.
class ReplyMemo {
public:
    ReplyMemo();
    ~ReplyMemo();
    ReplyMemo(const ReplyMemo&) = delete;
    ReplyMemo& operator=(const ReplyMemo&) = delete;

    // How many members were taken as kept rather than read.
    std::size_t reused() const noexcept { return reused_; }

    struct Slots;

private:
    friend CommandReply decodeReply(std::string_view line, ReplyMemo& memo);
    std::unique_ptr<Slots> slots_;
    std::size_t reused_ = 0;
};

// `decodeReply`, taking what `memo` keeps and keeping this answer's members; fails as it does.
CommandReply decodeReply(std::string_view line, ReplyMemo& memo);

}  // namespace kivo::CommandJSON
