#include "core/command_memos.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_outline.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace kivo::CommandJSON {
namespace {

// ---------------------------------------------------------------------------
// Encoding

constexpr std::size_t maxRememberedBytes = 8u << 20;

template <class T>
struct MemoSlot {
    std::optional<T> value;
    std::string text;

    void write(JsonWriter& w, const T& now) {
        // The writer gives equal values equal bytes (0 and -0 alike), so equality is enough.
        if (!value || !(*value == now)) {
            std::string fresh;
            JsonWriter own(fresh);
            CommandJSON::write(own, now);
            // Forgotten first: a copy that fails halfway leaves nothing to match.
            value.reset();
            text.clear();
            // Past this, what is remembered would outweigh what it saves a connection.
            if (fresh.size() > maxRememberedBytes) return w.written(fresh);
            text = std::move(fresh);
            value = now;
        }
        w.written(text);
    }
};

// Counts by page, remembered page by page: an edit changes the counts of one page of a long document,
// so the member of every other page is copied as it was written, and only the pages that changed are
// written and kept anew.
struct CountsSlot {
    struct Entry {
        std::string page;
        std::map<std::string, std::int64_t> counts;
        // The member as the writer writes it inside the object: "page":{...}.
        std::string text;
    };
    std::vector<Entry> entries;

    static std::string memberText(const std::string& page,
                                  const std::map<std::string, std::int64_t>& counts) {
        std::string object;
        JsonWriter own(object);
        own.beginObject();
        own.key(page);
        CommandJSON::write(own, counts);
        own.endObject();
        return object.substr(1, object.size() - 2);
    }

    void write(JsonWriter& w, const AnnotationSubtypes& now) {
        // A key that is not UTF-8 is repaired, which may make two keys one: that is the plain writer's.
        if (!std::all_of(now.begin(), now.end(),
                         [](const auto& entry) { return isValidUTF8(entry.first); })) {
            entries.clear();
            return CommandJSON::write(w, now);
        }
        std::vector<Entry> next;
        next.reserve(now.size());
        std::string object = "{";
        try {
            auto old = entries.begin();
            for (const auto& [page, counts] : now) {
                while (old != entries.end() && old->page < page) ++old;
                if (old != entries.end() && old->page == page && old->counts == counts) {
                    next.push_back(std::move(*old++));
                } else {
                    next.push_back(Entry{page, counts, memberText(page, counts)});
                }
                if (next.size() > 1) object.push_back(',');
                object.append(next.back().text);
            }
        } catch (...) {
            // Entries moved from are no longer what they say.
            entries.clear();
            throw;
        }
        object.push_back('}');
        // Past this, what is remembered would outweigh what it saves a connection.
        if (object.size() > maxRememberedBytes) next.clear();
        entries = std::move(next);
        w.written(object);
    }
};

}  // namespace

struct AnswerMemo::Slots final : RepeatedMembers {
    MemoSlot<std::vector<PageInfo>> pageList;
    CountsSlot subtypes;

    void pages(JsonWriter& writer, const std::vector<PageInfo>& now) override { pageList.write(writer, now); }
    void annotationSubtypes(JsonWriter& writer, const AnnotationSubtypes& now) override {
        subtypes.write(writer, now);
    }
};

AnswerMemo::AnswerMemo() : slots_(std::make_unique<Slots>()) {}

AnswerMemo::~AnswerMemo() = default;

std::string encode(const CommandResponse& response, AnswerMemo& memo) {
    std::string out;
    JsonWriter writer(out);
    write(writer, response, *memo.slots_);
    out.push_back('\n');
    return out;
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

struct Span {
    std::size_t from = 0;
    std::size_t to = 0;
};

struct Spans {
    std::optional<Span> pages;
    std::optional<Span> subtypes;
};

// Where a response's result holds its pages and its counts by page. Told only where no doubt is
// left: one "result" holding an object, each member in it once, and no key in either object written
// with an escape (the parser would read it as another name). A member found with `known` text at its
// place is stepped over without reading it.
Spans memberSpans(std::string_view line, std::string_view knownPages, std::string_view knownSubtypes) {
    const JsonOutline outline(line);
    Spans spans;
    int results = 0;
    const auto place = [&](std::optional<Span>& span, std::string_view known, std::size_t& i) {
        if (span) return false;
        std::size_t end =
            !known.empty() && line.substr(i, known.size()) == known ? i + known.size() : outline.valueEnd(i);
        if (end == JsonOutline::bad) return false;
        span = Span{i, end};
        i = end;
        return true;
    };
    const auto inResult = [&](std::string_view key, std::size_t& i) {
        if (key.find('\\') != std::string_view::npos) return false;
        if (key == "pages") return place(spans.pages, knownPages, i);
        if (key == "annotationSubtypes") return place(spans.subtypes, knownSubtypes, i);
        i = outline.valueEnd(i);
        return i != JsonOutline::bad;
    };
    std::size_t i = 0;
    const bool read = outline.members(i, [&](std::string_view key, std::size_t& at) {
        if (key.find('\\') != std::string_view::npos) return false;
        if (key == "result" && ++results == 1 && at < line.size() && line[at] == '{')
            return outline.members(at, inResult);
        at = outline.valueEnd(at);
        return at != JsonOutline::bad;
    });
    if (!read || results != 1) return {};
    return spans;
}

// A member's text as the last answer had it, and what it reads as once it came twice in a row: a text
// seen once is only copied, so members that change with every answer cost no more than before.
template <class Held>
struct ReadSlot {
    std::string text;
    Held value;

    // The value kept for what `line` holds at `span`, if any.
    const Held* match(std::string_view line, const std::optional<Span>& span) const {
        if (!span || !value) return nullptr;
        return line.substr(span->from, span->to - span->from) == text ? &value : nullptr;
    }

    // An answer without the member, or whose outline could not be told, leaves what is kept as it was:
    // only equal text is ever taken.
    void keep(std::string_view line, const std::optional<Span>& span, const Held& read) {
        if (!span || !read) return;
        const std::string_view now = line.substr(span->from, span->to - span->from);
        if (now.size() > maxRememberedBytes) {
            value.reset();
            text.clear();
        } else if (now == text) {
            if (!value) value = read;
        } else {
            value.reset();
            text.assign(now);
        }
    }
};

}  // namespace

struct ReplyMemo::Slots {
    ReadSlot<std::optional<std::vector<PageInfo>>> pages;
    // Shared with the answers that take it, which copy it only to change it.
    ReadSlot<SharedValue<AnnotationSubtypes>> subtypes;
    // Lines still to be read without an outline.
    int plainLines = 0;
};

ReplyMemo::ReplyMemo() : slots_(std::make_unique<Slots>()) {}

ReplyMemo::~ReplyMemo() = default;

CommandReply decodeReply(std::string_view line, ReplyMemo& memo) {
    // A progress line is short; only a response's members are worth keeping.
    if (line.size() <= maxProgressLineBytes) return decodeReply(line);
    if (!isValidUTF8(line)) throw CommandCodecError::notUTF8();
    ReplyMemo::Slots& slots = *memo.slots_;
    // Where the members were a small part of the last line outlined (thousands of annotations), reading
    // the outline costs more than they spare: the next lines are read plainly, and every sixteenth is
    // outlined again so that another document's answers are learnt.
    if (slots.plainLines > 0) {
        --slots.plainLines;
        return decodeReply(line);
    }
    const Spans spans = memberSpans(line, slots.pages.value ? slots.pages.text : std::string_view(),
                                    slots.subtypes.value ? slots.subtypes.text : std::string_view());
    const std::optional<std::vector<PageInfo>>* const pages = slots.pages.match(line, spans.pages);
    const SharedValue<AnnotationSubtypes>* const subtypes = slots.subtypes.match(line, spans.subtypes);
    CommandResponse response;
    if (pages == nullptr && subtypes == nullptr) {
        response = decodeResponse(line);
    } else {
        // The kept members read as null, so the parser passes over them at once; the value in their
        // place was read whole before, so the line parses exactly when this one does.
        std::vector<Span> kept;
        if (pages != nullptr) kept.push_back(*spans.pages);
        if (subtypes != nullptr) kept.push_back(*spans.subtypes);
        std::sort(kept.begin(), kept.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
        std::string shorter;
        std::size_t from = 0;
        for (const Span& span : kept) {
            shorter.append(line.substr(from, span.from - from)).append("null");
            from = span.to;
        }
        shorter.append(line.substr(from));
        bool read = false;
        try {
            response = decodeResponse(shorter);
            read = true;
        } catch (const CommandDecodingError&) {
            // The failure is told as the whole line gives it.
            response = decodeResponse(line);
        }
        if (read && response.result) {
            if (pages != nullptr) response.result->pages = *pages;
            if (subtypes != nullptr) response.result->annotationSubtypes = *subtypes;
            memo.reused_ += (pages != nullptr) + (subtypes != nullptr);
        }
    }
    const std::optional<CommandResult>& result = response.result;
    // Taken by reference either way: a long document's pages are not copied to be looked at.
    static const std::optional<std::vector<PageInfo>> noPages;
    static const SharedValue<AnnotationSubtypes> noCounts;
    slots.pages.keep(line, spans.pages, result ? result->pages : noPages);
    slots.subtypes.keep(line, spans.subtypes, result ? result->annotationSubtypes : noCounts);
    // Judged by answers that hold pages, the bulk of what is kept.
    if (spans.pages && result && result->pages) {
        const std::size_t members = spans.pages->to - spans.pages->from +
                                    (spans.subtypes ? spans.subtypes->to - spans.subtypes->from : 0);
        if (members < line.size() / 4) slots.plainLines = 15;
    }
    return response;
}

}  // namespace kivo::CommandJSON
