/*
 * Gathers the pages of the current search hits and of the assistant answer's citations that carry
 * rectangles, fetches each page's text runs with extractText one request at a time, and builds
 * short passages from them. want() drops the cache when the session or revision moves on and
 * queues up to pagesRead distinct uncached pages. readNext() sends the front page unless a request
 * is out, no session is known or thumbnails are rendering; each reply, failure or cancel calls it
 * again, and so does the end of a thumbnail run. around() and under() answer from the cache
 * through surrounding(), which widens a passage and trims it to whole words.
 */
#include "workspace/hit_previews.hpp"

#include <QMetaObject>

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "workspace/assistant_session.hpp"
#include "workspace/command_sender.hpp"
#include "workspace/thumbnail_queue.hpp"
#include "workspace/workspace_state.hpp"

namespace kivo {
namespace {

// A control character (a math font's glyph codes often read as such) shows as a gap, never as itself.
bool isSpace(const std::string& unicode) {
    // A run counts as space when nothing is left after control characters become spaces and the
    // ends are trimmed.
    return trimWhitespaceAndNewlines(controlsAsSpaces(unicode)).empty();
}

bool meets(const TextRun& run, const PDFRect& rect) {
    // Strict overlap on both axes, with top above bottom: boxes that only touch at an edge do not
    // meet.
    return run.left < rect.right && rect.left < run.right && run.bottom < rect.top && rect.bottom < run.top;
}

}  // namespace

HitPreviews::HitPreviews(WorkspaceState& state, CommandSender& link, AssistantSession& assistant,
                         const ThumbnailQueue& thumbnails, QObject* parent)
    : QObject(parent), state_(state), link_(link), assistant_(assistant), thumbnails_(thumbnails) {
    // The list is rebuilt on either change, hit pages before citation pages, so hits are read
    // first; a citation without rects is left out.
    const auto collect = [this] {
        std::vector<std::string> pages;
        for (const SearchHit& hit : state_.searchHits()) pages.push_back(hit.pageId);
        if (const auto& answer = assistant_.assistantAnswer()) {
            for (const Citation& citation : answer->citations) {
                if (!citation.rects.empty()) pages.push_back(citation.pageId);
            }
        }
        want(pages);
    };
    connect(&state_, &WorkspaceState::searchHitsChanged, this, collect);
    connect(&assistant_, &AssistantSession::assistantAnswerChanged, this, collect);
    connect(&thumbnails_, &ThumbnailQueue::renderingEnded, this, &HitPreviews::readNext);
}

void HitPreviews::want(const std::vector<std::string>& pageIds) {
    const std::optional<std::int64_t> revision = state_.inspect() ? state_.inspect()->revision : std::nullopt;
    // A new session or revision makes every cached text stale; the pair stored here is what each
    // reply is checked against.
    if (state_.sessionId() != session_ || revision != revision_) {
        session_ = state_.sessionId();
        revision_ = revision;
        texts_.clear();
    }
    // The queue is replaced, not extended, so pages no longer listed are not read.
    waiting_.clear();
    std::set<std::string> seen;
    for (const std::string& page : pageIds) {
        // Cached pages count toward the limit: with 32 distinct pages seen, a 33rd is dropped even
        // when the earlier ones were all cached.
        if (seen.size() == pagesRead) break;
        if (!seen.insert(page).second || texts_.contains(page)) continue;
        waiting_.push_back(page);
    }
    // std::exchange marks a read as due and returns the old mark, so several want() calls in one
    // turn post one queued readNext(); while a request is out, its completion takes the new queue
    // instead.
    if (reading_ || std::exchange(readDue_, true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before reading so a want() made during readNext() can post again.
            readDue_ = false;
            readNext();
        },
        Qt::QueuedConnection);
}

void HitPreviews::readNext() {
    if (reading_ || waiting_.empty() || !session_ || thumbnails_.rendering()) return;
    const std::string page = waiting_.front();
    waiting_.erase(waiting_.begin());
    CommandParams params;
    params.sessionId = session_;
    params.pageId = page;
    // Set before sending so a want() meanwhile only refills the queue and posts no second read.
    reading_ = true;
    const auto done = [this] {
        reading_ = false;
        readNext();
    };
    link_.send(
        CommandSender::makeRequest(CommandMethod::extractText, std::move(params)), std::nullopt, false,
        [this, page, session = session_, revision = revision_, done](const CommandResult& result) {
            // A reply for an older session or revision is not cached under the new one; done()
            // still runs so the queue moves on.
            if (session == session_ && revision == revision_) {
                // A result without chars caches an empty list, so the page is not asked for again
                // until the session or revision changes, and around() on it finds no index.
                texts_[page] = result.chars.value_or(std::vector<TextRun>{});
                emit previewsChanged();
            }
            done();
        },
        [done](FailureCode, const std::string&) { done(); }, done);
}

std::optional<std::string> HitPreviews::around(const std::string& pageId, std::int64_t index,
                                               std::int64_t count) const {
    const auto text = texts_.find(pageId);
    if (text == texts_.end()) return std::nullopt;
    return surrounding(text->second, index, count);
}

std::optional<std::string> HitPreviews::under(const std::string& pageId, std::int64_t revision,
                                              const PDFRect& rect) const {
    const auto text = texts_.find(pageId);
    // A rectangle only locates characters at the revision it was measured at.
    if (text == texts_.end() || revision_ != revision) return std::nullopt;
    std::optional<std::int64_t> first, last;
    for (const TextRun& run : text->second) {
        // Space runs are skipped so the passage starts and ends on visible characters; if runs 10
        // to 14 meet the rect, first is 10, last 14 and the count 5.
        if (isSpace(run.unicode) || !meets(run, rect)) continue;
        if (!first) first = run.index;
        last = run.index;
    }
    if (!first) return std::nullopt;
    return surrounding(text->second, *first, *last - *first + 1);
}

std::optional<std::string> HitPreviews::surrounding(const std::vector<TextRun>& runs, std::int64_t index,
                                                    std::int64_t count) {
    const auto begin =
        std::find_if(runs.begin(), runs.end(), [&](const TextRun& run) { return run.index >= index; });
    // The first run in order with an index at least `index` must carry that very index, else there
    // is no passage.
    if (begin == runs.end() || begin->index != index) return std::nullopt;
    // One past the passage: for index 10 and count 5, the first run whose index is 15 or more.
    const auto end =
        std::find_if(begin, runs.end(), [&](const TextRun& run) { return run.index >= index + count; });
    // Out to the reach on each side, then back in to the nearest whole word, when there is one near.
    auto from = begin;
    for (std::size_t taken = 0; from != runs.begin() && taken < reach; ++taken) --from;
    // From the widened start toward the passage, the first space becomes the start; with none, the
    // cut stays mid-word, and at the page's first run nothing is cut.
    for (auto in = from; from != runs.begin() && in != begin; ++in) {
        if (isSpace(in->unicode)) {
            from = in;
            break;
        }
    }
    auto to = end;
    for (std::size_t taken = 0; to != runs.end() && taken < reach; ++taken) ++to;
    // The same from the far side: the end moves back to just after the nearest space beyond the
    // passage, if any.
    for (auto in = to; to != runs.end() && in != end; --in) {
        if (isSpace(std::prev(in)->unicode)) {
            to = in;
            break;
        }
    }
    // A leading ellipsis marks text dropped before the passage.
    std::string text = from != runs.begin() ? "…" : "";
    bool space = false;
    for (auto run = from; run != to; ++run) {
        // The page's line breaks and runs of spaces read as one space.
        if (isSpace(run->unicode)) {
            space = true;
            continue;
        }
        // A space goes only between two visible characters, never first or right after the
        // ellipsis; trailing spaces vanish because a space is written only before a following
        // character.
        if (space && !text.empty() && text != "…") text += ' ';
        space = false;
        text += run->unicode;
    }
    // A trailing ellipsis marks text left after the passage.
    if (to != runs.end()) text += "…";
    return text;
}

}  // namespace kivo
