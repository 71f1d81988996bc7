/*
 * Finds the text editor that holds the keyboard in the active window, seeing through an editable
 * combo box or a spin box to the line edit inside it, so that edit commands can act on it whatever
 * its kind. A FocusedText keeps one pointer per editor kind, and of() sets at most one of them.
 * each() runs a generic lambda on whichever is set, so every command does nothing when none is.
 * The overloads below pick where undo and redo history is read from by the editor's type, at
 * compile time.
 */
#include "app/desktop/focused_text.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>

namespace kivo {
namespace {

// A one-line field keeps its own history; a multi-line editor's is its document's.
bool undoAvailable(const QLineEdit& field) { return field.isUndoAvailable(); }
// Being no template, this overload wins for a QLineEdit; the templates serve the editors that own
// a document().
bool redoAvailable(const QLineEdit& field) { return field.isRedoAvailable(); }
template <class Editor>
bool undoAvailable(const Editor& editor) {
    return editor.document()->isUndoAvailable();
}
template <class Editor>
bool redoAvailable(const Editor& editor) {
    return editor.document()->isRedoAvailable();
}

}  // namespace

FocusedText FocusedText::current() {
    QWidget* window = QApplication::activeWindow();
    // With no active window, the result is empty and tests false.
    return of(window != nullptr ? window->focusWidget() : nullptr);
}

FocusedText FocusedText::of(QWidget* widget) {
    FocusedText text;
    // A spin box or an editable combo box keeps the keyboard itself and edits through its own field.
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo != nullptr && combo->isEditable()) {
        text.line_ = combo->lineEdit();
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        // When the spin box has no child line edit, the result stays empty.
        text.line_ = spin->findChild<QLineEdit*>();
    } else {
        text.line_ = qobject_cast<QLineEdit*>(widget);
        text.rich_ = qobject_cast<QTextEdit*>(widget);
        text.plain_ = qobject_cast<QPlainTextEdit*>(widget);
    }
    return text;
}

FocusedText::operator bool() const { return line_ || rich_ || plain_; }

bool FocusedText::isMultiLine() const { return rich_ || plain_; }

bool FocusedText::isEditable() const {
    bool editable = false;
    // At most one editor is set, so the lambda runs at most once and its value stands; with none,
    // it stays false.
    each([&](auto& widget) { editable = !widget.isReadOnly() && widget.isEnabled(); });
    return editable;
}

template <class Action>
void FocusedText::each(Action&& action) const {
    if (line_) action(*line_);
    if (rich_) action(*rich_);
    if (plain_) action(*plain_);
}

bool FocusedText::canUndo() const {
    bool can = false;
    // A read-only editor offers no undo, even when its history has steps.
    each([&](auto& widget) { can = !widget.isReadOnly() && undoAvailable(widget); });
    return can;
}

bool FocusedText::canRedo() const {
    bool can = false;
    each([&](auto& widget) { can = !widget.isReadOnly() && redoAvailable(widget); });
    return can;
}

void FocusedText::undo() {
    each([](auto& widget) { widget.undo(); });
}
void FocusedText::redo() {
    each([](auto& widget) { widget.redo(); });
}
void FocusedText::cut() {
    each([](auto& widget) { widget.cut(); });
}
void FocusedText::copy() {
    each([](auto& widget) { widget.copy(); });
}
void FocusedText::selectAll() {
    each([](auto& widget) { widget.selectAll(); });
}

// const because only the widget changes, not which widget this refers to.
void FocusedText::insertPlainText(const QString& text) const {
    if (line_) line_->insert(text);
    if (rich_) rich_->insertPlainText(text);
    if (plain_) plain_->insertPlainText(text);
}

void FocusedText::placeCaret(const QWidget* at, QPoint point) const {
    // `point` is in `at`'s coordinates; a line edit measures positions in itself, the multi-line
    // editors in their viewport.
    if (line_) line_->setCursorPosition(line_->cursorPositionAt(line_->mapFrom(at, point)));
    if (rich_) rich_->setTextCursor(rich_->cursorForPosition(rich_->viewport()->mapFrom(at, point)));
    if (plain_) plain_->setTextCursor(plain_->cursorForPosition(plain_->viewport()->mapFrom(at, point)));
}

void FocusedText::moveToStart() {
    // A line edit has no start or end to move to here and is left as it is.
    if (rich_) rich_->moveCursor(QTextCursor::Start);
    if (plain_) plain_->moveCursor(QTextCursor::Start);
}

void FocusedText::moveToEnd() {
    if (rich_) rich_->moveCursor(QTextCursor::End);
    if (plain_) plain_->moveCursor(QTextCursor::End);
}

}  // namespace kivo
