#pragma once

// The PDF module's instance and its replacement. A fault in the instance (a trap) leaves it and every
// document open in it unusable, but each document keeps its own bytes, history and census outside it:
// the instance is thrown away, a fresh one started and every document opened in it again, so that a
// fault costs only the document whose command met it. This owner knows which documents a fault cost
// (set aside) and which a renewal, the worker's own choice, left closed to be opened by their next
// command. Used by one thread at a time, under the PDFium lock.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kivo {

class ModuleInstance {
public:
    // The module and the documents open in it, as a replacement sees them; a fake in tests.
    class Host {
    public:
        virtual ~Host() = default;
        // Throws the instance away and starts a fresh one; false when none could be started.
        virtual bool restart() = 0;
        // Whether the instance is usable: no trap since it started.
        virtual bool usable() const = 0;
        // The open documents, in the order they are opened again.
        virtual std::vector<std::string> documents() const = 0;
        // Opens a document again in the fresh instance; throws when it does not open.
        virtual void reopen(const std::string& document) = 0;
        // Lets go a document's PDF, which lived in the instance thrown away; nothing for one not open.
        virtual void teardown(const std::string& document) noexcept = 0;
    };

    // After a fault: starts a fresh instance and opens every document not set aside in it again. One that
    // does not open is set aside in turn, with `notReopened`, and one that faults the fresh instance costs
    // another restart. Does nothing, then or ever after, once no instance could be started (see lost).
    void replace(Host& host, const std::string& notReopened);
    // The same, between two commands, as the worker's own choice: a document that fails to open without a
    // fault is left closed for its next command to open (see reopenIfLeftClosed) rather than set aside.
    void renew(Host& host);
    // Sets a document aside for good, with the sentence its commands but close are refused with.
    void setAside(Host& host, const std::string& document, std::string sentence);
    // That sentence, or null for a document not set aside.
    const std::string* asideSentence(const std::string& document) const;
    // Opens again a document a renewal left closed, and nothing else; fails, leaving it closed for the
    // next command to try, with an EngineFailure where nothing faulted and as the reopening did where
    // the instance faulted.
    void reopenIfLeftClosed(Host& host, const std::string& document);
    // Forgets a document that closed.
    void forget(const std::string& document) noexcept;
    // Whether no instance could be started: every command then fails with the trap's failure.
    bool lost() const noexcept { return lost_; }

private:
    void replace(Host& host, const std::string& notReopened, bool renewal);

    // Documents a fault of the instance cost their PDF, with their sentence: a document that faults the
    // instance cannot fault it again and again.
    std::map<std::string, std::string> setAside_;
    // Documents a renewal could not open again though nothing faulted: each keeps its bytes, edits and
    // history, and its next command opens it again first.
    std::set<std::string> reopenLater_;
    bool lost_ = false;
};

}  // namespace kivo
