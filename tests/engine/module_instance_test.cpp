// Replacing the module's instance, against a fake module whose documents open again, fail to, or fault
// the fresh instance: what each replacement costs which document, and how many instances it starts.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine_failure.hpp"
#include "engine/module_instance.hpp"

namespace kivo {
namespace {

// How a document meets a fresh instance: it opens, fails to open, or faults the instance, once or always.
enum class Reopens { yes, no, faultsOnce, faults };

class FakeModule final : public ModuleInstance::Host {
public:
    std::map<std::string, Reopens> open;
    // Instances it can still start.
    int startable = 10;
    int started = 0;
    bool running = true;
    std::vector<std::string> reopened;
    std::vector<std::string> tornDown;

    bool restart() override {
        if (startable == 0) return false;
        --startable;
        ++started;
        running = true;
        return true;
    }
    bool usable() const override { return running; }
    std::vector<std::string> documents() const override {
        std::vector<std::string> ids;
        for (const auto& [id, how] : open) ids.push_back(id);
        return ids;
    }
    void reopen(const std::string& document) override {
        Reopens& how = open.at(document);
        if (how == Reopens::faultsOnce || how == Reopens::faults) {
            running = false;
            if (how == Reopens::faultsOnce) how = Reopens::yes;
            throw std::runtime_error("trap");
        }
        if (how == Reopens::no) throw std::runtime_error("no PDF");
        reopened.push_back(document);
    }
    void teardown(const std::string& document) noexcept override { tornDown.push_back(document); }
};

// The documents set aside, each with its sentence: "b: aside (sentence)".
std::vector<std::string> states(const ModuleInstance& instance, const FakeModule& module) {
    std::vector<std::string> said;
    for (const auto& [id, how] : module.open) {
        if (const std::string* sentence = instance.asideSentence(id))
            said.push_back(id + ": aside (" + *sentence + ")");
    }
    return said;
}

TEST(ModuleInstance, AReplacementCostsOnlyTheDocumentsThatCannotOpenAgain) {
    const std::string renewed =
        "Kivo PDF could not open this document again when it renewed the PDF engine. Close it and open it "
        "again; the file on disk was not changed.";
    const struct {
        const char* what;
        std::map<std::string, Reopens> open;
        bool renewal;
        int startable;
        int started;
        std::vector<std::string> reopened;
        std::vector<std::string> aside;
        bool lost;
        // What a later replacement, in which every document opens, opens again.
        std::vector<std::string> later;
    } cases[] = {
        {"every document opens again",
         {{"a", Reopens::yes}, {"b", Reopens::yes}},
         false,
         10,
         1,
         {"a", "b"},
         {},
         false,
         {"a", "b"}},
        {"one does not open after a fault",
         {{"a", Reopens::no}, {"b", Reopens::yes}},
         false,
         10,
         1,
         {"b"},
         {"a: aside (not reopened)"},
         false,
         {"b"}},
        {"one does not open on a renewal",
         {{"a", Reopens::no}, {"b", Reopens::yes}},
         true,
         10,
         1,
         {"b"},
         {},
         false,
         {"b"}},
        {"one faults the fresh instance",
         {{"a", Reopens::yes}, {"b", Reopens::faults}, {"c", Reopens::yes}},
         false,
         10,
         2,
         {"a", "a", "c"},
         {"b: aside (not reopened)"},
         false,
         {"a", "c"}},
        {"one faults the fresh instance on a renewal",
         {{"a", Reopens::yes}, {"b", Reopens::faults}, {"c", Reopens::yes}},
         true,
         10,
         2,
         {"a", "a", "c"},
         {"b: aside (" + renewed + ")"},
         false,
         {"a", "c"}},
        {"no instance starts", {{"a", Reopens::yes}}, false, 0, 0, {}, {}, true, {}},
        {"the second instance does not start",
         {{"a", Reopens::faults}, {"b", Reopens::yes}},
         false,
         1,
         1,
         {},
         {"a: aside (not reopened)"},
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeModule module;
        module.open = c.open;
        module.startable = c.startable;
        module.running = false;
        ModuleInstance instance;
        if (c.renewal) {
            instance.renew(module);
        } else {
            instance.replace(module, "not reopened");
        }
        EXPECT_EQ(module.started, c.started);
        EXPECT_EQ(module.reopened, c.reopened);
        EXPECT_EQ(states(instance, module), c.aside);
        EXPECT_EQ(instance.lost(), c.lost);
        // Whatever was set aside was let go; nothing else was.
        EXPECT_EQ(module.tornDown.size(), c.aside.size());

        // A later replacement opens again only what the last one did not cost, and none once lost.
        module.reopened.clear();
        module.started = 0;
        for (auto& [id, how] : module.open) how = Reopens::yes;
        instance.replace(module, "not reopened");
        EXPECT_EQ(module.started, c.lost ? 0 : 1);
        EXPECT_EQ(module.reopened, c.later);
    }
}

// A document a renewal left closed is opened by its own next command: that command fails while it cannot
// be, with the sentence for it where nothing faulted and as the fault failed where the instance faulted.
TEST(ModuleInstance, ADocumentARenewalLeftClosedIsOpenedByItsNextCommand) {
    const std::string stillClosed =
        "Kivo PDF could not open this document again after giving back memory it no longer needed. Your "
        "changes are kept, and it tries again with your next command.";
    FakeModule module;
    module.open = {{"a", Reopens::no}, {"b", Reopens::yes}};
    ModuleInstance instance;
    instance.renew(module);
    ASSERT_EQ(module.reopened, std::vector<std::string>{"b"});

    instance.reopenIfLeftClosed(module, "b");
    EXPECT_EQ(module.reopened, std::vector<std::string>{"b"}) << "b was open";
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            instance.reopenIfLeftClosed(module, "a");
            ADD_FAILURE() << "a cannot be opened yet";
        } catch (const EngineFailure& failure) {
            EXPECT_EQ(failure.message, stillClosed);
        }
    }
    module.open["a"] = Reopens::faults;
    EXPECT_THROW(instance.reopenIfLeftClosed(module, "a"), std::runtime_error);
    module.open["a"] = Reopens::yes;
    instance.reopenIfLeftClosed(module, "a");
    instance.reopenIfLeftClosed(module, "a");
    EXPECT_EQ(module.reopened, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(instance.asideSentence("a"), nullptr);

    // Closing forgets either state.
    module.open = {{"a", Reopens::no}, {"b", Reopens::faults}};
    instance.renew(module);
    instance.forget("a");
    instance.forget("b");
    module.reopened.clear();
    instance.reopenIfLeftClosed(module, "a");
    EXPECT_EQ(instance.asideSentence("b"), nullptr);
    EXPECT_TRUE(module.reopened.empty());
}

}  // namespace
}  // namespace kivo
