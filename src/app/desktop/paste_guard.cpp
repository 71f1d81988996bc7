#include "app/desktop/paste_guard.hpp"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include "app/desktop/focused_text.hpp"

namespace kivo {
namespace {

// The text widget `widget` is, or whose viewport it is (where a multi-line editor's mouse events,
// drops and context menu land).
FocusedText textWidgetAt(QWidget* widget) {
    if (FocusedText text = FocusedText::of(widget)) return text;
    auto* area = widget != nullptr ? qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area != nullptr && area->viewport() == widget ? FocusedText::of(area) : FocusedText();
}

// Paste in a text widget's standard context menu: multi-line editors name it "edit-paste"; a one-line
// field's reads as Qt's own translation of it, before the key it shows.
bool isPaste(const QAction& action) {
    return action.objectName() == QLatin1String("edit-paste") ||
           action.text().section(QLatin1Char('\t'), 0, 0) ==
               QCoreApplication::translate("QLineEdit", "&Paste");
}

}  // namespace

PasteGuard::Offer PasteGuard::plainText(const QMimeData* offer) {
    // Checked in this order, each step only on what the one before proved: a null offer and one with no
    // formats never reach a question Qt answers by reading the first format.
    if (offer == nullptr || offer->formats().isEmpty() || !offer->hasText()) return {};
    QString text = offer->text();
    if (text.size() > maxCharacters) return {std::nullopt, true};
    return {std::move(text), false};
}

PasteGuard::PasteGuard(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

PasteGuard::~PasteGuard() { qApp->removeEventFilter(this); }

void PasteGuard::paste(const FocusedText& target, QClipboard::Mode mode) {
    if (!target.isEditable()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return;
    insert(target, clipboard->mimeData(mode));
}

void PasteGuard::insert(const FocusedText& target, const QMimeData* offer) {
    if (!target.isEditable()) return;
    const Offer checked = plainText(offer);
    if (checked.tooLong) {
        QApplication::beep();
        emit refused(QStringLiteral("Nothing was pasted: the text is longer than %1 characters.")
                         .arg(QLocale().toString(maxCharacters)));
        return;
    }
    if (checked.text && !checked.text->isEmpty()) target.insertPlainText(*checked.text);
}

bool PasteGuard::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::KeyPress:
            // Ctrl+V and Shift+Insert, and whatever else the desktop binds to paste.
            if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
                const FocusedText target = FocusedText::of(widget);
                if (!target) return false;
                paste(target);
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease: {
            const auto& click = *static_cast<QMouseEvent*>(event);
            if (click.button() != Qt::MiddleButton || !textWidgetAt(widget)) return false;
            middleClick(*widget, click);
            return true;
        }
        case QEvent::Drop: return textWidgetAt(widget) && drop(*widget, *static_cast<QDropEvent*>(event));
        case QEvent::Show:
            if (auto* menu = qobject_cast<QMenu*>(widget)) takeOverPaste(*menu);
            return false;
        default: return false;
    }
}

void PasteGuard::middleClick(QWidget& widget, const QMouseEvent& click) {
    const FocusedText target = textWidgetAt(&widget);
    if (!target.isEditable() || !QGuiApplication::clipboard()->supportsSelection()) return;
    // A multi-line editor pastes where the button went; a one-line field's caret went there already.
    target.placeCaret(&widget, click.position().toPoint());
    paste(target, QClipboard::Selection);
}

bool PasteGuard::drop(QWidget& widget, QDropEvent& event) {
    const FocusedText target = textWidgetAt(&widget);
    const Offer checked = plainText(event.mimeData());
    // A drag started inside this process offers what one of its own widgets made: the widget moves its
    // own text, as it does when the text is dragged within it.
    if (event.source() != nullptr && checked.text) return false;
    if (!target.isEditable() || (!checked.text && !checked.tooLong)) {
        event.ignore();
        return true;
    }
    target.placeCaret(&widget, event.position().toPoint());
    insert(target, event.mimeData());
    event.setDropAction(Qt::CopyAction);
    event.accept();
    return true;
}

void PasteGuard::takeOverPaste(QMenu& menu) {
    QWidget* owner = menu.parentWidget();
    const FocusedText target = textWidgetAt(owner);
    if (!target) return;
    for (QAction* action : menu.actions()) {
        if (!isPaste(*action)) continue;
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this, [this, owner = QPointer<QWidget>(owner)] {
            if (owner) paste(textWidgetAt(owner));
        });
    }
}

}  // namespace kivo
