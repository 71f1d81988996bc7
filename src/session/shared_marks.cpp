/*
 * Finds which pages show one list of marks. listObjects reads each page object's dictionary
 * through the given reader to learn which /Annots object it names by reference. groups then
 * merges, by page index, pages that share a page object or a list object. Joined keeps such groups
 * by page id for the session's life, so others can give a page's current partners after pages
 * move.
 */
#include "session/shared_marks.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace kivo::SharedMarks {

std::optional<std::vector<uint32_t>> listObjects(const Objects& objects,
                                                 const std::vector<int>& pageObjects) {
    std::vector<uint32_t> lists(pageObjects.size(), 0);
    // Caches each page object's list, so a page tree that lists one object at many places reads it
    // only once.
    std::unordered_map<int, uint32_t> read;
    for (size_t i = 0; i < pageObjects.size(); ++i) {
        const int number = pageObjects[i];
        // Page object numbers of 0 or below stay at list 0 and are not read.
        if (number <= 0) continue;
        if (const auto known = read.find(number); known != read.end()) {
            lists[i] = known->second;
            continue;
        }
        const std::optional<PdfObjects::Value> page = objects(static_cast<uint32_t>(number));
        if (!page || !page->isDictionary()) return std::nullopt;
        for (const auto& [key, value] : page->entries) {
            // A key holding # may be an escaped /Annots that the reader leaves as written, so no
            // answer is given rather than a wrong 0.
            if (key.find('#') != std::string::npos) return std::nullopt;
        }
        const PdfObjects::Value* list = page->find("Annots");
        // Only a reference counts, because a list written inside the dictionary belongs to that
        // page alone; for example, /Annots 12 0 R gives 12.
        lists[i] = list != nullptr && list->kind == PdfObjects::Value::Kind::reference ? list->number : 0;
        read.emplace(number, lists[i]);
    }
    return lists;
}

std::vector<int> groups(const std::vector<int>& pageObjects, const std::vector<uint32_t>& lists) {
    std::vector<int> parent(pageObjects.size());
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](int at) {
        while (parent[static_cast<size_t>(at)] != at) {
            // Path halving points each node met at its grandparent, so later finds take fewer
            // steps.
            parent[static_cast<size_t>(at)] = parent[static_cast<size_t>(parent[static_cast<size_t>(at)])];
            at = parent[static_cast<size_t>(at)];
        }
        return at;
    };
    // Each page joins the first page met of its page object and of its list, the lower root ruling.
    const auto join = [&](std::unordered_map<uint32_t, int>& first, uint32_t key, int page) {
        if (key == 0) return;
        const auto [met, added] = first.emplace(key, page);
        if (added) return;
        const int a = root(met->second);
        const int b = root(page);
        // The lower root always wins, so every group's root is its lowest page index; for example,
        // pages 3 and 1 sharing list 7 both get root 1.
        parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    };
    std::unordered_map<uint32_t, int> objects;
    std::unordered_map<uint32_t, int> listed;
    for (size_t i = 0; i < pageObjects.size(); ++i) {
        const int page = static_cast<int>(i);
        // Negative numbers clamp to 0, which join skips.
        join(objects, static_cast<uint32_t>(std::max(pageObjects[i], 0)), page);
        // When lists is shorter or empty, the pages past its end group only by page object.
        if (i < lists.size()) join(listed, lists[i], page);
    }
    std::vector<int> lowest(pageObjects.size());
    for (size_t i = 0; i < lowest.size(); ++i) lowest[i] = root(static_cast<int>(i));
    return lowest;
}

const std::string& Joined::root(const std::string& page) const {
    const std::string* at = &page;
    // Follows parents until it reaches a self-parented id; an id with no entry is its own root.
    for (auto up = parent_.find(*at); up != parent_.end() && up->second != *at; up = parent_.find(*at))
        at = &up->second;
    return *at;
}

void Joined::join(const std::string& page, const std::string& other) {
    parent_.try_emplace(page, page);
    parent_.try_emplace(other, other);
    std::string a = root(other);
    std::string b = root(page);
    if (a == b) return;
    // The larger group's root stands for both, so no page is more than a logarithm of the pages away
    // from its root.
    if (joined_[a] < joined_[b]) std::swap(a, b);
    parent_[b] = a;
    // joined_ counts pages below a root, not the root itself, so b's group adds b plus its own
    // count; b then stops being a root and loses its count.
    joined_[a] += joined_[b] + 1;
    joined_.erase(b);
}

std::vector<std::int64_t> Joined::others(std::string_view pageId, const std::vector<PageInfo>& pages) const {
    std::vector<std::int64_t> found;
    const auto own = parent_.find(std::string(pageId));
    // A page that was never joined shares its marks with none.
    if (own == parent_.end()) return found;
    const std::string& group = root(own->first);
    for (const PageInfo& page : pages) {
        if (page.id != pageId && parent_.count(page.id) != 0 && root(page.id) == group)
            found.push_back(page.index);
    }
    return found;
}

}  // namespace kivo::SharedMarks
