/*
 * Turns each of the workspace's questions into a dialog over the stored window and maps how it
 * ends to an answer. Passwords and texts share ask(), differing only in initial text and echo
 * mode; the stale-file choice builds a message box with three role-tagged buttons. Every path
 * keeps the dialog in a QPointer across waitForDialog, reads it only if it still exists, and then
 * hands it to deleteLater.
 */
#include "app/desktop/desktop_prompts.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/desktop/modal_wait.hpp"
#include "design/literal_text.hpp"
#include "design/prompt_dialog.hpp"

namespace kivo {
namespace {

std::optional<std::string> ask(QWidget* window, const std::string& title, const std::string& detail,
                               const std::string& initialText, const std::string& button,
                               PromptDialog::Echo echo) {
    // A QPointer turns null if the dialog is destroyed during the wait, for instance with its
    // parent window, so the check that follows guards every later access.
    QPointer<PromptDialog> dialog =
        new PromptDialog(QString::fromStdString(title), QString::fromStdString(detail),
                         QString::fromStdString(initialText), QString::fromStdString(button), echo, window);
    const int result = waitForDialog(*dialog);
    if (!dialog) return std::nullopt;
    std::optional<std::string> answer;
    // The text is read before deleteLater, which only schedules the deletion, so the dialog is
    // still whole here.
    if (result == QDialog::Accepted) answer = dialog->text().toStdString();
    dialog->deleteLater();
    return answer;
}

}  // namespace

std::optional<std::string> DesktopPrompts::askPassword(const std::string& title, const std::string& detail,
                                                       const std::string& button) {
    // A password always starts empty and its characters are masked.
    return ask(window_, title, detail, "", button, PromptDialog::Echo::masked);
}

std::optional<std::string> DesktopPrompts::askText(const std::string& title, const std::string& detail,
                                                   const std::string& initialText,
                                                   const std::string& button) {
    return ask(window_, title, detail, initialText, button, PromptDialog::Echo::lines);
}

Prompts::StaleFileChoice DesktopPrompts::askStaleFile() {
    QPointer<QMessageBox> box = new QMessageBox(window_);
    box->setObjectName(QStringLiteral("staleFileQuestion"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromUtf8(staleFileMessage));
    box->setText(QString::fromUtf8(staleFileMessage));
    box->setInformativeText(QString::fromUtf8(staleFileDetail));
    LiteralText::keepPlain(*box);
    // The roles place the buttons and decide how the box can be closed; the answer itself comes
    // from comparing the clicked button's pointer with these three.
    QPushButton* saveAs = box->addButton(QStringLiteral("Save As…"), QMessageBox::AcceptRole);
    QPushButton* overwrite = box->addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(saveAs);
    box->setEscapeButton(cancel);
    waitForDialog(*box);
    // A destroyed box gives no clicked button to read, so it counts as a cancel.
    if (!box) return StaleFileChoice::cancel;
    const QAbstractButton* clicked = box->clickedButton();
    box->deleteLater();
    if (clicked == saveAs) return StaleFileChoice::saveAs;
    if (clicked == overwrite) return StaleFileChoice::overwrite;
    // Cancel, or a close that clicked none of the three buttons.
    return StaleFileChoice::cancel;
}

}  // namespace kivo
