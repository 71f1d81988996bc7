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

// Documents written as "a+ b- c!": a opens again, b does not, c faults the fresh instance every time.
std::map<std::string, Reopens> documents(const std::string& written) {
    std::map<std::string, Reopens> open;
    for (std::size_t at = 0; at + 1 < written.size(); at += 3) {
        const char how = written[at + 1];
        open[written.substr(at, 1)] = how == '+' ? Reopens::yes : how == '-' ? Reopens::no : Reopens::faults;
    }
    return open;
}

// What a replacement did, in one line: "2 started, reopened a a c, b aside (sentence)", or "lost".
std::string summary(const ModuleInstance& instance, const FakeModule& module) {
    std::string said = std::to_string(module.started) + " started, reopened";
    for (const std::string& id : module.reopened) said += " " + id;
    for (const auto& [id, how] : module.open) {
        if (const std::string* sentence = instance.asideSentence(id))
            said += ", " + id + " aside (" + *sentence + ")";
    }
    // Whatever was set aside was let go, and nothing else.
    said += ", " + std::to_string(module.tornDown.size()) + " let go";
    return instance.lost() ? said + ", lost" : said;
}

TEST(ModuleInstance, AReplacementCostsOnlyTheDocumentsThatCannotOpenAgain) {
    const std::string renewed =
        "Kivo PDF could not open this document again when it renewed the PDF engine. Close it and open it "
        "again; the file on disk was not changed.";
    const struct {
        const char* what;
        std::string open;
        bool renewal;
        int startable;
        std::string done;
        // What a later replacement, in which every document opens and instances start, does.
        std::string later;
    } cases[] = {
        {"every document opens again", "a+ b+", false, 10, "1 started, reopened a b, 0 let go",
         "1 started, reopened a b, 0 let go"},
        {"one does not open after a fault", "a- b+", false, 10,
         "1 started, reopened b, a aside (given), 1 let go",
         "1 started, reopened b, a aside (given), 1 let go"},
        {"one does not open on a renewal", "a- b+", true, 10, "1 started, reopened b, 0 let go",
         "1 started, reopened b, 0 let go"},
        {"one faults the fresh instance", "a+ b! c+", false, 10,
         "2 started, reopened a a c, b aside (given), 1 let go",
         "1 started, reopened a c, b aside (given), 1 let go"},
        {"one faults the fresh instance on a renewal", "a+ b! c+", true, 10,
         "2 started, reopened a a c, b aside (" + renewed + "), 1 let go",
         "1 started, reopened a c, b aside (" + renewed + "), 1 let go"},
        {"no instance starts", "a+", false, 0, "0 started, reopened, 0 let go, lost",
         "0 started, reopened, 0 let go, lost"},
        {"the second instance does not start", "a! b+", false, 1,
         "1 started, reopened, a aside (given), 1 let go, lost",
         "0 started, reopened, a aside (given), 1 let go, lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeModule module;
        module.open = documents(c.open);
        module.startable = c.startable;
        module.running = false;
        ModuleInstance instance;
        if (c.renewal) {
            instance.renew(module);
        } else {
            instance.replace(module, "given");
        }
        EXPECT_EQ(summary(instance, module), c.done);

        module.reopened.clear();
        module.started = 0;
        module.startable = 10;
        for (auto& [id, how] : module.open) how = Reopens::yes;
        instance.replace(module, "given");
        EXPECT_EQ(summary(instance, module), c.later);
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
