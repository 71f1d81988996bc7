#pragma once

// Counts the queued calls that reach one object while `counting`, as a window counts what it must handle:
// a test of a flood reads how often the GUI thread was woken instead of timing it.

#include <QEvent>
#include <QObject>

namespace kivo::testing {

class QueuedCalls : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (counting && event->type() == QEvent::MetaCall) ++calls;
        return false;
    }

    bool counting = false;
    int calls = 0;
};

}  // namespace kivo::testing
