#pragma once

// PromptDialog: the small window-modal question that asks for a text: a password (masked), one plain line,
// or plain lines. Its title as a heading and as the window title, the detail below it (callout, muted,
// wrapped), the field, then "Cancel" and the confirming button (Return confirms, Escape cancels; in lines,
// Shift+Return breaks the line and pasted line breaks are kept). Every text is plain. No signals beyond
// QDialog's.

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace kivo {

class HeroButton;

class PromptDialog : public QDialog {
    Q_OBJECT

public:
    enum class Echo { plain, masked, lines };

    PromptDialog(const QString& title, const QString& detail, const QString& initialText,
                 const QString& button, Echo echo, QWidget* parent);

    // The one-line field; null for lines.
    QLineEdit* field() const { return field_; }
    // The field of lines; null otherwise.
    QPlainTextEdit* lines() const { return lines_; }
    HeroButton* confirmButton() const { return confirm_; }
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_ = nullptr;
    QPlainTextEdit* lines_ = nullptr;
    HeroButton* confirm_;
};

}  // namespace kivo
