/*
 * Reads an AcroForm field tree out of an indexed plain file. unnamedParents walks down from the
 * catalog's /AcroForm /Fields through /Kids. For each kid that names no dictionary as /Parent, it
 * records the first node found listing it. unparentedWidgets then climbs from each such widget,
 * through /Parent or that lister, to build its full name and the entries it inherits. namesakes
 * walks the same tree top-down to find distinct fields sharing one full name, and paths measures
 * how many visits a walk along every path would take. Each walk stops at maxDepth and reports
 * progress through RunningCommand every 256 nodes.
 */
#include "session/field_tree.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <utility>

#include "session/running_command.hpp"

namespace kivo::FieldTree {
namespace {

using PdfObjects::File;
using PdfObjects::Value;

// Empty when the object is absent, is not a dictionary, or its lookup's second part is set.
// Callers use this both to read a node and to test that a reference reaches a dictionary.
std::optional<Value> dictionaryObject(const File& file, uint32_t number) {
    auto object = file.object(number);
    if (!object || object->second || !object->first.isDictionary()) return std::nullopt;
    return std::move(object->first);
}

// The dictionaries of the tree, each parsed once however many kids name it: a field whose /Opt lists a
// thousand labels was parsed again for each of its thousand widgets.
class Nodes {
public:
    explicit Nodes(const File& file) : file_(file) {}
    const File& file() const { return file_; }
    // Null when the object is not a dictionary. The pointer holds as long as this.
    const Value* dictionary(uint32_t number) {
        // try_emplace enters an empty slot on the first ask, so a number that is no dictionary is
        // cached as empty and never parsed again. std::map keeps each entry's address fixed, so
        // the returned pointer survives later inserts.
        const auto [entry, fresh] = parsed_.try_emplace(number);
        if (fresh) entry->second = dictionaryObject(file_, number);
        return entry->second ? &*entry->second : nullptr;
    }

private:
    const File& file_;
    std::map<uint32_t, std::optional<Value>> parsed_;
};

// As PDFium follows /Parent: to a dictionary, or nowhere.
std::optional<uint32_t> parentNamed(Nodes& nodes, const Value& node) {
    const Value* parent = node.find("Parent");
    // A /Parent written inline rather than as a reference, or a reference to anything but a
    // dictionary, counts as no parent; the callers then fall back to the node that lists this one.
    if (parent == nullptr || parent->kind != Value::Kind::reference) return std::nullopt;
    if (nodes.dictionary(parent->number) == nullptr) return std::nullopt;
    return parent->number;
}

// -1 marks a character that is not a hexadecimal digit, which nameText checks before combining two
// digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name's characters, each #xx written out, as PDFium hands a name over.
std::string nameText(std::string_view atom) {
    std::string out;
    // Starts at 1 to drop the leading slash. A # is decoded only with two hex digits inside the
    // atom, so "/A#20B" gives "A B" while "/A#2" or "/A#zz" keeps the # as written.
    for (size_t i = 1; i < atom.size(); ++i) {
        if (atom[i] == '#' && i + 2 < atom.size() && hexDigit(atom[i + 1]) >= 0 &&
            hexDigit(atom[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(atom[i + 1]) * 16 + hexDigit(atom[i + 2])));
            i += 2;
        } else {
            out.push_back(atom[i]);
        }
    }
    return out;
}

std::string text(const File& file, const Value* value) {
    if (value == nullptr) return "";
    if (value->kind == Value::Kind::reference) {
        auto object = file.object(value->number);
        // Only one reference is followed. An object that is itself a reference gives an empty
        // string, which also stops a reference loop from recursing.
        if (!object || object->second || object->first.kind == Value::Kind::reference) return "";
        return text(file, &object->first);
    }
    // An array reads as its first item, and only when that item is an atom directly; a reference
    // in first place gives an empty string.
    if (value->kind == Value::Kind::array) {
        return value->items.empty() || value->items.front().kind != Value::Kind::atom
                   ? ""
                   : text(file, &value->items.front());
    }
    if (value->kind != Value::Kind::atom || value->atom.empty()) return "";
    if (value->atom[0] == '/') return nameText(value->atom);
    // Any atom that is not a name, such as a string or a number, goes through decodedText.
    return PdfObjects::decodedText(*value);
}

std::int64_t integer(const Value* value) {
    if (value == nullptr || value->kind != Value::Kind::atom) return 0;
    std::int64_t number = 0;
    const std::string& atom = value->atom;
    // The result is not checked: an atom with no leading digits, or one out of range, leaves 0,
    // and "12.5" reads as 12.
    std::from_chars(atom.data(), atom.data() + atom.size(), number);
    return number;
}

// What each entry of /Opt shows: a label alone, or the second of an export value and a label.
std::vector<std::string> optionLabels(const File& file, const Value* options) {
    std::vector<std::string> labels;
    const std::optional<Value> list = file.resolvedArray(options);
    if (!list) return labels;
    // One label per entry, empty where it cannot be read, so each label keeps the index of its
    // /Opt entry; a pair with one item gives "".
    for (const Value& option : list->items) {
        if (option.kind == Value::Kind::array) {
            labels.push_back(option.items.size() >= 2 ? text(file, &option.items[1]) : "");
        } else {
            labels.push_back(text(file, &option));
        }
    }
    return labels;
}

std::string onStateOf(const File& file, const Value& widget) {
    const std::optional<Value> appearance = file.resolvedDictionary(widget.find("AP"));
    const std::optional<Value> normal =
        appearance ? file.resolvedDictionary(appearance->find("N")) : std::nullopt;
    if (!normal) return "";
    // The first state other than Off, in the order the dictionary holds its entries. A slash is
    // put in front because nameText drops the first character. An /N holding only Off gives "".
    for (const auto& [state, stream] : normal->entries) {
        if (state != "Off") return nameText("/" + state);
    }
    return "";
}

std::map<uint32_t, uint32_t> unnamedParents(Nodes& nodes) {
    const File& file = nodes.file();
    std::map<uint32_t, uint32_t> parents;
    const Value* root = file.trailer().find("Root");
    const std::optional<Value> catalog = file.resolvedDictionary(root);
    const std::optional<Value> form =
        catalog ? file.resolvedDictionary(catalog->find("AcroForm")) : std::nullopt;
    const std::optional<Value> fields = form ? file.resolvedArray(form->find("Fields")) : std::nullopt;
    if (!fields) return parents;
    // Each entry is an object number and its depth below /Fields.
    std::vector<std::pair<uint32_t, int>> pending;
    for (const Value& field : fields->items) {
        if (field.kind == Value::Kind::reference) pending.emplace_back(field.number, 0);
    }
    // The stack pops from the back, so reversing makes the walk take fields in /Fields order; kids
    // are pushed in reverse below for the same reason.
    std::reverse(pending.begin(), pending.end());
    std::set<uint32_t> seen;
    const auto total = static_cast<std::int64_t>(file.offsets().size());
    while (!pending.empty()) {
        const auto [number, depth] = pending.back();
        pending.pop_back();
        // A node listed under several parents is expanded only the first time, and nothing at
        // maxDepth or deeper is expanded.
        if (depth >= maxDepth || !seen.insert(number).second) continue;
        // A long walk stops here for a cancel, and shows the command is still moving.
        if (seen.size() % 256 == 0)
            RunningCommand::step(CommandPhase::readingFields, static_cast<std::int64_t>(seen.size()), total);
        const Value* node = nodes.dictionary(number);
        const std::optional<Value> kids = node ? file.resolvedArray(node->find("Kids")) : std::nullopt;
        if (!kids) continue;
        for (auto kid = kids->items.rbegin(); kid != kids->items.rend(); ++kid) {
            // Skips a kid that lists its own node and anything that is not a reference.
            if (kid->kind != Value::Kind::reference || kid->number == number) continue;
            const Value* child = nodes.dictionary(kid->number);
            if (child == nullptr) continue;
            // The lister is recorded even when the kid was already walked. try_emplace keeps the
            // first one, so a kid listed by two nodes hangs under whichever the walk reaches
            // first.
            if (!parentNamed(nodes, *child)) parents.try_emplace(kid->number, number);
            pending.emplace_back(kid->number, depth + 1);
        }
    }
    return parents;
}

// Only widgets that name no /Parent and are listed as a kid somewhere appear here. A widget listed
// only in /Fields has no entry in parents. Keys are object numbers.
std::map<int, Widget> unparentedWidgets(const File& file) {
    std::map<int, Widget> widgets;
    Nodes nodes(file);
    const std::map<uint32_t, uint32_t> parents = unnamedParents(nodes);
    // The labels of each /Opt, read once for all the widgets below it.
    std::map<const Value*, std::shared_ptr<const std::vector<std::string>>> labelsOf;
    for (const auto& [number, lister] : parents) {
        const Value* kid = nodes.dictionary(number);
        const Value* subtype = kid ? kid->find("Subtype") : nullptr;
        // Nodes that are not widgets are only passed through as fields above some widget.
        if (subtype == nullptr || !subtype->isName("Widget")) continue;
        // The kid, then each field above it: through /Parent where a node names one, else the node
        // that lists it.
        std::vector<const Value*> chain{kid};
        std::set<uint32_t> passed{number};
        // passed stops a loop of parents, and the chain holds at most maxDepth + 1 nodes. For
        // example, widget 12 listed by 8, whose /Parent is 5, where 5 has neither a parent nor a
        // lister, gives the chain {12, 8, 5}.
        for (std::optional<uint32_t> above = lister;
             above && chain.size() <= static_cast<size_t>(maxDepth);) {
            if (!passed.insert(*above).second) break;
            const Value* node = nodes.dictionary(*above);
            if (node == nullptr) break;
            std::optional<uint32_t> next = parentNamed(nodes, *node);
            if (!next) {
                const auto listed = parents.find(*above);
                if (listed != parents.end()) next = listed->second;
            }
            chain.push_back(node);
            above = next;
        }
        // Searches from the kid upward, so the nearest node holding a key wins over those above
        // it.
        const auto inherited = [&](std::string_view key) -> const Value* {
            for (const Value* node : chain) {
                if (const Value* found = node->find(key)) return found;
            }
            return nullptr;
        };
        Widget widget;
        // Joins titles from the top down and skips empty ones: titles "form", "" and "a" give
        // "form.a".
        for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
            if (const Value* title = (*node)->find("T")) {
                const std::string piece = text(file, title);
                if (piece.empty()) continue;
                widget.name += (widget.name.empty() ? "" : ".") + piece;
            }
        }
        // A widget with no title anywhere above it is left out.
        if (widget.name.empty()) continue;
        widget.fieldType = text(file, inherited("FT"));
        widget.flags = integer(inherited("Ff"));
        widget.value = text(file, inherited("V"));
        if (const Value* options = inherited("Opt")) {
            // The key is the address of the /Opt entry inside a cached dictionary, so widgets that
            // inherit it from one field share one label list. This relies on Nodes keeping each
            // dictionary in place.
            auto [labels, fresh] = labelsOf.try_emplace(options);
            if (fresh)
                labels->second =
                    std::make_shared<const std::vector<std::string>>(optionLabels(file, options));
            widget.options = labels->second;
        }
        // Unlike the entries above, the on state and shown state are read from the widget itself,
        // never inherited.
        widget.onState = onStateOf(file, *kid);
        widget.shownState = text(file, kid->find("AS"));
        widgets.emplace(static_cast<int>(number), std::move(widget));
    }
    return widgets;
}

std::map<std::string, std::set<uint32_t>> namesakes(const File& file) {
    std::map<std::string, std::set<uint32_t>> named;
    const std::optional<Value> catalog = file.resolvedDictionary(file.trailer().find("Root"));
    const std::optional<Value> form =
        catalog ? file.resolvedDictionary(catalog->find("AcroForm")) : std::nullopt;
    const std::optional<Value> fields = form ? file.resolvedArray(form->find("Fields")) : std::nullopt;
    if (!fields) return named;
    // Each pending node carries the name built from the titled fields above it, so no node climbs
    // back up.
    struct Step {
        uint32_t number;
        int depth;
        std::string above;  // the full name of the fields above
        uint32_t titled;    // the nearest of them with a /T
    };
    std::vector<Step> pending;
    for (auto field = fields->items.rbegin(); field != fields->items.rend(); ++field) {
        if (field->kind == Value::Kind::reference) pending.push_back(Step{field->number, 0, "", 0});
    }
    std::set<uint32_t> seen;
    const auto total = static_cast<std::int64_t>(file.offsets().size());
    while (!pending.empty()) {
        Step step = std::move(pending.back());
        pending.pop_back();
        // A node reached along a second path is skipped, so its name comes from the first path
        // that reaches it.
        if (step.depth >= maxDepth || !seen.insert(step.number).second) continue;
        if (seen.size() % 256 == 0)
            RunningCommand::step(CommandPhase::findingFields, static_cast<std::int64_t>(seen.size()), total);
        const std::optional<Value> node = dictionaryObject(file, step.number);
        if (!node) continue;
        if (const std::string title = text(file, node->find("T")); !title.empty()) {
            step.above += (step.above.empty() ? "" : ".") + title;
            step.titled = step.number;
        }
        const Value* subtype = node->find("Subtype");
        // A widget with no titled node above it (titled still 0) is not recorded. The set means
        // several widgets of one field count once.
        if (subtype != nullptr && subtype->isName("Widget") && step.titled != 0)
            named[step.above].insert(step.titled);
        const std::optional<Value> kids = file.resolvedArray(node->find("Kids"));
        if (!kids) continue;
        for (auto kid = kids->items.rbegin(); kid != kids->items.rend(); ++kid) {
            if (kid->kind == Value::Kind::reference && kid->number != step.number)
                pending.push_back(Step{kid->number, step.depth + 1, step.above, step.titled});
        }
    }
    // Keeps only names shared by two or more distinct titled nodes. For example, fields 10 and 20,
    // both titled "a" under "f", give "f.a" → {10, 20} and stay. One field's two widgets give {10}
    // and go.
    std::erase_if(named, [](const auto& entry) { return entry.second.size() < 2; });
    return named;
}

}  // namespace

std::map<uint32_t, uint32_t> unnamedParents(const File& file) {
    Nodes nodes(file);
    return unnamedParents(nodes);
}

// For example, 2000 nodes set the bound at 8000 visits, while 100 nodes still get 4096.
bool Paths::lattice() const {
    // A form that lists some fields both in /Fields and under their parent visits those twice, and
    // PDFium reads it in no time; only a walk many times the tree's size is refused.
    return visits > std::max<std::uint64_t>(4096, 4 * static_cast<std::uint64_t>(nodes));
}

Paths paths(std::span<const uint8_t> plainFile) {
    Paths paths;
    const std::optional<File> file = File::index(plainFile);
    if (!file) return paths;
    const std::optional<Value> catalog = file->resolvedDictionary(file->trailer().find("Root"));
    const std::optional<Value> form =
        catalog ? file->resolvedDictionary(catalog->find("AcroForm")) : std::nullopt;
    const std::optional<Value> fields = form ? file->resolvedArray(form->find("Fields")) : std::nullopt;
    if (!fields) return paths;

    // Each node's kids, read once however many paths reach it.
    std::map<uint32_t, std::vector<uint32_t>> kidsOf;
    std::vector<uint32_t> roots;
    // A field listed twice in /Fields becomes a root twice, and is counted twice below.
    for (const Value& field : fields->items) {
        if (field.kind == Value::Kind::reference && dictionaryObject(*file, field.number))
            roots.push_back(field.number);
    }
    std::vector<uint32_t> pending = roots;
    const auto total = static_cast<std::int64_t>(file->offsets().size());
    while (!pending.empty()) {
        const uint32_t number = pending.back();
        pending.pop_back();
        // The entry is made before the node is read, so each node is read once even when pushed
        // from several parents.
        auto [entry, fresh] = kidsOf.try_emplace(number);
        if (!fresh) continue;
        if (kidsOf.size() % 256 == 0)
            RunningCommand::step(CommandPhase::readingFields, static_cast<std::int64_t>(kidsOf.size()),
                                 total);
        const std::optional<Value> node = dictionaryObject(*file, number);
        const std::optional<Value> kids = node ? file->resolvedArray(node->find("Kids")) : std::nullopt;
        if (!kids) continue;
        // Repeated kids and self-references stay in the list, because every path they add is a
        // visit the count below must include.
        for (const Value& kid : kids->items) {
            if (kid.kind != Value::Kind::reference || !dictionaryObject(*file, kid.number)) continue;
            entry->second.push_back(kid.number);
            if (!kidsOf.contains(kid.number)) pending.push_back(kid.number);
        }
    }
    // The number of distinct dictionaries reachable from /Fields.
    paths.nodes = kidsOf.size();

    // The visits below a node depend only on the node and its depth, so each pair is counted once:
    // at most `maxDepth` counts per node, whatever the number of paths.
    std::map<std::pair<uint32_t, int>, std::uint64_t> below;
    const auto saturated = [](std::uint64_t a, std::uint64_t b) { return std::min(visitLimit, a + b); };
    // Counts the node plus the visits below each kid, one level deeper. For example, root A with
    // kids B and C, each listing D, gives 1 + 2 + 2 = 5 visits over 4 nodes. A node listing itself
    // counts once per depth until maxDepth.
    const auto visits = [&](const auto& self, uint32_t number, int depth) -> std::uint64_t {
        if (depth >= maxDepth) return 0;
        if (const auto known = below.find({number, depth}); known != below.end()) return known->second;
        std::uint64_t count = 1;
        for (const uint32_t kid : kidsOf[number]) {
            // Once the count reaches visitLimit, further kids cannot change it.
            if (count >= visitLimit) break;
            count = saturated(count, self(self, kid, depth + 1));
        }
        below.emplace(std::pair{number, depth}, count);
        return count;
    };
    for (const uint32_t root : roots) paths.visits = saturated(paths.visits, visits(visits, root, 0));
    return paths;
}

// A file that fails to index gives an empty Reading.
Reading read(std::span<const uint8_t> plainFile) {
    Reading reading;
    const std::optional<File> file = File::index(plainFile);
    if (!file) return reading;
    reading.unparented = unparentedWidgets(*file);
    reading.namesakes = namesakes(*file);
    return reading;
}

}  // namespace kivo::FieldTree
