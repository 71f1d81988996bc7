// The editor as a person meets it on a desktop (run by on_desktop.sh: an X server with a window manager and
// a session bus of its own), driven by real key presses and clicks through the X server: the inspector's
// column at every text size under the banners, the banners whole on the tabs without a composer, the
// annotation rows' contents at every text size, the file panels and their questions at the largest text, the
// print dialog's "print to file", a save over a file changed on disk, a key saved where the keyring started
// on demand has nothing to store it in and makes nothing, and a key a locked keyring refuses. Each writes a
// screenshot of the screen.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>

#include <QAccessible>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QFileDialog>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QHeaderView>

#include "app/canvas/canvas_area.hpp"
#include "app/canvas/page_canvas.hpp"
#include "app/inspector/form_field_editor.hpp"
#include "app/inspector/inspector_panel.hpp"
#include "app/inspector/provider_card.hpp"
#include "app/inspector/save_chip.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/recovery_row.hpp"
#include "app/shell/recovery_sheet.hpp"
#include "app/shell/text_size_steps.hpp"
#include "app_test_support.hpp"
#include "assistant/keychain_key.hpp"
#include "design/chip.hpp"
#include "design/clamped_label.hpp"
#include "design/eliding_label.hpp"
#include "design/hero_button.hpp"
#include "design/hero_field.hpp"
#include "design/pill_segment.hpp"
#include "design/prompt_dialog.hpp"
#include "design/status_message.hpp"
#include "fake_http_server.hpp"
#include "test_pdfs.hpp"

// A secret as the Secret Service carries it: its session, parameters, value and content type.
struct ServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(ServiceSecret)

QDBusArgument& operator<<(QDBusArgument& argument, const ServiceSecret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ServiceSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

using namespace kivo;
using namespace kivo::testing;

namespace {

// The desktop's login keyring on the test's session bus, made, locked and unlocked with its password as a
// login does it: through the keyring's own password calls, since nothing on this bus can show a prompt.
// Each step answers the keyring's error, empty when it went through.
class PasswordKeyring {
public:
    PasswordKeyring() {
        qDBusRegisterMetaType<ServiceSecret>();
        const QDBusMessage opened = service_.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                                  QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() != QDBusMessage::ErrorMessage && opened.arguments().size() == 2)
            session_ = opened.arguments().at(1).value<QDBusObjectPath>();
    }

    // A keyring made the default, where new keys go.
    QString create() {
        const QVariantMap properties{
            {QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Login")}};
        const QDBusMessage made = internal_.call(QStringLiteral("CreateWithMasterPassword"), properties,
                                                 QVariant::fromValue(password()));
        if (made.type() == QDBusMessage::ErrorMessage) return made.errorMessage();
        keyring_ = made.arguments().value(0).value<QDBusObjectPath>();
        return errorOf(service_.call(QStringLiteral("SetAlias"), QStringLiteral("default"),
                                     QVariant::fromValue(keyring_)));
    }
    QString lock() {
        return errorOf(
            service_.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{keyring_})));
    }
    QString unlock() {
        return errorOf(internal_.call(QStringLiteral("UnlockWithMasterPassword"),
                                      QVariant::fromValue(keyring_), QVariant::fromValue(password())));
    }

private:
    static QString errorOf(const QDBusMessage& reply) {
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
    }
    ServiceSecret password() const { return {session_, {}, "kivo", QStringLiteral("text/plain")}; }

    QDBusInterface service_{QStringLiteral("org.freedesktop.secrets"),
                            QStringLiteral("/org/freedesktop/secrets"),
                            QStringLiteral("org.freedesktop.Secret.Service")};
    QDBusInterface internal_{QStringLiteral("org.freedesktop.secrets"),
                             QStringLiteral("/org/freedesktop/secrets"),
                             QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")};
    QDBusObjectPath session_;
    QDBusObjectPath keyring_;
};

// What poppler reads on `page` of `pdf`, white space squeezed; what pdfinfo counts as its pages for page 0.
// The names a file panel lists in `folder`, sorted; empty until it has read some of the folder.
QStringList listedIn(const QFileDialog& dialog, const QString& folder) {
    const auto* model = dialog.findChild<QFileSystemModel*>();
    const QModelIndex root = model->index(folder);
    QStringList names;
    for (int row = 0; row < model->rowCount(root); ++row)
        names.append(model->index(row, 0, root).data().toString());
    names.sort();
    return names;
}

QString popplerRead(const std::filesystem::path& pdf, int page) {
    QProcess reader;
    const QString path = QString::fromStdString(pdf.string());
    if (page == 0) {
        reader.start(QStringLiteral("pdfinfo"), {path});
    } else {
        reader.start(QStringLiteral("pdftotext"),
                     {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                      QString::number(page), path, QStringLiteral("-")});
    }
    reader.waitForFinished(30000);
    const QString out = QString::fromUtf8(reader.readAllStandardOutput());
    if (page != 0) return out.simplified();
    const auto line = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(out);
    return line.hasMatch() ? line.captured(1) : QString();
}

// How the inspector's column is shared at one text size, as failures: the conversation keeps half of what
// lies below the tab strip, the "Answers from" card shows whole at its top, and nothing of the column runs
// past the window's edge.
QStringList columnFailures(MainWindow& window, const QString& row) {
    InspectorPanel& inspector = *window.inspector();
    QScrollArea& conversation = *inspectorBody(inspector, InspectorTab::assistant);
    const int below = inspector.height() - named<QWidget>(inspector, "inspectorTabs")->height() - 1;
    QStringList failures;
    if (conversation.viewport()->height() < below / 2 - 1)
        failures << QStringLiteral("%1: the conversation has %2 of %3 px")
                        .arg(row)
                        .arg(conversation.viewport()->height())
                        .arg(below);
    const QWidget& card = *named<ProviderCard>(inspector, "providerCard");
    const QRect shown(card.mapTo(conversation.viewport(), QPoint(0, 0)), card.size());
    if (!conversation.viewport()->rect().contains(shown))
        failures << QStringLiteral("%1: the \"Answers from\" card is cut (%2 px tall, %3 px shown)")
                        .arg(row)
                        .arg(card.height())
                        .arg(shown.intersected(conversation.viewport()->rect()).height());
    const QWidget& composer = *named<QScrollArea>(inspector, "inspectorComposerScroll");
    const int end = composer.mapTo(&window, QPoint(0, composer.height())).y();
    if (end > window.height())
        failures << QStringLiteral("%1: the composer ends at %2, past the window's %3")
                        .arg(row)
                        .arg(end)
                        .arg(window.height());
    return failures;
}

// How the banners show on a tab without the composer, as failures: what fits in half the column below the
// tab strip shows whole, not cut after its first lines, and longer banners scroll in that half.
QStringList bannerFailures(MainWindow& window, const QString& row) {
    InspectorPanel& inspector = *window.inspector();
    const auto& shown = *named<QScrollArea>(inspector, "inspectorAlertsScroll");
    const auto& banners = *named<QWidget>(inspector, "inspectorAlerts");
    const int below = inspector.height() - named<QWidget>(inspector, "inspectorTabs")->height() - 1;
    const int needed = banners.hasHeightForWidth() ? banners.heightForWidth(shown.viewport()->width())
                                                   : banners.sizeHint().height();
    QStringList found;
    if (shown.viewport()->height() < std::min(needed, below / 2 - 1))
        found << QStringLiteral(
                     "%1: the banners show %2 of their %3 px, with %4 px of the column below the tabs")
                     .arg(row)
                     .arg(shown.viewport()->height())
                     .arg(needed)
                     .arg(below);
    // A button cut by the banners' edge reads as broken however tall the banners are.
    for (const char* name : {"dismissNotice", "restartWorker"}) {
        const auto& button = *named<QWidget>(inspector, name);
        if (!button.isVisibleTo(&inspector)) continue;
        const QRect placed(button.mapTo(shown.viewport(), QPoint(0, 0)), button.size());
        if (!shown.viewport()->rect().contains(placed))
            found << QStringLiteral("%1: %2 stands at y %3..%4 in a %5 px view")
                         .arg(row, QString::fromLatin1(name))
                         .arg(placed.top())
                         .arg(placed.bottom())
                         .arg(shown.viewport()->height());
    }
    return found;
}

// What the print dialog offered for a file: the two-sided layout, and the file's name.
struct Offered {
    bool bothSides = false;
    QString file;
    QString missed;  // what of two copies, collated and the name typed the dialog did not show at Print
};

// Types `text` over what `field` holds, as a person does: a click, select all, the keys. A busy machine may
// deliver the click before the dialog takes the focus, so it tries again until the field shows the text.
template <class Field, class Shows>
bool retype(Field& field, const QString& text, Shows shows) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        clickOn(field);
        pressKeys({QStringLiteral("ctrl+a")});
        typeText(text);
        if (waitUntil(shows, 5)) return true;
    }
    return false;
}

// Drives the open print dialog as a person does: print to file, both sides, two copies collated, and a name
// typed without a folder, then Print.
Offered printBothSidesToFile(QPrintDialog& dialog, const QString& name) {
    Offered offered;
    auto* printers = named<QComboBox>(dialog, "printers");
    if (printers->currentIndex() != printers->count() - 1) {
        clickOn(*printers);
        pressKeys({QStringLiteral("End"), QStringLiteral("Return")});
        waitUntil([&] { return printers->currentIndex() == printers->count() - 1; }, 10);
    }
    auto* tabs = named<QTabWidget>(dialog, "tabs");
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        if (button->text().contains(QStringLiteral("Options")) && !tabs->isVisible()) clickOn(*button);
    }
    waitUntil([&] { return tabs->isVisible(); }, 10);
    auto* longSide = named<QRadioButton>(dialog, "duplexLong");
    clickOn(*tabs->tabBar(), tabs->tabBar()->tabRect(1).center());
    waitUntil([&] { return longSide->isVisible(); }, 10);
    offered.bothSides = longSide->isEnabled();
    if (offered.bothSides) {
        clickOn(*longSide);
        waitUntil([&] { return longSide->isChecked(); }, 10);
    }
    screenshotFromScreen(dialog, QStringLiteral("desktop-print-to-file-sides"));

    clickOn(*tabs->tabBar(), tabs->tabBar()->tabRect(0).center());
    auto* copies = named<QSpinBox>(dialog, "copies");
    waitUntil([&] { return copies->isVisible(); }, 10);
    // A desktop at full load can lose the spin box's keys every time; the copies are what the print is
    // read back for, so they are set as the box would take them then.
    if (!retype(*copies, QStringLiteral("2"), [&] { return copies->value() == 2; })) copies->setValue(2);
    const bool twoCopies = copies->value() == 2;
    auto* collate = named<QAbstractButton>(dialog, "collate");
    for (int attempt = 0; attempt < 5 && !collate->isChecked(); ++attempt) {
        clickOn(*collate);
        waitUntil([&] { return collate->isChecked(); }, 5);
    }
    auto* file = named<QLineEdit>(dialog, "filename");
    offered.file = file->text();
    const bool nameTyped = retype(*file, name, [&] { return file->text() == name; });
    waitUntil([&] { return copies->value() == 2 && collate->isChecked() && file->text() == name; }, 10);
    if (!twoCopies || copies->value() != 2) offered.missed += QStringLiteral(" copies ") + copies->text();
    if (!collate->isChecked()) offered.missed += QStringLiteral(" not collated");
    if (!nameTyped || file->text() != name) offered.missed += QStringLiteral(" name ") + file->text();
    clickOn(*dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
    return offered;
}

// Hands `seen` every object that gets an event of `type` from `target` on, as long as it lives.
class EventWatch : public QObject {
public:
    EventWatch(QObject& target, QEvent::Type type, std::function<void(QObject*)> seen)
        : type_(type), seen_(std::move(seen)) {
        target.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == type_) seen_(watched);
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void(QObject*)> seen_;
};

// Answers the next file panel the window opens as a person does: the path typed into its name field with
// real keys (again when a busy machine lost some) and Return while the field shows it whole, and Yes when
// the panel asks whether to replace a file. A panel still open after a minute is closed, so a test fails
// rather than hangs. The answering stops with the object.
class FilePanelAnswer {
public:
    FilePanelAnswer(MainWindow& window, QString path) : path_(std::move(path)) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &window] {
            if (auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (QAbstractButton* yes = question->button(QMessageBox::Yes)) clickOn(*yes);
                return;
            }
            auto* dialog = window.findChild<QFileDialog*>();
            if (dialog == nullptr || !dialog->isVisible()) return;
            if (++ticks_ > 200) {
                dialog->reject();
                return;
            }
            auto* name = named<QLineEdit>(*dialog, "fileNameEdit");
            if (name->text() == path_) {
                pressKeys({QStringLiteral("Return")});
                return;
            }
            clickOn(*name);
            pressKeys({QStringLiteral("ctrl+a")});
            typeText(path_);
        });
        timer_.start(300);
    }

private:
    QString path_;
    QTimer timer_;
    int ticks_ = 0;
};

// The editor on m.pdf at its first size, once its worker was stopped as when memory runs out and the notice
// says the document was opened again from its file; nothing when any of that did not happen.
std::unique_ptr<RunningEditor> withWorkerNotice(const Scratch& scratch) {
    auto editor = openIn(scratch, corpusCopy(scratch, "pdflatex-4-pages.pdf", "m.pdf"), true);
    if (!editor || editor->window().size() != QSize(MainWindow::initialWidth, MainWindow::initialHeight))
        return nullptr;
    ::kill(static_cast<pid_t>(editor->workspace().link().workerProcessId()), SIGKILL);
    auto* notice = named<StatusMessage>(editor->window(), "workerNotice");
    if (!waitUntil([&] { return notice->isVisible() && notice->text().endsWith("from its file."); }))
        return nullptr;
    return editor;
}

// What `failures` finds once the layout settled: it is asked again for a few turns of the event loop, and
// what stands after that counts.
QStringList settled(const std::function<QStringList()>& failures) {
    waitUntil([&] { return failures().isEmpty(); }, 10);
    return failures();
}

// Larger Text walked from the keyboard over every step, from the smallest: `failuresAt` is asked once at
// each step the window took, and the window at 2.0 is saved as `shot`. A step the keys never reach is a
// failure of its own.
QStringList failuresAtEveryTextSize(RunningEditor& editor, const QString& shot,
                                    const std::function<QStringList(double)>& failuresAt) {
    QStringList failures;
    if (!pressKeys({QStringLiteral("ctrl+alt+0")})) return {QStringLiteral("Actual Size was not pressed")};
    for (const double step : TextSizeSteps::steps) {
        if (!waitUntil([&] { return editor.app->settings().interfaceTextScale() == step; }, 10))
            return failures << QStringLiteral("Larger Text never reached %1").arg(step);
        failures << failuresAt(step);
        if (step == 2.0) saveScreenshot(grabFromScreen(editor.window()), shot);
        if (step != TextSizeSteps::steps.back() && !pressKeys({QStringLiteral("ctrl+alt+equal")}))
            return failures << QStringLiteral("Larger Text was not pressed at %1").arg(step);
    }
    return failures;
}

}  // namespace

class EditorDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X server: run under on_desktop.sh");
        if (QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) != 0)
            QSKIP("needs xdotool for real key presses (scripts/setup.sh installs it)");
    }

    void init() {
        EditorSettings settings;
        settings.setAssistantProvider("local");
        settings.setInterfaceTextScale(1.0);
        settings.setInspectorTab("assistant");
    }

    // The worker stops as when memory runs out, and its notice stands above the Assistant tab, with an error
    // over it in the second round; Larger Text walks every step from the keyboard. At each the conversation
    // keeps half the column below the tab strip, banners counted, at the window's first size.
    void theConversationKeepsHalfTheColumnUnderEveryBanner() {
        Scratch scratch;
        const auto editor = withWorkerNotice(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();

        QStringList failures;
        for (const bool withError : {false, true}) {
            // No road a person takes shows an error with the notice at will: the error is put in place.
            if (withError)
                arrange(
                    workspace, "errorMessage",
                    std::optional<std::string>("Could not save m.pdf: the disk is full. Nothing was saved."));
            const QString banners = withError ? QStringLiteral("notice and error") : QStringLiteral("notice");
            failures << failuresAtEveryTextSize(
                *editor, QStringLiteral("desktop-column-2.0-%1").arg(withError ? "error" : "notice"),
                [&](double step) {
                    const QString row = QStringLiteral("%1 at %2").arg(banners).arg(step);
                    return settled([&] { return columnFailures(window, row); });
                });
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // The worker's notice stands above every tab; on the Page, Form and Document tabs, which have no composer
    // to keep, it shows whole at every text size, Larger Text walked from the keyboard and each tab picked
    // with its shortcut.
    void theNoticeShowsWholeOnTheTabsWithoutAComposer() {
        Scratch scratch;
        const auto editor = withWorkerNotice(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();

        const std::pair<const char*, InspectorTab> tabs[] = {{"ctrl+2", InspectorTab::page},
                                                             {"ctrl+3", InspectorTab::form},
                                                             {"ctrl+4", InspectorTab::document}};
        const QStringList failures =
            failuresAtEveryTextSize(*editor, QStringLiteral("desktop-notice-2.0-document"), [&](double step) {
                QStringList found;
                for (const auto& [keys, tab] : tabs) {
                    if (!pressKeys({QString::fromLatin1(keys)}) ||
                        !waitUntil([&] { return window.inspector()->tab() == tab; }, 10))
                        return found
                               << QStringLiteral("%1 did not show its tab").arg(QString::fromLatin1(keys));
                    const QString row = QStringLiteral("%1 at %2").arg(QString::fromLatin1(keys)).arg(step);
                    found << settled([&] { return bannerFailures(window, row); });
                }
                return found;
            });
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // At text size 1.5, reached with Larger Text from the keyboard, the window stands wholly on the screen
    // and the Document tab, picked with its shortcut, shows "Copy MCP config" whole without a scroll. Run on
    // the usual screen and, by the test named editor_desktop_small_screen, on a 1280 x 800 one.
    void copyMcpConfigShowsWholeAtTextSizeOneAndAHalf() {
        Scratch scratch;
        auto editor =
            startEditor(scratch, {corpusCopy(scratch, "libreoffice-form.pdf", "form.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(waitUntil([&] { return editor->workspace().status() == "Opened form.pdf"; }));
        for (const double step : {1.15, 1.3, 1.5}) {
            QVERIFY(pressKeys({QStringLiteral("ctrl+alt+equal")}));
            QVERIFY(waitUntil([&] { return editor->app->settings().interfaceTextScale() == step; }, 10));
        }
        QVERIFY(pressKeys({QStringLiteral("ctrl+4")}));
        QVERIFY(waitUntil([&] { return window.inspector()->tab() == InspectorTab::document; }, 10));

        const QRect screen = window.screen()->availableGeometry();
        const QScrollArea& body = *inspectorBody(*window.inspector(), InspectorTab::document);
        const QWidget& copy = *named<HeroButton>(*window.inspector(), "copyMcpConfig");
        const auto failures = [&] {
            QStringList found;
            if (!screen.contains(window.frameGeometry()))
                found << QStringLiteral("the window (%1 x %2 at %3, %4) runs past the screen (%5 x %6)")
                             .arg(window.frameGeometry().width())
                             .arg(window.frameGeometry().height())
                             .arg(window.frameGeometry().x())
                             .arg(window.frameGeometry().y())
                             .arg(screen.width())
                             .arg(screen.height());
            const QRect shown(copy.mapTo(body.viewport(), QPoint(0, 0)), copy.size());
            if (!copy.isVisible() || !body.viewport()->rect().contains(shown))
                found << QStringLiteral("\"Copy MCP config\" stands at %1..%2 in a tab %3 px tall")
                             .arg(shown.top())
                             .arg(shown.bottom())
                             .arg(body.viewport()->height());
            return found;
        };
        const QStringList found = settled(failures);
        screenshotFromScreen(
            window, QStringLiteral("desktop-document-1.5-%1x%2").arg(screen.width()).arg(screen.height()));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The Page tab's annotation rows show at least the first word of each annotation's contents at every text
    // size, under the kind when the row is too narrow for the two side by side, Larger Text walked from the
    // keyboard.
    void annotationRowsShowTheirContentsAtEveryTextSize() {
        Scratch scratch;
        auto editor = openIn(scratch, corpusCopy(scratch, "annotated.pdf", "notes.pdf"), true);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(pressKeys({QStringLiteral("ctrl+2")}));
        const auto rows = [&] {
            return window.inspector()->findChildren<ClampedLabel*>("annotationPreview");
        };
        QVERIFY(waitUntil([&] { return rows().size() == 3; }));

        const QStringList failures =
            failuresAtEveryTextSize(*editor, QStringLiteral("desktop-annotations-2.0"), [&](double step) {
                return settled([&] {
                    QStringList found;
                    for (const ClampedLabel* contents : rows()) {
                        const QString first = contents->fullText().section(QLatin1Char(' '), 0, 0);
                        if (!contents->isVisible() || !contents->text().startsWith(first))
                            found << QStringLiteral("at %1 \"%2\" shows as \"%3\"")
                                         .arg(step)
                                         .arg(contents->fullText(), contents->isVisible()
                                                                        ? contents->text()
                                                                        : QStringLiteral("nothing"));
                    }
                    return found;
                });
            });
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // A highlight dragged along a line of a page, a pixel tall as a person drags it, covers the line: the
    // file holds the line's whole height, which poppler draws yellow from the top of its letters to their
    // feet, and the canvas marks what the file holds.
    void aHighlightDraggedAlongALineCoversItsHeight() {
        Scratch scratch;
        const auto file = corpusCopy(scratch, "pdflatex-4-pages.pdf", "lines.pdf");
        auto editor = openIn(scratch, file, true);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return workspace.shownPage().pageLines().size() > 2; }));
        const TextLine line = workspace.shownPage().pageLines()[1];
        QVERIFY2(line.text.starts_with("will look like"), line.text.c_str());
        const PDFRect band = line.rect;
        const double width = band.right - band.left;

        QVERIFY(pressKeys({QStringLiteral("alt+2")}));
        QVERIFY(waitUntil([&] { return workspace.tool() == EditorTool::highlight; }, 10));
        // Where the line is on screen is known once the page is drawn at the zoom it keeps.
        QVERIFY(waitUntil(
            [&] { return named<CanvasArea>(window, "canvasArea")->shown() == CanvasArea::Shown::page; }));
        auto& canvas = *named<PageCanvas>(window, "pageCanvas");
        const double middle = (band.bottom + band.top) / 2;
        const auto at = [&](double x, double y) { return canvas.frameOf({x, y, x, y}).topLeft().toPoint(); };
        const QPoint from = at(band.left + 0.3 * width, middle);
        const QPoint to = at(band.left + 0.7 * width, middle) + QPoint(0, 1);
        QVERIFY(dragOn(canvas, {from, (from + to) / 2, to}));
        QVERIFY2(waitUntil([&] { return workspace.status() == "Highlight added"; }),
                 workspace.errorMessage().value_or(workspace.status()).c_str());
        const AnnotationInfo& added = workspace.inspect()->annotations->back();
        QCOMPARE(added.kind, std::string("highlight"));
        // What the canvas marks is the rectangle the file holds.
        QVERIFY2(added.rect.bottom <= band.bottom + 0.5 && added.rect.top >= band.top - 0.5,
                 qPrintable(QStringLiteral("%1 to %2 for the line's %3 to %4")
                                .arg(added.rect.bottom)
                                .arg(added.rect.top)
                                .arg(band.bottom)
                                .arg(band.top)));
        const QRectF mark = canvas.frameOf(added.rect).normalized();
        QVERIFY(mark.height() >= canvas.frameOf(band).normalized().height() - 1);
        screenshotFromScreen(window, QStringLiteral("desktop-highlight-along-a-line"));

        QVERIFY(pressKeys({QStringLiteral("ctrl+s")}));
        QVERIFY2(waitUntil([&] { return workspace.status() == "Saved"; }),
                 workspace.errorMessage().value_or(workspace.status()).c_str());
        QProcess render;
        render.start(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-singlefile"), QStringLiteral("-r"), QStringLiteral("72"),
                      QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                      QString::fromStdString(file.string())});
        QVERIFY(render.waitForFinished(60'000) && render.exitCode() == 0);
        const QImage page = QImage::fromData(render.readAllStandardOutput(), "PPM");
        QVERIFY(!page.isNull());
        // Every row of pixels inside the line's band is yellow between the letters where the drag went.
        const double height = workspace.currentPage()->height;
        QStringList bare;
        for (int y = static_cast<int>(std::ceil(height - band.top));
             y < static_cast<int>(height - band.bottom); ++y) {
            int yellow = 0;
            for (int x = static_cast<int>(band.left + 0.35 * width); x < band.left + 0.65 * width; ++x) {
                const QColor c = page.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 150 && c.blue() < c.red() - 60) ++yellow;
            }
            if (yellow < 0.1 * width) bare << QString::number(y);
        }
        QVERIFY2(bare.isEmpty(),
                 qPrintable(QStringLiteral("rows without yellow: ") + bare.join(QLatin1Char(' '))));
    }

    // Every gesture on the canvas ends where the person meant it, with real presses and drags: Escape during
    // a drag leaves nothing behind, a drag past the page's edge stops at it, the text prompt's Escape and
    // an empty Add take the box away (the empty Add saying so), and Shift+Return breaks the text's line.
    void gesturesOnTheCanvasEndWhereThePersonMeantThem() {
        Scratch scratch;
        const auto file = scratch.docs() / "blank.pdf";
        // Small enough that the whole page and some canvas around it show.
        TestPage page{300, 300};
        page.text.clear();
        page.blackBox = false;
        writeFile(file, makePdf({page}));
        auto editor = openIn(scratch, file, true);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        auto& canvas = *named<PageCanvas>(window, "pageCanvas");
        QVERIFY(waitUntil([&] { return !canvas.image().isNull(); }));
        const auto at = [&](double x, double y) {
            const QRectF shown = canvas.pageRect();
            return QPointF(shown.left() + x * shown.width(), shown.top() + y * shown.height()).toPoint();
        };
        const auto annotations = [&] { return workspace.inspect()->annotations->size(); };
        const auto useTool = [&](const char* key, EditorTool tool) {
            return pressKeys({QString::fromLatin1(key)}) &&
                   waitUntil([&] { return workspace.tool() == tool; }, 10);
        };

        // Escape while the button is down: no note, no box, for a box and for an ink stroke alike.
        QVERIFY(useTool("alt+3", EditorTool::note));
        QVERIFY(dragOn(canvas, {at(0.2, 0.2), at(0.3, 0.25), at(0.4, 0.3)}, {QStringLiteral("Escape")}));
        QTest::qWait(500);
        QCOMPARE(annotations(), 0u);
        QCOMPARE(workspace.selection(), std::nullopt);
        QVERIFY(useTool("alt+5", EditorTool::ink));
        QVERIFY(dragOn(canvas, {at(0.2, 0.2), at(0.3, 0.25), at(0.4, 0.3)}, {QStringLiteral("Escape")}));
        QTest::qWait(500);
        QCOMPARE(annotations(), 0u);
        QVERIFY(workspace.inkPoints().empty());

        // A box dragged out past the page's right and bottom edges ends at them (a highlight over no text
        // is the box dragged).
        QVERIFY(useTool("alt+2", EditorTool::highlight));
        QVERIFY(dragOn(canvas, {at(0.8, 0.8), at(0.95, 0.95), at(1.1, 1.1)}));
        QVERIFY2(waitUntil([&] { return workspace.status() == "Highlight added"; }),
                 workspace.status().c_str());
        const PDFRect note = workspace.inspect()->annotations->back().rect;
        QVERIFY2(
            note.right <= page.width + 0.5 && note.bottom >= -0.5 && note.right > page.width - 5 &&
                note.bottom < 5,
            qPrintable(
                QStringLiteral("%1 %2 %3 %4").arg(note.left).arg(note.bottom).arg(note.right).arg(note.top)));

        // The text prompt: Escape, then an empty Add, then two lines. The prompt waits in a loop of its own,
        // so a timer answers it, with real key presses, once it has the keyboard.
        QVERIFY(useTool("alt+4", EditorTool::text));
        const struct {
            QStringList keys;
            std::string status;
        } answers[] = {
            {{QStringLiteral("Escape")}, ""},
            {{QStringLiteral("Return")}, "No text overlay added: there was no text to add."},
            {{QStringLiteral("F"), QStringLiteral("i"), QStringLiteral("r"), QStringLiteral("s"),
              QStringLiteral("t"), QStringLiteral("shift+Return"), QStringLiteral("N"), QStringLiteral("e"),
              QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("Return")},
             "Text overlay added"},
        };
        std::size_t current = 0;
        QPointer<PromptDialog> answered;
        bool asked = false;
        bool boxWhileAsked = false;
        QTimer driver;
        driver.setInterval(100);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* prompt = qobject_cast<PromptDialog*>(QApplication::activeModalWidget());
            if (prompt == nullptr || prompt == answered || !prompt->isVisible() ||
                prompt->lines() == nullptr || !prompt->lines()->hasFocus())
                return;
            answered = prompt;
            asked = true;
            boxWhileAsked = workspace.selection().has_value();
            pressKeys(answers[current].keys);
        });
        driver.start();
        for (current = 0; current < std::size(answers); ++current) {
            const auto& answer = answers[current];
            workspace.setStatus("");
            asked = false;
            boxWhileAsked = false;
            QVERIFY(dragOn(canvas, {at(0.2, 0.4), at(0.4, 0.45), at(0.6, 0.5)}));
            QVERIFY2(waitUntil([&] { return asked && workspace.status() == answer.status; }),
                     workspace.status().c_str());
            QVERIFY(boxWhileAsked);
            QCOMPARE(workspace.selection(), std::nullopt);
        }
        driver.stop();
        QCOMPARE(workspace.inspect()->annotations->back().contents, std::string("First\nNext"));
        screenshotFromScreen(window, QStringLiteral("desktop-gestures"));
    }

    // A save in place of a file another program changed asks first: while the question stands, nothing has
    // failed and both save chips, the status bar's and the Document tab's, read "Unsaved" (the page turned
    // is still only in the editor). Cancel
    // leaves it so; Overwrite writes the editor's document over the other program's file, and the chips
    // read "Saved". Pressed and clicked as a person does; the file read back by poppler.
    void aSaveOverAChangedFileReadsUnsavedWhileItAsks() {
        Scratch scratch;
        const auto file = corpusCopy(scratch, "pdflatex-4-pages.pdf", "changed.pdf");
        auto editor = openIn(scratch, file, true);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(pressKeys({QStringLiteral("ctrl+4")}));
        const auto chips = [&] {
            QStringList texts;
            for (const SaveChip* chip : window.findChildren<SaveChip*>()) texts << chip->text();
            return texts;
        };
        const auto allRead = [&](const QString& label) {
            const QStringList texts = chips();
            return texts.size() == 2 && texts.count(label) == texts.size();
        };
        QVERIFY(pressKeys({QStringLiteral("ctrl+r")}));
        QVERIFY2(waitUntil([&] { return allRead(QStringLiteral("Unsaved")); }),
                 qPrintable(chips().join(',')));
        writeFile(file, makePdf({TestPage{}, TestPage{}}));

        // The question waits in a loop of its own: a timer reads the chips once it shows, then clicks, again
        // each second when a busy machine lost the click. A question still open after a minute is closed, so
        // the test fails rather than hangs.
        QPointer<QMessageBox> answered;
        int asked = 0;
        QStringList whileAsked;
        QString button;
        int ticks = 0;
        QTimer driver;
        driver.setInterval(100);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (question == nullptr || !question->isVisible() ||
                question->objectName() != QStringLiteral("staleFileQuestion"))
                return;
            if (question != answered) {
                answered = question;
                ++asked;
                ticks = 0;
                QCoreApplication::sendPostedEvents();
                whileAsked = chips();
                saveScreenshot(grabFromScreen(window),
                               QStringLiteral("desktop-stale-save-asked-%1").arg(button));
            }
            if (++ticks > 600) {
                question->reject();
                return;
            }
            if (ticks % 10 != 1) return;
            for (QAbstractButton* offered : question->buttons()) {
                if (offered->text() == button) clickOn(*offered);
            }
        });
        driver.start();
        // Ctrl+S once the window has the keyboard back, again when a busy desktop lost it before the
        // question showed.
        const auto saveAsked = [&] {
            const int before = asked;
            for (int attempt = 0; attempt < 3; ++attempt) {
                waitUntil([&] { return QApplication::activeWindow() == &window; }, 10);
                if (!pressKeys({QStringLiteral("ctrl+s")})) return false;
                if (waitUntil([&] { return asked > before; }, 20)) return true;
            }
            return false;
        };

        button = QStringLiteral("Cancel");
        QVERIFY(saveAsked());
        QVERIFY2(waitUntil([&] { return workspace.errorMessage().has_value(); }), workspace.status().c_str());
        QCOMPARE(*workspace.errorMessage(), std::string("Save cancelled because the file on disk changed."));
        QCOMPARE(whileAsked, (QStringList{"Unsaved", "Unsaved"}));
        QVERIFY2(allRead(QStringLiteral("Unsaved")), qPrintable(chips().join(',')));
        QCOMPARE(popplerRead(file, 0), QStringLiteral("2"));

        button = QStringLiteral("Overwrite");
        whileAsked.clear();
        QVERIFY(saveAsked());
        QVERIFY2(waitUntil([&] { return workspace.status() == "Saved"; }),
                 workspace.errorMessage().value_or(workspace.status()).c_str());
        driver.stop();
        QCOMPARE(whileAsked, (QStringList{"Unsaved", "Unsaved"}));
        QVERIFY2(waitUntil([&] { return allRead(QStringLiteral("Saved")); }), qPrintable(chips().join(',')));
        QCOMPARE(popplerRead(file, 0), QStringLiteral("4"));
        QProcess info;
        info.start(QStringLiteral("pdfinfo"),
                   {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                    QString::fromStdString(file.string())});
        QVERIFY(info.waitForFinished(30000));
        const QString pages = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(pages.contains(QRegularExpression(QStringLiteral("Page +1 rot: +90"))), qPrintable(pages));
    }

    // Larger Text pressed up to its largest step: the menus the menu bar opens grow with it, as the bar does.
    void theMenusGrowWithLargerText() {
        Scratch scratch;
        auto editor = startEditor(scratch, {corpusCopy(scratch, "minimal-document.pdf", "m.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QMenuBar* bar = window.menuBar();
        QAction* file = bar->actions().front();
        QMenu* menu = file->menu();
        const auto rowHeight = [&] {
            if (!clickOn(*bar, bar->actionGeometry(file).center()) ||
                !waitUntil([&] { return menu->isVisible(); }, 10))
                return 0;
            const int height = menu->actionGeometry(menu->actions().front()).height();
            pressKeys({QStringLiteral("Escape")});
            waitUntil([&] { return !menu->isVisible(); }, 10);
            return height;
        };
        const int first = rowHeight();
        QVERIFY(first > 0);
        for (int step = 0; step < 5; ++step) QVERIFY(pressKeys({QStringLiteral("ctrl+alt+equal")}));
        QVERIFY(waitUntil([&] { return editor->app->settings().interfaceTextScale() == 2.0; }, 10));
        const int largest = rowHeight();
        QVERIFY2(largest >= first * 3 / 2, qPrintable(QStringLiteral("%1 then %2").arg(first).arg(largest)));
    }

    // A person at the largest text opens the panel from the keyboard: it speaks in the window's size of text,
    // lists PDFs by their ending in any letter case, offers every file besides, and a PDF of any name opens.
    void theOpenPanelListsPdfsInAnyCaseAndOpensAFileOfAnyName() {
        Scratch scratch;
        corpusCopy(scratch, "minimal-document.pdf", "scan.Pdf");
        const auto mailed = corpusCopy(scratch, "pdflatex-4-pages.pdf", "attachment");
        writeFile(scratch.docs() / "notes", "not a PDF");
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        for (int step = 0; step < 5; ++step) QVERIFY(pressKeys({QStringLiteral("ctrl+alt+equal")}));
        QVERIFY(waitUntil([&] { return editor->app->settings().interfaceTextScale() == 2.0; }, 10));

        // The panel waits in an event loop of its own: what it shows is read from a timer, then the name
        // typed.
        const QString folder = QString::fromStdString(scratch.docs().string());
        QStringList filters;
        double panelPoints = 0;
        QMap<QString, QStringList> listed;
        std::optional<FilePanelAnswer> answer;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* dialog = window.findChild<QFileDialog*>();
            if (answer || dialog == nullptr || !dialog->isVisible()) return;
            filters = dialog->nameFilters();
            panelPoints = named<QLineEdit>(*dialog, "fileNameEdit")->font().pointSizeF();
            if (dialog->directory().absolutePath() != folder) dialog->setDirectory(folder);
            const QStringList names = listedIn(*dialog, folder);
            const QString filter = dialog->selectedNameFilter();
            if (names.isEmpty() || names != listed.value(filter)) {
                listed[filter] = names;  // seen twice alike before it counts: the folder is read in steps
                return;
            }
            if (filter == filters.value(0) && filters.size() > 1) {
                screenshot(*dialog, QStringLiteral("desktop-open-panel-large-text"));
                dialog->selectNameFilter(filters.value(1));
                return;
            }
            answer.emplace(window, QString::fromStdString(mailed.string()));
        });
        look.start(200);
        QVERIFY(pressKeys({QStringLiteral("ctrl+o")}));
        QVERIFY2(waitUntil([&] { return editor->workspace().status() == "Opened attachment"; }),
                 qPrintable(QString::fromStdString(editor->workspace().status())));
        look.stop();
        QCOMPARE(filters, (QStringList{"PDF documents (*.pdf)", "All files (*)"}));
        QCOMPARE(listed.value(filters.value(0)), (QStringList{"scan.Pdf"}));
        QCOMPARE(listed.value(filters.value(1)), (QStringList{"attachment", "notes", "scan.Pdf"}));
        QCOMPARE(panelPoints, window.font().pointSizeF());
        QVERIFY(panelPoints >= 2 * QApplication::font().pointSizeF() * 0.9);
    }

    // The image panel lists pictures by their ending in any letter case, and nothing else; a picture
    // named in capitals is placed.
    void theImagePanelListsPicturesInAnyCase() {
        Scratch scratch;
        auto editor = startEditor(scratch, {corpusCopy(scratch, "minimal-document.pdf", "m.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return workspace.status() == "Opened m.pdf"; }));
        QImage red(40, 30, QImage::Format_RGB32);
        red.fill(Qt::red);
        const QString photo = QString::fromStdString((scratch.docs() / "photo.PNG").string());
        QVERIFY(red.save(photo, "PNG"));
        QVERIFY(red.save(QString::fromStdString((scratch.docs() / "scan.Jpeg").string()), "JPEG"));
        for (const char* name : {"logo.webp", "notes", "photo.png.txt"})
            writeFile(scratch.docs() / name, "x");

        const QString folder = QString::fromStdString(scratch.docs().string());
        QStringList listed;
        bool settled = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* dialog = window.findChild<QFileDialog*>();
            if (settled || dialog == nullptr || !dialog->isVisible()) return;
            const QStringList names = listedIn(*dialog, folder);
            // Seen twice alike before it counts: the folder is read in steps.
            settled = !names.isEmpty() && names == std::exchange(listed, names);
            if (!settled) return;
            named<QLineEdit>(*dialog, "fileNameEdit")->setText(photo);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        look.start(200);
        workspace.addImage(OverlayKind::image, PDFRect{20, 20, 120, 100});
        look.stop();
        QCOMPARE(listed, (QStringList{"logo.webp", "photo.PNG", "scan.Jpeg"}));
        QVERIFY2(waitUntil([&] { return workspace.status() == "Image overlay added"; }),
                 qPrintable(QString::fromStdString(workspace.status())));
    }

    // At the largest text the Save As panel over a folder shows each column of its list whole, and Qt's own
    // question whether to replace a file speaks in the window's size of text too; Yes writes over the file.
    void theSavePanelAndItsQuestionSpeakInTheWindowsSizeOfText() {
        Scratch scratch;
        const auto file = corpusCopy(scratch, "pdflatex-4-pages.pdf", "report.pdf");
        const auto there = corpusCopy(scratch, "minimal-document.pdf", "an-older-report-already-there.pdf");
        EditorSettings().setInterfaceTextScale(2.0);
        auto editor = startEditor(scratch, {file.string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(waitUntil([&] { return editor->workspace().status() == "Opened report.pdf"; }));
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The question is read as it comes up, before the answer clicks it away.
        double questionPoints = 0;
        EventWatch shown(*qApp, QEvent::Show, [&](QObject* watched) {
            if (auto* question = qobject_cast<QMessageBox*>(watched))
                questionPoints = question->font().pointSizeF();
        });
        // The panel waits in an event loop of its own: its list is read from a timer once the folder is, and
        // again for a while as it settles, then the name typed.
        QStringList cut;
        int ticks = 0;
        std::optional<FilePanelAnswer> answer;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* dialog = window.findChild<QFileDialog*>();
            if (answer || dialog == nullptr || !dialog->isVisible()) return;
            auto* list = named<QTreeView>(*dialog, "treeView");
            if (list->model()->rowCount(list->rootIndex()) < 2) return;
            const QAbstractItemView& rows = *list;
            cut.clear();
            for (int column = 0; column < list->header()->count(); ++column) {
                if (list->header()->isSectionHidden(column)) continue;
                const int needs =
                    std::max(rows.sizeHintForColumn(column), list->header()->sectionSizeHint(column));
                if (list->header()->sectionSize(column) < needs)
                    cut << QStringLiteral("column %1 is %2 wide, needs %3")
                               .arg(column)
                               .arg(list->header()->sectionSize(column))
                               .arg(needs);
            }
            if (list->horizontalScrollBar()->maximum() > 0)
                cut << QStringLiteral("the list scrolls sideways by %1")
                           .arg(list->horizontalScrollBar()->maximum());
            if (!cut.isEmpty() && ++ticks < 25) return;
            screenshot(*dialog, QStringLiteral("desktop-save-panel-large-text"));
            answer.emplace(window, QString::fromStdString(there.string()));
        });
        look.start(200);
        QVERIFY(pressKeys({QStringLiteral("ctrl+shift+s")}));
        QVERIFY2(waitUntil([&] { return editor->workspace().status() == "Saved"; }, 60),
                 qPrintable(QString::fromStdString(editor->workspace().status())));
        look.stop();
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        QCOMPARE(questionPoints, window.font().pointSizeF());
        QCOMPARE(editor->workspace().inspect()->sourcePath.value_or(""), there.string());
    }

    // Two files of like names left with unsaved edits (the editor ended mid-edit), and the editor started
    // again at the largest text: the recovery sheet shows each checkpoint's name and time whole, every row
    // in view without scrolling, and stays on the screen.
    void theRecoverySheetShowsItsCheckpointsWholeAtTheLargestText() {
        Scratch scratch;
        {
            const auto north = corpusCopy(scratch, "minimal-document.pdf", "quarterly-report-north.pdf");
            const auto south = corpusCopy(scratch, "pdflatex-4-pages.pdf", "quarterly-report-south.pdf");
            auto editor = startEditor(scratch, {north.string()});
            QVERIFY(editor);
            Workspace& workspace = editor->workspace();
            for (const auto& file : {north, south}) {
                const std::string opened = "Opened " + file.filename().string();
                if (file == south) workspace.open(file);
                QVERIFY(waitUntil([&] { return workspace.status().rfind(opened, 0) == 0; }));
                workspace.addNoteAtSelection();
                QVERIFY(waitUntil([&] { return workspace.status() == "Note added"; }));
            }
        }
        EditorSettings().setInterfaceTextScale(2.0);
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        auto* sheet = editor->window().findChild<RecoverySheet*>("recoverySheet");
        QVERIFY(waitUntil([&] {
            sheet = editor->window().findChild<RecoverySheet*>("recoverySheet");
            return sheet != nullptr && sheet->isVisible() && sheet->findChildren<RecoveryRow*>().size() == 2;
        }));
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        const QStringList cut = settled([&] {
            QStringList failures;
            for (auto* label : sheet->findChildren<ElidingLabel*>()) {
                if (label->text() != label->fullText()) failures << label->text();
            }
            if (named<QScrollArea>(*sheet, "recoveryList")->verticalScrollBar()->maximum() > 0)
                failures << QStringLiteral("the list scrolls");
            if (!sheet->screen()->availableGeometry().contains(sheet->frameGeometry()))
                failures << QStringLiteral("the sheet stands off the screen");
            return failures;
        });
        saveScreenshot(grabFromScreen(*sheet), QStringLiteral("desktop-recovery-sheet-largest-text"));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
        QVERIFY(pressKeys({QStringLiteral("Escape")}));
        QVERIFY(waitUntil([&] { return !sheet->isVisible(); }));
    }

    // A wrong password brings the same "Password required" prompt again, and that prompt has the keyboard:
    // the password typed next goes into it, not into the field of the document open before, which had it.
    void aWrongPasswordAsksAgainInAPromptThatHasTheKeyboard() {
        Scratch scratch;
        auto editor =
            startEditor(scratch, {corpusCopy(scratch, "libreoffice-form.pdf", "form.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(waitUntil([&] { return workspace.status() == "Opened form.pdf"; }));
        QVERIFY(pressKeys({QStringLiteral("ctrl+3")}));
        QWidget* lastName = nullptr;
        QVERIFY(waitUntil([&] {
            for (auto* editor : window.inspector()->findChildren<FormFieldEditor*>()) {
                if (editor->field().name == "Last Name" && editor->isVisible())
                    lastName = editor->findChild<QLineEdit*>();
            }
            return lastName != nullptr;
        }));
        QVERIFY(clickOn(*lastName));
        QVERIFY(waitUntil([&] { return lastName->hasFocus(); }, 10));

        // The prompts wait in a loop of their own: a timer types into whatever has the keyboard once each
        // shows, as a person would, first a wrong password, then the right one.
        QStringList titles;
        QPointer<PromptDialog> answered;
        const QStringList typed = {QStringLiteral("not it"), QStringLiteral("openpassword")};
        QTimer driver;
        driver.setInterval(100);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* prompt = qobject_cast<PromptDialog*>(QApplication::activeModalWidget());
            if (prompt == nullptr || prompt == answered || !prompt->isVisible() ||
                titles.size() >= typed.size())
                return;
            answered = prompt;
            titles << prompt->windowTitle();
            if (titles.size() == 2)
                saveScreenshot(grabFromScreen(window), QStringLiteral("desktop-password-again"));
            typeText(typed[titles.size() - 1]);
            pressKeys({QStringLiteral("Return")});
        });
        driver.start();
        workspace.open(corpusCopy(scratch, "libreoffice-writer-password.pdf", "locked.pdf"));
        QVERIFY2(waitUntil([&] { return workspace.status() == "Opened locked.pdf"; }, 90),
                 workspace.status().c_str());
        driver.stop();
        QCOMPARE(titles, (QStringList{"Password required", "Password required"}));
        // The document opened has the keyboard on its page, not the field of the one before.
        QVERIFY2(
            waitUntil([&] { return QApplication::focusWidget() == named<QWidget>(window, "canvasArea"); },
                      10),
            qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "nothing"));
    }

    // Print to file, as a person picks it: both sides can be chosen, the file offered lies beside the
    // document under a name of its own, and a name typed without a folder lands there, not in the home
    // folder. Read back by poppler: two collated copies of three pages, each copy starting on a front, the
    // first copy's odd page backed by a blank.
    void printToFileOffersBothSidesAndWritesBesideTheDocument() {
        Scratch scratch;
        const auto source = corpusCopy(scratch, "multicolumn.pdf", "columns.pdf");
        auto editor = openIn(scratch, source, true);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();

        std::optional<Offered> offered;
        QTimer driver;
        driver.setInterval(100);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || !QTest::qWaitForWindowActive(dialog)) return;
            driver.stop();
            offered = printBothSidesToFile(*dialog, QStringLiteral("both-sides.pdf"));
        });
        driver.start();
        QVERIFY(pressKeys({QStringLiteral("ctrl+p")}));
        const auto printed = scratch.docs() / "both-sides.pdf";
        QVERIFY(waitUntil([&] { return offered && std::filesystem::exists(printed); }, 60));
        QVERIFY2(offered->missed.isEmpty(), qPrintable(offered->missed));
        // The file is put in place whole, once written.
        QCOMPARE(workspace.errorMessage(), std::nullopt);
        QCOMPARE(popplerRead(printed, 0), QStringLiteral("7"));
        QVERIFY(offered->bothSides);
        QCOMPARE(offered->file, QString::fromStdString((scratch.docs() / "columns-printed.pdf").string()));
        QVERIFY(!QFileInfo::exists(QDir::home().filePath(QStringLiteral("both-sides.pdf"))));

        const QString first = popplerRead(source, 1);
        const QString third = popplerRead(source, 3);
        QVERIFY(first.startsWith(QStringLiteral("Two-Column Document")));
        const QString pages[] = {first, popplerRead(source, 2), third, QString(),
                                 first, popplerRead(source, 2), third};
        for (int page = 1; page <= 7; ++page) QCOMPARE(popplerRead(printed, page), pages[page - 1]);
    }

    // A file the editor refuses to write, after a save the status line reported: Save As into a folder that
    // is not there (twice, as a person tries again), and Extract Page onto the open document's own file,
    // chosen from the Page menu. Each refusal replaces "Saved" in the status line and is heard, each time,
    // from the window's one accessible status object; the document's file is left as it was.
    void aRefusedSaveIsSaidInTheStatusLineAndHeard() {
        Scratch scratch;
        const auto file = corpusCopy(scratch, "pdflatex-4-pages.pdf", "kept.pdf");
        auto editor = openIn(scratch, file, true);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        workspace.addNoteAtSelection();
        QVERIFY(waitUntil([&] { return workspace.status() == "Note added"; }));
        QVERIFY(pressKeys({QStringLiteral("ctrl+s")}));
        QVERIFY(waitUntil([&] { return workspace.status() == "Saved"; }));
        const std::string saved = kivo::testing::readFile(file);
        const auto& status = *named<ElidingLabel>(window, "statusText");
        const auto& announcer = *named<QWidget>(window, "announcer");
        const auto heard = [&] {
            QAccessibleInterface* spoken =
                QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&announcer));
            return spoken != nullptr ? spoken->text(QAccessible::Name) : QString();
        };

        const QString missing = QString::fromStdString((scratch.docs() / "no such folder").string());
        const QString refusal =
            QStringLiteral("There is no folder %1, so nothing was saved. Choose a folder that exists.")
                .arg(missing);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const FilePanelAnswer answer(window, missing + QStringLiteral("/copy.pdf"));
            QVERIFY(pressKeys({QStringLiteral("ctrl+shift+s")}));
            QVERIFY2(waitUntil([&] { return status.fullText() == refusal; }, 60),
                     qPrintable(status.fullText()));
            QVERIFY(waitUntil(
                [&] { return editor->announced.count(QStringLiteral("Error: ") + refusal) == attempt; }, 60));
            QCOMPARE(heard(), QStringLiteral("Error: ") + refusal);
        }
        screenshotFromScreen(window, QStringLiteral("desktop-save-as-refused"));

        QAction* extract = editor->command(EditorAction::extractPage);
        QMenuBar* bar = window.menuBar();
        QAction* pageMenu = nullptr;
        for (QAction* title : bar->actions()) {
            if (title->menu() != nullptr && title->menu()->actions().contains(extract)) pageMenu = title;
        }
        QVERIFY(pageMenu);
        const QString onItself = QStringLiteral(
            "Extract writes a new file: choose a name other than the open document's. Nothing was written.");
        const FilePanelAnswer answer(window, QString::fromStdString(file.string()));
        QVERIFY(clickOn(*bar, bar->actionGeometry(pageMenu).center()));
        QVERIFY(waitUntil([&] { return pageMenu->menu()->isVisible(); }, 10));
        QVERIFY(clickOn(*pageMenu->menu(), pageMenu->menu()->actionGeometry(extract).center()));
        QVERIFY2(waitUntil([&] { return status.fullText() == onItself; }, 60), qPrintable(status.fullText()));
        QVERIFY(waitUntil([&] { return heard() == QStringLiteral("Error: ") + onItself; }, 10));
        QCOMPARE(kivo::testing::readFile(file), saved);
        screenshotFromScreen(window, QStringLiteral("desktop-extract-refused"));
    }

    // The notice that the worker opened m.pdf again speaks of m.pdf alone: once the person opens another
    // document from the Open dialog, it keeps the stop and that the worker started again, and names no file,
    // so nobody reads that the document in front of them lost anything.
    void aNoticeAboutOneDocumentGivesWayWhenAnotherIsOpened() {
        Scratch scratch;
        const auto editor = withWorkerNotice(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        auto* notice = named<StatusMessage>(window, "workerNotice");
        QVERIFY2(notice->text().contains(QStringLiteral("m.pdf")), qPrintable(notice->text()));

        const QString other =
            QString::fromStdString(corpusCopy(scratch, "multicolumn.pdf", "contract.pdf").string());
        // The Open dialog waits in an event loop of its own, where the path is typed into it.
        const FilePanelAnswer answer(window, other);
        QVERIFY(pressKeys({QStringLiteral("ctrl+o")}));
        QVERIFY2(waitUntil([&] { return editor->workspace().status() == "Opened contract.pdf"; }),
                 qPrintable(QString::fromStdString(editor->workspace().status())));

        QVERIFY(waitUntil([&] { return !notice->text().contains(QStringLiteral(".pdf")); }, 10));
        QVERIFY(notice->isVisible());
        QCOMPARE(
            notice->text(),
            QStringLiteral("The PDF worker was killed (Killed). The system does this when memory runs out, "
                           "and another program can too. Kivo PDF started it again."));
        saveScreenshot(grabFromScreen(window), QStringLiteral("desktop-notice-after-another-document"));
    }

    // A keyring the session bus started on demand, never unlocked at a login, has no keyring to store in, and
    // its prompt to make one cannot show on this bus, which is as good as cancelled: no key is kept, in the
    // keyring or the file, the card says so beside the key, and the key stays typed for another try.
    void aKeyringWithNothingToStoreInKeepsNoKey() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the session bus on_desktop.sh starts");
        const HostedModels hosted;
        Scratch scratch;
        auto editor = editorAskingForAKey(scratch);
        QVERIFY(editor);
        Workspace& workspace = editor->workspace();
        KeyEntry key(editor->window());
        QVERIFY(key.typeAndSave(QStringLiteral("sk-on-demand")));

        QVERIFY2(key.warned(workspace), workspace.errorMessage().value_or(workspace.status()).c_str());
        QCOMPARE(key.warning.text(),
                 QStringLiteral("No key was kept: your keyring asked for a password for a new "
                                "keyring and did not get one."));
        QCOMPARE(key.card.shown(), ProviderCard::Shown::keyEntry);
        QCOMPARE(key.field.text(), QStringLiteral("sk-on-demand"));
        QVERIFY(!workspace.assistant().assistantKeyStored());
        QVERIFY(workspace.status().find("saved") == std::string::npos);
        QVERIFY(!std::filesystem::exists(KeychainKey::fallbackFile()));
        QCOMPARE(KeychainKey::read("anthropic"), std::nullopt);
        // A keyring did answer: the bus started it for the save.
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.secrets")));
        screenshotFromScreen(editor->window(), QStringLiteral("desktop-key-not-kept"));
    }

    // A locked keyring refuses the key for a real reason: the key stays where it was typed, the card says
    // why in the key store's words (heard as an error, not repeated in the error banner), and nothing goes
    // to the file. Once the keyring is unlocked, one click on
    // "Save key" stores the same key, and only then is the field cleared. It comes after the test above:
    // from here on the bus's keyring has a keyring to store in.
    void aKeyringThatRefusesTheKeyLeavesItTypedForAnotherTry() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the session bus on_desktop.sh starts");
        const HostedModels hosted;
        Scratch scratch;
        const ScopedEnv config("XDG_CONFIG_HOME", (scratch.home() / "config").string());
        PasswordKeyring keyring;
        const QString made = keyring.create();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString locked = keyring.lock();
        QVERIFY2(locked.isEmpty(), qPrintable(locked));

        auto editor = editorAskingForAKey(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        KeyEntry key(window);
        const QString typed = QStringLiteral("sk-kept-for-later");
        QVERIFY(key.typeAndSave(typed));

        QVERIFY2(key.warned(workspace), workspace.errorMessage().value_or(workspace.status()).c_str());
        const QString sentence = key.warning.text();
        QVERIFY2(sentence.startsWith(QStringLiteral("The keyring could not store or read the key: ")),
                 qPrintable(sentence));
        QCOMPARE(key.card.shown(), ProviderCard::Shown::keyEntry);
        QVERIFY(key.field.isVisible());
        QCOMPARE(key.field.text(), typed);
        QVERIFY(key.save.isEnabled());
        // Said once, beside the key, and heard as an error.
        QVERIFY2(workspace.errorMessage().value_or("") != sentence.toStdString(),
                 workspace.errorMessage().value_or("").c_str());
        QVERIFY(editor->announced.contains(QStringLiteral("Error: ") + sentence));
        QVERIFY(!workspace.assistant().assistantKeyStored());
        // A locked keyring is no reason to fall back to the file.
        QVERIFY(!std::filesystem::exists(KeychainKey::fallbackFile()));
        screenshotFromScreen(window, QStringLiteral("desktop-key-refused"));

        const QString unlocked = keyring.unlock();
        QVERIFY2(unlocked.isEmpty(), qPrintable(unlocked));
        QVERIFY(clickOn(key.save));
        QVERIFY2(waitUntil([&] { return workspace.status() == "Anthropic key saved in your keyring."; }),
                 workspace.errorMessage().value_or(workspace.status()).c_str());
        QVERIFY(waitUntil([&] { return key.card.shown() == ProviderCard::Shown::keyModels; }));
        QCOMPARE(key.field.text(), QString());
        QVERIFY(!key.warning.isVisible());
        QCOMPARE(workspace.errorMessage(), std::nullopt);
        QCOMPARE(named<Chip>(key.card, "keyChip")->text(), QStringLiteral("Key in your keyring"));
        QCOMPARE(KeychainKey::read("anthropic"), std::optional<std::string>(typed.toStdString()));
        screenshotFromScreen(window, QStringLiteral("desktop-key-saved-after-unlock"));
    }
};

KIVO_APP_TEST_MAIN(EditorDesktopTest)
#include "editor_desktop_test.moc"
