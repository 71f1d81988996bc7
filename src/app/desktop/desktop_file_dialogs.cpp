#include "app/desktop/desktop_file_dialogs.hpp"

#include <QChildEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

#include "app/desktop/modal_wait.hpp"

namespace kivo {
namespace {

const QString pdfFilter = QStringLiteral("PDF documents (*.pdf)");
// A mail program saves "attachment", a scanner "scan.Pdf": the worker tells a PDF by its bytes, not its name.
const QString anyFileFilter = QStringLiteral("All files (*)");
const QString imageFilter = QStringLiteral("Images (*.png *.jpg *.jpeg *.webp)");

// Keeps the panel's own windows (the question whether to replace a file) in the panel's font, and its list's
// columns as wide as what they show: Qt sizes them once, for the application's font, when it makes the
// panel, and the window's font and this desktop's dates and kinds are wider. Once, when it first shows its
// folder, the panel widens, within the screen, until every column stands whole; then its size is the
// person's.
class PanelFit : public QObject {
public:
    PanelFit(QFileDialog& dialog, QTreeView& list) : QObject(&dialog), dialog_(dialog), list_(list) {
        dialog.installEventFilter(this);
        // The last column takes what room is left, so that the header runs the list's whole width.
        list.header()->setStretchLastSection(true);
        if (auto* files = dialog.findChild<QFileSystemModel*>())
            connect(files, &QFileSystemModel::directoryLoaded, this, [this](const QString& folder) {
                // Qt reads the folder it starts in before the one the panel was asked to show.
                if (QDir(folder) == dialog_.directory()) fitColumns();
            });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &dialog_) return false;
        if (event->type() == QEvent::ChildPolished) {
            auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
            // A window of its own takes the application's font rather than its parent's.
            if (child != nullptr && child->isWindow()) child->setFont(dialog_.font());
        } else if (event->type() == QEvent::Show) {
            QTimer::singleShot(0, this, &PanelFit::widen);
        }
        return false;
    }

private:
    void fitColumns() {
        QHeaderView& header = *list_.header();
        // The tree keeps the measure of its rows to itself; the view it is answers for it.
        const QAbstractItemView& rows = list_;
        needed_ = 0;
        for (int column = 0; column < header.count(); ++column) {
            if (header.isSectionHidden(column)) continue;
            const int width = std::max(rows.sizeHintForColumn(column), header.sectionSizeHint(column));
            header.resizeSection(column, width);
            needed_ += width;
        }
        widen();
    }

    void widen() {
        if (widened_ || needed_ == 0 || !dialog_.isVisible()) return;
        widened_ = true;
        const int lacking = needed_ - list_.viewport()->width();
        const QScreen* screen = dialog_.screen();
        if (lacking <= 0 || screen == nullptr) return;
        const QRect room = screen->availableGeometry();
        const int width = std::min(dialog_.width() + lacking, room.width() * 9 / 10);
        const int frame = dialog_.frameGeometry().width() - dialog_.width();
        const int left = dialog_.frameGeometry().left();
        dialog_.resize(width, dialog_.height());
        // Widened to the right, it stays on the screen.
        if (left + frame + width > room.right() + 1)
            dialog_.move(std::max(room.left(), room.right() + 1 - frame - width), dialog_.y());
    }

    QFileDialog& dialog_;
    QTreeView& list_;
    int needed_ = 0;
    bool widened_ = false;
};

// A panel over `window` in the window's font, which carries its text scale: a dialog is a window of its own,
// which Qt gives the application's font rather than its parent's. Names match the filter in any letter case.
QFileDialog* panel(QWidget* window, const QString& title) {
    auto* dialog = new QFileDialog(window, title);
    if (window != nullptr) dialog->setFont(window->font());
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) new PanelFit(*dialog, *list);
    // Qt sized the panel for the application's font.
    dialog->resize(dialog->sizeHint().expandedTo(dialog->size()));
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
