#include "session/page_tree.hpp"

#include <map>
#include <set>
#include <string_view>

#include "session/pdf_objects.hpp"

namespace kivo::PageTree {
namespace {

using PdfObjects::File;
using PdfObjects::Value;

// As deep as a tree of a million pages with two kids to a node goes, with room to spare.
constexpr int maxDepth = 64;

std::optional<Value> dictionaryAt(const File& file, uint32_t number) {
    auto object = file.object(number);
    if (!object || object->second || !object->first.isDictionary()) return std::nullopt;
    return std::move(object->first);
}

// Where a page stands in the tree: the node listing it, and the position in that node's /Kids.
struct Place {
    uint32_t page = 0;
    uint32_t node = 0;
    size_t position = 0;
};

class Walk {
public:
    // A tree of nodes listing other nodes twice may stand for ever more pages; past `most` it is not read.
    Walk(const File& file, size_t most) : file_(file), most_(most) {}

    // Every place in page order, as PDFium counts them; nothing for a tree this does not follow.
    std::optional<std::vector<Place>> places() {
        const std::optional<Value> catalog = file_.resolvedDictionary(file_.trailer().find("Root"));
        const Value* root = catalog ? catalog->find("Pages") : nullptr;
        if (root == nullptr || root->kind != Value::Kind::reference) return std::nullopt;
        if (!visit(root->number, 0)) return std::nullopt;
        return std::move(places_);
    }

    std::optional<Value> kidsOf(const Value& node) const { return file_.resolvedArray(node.find("Kids")); }

private:
    bool visit(uint32_t number, int depth) {
        if (depth > maxDepth || !path_.insert(number).second) return false;
        const std::optional<Value> node = dictionaryAt(file_, number);
        const std::optional<Value> kids = node ? kidsOf(*node) : std::nullopt;
        if (!kids) return false;
        for (size_t k = 0; k < kids->items.size(); ++k) {
            const Value& kid = kids->items[k];
            if (kid.kind != Value::Kind::reference) return false;
            // PDFium passes over a node listing itself.
            if (kid.number == number) continue;
            const std::optional<Value> child = file_.resolvedDictionary(&kid);
            if (!child) return false;
            if (child->find("Kids") == nullptr) {
                if (places_.size() == most_) return false;
                places_.push_back(Place{kid.number, number, k});
            } else if (!visit(kid.number, depth + 1)) {
                return false;
            }
        }
        path_.erase(number);
        return true;
    }

    const File& file_;
    const size_t most_;
    std::vector<Place> places_;
    std::set<uint32_t> path_;
};

bool holdsString(const Value& value) {
    if (value.kind == Value::Kind::atom)
        return !value.atom.empty() && (value.atom[0] == '(' || value.atom[0] == '<');
    for (const Value& item : value.items) {
        if (holdsString(item)) return true;
    }
    for (const auto& [key, entry] : value.entries) {
        if (holdsString(entry)) return true;
    }
    return false;
}

constexpr const char* inheritable[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

// What each node gives the pages below it, read up through /Parent as PDFium reads it, each node once:
// a long document's pages share a few nodes.
class Ancestry {
public:
    struct Given {
        std::map<std::string, Value> entries;
        std::set<std::string> own;  // the keys the node holds itself
    };

    explicit Ancestry(const File& file) : file_(file) {}

    // The entry `key` a page whose /Parent is `parent` takes from above, or null.
    const Value* inherited(const Value* parent, const std::string& key) {
        if (parent == nullptr || parent->kind != Value::Kind::reference) return nullptr;
        const Given* given = of(parent->number, 0);
        if (given == nullptr) return nullptr;
        const auto found = given->entries.find(key);
        return found == given->entries.end() ? nullptr : &found->second;
    }
    // The nodes read so far.
    const std::map<uint32_t, std::optional<Given>>& nodes() const { return nodes_; }

private:
    const Given* of(uint32_t number, int depth) {
        if (const auto read = nodes_.find(number); read != nodes_.end())
            return read->second ? &*read->second : nullptr;
        // Settled as none first: a /Parent chain that comes round again reads as ending there.
        nodes_.emplace(number, std::nullopt);
        const std::optional<Value> node = dictionaryAt(file_, number);
        if (!node || depth > maxDepth) return nullptr;
        Given given;
        const Value* up = node->find("Parent");
        if (up != nullptr && up->kind == Value::Kind::reference) {
            const Value above = *up;
            if (const Given* higher = of(above.number, depth + 1)) given.entries = higher->entries;
        }
        for (const char* key : inheritable) {
            if (const Value* held = node->find(key)) {
                given.entries.insert_or_assign(key, *held);
                given.own.insert(key);
            }
        }
        std::optional<Given>& kept = nodes_[number];
        kept = std::move(given);
        return &*kept;
    }

    const File& file_;
    std::map<uint32_t, std::optional<Given>> nodes_;
};

PdfObjects::Value atom(std::string text) {
    Value value;
    value.atom = std::move(text);
    return value;
}

}  // namespace

bool ownPageObject(File& written, const std::vector<int>& objects, int index) {
    const File* const file = &written;
    if (index < 0 || static_cast<size_t>(index) >= objects.size()) return false;
    Walk walk(*file, objects.size());
    const std::optional<std::vector<Place>> places = walk.places();
    if (!places || places->size() != objects.size()) return false;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (static_cast<int>((*places)[i].page) != objects[i]) return false;
    }
    const Place& place = (*places)[static_cast<size_t>(index)];
    const std::optional<Value> page = dictionaryAt(*file, place.page);
    if (!page) return false;
    if (file->trailer().find("Encrypt") != nullptr && holdsString(*page)) return false;

    // PDFium reads what a page inherits through its own /Parent; the copy stands where the tree lists
    // it, so it keeps what it showed whichever node that is.
    Value copy = *page;
    const Value* parent = page->find("Parent");
    const bool sameParent =
        parent != nullptr && parent->kind == Value::Kind::reference && parent->number == place.node;
    if (!sameParent) {
        Ancestry ancestry(*file);
        for (const char* key : inheritable) {
            if (copy.find(key) != nullptr) continue;
            if (const Value* found = ancestry.inherited(parent, key)) copy.set(key, *found);
        }
    }
    copy.set("Parent", Value::reference(place.node));

    const uint32_t copyNumber = file->size();
    std::map<uint32_t, Value> changes;
    changes.emplace(copyNumber, std::move(copy));
    std::optional<Value> node = dictionaryAt(*file, place.node);
    if (!node) return false;
    std::optional<Value> kids = walk.kidsOf(*node);
    if (!kids || place.position >= kids->items.size()) return false;
    kids->items[place.position] = Value::reference(copyNumber);
    if (const Value* entry = node->find("Kids"); entry->kind == Value::Kind::reference) {
        changes.emplace(entry->number, std::move(*kids));
    } else {
        node->set("Kids", std::move(*kids));
        changes.emplace(place.node, std::move(*node));
    }
    written.replace(changes);
    return true;
}

Inherited inheritedHeld(File& written) {
    const File* const file = &written;
    const std::optional<Value> catalog = file->resolvedDictionary(file->trailer().find("Root"));
    const Value* root = catalog ? catalog->find("Pages") : nullptr;
    if (root == nullptr || root->kind != Value::Kind::reference) return Inherited::none;
    // As many places as the file has objects: a tree listing nodes twice is not read past that.
    Walk walk(*file, file->size());
    const std::optional<std::vector<Place>> places = walk.places();
    if (!places) return Inherited::none;

    std::map<uint32_t, Value> pages;
    Ancestry ancestry(*file);
    for (const Place& place : *places) {
        if (pages.count(place.page) != 0) continue;
        std::optional<Value> page = dictionaryAt(*file, place.page);
        if (!page) return Inherited::none;
        ancestry.inherited(page->find("Parent"), "Rotate");
        pages.emplace(place.page, std::move(*page));
    }
    // Only the root's entries reach every page wherever it stands.
    std::set<std::string> moving;
    for (const auto& [number, given] : ancestry.nodes()) {
        if (given && number != root->number) moving.insert(given->own.begin(), given->own.end());
    }
    if (moving.empty()) return Inherited::none;
    // From here on a page may fail to be written so: that is found as well.

    const bool encrypted = file->trailer().find("Encrypt") != nullptr;
    std::map<uint32_t, Value> changes;
    for (auto& [number, page] : pages) {
        Value held = page;
        const Value* parent = page.find("Parent");
        // In this order, so that a crop box the page lacks everywhere is the media box it shows.
        for (const char* key : {"MediaBox", "CropBox", "Resources", "Rotate"}) {
            if (moving.count(key) == 0 || held.find(key) != nullptr) continue;
            if (const Value* found = ancestry.inherited(parent, key)) {
                if (encrypted && holdsString(*found)) return Inherited::notHeld;
                held.set(key, *found);
            } else if (std::string_view(key) == "MediaBox") {
                Value letter = Value::array();
                for (const char* side : {"0", "0", "612", "792"}) letter.items.push_back(atom(side));
                held.set(key, std::move(letter));
            } else if (std::string_view(key) == "CropBox") {
                const Value* media = held.find("MediaBox");
                if (media == nullptr) media = ancestry.inherited(parent, "MediaBox");
                if (media != nullptr) held.set(key, *media);
            } else if (std::string_view(key) == "Resources") {
                held.set(key, Value::dictionary());
            } else {
                held.set(key, atom("0"));
            }
        }
        if (held.entries.size() == page.entries.size()) continue;
        if (!file->atGenerationZero(number)) return Inherited::notHeld;
        changes.emplace(number, std::move(held));
    }
    // Every page holds them already.
    if (changes.empty()) return Inherited::none;
    written.replace(changes);
    return Inherited::held;
}

bool withoutLoops(File& written) {
    File* const file = &written;
    const std::optional<Value> catalog = file->resolvedDictionary(file->trailer().find("Root"));
    const Value* root = catalog ? catalog->find("Pages") : nullptr;
    if (root == nullptr || root->kind != Value::Kind::reference) return false;
    const Walk walk(*file, 0);
    std::map<uint32_t, Value> changes;
    std::set<uint32_t> path;
    // A node reached again by another way is not walked again: a tree listing nodes twice stands for
    // ever more paths.
    std::set<uint32_t> walked;
    const auto cut = [&](const auto& self, uint32_t number, int depth) -> void {
        if (depth > maxDepth || !walked.insert(number).second) return;
        std::optional<Value> node = dictionaryAt(*file, number);
        std::optional<Value> kids = node ? walk.kidsOf(*node) : std::nullopt;
        if (!kids) return;
        path.insert(number);
        Value kept = Value::array();
        for (const Value& kid : kids->items) {
            if (kid.kind == Value::Kind::reference && path.count(kid.number) != 0) continue;
            kept.items.push_back(kid);
            if (kid.kind != Value::Kind::reference) continue;
            // Most kids are pages, which name no Kids: only an object whose bytes hold the word (or a
            // name written with escapes) is read whole, which on a long document was most of the walk.
            const std::string_view written = file->span(kid.number);
            if (written.find("Kids") == std::string_view::npos && written.find('#') == std::string_view::npos)
                continue;
            const std::optional<Value> child = file->resolvedDictionary(&kid);
            if (child && child->find("Kids") != nullptr) self(self, kid.number, depth + 1);
        }
        path.erase(number);
        if (kept.items.size() == kids->items.size()) return;
        if (const Value* entry = node->find("Kids"); entry->kind == Value::Kind::reference) {
            changes.insert_or_assign(entry->number, std::move(kept));
        } else {
            node->set("Kids", std::move(kept));
            changes.insert_or_assign(number, std::move(*node));
        }
    };
    cut(cut, root->number, 0);
    if (changes.empty()) return false;
    written.replace(changes);
    return true;
}

}  // namespace kivo::PageTree
