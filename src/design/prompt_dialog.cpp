/*
 * Builds a prompt window from a heading, an optional detail, a HeroField whose editor kind follows
 * Echo, and Cancel and confirm HeroButtons, then hands back the typed text. The constructor sets
 * exactly one of field_ and lines_, and text() and eventFilter read whichever it set. Return
 * confirms through returnPressed for a single line, and through the event filter for lines, where
 * Shift+Return breaks the line instead.
 */
#include "design/prompt_dialog.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "design/hero_button.hpp"
#include "design/hero_field.hpp"
#include "design/themed_label.hpp"

namespace kivo {
namespace {

constexpr int padding = 20;
constexpr int spacing = 12;
constexpr int promptWidth = 380;

}  // namespace

PromptDialog::PromptDialog(const QString& title, const QString& detail, const QString& initialText,
                           const QString& button, Echo echo, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("promptDialog"));
    setWindowTitle(title);
    setMinimumWidth(promptWidth);

    auto* heading =
        new ThemedLabel(title, ScaledTextStyle::body, QFont::DemiBold, Theme::Token::foreground, this);
    heading->setHeading(true);
    auto* explanation =
        new ThemedLabel(detail, ScaledTextStyle::callout, QFont::Normal, Theme::Token::muted, this);
    explanation->setWordWrap(true);
    // Only Echo::lines asks HeroField for the multi-line editor; plain and masked share the line
    // edit and differ only in echo mode.
    auto* chrome = new HeroField(echo == Echo::lines, this);
    if (echo == Echo::lines) {
        lines_ = chrome->textEdit();
        lines_->setPlainText(initialText);
        lines_->setAccessibleName(title);
        lines_->setTabChangesFocus(true);
        // The filter sees Return before the text edit does, so Return can confirm instead of
        // inserting a line break.
        lines_->installEventFilter(this);
    } else {
        field_ = chrome->lineEdit();
        field_->setText(initialText);
        field_->setAccessibleName(title);
        if (echo == Echo::masked) field_->setEchoMode(QLineEdit::Password);
    }

    auto* cancel =
        new HeroButton(QStringLiteral("Cancel"), HeroButtonVariant::tertiary, HeroButtonSize::md, this);
    confirm_ = new HeroButton(button, HeroButtonVariant::primary, HeroButtonSize::md, this);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);
    stack->addWidget(heading);
    if (!detail.isEmpty()) stack->addWidget(explanation);
    stack->addWidget(chrome);
    stack->addLayout(buttons);
    // The explanation is always created as a child; when left out of the layout it must be hidden,
    // or it would show unmanaged at the window's top-left.
    if (detail.isEmpty()) explanation->hide();

    connect(cancel, &HeroButton::clicked, this, &QDialog::reject);
    connect(confirm_, &HeroButton::clicked, this, &QDialog::accept);
    if (field_ != nullptr) {
        connect(field_, &QLineEdit::returnPressed, this, &QDialog::accept);
        field_->setFocus();
        // Focus plus select-all means the first keystroke replaces the initial text.
        field_->selectAll();
    } else {
        lines_->setFocus();
        lines_->selectAll();
    }
}

QString PromptDialog::text() const { return field_ != nullptr ? field_->text() : lines_->toPlainText(); }

bool PromptDialog::eventFilter(QObject* watched, QEvent* event) {
    // Any other object, and any event other than a key press, goes to QDialog's own filtering.
    if (watched != lines_ || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Other keys are not consumed, so the editor handles them as usual.
    if (!enter) return false;
    if (key->modifiers() & Qt::ShiftModifier) {
        // With Shift held, the break is inserted by hand and the event is consumed, so the editor
        // never sees the Return itself.
        lines_->insertPlainText(QStringLiteral("\n"));
    } else {
        accept();
    }
    return true;
}

}  // namespace kivo
