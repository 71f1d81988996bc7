/*
 * Checks DocumentHistory against FakeDocument, a document whose whole state is one label carried
 * as its only page id. The first test runs a chain of edits, undos, redos and rollbacks on one
 * history and document, each step starting from what the last left, and checks the label, the
 * generation and both stacks after each. The second test drives keep with prepared byte buffers to
 * check when the state an edit leaves is appended to the opened bytes, written whole, or refused.
 * Edits follow the order checkpoint, change, then commit or rollback.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "failures.hpp"
#include "session/document_history.hpp"

namespace kivo {
namespace {

using testing::failureOf;
using testing::Thrown;
using State = DocumentHistory::State;

// A document known by the id of its only page, which every state it stands in carries. A state opens
// unless its label is refused; bytes read as the document when they are among `readable`.
class FakeDocument final : public DocumentHistory::Document {
public:
    // The state the document stands in; standing reports it and open and take replace it.
    std::string label = "loaded";
    // Labels whose states make open throw, to test steps that fail.
    std::set<std::string> unopenable;
    // What engineUsable reports; when false, the history is expected to take a state rather than
    // open it.
    bool engine = true;
    // Counts calls to take; the step test expects exactly one, from the rollback made without an
    // engine.
    int taken = 0;

    DocumentBytes::Shared loadedBytes = DocumentBytes::empty();
    DocumentBytes::Shared appendedBytes;
    DocumentBytes::Shared wholeBytes;
    // Buffers that read as the document, matched by address, so two buffers with equal content can
    // answer differently.
    std::set<const DocumentBytes*> readable;
    int appends = 0;
    // The page ids of the last readsAsOpen call; mutable because that call is const.
    mutable std::vector<std::string> askedPages;
    // Which keep method ran last, or "nothing" when neither did.
    std::string kept = "nothing";

    State standing() const override { return State{nullptr, {PageInfo{label}}}; }
    // Throws before touching the label, so a failed open leaves the document as it stood.
    void open(const State& state) override {
        const std::string& wanted = state.pages.at(0).id;
        if (unopenable.count(wanted) != 0) throw EngineFailure(FailureCode::unsupported, "Does not open.");
        label = wanted;
    }
    bool engineUsable() const override { return engine; }
    // Adopts the state unchecked, ignoring `unopenable`; it is noexcept, so this path cannot fail.
    void take(State state) noexcept override {
        label = state.pages.at(0).id;
        ++taken;
    }

    const DocumentBytes& loaded() const override { return *loadedBytes; }
    // Counts calls, so a row with no appended bytes can check they were never asked for.
    DocumentBytes::Shared appended() override {
        ++appends;
        return appendedBytes;
    }
    DocumentBytes::Shared whole() override { return wholeBytes; }
    // Answers by address alone; the bytes' content is never read.
    bool readsAsOpen(const DocumentBytes& bytes, const std::vector<std::string>& pageIds) const override {
        askedPages = pageIds;
        return readable.count(&bytes) != 0;
    }
    void keepAppended(DocumentBytes::Shared) override { kept = "appended"; }
    void keepWhole(const DocumentBytes::Shared&, const std::vector<std::string>&) override { kept = "whole"; }
};

// "label@generation" for each state of a stack, oldest first.
std::string described(const std::vector<State>& stack) {
    std::string out;
    for (const State& state : stack) {
        if (!out.empty()) out += ' ';
        out += state.pages.at(0).id + "@" + std::to_string(state.generation);
    }
    return out;
}

// Checkpoints before the label changes so the history saves the state the edit leaves behind.
void edit(DocumentHistory& history, FakeDocument& document, const std::string& label) {
    history.checkpoint(document);
    document.label = label;
    history.commit();
}

// Each step runs on what the steps before it left. A step that fails leaves the document, its
// generation and both stacks as they were; a rollback never fails.
TEST(DocumentHistorySteps, StatesComeBackInOrderAndAFailedStepChangesNothing) {
    using Act = std::function<void(DocumentHistory&, FakeDocument&)>;
    // `fails` is the failure code the step must throw, or none; the other fields are the label,
    // generation and described stacks expected after it.
    struct Step {
        const char* name;
        Act act;
        std::optional<FailureCode> fails;
        std::string document;
        std::int64_t generation;
        std::string undo;
        std::string redo;
    };
    // step takes true for undo and false for redo.
    const auto undo = [](DocumentHistory& h, FakeDocument& d) { h.step(d, true); };
    const auto redo = [](DocumentHistory& h, FakeDocument& d) { h.step(d, false); };
    const auto editTo = [](const char* label) {
        return [label](DocumentHistory& h, FakeDocument& d) { edit(h, d, label); };
    };
    // Makes a change and rolls it back, so the label must return to the checkpointed state.
    const auto rolledBack = [](const char* label) {
        return [label](DocumentHistory& h, FakeDocument& d) {
            h.checkpoint(d);
            d.label = label;
            h.rollback(d);
        };
    };
    // Generations only grow: after "edit b" at 2, two undos bring "loaded" back at 0, yet the edit
    // after them gets 3, and the edit at the end gets 4 because 3 was given to c.
    const Step steps[] = {
        {"a rollback before any edit",
         [](DocumentHistory& h, FakeDocument& d) { h.rollback(d); },
         {},
         "loaded",
         0,
         "",
         ""},
        {"edit a", editTo("a"), {}, "a", 1, "loaded@0", ""},
        {"edit b", editTo("b"), {}, "b", 2, "loaded@0 a@1", ""},
        {"undo", undo, {}, "a", 1, "loaded@0", "b@2"},
        {"undo again", undo, {}, "loaded", 0, "", "b@2 a@1"},
        {"undo with nothing left", undo, FailureCode::emptyHistory, "loaded", 0, "", "b@2 a@1"},
        {"redo", redo, {}, "a", 1, "loaded@0", "b@2"},
        {"an edit after an undo forgets redo", editTo("c"), {}, "c", 3, "loaded@0 a@1", ""},
        {"redo with nothing left", redo, FailureCode::emptyHistory, "c", 3, "loaded@0 a@1", ""},
        {"an edit rolled back", rolledBack("d"), {}, "c", 3, "loaded@0 a@1", ""},
        {"undo to a state that does not open",
         [&](DocumentHistory& h, FakeDocument& d) {
             // Making "a" unopenable just before the undo makes open throw, so the stacks and
             // generation must stay as they were.
             d.unopenable = {"a"};
             undo(h, d);
         },
         FailureCode::unsupported, "c", 3, "loaded@0 a@1", ""},
        {"a rollback to a state that does not open keeps its checkpoint",
         [](DocumentHistory& h, FakeDocument& d) {
             // Here the rollback cannot open "c", yet throws nothing: the document stays at "e"
             // and the checkpoint c@3 stays on the undo stack for a later try.
             d.unopenable = {"c"};
             h.checkpoint(d);
             d.label = "e";
             h.rollback(d);
         },
         {},
         "e",
         3,
         "loaded@0 a@1 c@3",
         ""},
        {"that rollback once the state opens",
         [](DocumentHistory& h, FakeDocument& d) {
             // With "c" openable again, the rollback left pending reopens it and pops c@3.
             d.unopenable.clear();
             h.rollback(d);
         },
         {},
         "c",
         3,
         "loaded@0 a@1",
         ""},
        {"without an engine a rollback takes the state unopened",
         [](DocumentHistory& h, FakeDocument& d) {
             // With no usable engine the rollback takes "c" through take, so `unopenable` has no
             // effect; both settings are restored so later steps run as normal.
             h.checkpoint(d);
             d.label = "f";
             d.engine = false;
             d.unopenable = {"c"};
             h.rollback(d);
             d.engine = true;
             d.unopenable.clear();
         },
         {},
         "c",
         3,
         "loaded@0 a@1",
         ""},
        {"an edit after it gets a generation never given", editTo("g"), {}, "g", 4, "loaded@0 a@1 c@3", ""},
    };
    // One history and one document serve every step, so each row depends on the rows above it.
    DocumentHistory history;
    FakeDocument document;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // failureOf catches what the step throws, so the checks below run after failing steps too.
        const Thrown thrown = failureOf([&] { step.act(history, document); });
        EXPECT_EQ(thrown.code, step.fails) << thrown;
        EXPECT_EQ(document.label, step.document);
        EXPECT_EQ(history.states().generation(), step.generation);
        EXPECT_EQ(described(history.states().undoStack()), step.undo);
        EXPECT_EQ(described(history.states().redoStack()), step.redo);
        EXPECT_EQ(history.canUndo(), !step.undo.empty());
        EXPECT_EQ(history.canRedo(), !step.redo.empty());
    }
    EXPECT_EQ(document.taken, 1);
}

// Bytes that read as a document written whole in `base` bytes, then `revisions` appended revisions
// adding `growth` bytes in all; `first` opens the whole write.
DocumentBytes::Shared layered(std::int64_t base, int revisions, std::int64_t growth,
                              const std::string& first = "") {
    const std::string end = "startxref\n0\n%%EOF";
    std::string text = "%PDF-1.7\n" + first;
    text += std::string(static_cast<size_t>(base) - text.size() - end.size(), '.') + end;
    for (int i = 0; i < revisions; ++i) {
        const std::int64_t part = growth / revisions + (i == 0 ? growth % revisions : 0);
        text += std::string(static_cast<size_t>(part) - end.size(), '.') + end;
    }
    return DocumentBytes::copied(text);
}

// Where the state an edit leaves is kept: appended to the bytes the document was opened from while
// the chain stays short and small beside the whole write, else written whole; and when neither reads
// as the document does, nowhere, and the document takes no further change.
TEST(DocumentHistoryKeep, AppendsWithinTheBoundsAndElseWritesWhole) {
    // `appended` is what appended returns, the two flags say which buffers read as the document,
    // `kept` names the keep method expected, and `handedOn` whether the callback must run.
    struct Case {
        const char* name;
        DocumentBytes::Shared loaded;
        DocumentBytes::Shared appended;  // null: asking for it is a fault
        bool appendedReads;
        bool wholeReads;
        const char* kept;
        bool handedOn;
    };
    constexpr std::int64_t base = 100'000;
    const std::string laterGeneration = "1 1 obj\nnull\nendobj\n";
    const std::string openStream = "1 0 obj\n<< /Length 9 >>\nstream\n";
    // The rows place the bounds: at most eight appended revisions, and growth up to the first
    // whole write (100,000 allowed, 100,001 not) or, for a short document, up to 65,536 bytes; no
    // opened bytes, an object of a later generation or an open stream send it straight to a whole
    // write.
    const Case cases[] = {
        {"a first edit", layered(base, 0, 0), layered(base, 1, 500), true, true, "appended", true},
        {"the eighth revision", layered(base, 7, 7000), layered(base, 8, 8000), true, true, "appended", true},
        {"a ninth is not tried", layered(base, 8, 8000), nullptr, true, true, "whole", false},
        {"an append ending twice past the eighth", layered(base, 7, 7000), layered(base, 9, 9000), true, true,
         "whole", false},
        {"growth of the whole write", layered(base, 0, 0), layered(base, 1, base), true, true, "appended",
         true},
        {"a byte more", layered(base, 0, 0), layered(base, 1, base + 1), true, true, "whole", false},
        {"a short document up to the floor", layered(1000, 0, 0), layered(1000, 1, 65'536), true, true,
         "appended", true},
        {"a short document past the floor", layered(1000, 0, 0), layered(1000, 1, 65'537), true, true,
         "whole", false},
        {"no bytes opened", DocumentBytes::empty(), nullptr, true, true, "whole", false},
        {"an object of a later generation", layered(base, 0, 0, laterGeneration), nullptr, true, true,
         "whole", false},
        {"a stream left open", layered(base, 0, 0, openStream), nullptr, true, true, "whole", false},
        {"an append that reads otherwise", layered(base, 0, 0), layered(base, 1, 500), false, true, "whole",
         true},
        {"neither reads", layered(base, 0, 0), layered(base, 1, 500), false, false, "nothing", true},
        {"no append tried and the whole write reads otherwise", layered(base, 8, 8000), nullptr, true, false,
         "nothing", false},
    };
    // Every row must pass these page ids to readsAsOpen, whichever buffer ends up asked.
    const std::vector<std::string> changed = {"page-2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDocument document;
        document.loadedBytes = c.loaded;
        document.appendedBytes = c.appended;
        document.wholeBytes = DocumentBytes::copied("whole");
        // Appended bytes count as readable only when the row has them.
        if (c.appendedReads && c.appended) document.readable.insert(c.appended.get());
        if (c.wholeReads) document.readable.insert(document.wholeBytes.get());
        bool handedOn = false;
        DocumentHistory history;
        const Thrown thrown = failureOf([&] {
            // The callback must run in exactly the rows that build appended bytes, and always with
            // those bytes, even when they then fail to read.
            history.keep(document, changed, [&](const DocumentBytes::Shared& bytes) {
                handedOn = true;
                EXPECT_EQ(bytes, c.appended);
            });
        });
        // A refused keep throws unsupported with the refusal text, and requireKeepable must then
        // throw the same, while a kept change leaves both calls silent.
        const bool refused = std::string(c.kept) == "nothing";
        EXPECT_EQ(document.kept, c.kept);
        EXPECT_EQ(handedOn, c.handedOn);
        // Exactly one request for appended bytes where the row gives them, and none where it
        // leaves them null.
        EXPECT_EQ(document.appends, c.appended ? 1 : 0);
        EXPECT_EQ(document.askedPages, changed);
        const Thrown refusal{FailureCode::unsupported,
                             "Kivo PDF cannot keep an undo history for this file, so it will not change it. "
                             "Nothing changed."};
        EXPECT_EQ(thrown, refused ? refusal : Thrown{});
        // A document whose change could not be kept takes no further change.
        EXPECT_EQ(failureOf([&] { history.requireKeepable(); }), refused ? refusal : Thrown{});
    }
}

}  // namespace
}  // namespace kivo
