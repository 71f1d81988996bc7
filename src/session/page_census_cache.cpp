/*
 * Implements the page cache as 64 copy-on-write buckets of shared page entries, so snapshots share
 * both the buckets and the entries. gather walks the pages in order and takes each known entry as
 * it stands or checks it against `locate`. It copies a page whose page object an earlier page of
 * this census already read, and reads the rest. It then concatenates items and widgets, and
 * rewrites only those per-page subtype counts whose entry changed since the last census. forget
 * drops the named pages together with every entry sharing their page object or, optionally, an
 * annotation object.
 */
#include "session/page_census_cache.hpp"

#include <algorithm>
#include <optional>

#include "session/running_command.hpp"

namespace kivo {

namespace {

// What another page of the same page object holds, as this page lists it.
PageCensusCache::PageCensus movedTo(PageCensusCache::PageCensus census, const std::string& from,
                                    const std::string& to) {
    // Only ids of the form "from#..." are renamed. With from "p3" and to "p7", "p3#2" becomes
    // "p7#2", while "p30#1" is left alone.
    const std::string unnamed = from + "#";
    for (AnnotationInfo& item : census.items) {
        item.pageId = to;
        if (item.id.starts_with(unnamed)) item.id = to + item.id.substr(from.size());
    }
    for (WidgetField& widget : census.fields) widget.field.pageId = to;
    return census;
}

bool sharesAny(const PageCensusCache::PageCensus& page, const std::set<int>& objects) {
    // A page matches through its own page object or any annotation object it read.
    if (objects.count(page.pageObject) != 0) return true;
    return std::any_of(page.annotationObjects.begin(), page.annotationObjects.end(),
                       [&](int object) { return objects.count(object) != 0; });
}

}  // namespace

std::vector<std::string> WidgetField::options() const {
    if (!listed) return field.options;
    std::vector<std::string> all = *listed;
    all.insert(all.end(), field.options.begin(), field.options.end());
    return all;
}

const PageCensusCache::Pages::Entry* PageCensusCache::Pages::find(const std::string& pageId) const {
    // A null bucket has never been written. The pointer returned stays valid only until that
    // bucket is next written.
    const std::shared_ptr<Bucket>& bucket = buckets_[bucketOf(pageId)];
    if (!bucket) return nullptr;
    const auto found = bucket->find(pageId);
    return found == bucket->end() ? nullptr : &found->second;
}

const PageCensusCache::PageCensus& PageCensusCache::Pages::set(const std::string& pageId, Entry entry) {
    return *writable(bucketOf(pageId)).insert_or_assign(pageId, std::move(entry)).first->second;
}

void PageCensusCache::Pages::erase(const std::string& pageId) {
    const std::size_t bucket = bucketOf(pageId);
    // A shared bucket is copied only when the page is really in it, so erasing an unknown page
    // copies nothing.
    if (buckets_[bucket] && buckets_[bucket]->count(pageId) != 0) writable(bucket).erase(pageId);
}

void PageCensusCache::Pages::eraseIf(const std::function<bool(const PageCensus&)>& drop) {
    for (std::size_t bucket = 0; bucket < bucketCount; ++bucket) {
        if (!buckets_[bucket]) continue;
        const auto matches = [&](const auto& entry) { return drop(*entry.second); };
        if (std::none_of(buckets_[bucket]->begin(), buckets_[bucket]->end(), matches)) continue;
        std::erase_if(writable(bucket), matches);
    }
}

PageCensusCache::Pages::Bucket& PageCensusCache::Pages::writable(std::size_t bucket) {
    std::shared_ptr<Bucket>& held = buckets_[bucket];
    if (!held) {
        held = std::make_shared<Bucket>();
    } else if (held.use_count() > 1) {
        held = std::make_shared<Bucket>(*held);
    }
    return *held;
}

std::optional<std::vector<std::int64_t>> PageCensusCache::Kept::listed(
    const std::vector<PageInfo>& of) const {
    if (!whole) return std::nullopt;
    std::vector<std::int64_t> counts;
    counts.reserve(of.size());
    for (const PageInfo& page : of) {
        const Pages::Entry* known = pages->find(page.id);
        if (known == nullptr) return std::nullopt;
        // A negative count is clamped to 0.
        counts.push_back(std::max<std::int64_t>(0, (*known)->listed));
    }
    return counts;
}

PageCensusCache::Census PageCensusCache::gather(const std::vector<PageInfo>& pages, const Reader& read,
                                                const Locate& locate) {
    // Current entries are those of the document's bytes: placing a known page again would find it
    // where it was. A page the cache does not know is placed as ever.
    const bool trusted = current_;
    // current_ stays false until the census completes, so one that throws part way leaves no entry
    // taken as current.
    current_ = standing_ = false;
    forgotten_.clear();
    Census census;
    // The last counts are taken, not shared: a census that fails part way leaves none to build on.
    const bool samePages =
        last_.counts && last_.pageIds.size() == pages.size() &&
        std::equal(last_.pageIds.begin(), last_.pageIds.end(), pages.begin(),
                   [](const std::string& id, const PageInfo& page) { return id == page.id; });
    if (samePages) {
        census.subtypes = std::move(last_.counts);
        last_.counts.reset();
    } else {
        census.subtypes = std::map<std::string, std::map<std::string, std::int64_t>>{};
        last_.counts.reset();
        last_.pageIds.clear();
        for (const PageInfo& page : pages) last_.pageIds.push_back(page.id);
        // Null entries match no page, so the first census of a new page list writes every page's
        // counts.
        last_.entries.assign(pages.size(), nullptr);
    }
    // The page read for each page object in this census.
    std::map<int, std::string> readFor;
    const auto total = static_cast<std::int64_t>(pages.size());
    for (std::int64_t k = 0; k < total; ++k) {
        RunningCommand::step(CommandPhase::readingAnnotations, k, total);
        const std::string& pageId = pages[static_cast<std::size_t>(k)].id;
        const Pages::Entry* known = pages_->find(pageId);
        // A known page is placed only when the cache is not trusted. If no locate is given,
        // nothing is placed.
        const bool place = locate && !(trusted && known != nullptr);
        const std::optional<Placement> now = place ? std::optional(locate(pageId)) : std::nullopt;
        const PageCensus* entry = known != nullptr ? known->get() : nullptr;
        // A different page object or annotation count means the entry no longer describes the
        // page, so it is replaced.
        if (entry && now && Placement{entry->pageObject, entry->listed} != *now) entry = nullptr;
        if (entry == nullptr) {
            // Page object 0 is unknown and never used to pair pages.
            const auto twin = now && now->pageObject != 0 ? readFor.find(now->pageObject) : readFor.end();
            const Pages::Entry* twinEntry = twin != readFor.end() ? pages_->find(twin->second) : nullptr;
            PageCensus fresh =
                twinEntry != nullptr ? movedTo(**twinEntry, twin->second, pageId) : read(pageId);
            if (now) {
                fresh.pageObject = now->pageObject;
                fresh.listed = now->listed;
            }
            entry = &writable().set(pageId, std::make_shared<const PageCensus>(std::move(fresh)));
        }
        // The first page read for a page object stays its source for later twins.
        if (now && now->pageObject != 0) readFor.try_emplace(now->pageObject, pageId);
        const PageCensus& page = *entry;
        Pages::Entry& counted = last_.entries[static_cast<std::size_t>(k)];
        if (counted.get() != entry) {
            // Holding the entry keeps its address from being reused, so the pointer comparison
            // cannot match a different entry by accident.
            counted = *pages_->find(pageId);
            if (page.subtypes.empty()) {
                census.subtypes->erase(pageId);
            } else {
                (*census.subtypes)[pageId] = page.subtypes;
            }
        }
        census.items.insert(census.items.end(), page.items.begin(), page.items.end());
        census.widgets.insert(census.widgets.end(), page.fields.begin(), page.fields.end());
    }
    // The entries are current only when they were trusted, or when every page was placed.
    current_ = trusted || static_cast<bool>(locate);
    last_.counts = census.subtypes;
    return census;
}

void PageCensusCache::forget(const std::vector<std::string>& pageIds, bool withAnnotations) {
    current_ = false;
    std::set<int> objects;
    std::vector<std::string> named;
    for (const std::string& pageId : pageIds) {
        const Pages::Entry* found = pages_->find(pageId);
        if (found == nullptr) {
            // try_emplace keeps a page object already recorded for this page during the same edit.
            forgotten_.try_emplace(pageId, 0);
            continue;
        }
        const PageCensus& page = **found;
        forgotten_.insert_or_assign(pageId, page.pageObject);
        if (page.pageObject != 0) objects.insert(page.pageObject);
        if (withAnnotations) objects.insert(page.annotationObjects.begin(), page.annotationObjects.end());
        named.push_back(pageId);
    }
    // When none of the named pages is known, there is nothing to erase, so the shared entries are
    // not copied.
    if (named.empty()) return;
    Pages& pages = writable();
    for (const std::string& pageId : named) pages.erase(pageId);
    // Without this, every entry whose page object is unknown (0) would be dropped.
    objects.erase(0);
    if (!objects.empty()) pages.eraseIf([&](const PageCensus& page) { return sharesAny(page, objects); });
}

}  // namespace kivo
