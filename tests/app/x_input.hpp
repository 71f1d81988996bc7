#pragma once

// Real key presses and clicks made in the X server of DISPLAY through its test extension, as xdotool
// makes them, without a process for each: the walks that press hundreds of keys stay within minutes on a
// busy machine. The events arrive as the application's event loop runs on. Each call answers whether the
// server took the events; all answer false without a display.

#include <memory>

#include <QPoint>
#include <QString>

namespace kivo::testing {

class XInput {
public:
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // `keys` as xdotool names them ("ctrl+shift+s", "Escape", "bracketleft"): pressed in order, then let
    // go in the reverse order. False for a name the server's keyboard has no key for.
    bool press(const QString& keys);
    // `button` (1 left, 2 middle, 3 right) clicked at `at` in the screen's pixels.
    bool click(QPoint at, int button);
    // The X window that has the keyboard; 0 when none has or without a display.
    unsigned long focusedWindow() const;
    // Hands the keyboard to `window`, as a click on its frame would: a busy window manager can leave it
    // with the window a dialog blocks.
    bool giveKeyboard(unsigned long window);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace kivo::testing
