#include "app/desktop/desktop_file_dialogs.hpp"

#include <QFileDialog>

#include "app/desktop/modal_wait.hpp"

namespace kivo {
namespace {

const QString pdfFilter = QStringLiteral("PDF documents (*.pdf)");
// A mail program saves "attachment", a scanner "scan.Pdf": the worker tells a PDF by its bytes, not its name.
const QString anyFileFilter = QStringLiteral("All files (*)");
const QString imageFilter = QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.PNG *.JPG *.JPEG *.WEBP)");

// A panel over `window` in the window's font, which carries its text scale: a dialog is a window of its own,
// which Qt gives the application's font rather than its parent's. Names match the filter in any letter case.
QFileDialog* panel(QWidget* window, const QString& title) {
    auto* dialog = new QFileDialog(window, title);
    if (window != nullptr) dialog->setFont(window->font());
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    return dialog;
}

// The files chosen in `dialog` once it was confirmed; none when it was closed.
std::vector<std::filesystem::path> run(QFileDialog* made) {
    QPointer<QFileDialog> dialog(made);
    const int result = waitForDialog(*dialog);
    std::vector<std::filesystem::path> chosen;
    if (!dialog) return chosen;
    if (result == QDialog::Accepted) {
        for (const QString& file : dialog->selectedFiles()) chosen.emplace_back(file.toStdString());
    }
    dialog->deleteLater();
    return chosen;
}

}  // namespace

std::optional<std::filesystem::path> DesktopFileDialogs::chooseOpenPdf(const std::string& title,
                                                                       const std::filesystem::path& folder) {
    auto* dialog = panel(window_, QString::fromStdString(title));
    if (!folder.empty()) dialog->setDirectory(QString::fromStdString(folder.string()));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({pdfFilter, anyFileFilter});
    const auto chosen = run(dialog);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

std::optional<std::filesystem::path> DesktopFileDialogs::chooseSavePdf(const std::string& title,
                                                                       const std::string& suggestedName,
                                                                       const std::filesystem::path& folder) {
    auto* dialog = panel(window_, QString::fromStdString(title));
    if (!folder.empty()) dialog->setDirectory(QString::fromStdString(folder.string()));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(pdfFilter);
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    dialog->selectFile(QString::fromStdString(suggestedName));
    const auto chosen = run(dialog);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

std::optional<std::filesystem::path> DesktopFileDialogs::chooseImage(const std::filesystem::path& folder) {
    auto* dialog = panel(window_, QStringLiteral("Choose an image"));
    if (!folder.empty()) dialog->setDirectory(QString::fromStdString(folder.string()));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(imageFilter);
    const auto chosen = run(dialog);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

std::vector<std::filesystem::path> DesktopFileDialogs::choosePaths(const std::string& message,
                                                                   PathKind kind) {
    auto* dialog = panel(window_, QString::fromStdString(message));
    if (kind == PathKind::folders) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFiles);
    }
    return run(dialog);
}

}  // namespace kivo
