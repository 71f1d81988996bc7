/*
 * Sends synthetic key presses, clicks and keyboard focus changes to the X server named by DISPLAY,
 * through the XTest extension. The constructor opens one display connection and the destructor
 * closes it. Each method first checks that connection and answers false (or 0) when the open
 * failed. Every method that sends events ends with XSync, so the server has handled them before
 * the call returns.
 */
#include "x_input.hpp"

#include <vector>

#include <QStringList>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kivo::testing {

// Keeps the Xlib Display out of the header; the pointer stays null when XOpenDisplay failed, and
// every method tests for that.
struct XInput::Connection {
    Display* display = nullptr;
};

XInput::XInput() : connection_(std::make_unique<Connection>()) {
    // A null display name makes Xlib use the DISPLAY environment variable.
    connection_->display = XOpenDisplay(nullptr);
}

XInput::~XInput() {
    if (connection_->display != nullptr) XCloseDisplay(connection_->display);
}

bool XInput::press(const QString& keys) {
    Display* display = connection_->display;
    if (display == nullptr) return false;
    std::vector<KeyCode> codes;
    // "ctrl+shift+s" splits into three names; the four modifier words map to their left-hand
    // keysyms, and every other name goes to XStringToKeysym unchanged.
    for (const QString& name : keys.split(QLatin1Char('+'))) {
        QString keysym = name;
        if (name == QLatin1String("ctrl")) keysym = QStringLiteral("Control_L");
        if (name == QLatin1String("shift")) keysym = QStringLiteral("Shift_L");
        if (name == QLatin1String("alt")) keysym = QStringLiteral("Alt_L");
        if (name == QLatin1String("super")) keysym = QStringLiteral("Super_L");
        const KeySym symbol = XStringToKeysym(keysym.toLatin1().constData());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        // Returns before any event is sent, so an unknown name presses nothing rather than leaving
        // keys held down.
        if (code == 0) return false;
        codes.push_back(code);
    }
    // All keys go down in order, then come up in reverse order, so the modifiers are still held
    // when the last key is pressed.
    for (const KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XSync(display, False);
    return true;
}

bool XInput::click(QPoint at, int button) {
    Display* display = connection_->display;
    if (display == nullptr) return false;
    // Screen number -1 moves the pointer on the current screen.
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(display, False);
    return true;
}

unsigned long XInput::focusedWindow() const {
    Display* display = connection_->display;
    if (display == nullptr) return 0;
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    // PointerRoot means focus follows the pointer, not a window, so it is reported as 0, the same
    // as no display.
    return focused == PointerRoot ? 0 : focused;
}

bool XInput::giveKeyboard(unsigned long window) {
    Display* display = connection_->display;
    if (display == nullptr || window == 0) return false;
    XSetInputFocus(display, static_cast<Window>(window), RevertToParent, CurrentTime);
    XSync(display, False);
    return true;
}

}  // namespace kivo::testing
