// The editor in-process against the real worker: launch, the three columns, the launch error, a worker
// stop, the recovery sheet, dropped files, cancelling a long command, the text scale, focus and the
// inspector's alerts. Screenshots of the states a person looks at.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAccessible>
#include <QDateTime>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QLineEdit>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QWindow>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "workspace/shown_page.hpp"
#include "workspace/recovery_checkpoints.hpp"
#include "workspace/worker_link.hpp"
#include "app/canvas/activity_card.hpp"
#include "app/canvas/canvas_area.hpp"
#include "app/canvas/page_canvas.hpp"
#include "app/inspector/inspector_panel.hpp"
#include "app/inspector/save_chip.hpp"
#include "app/inspector/inspector_tab_strip.hpp"
#include "app/pages/page_list_focus_start.hpp"
#include "app/pages/page_list_model.hpp"
#include "app/pages/page_list_view.hpp"
#include "app/shell/editor_commands.hpp"
#include "app/shell/find_field.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/text_size_steps.hpp"
#include "app/shell/recovery_row.hpp"
#include "app/shell/recovery_sheet.hpp"
#include "app/shell/status_bar.hpp"
#include "app_test_support.hpp"
#include "child_processes.hpp"
#include "design/appearance.hpp"
#include "design/chip.hpp"
#include "design/eliding_label.hpp"
#include "design/hero_button.hpp"
#include "design/hero_field.hpp"
#include "design/prompt_dialog.hpp"
#include "design/status_message.hpp"
#include "design/themed_label.hpp"
#include "test_pdfs.hpp"

using namespace kivo;
using namespace kivo::testing;

namespace {

// Taken as the test program is loaded, shortly after the kernel made its process.
const std::chrono::steady_clock::time_point loadedAt = std::chrono::steady_clock::now();

const QString workerReady = QStringLiteral("Worker ready. PDFium 154.0.8035 isolated from the UI.");
const QString notPdf =
    QStringLiteral("Kivo PDF opens only PDF files and PNG or JPEG pictures, and this file is none of these.");

// The name a screen reader says for `widget`; "(none)" for no widget.
QString spokenName(QWidget* widget) {
    if (widget == nullptr) return QStringLiteral("(none)");
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
    return element != nullptr ? element->text(QAccessible::Name) : QString();
}

QString statusText(MainWindow& window) { return window.findChild<ElidingLabel*>("statusText")->fullText(); }

StatusMessage* banner(MainWindow& window, const char* name) {
    return window.inspector()->findChild<StatusMessage*>(name);
}

// The recovery sheet once it is shown with at least one row; nothing when it never is.
RecoverySheet* shownSheet(RunningEditor& editor) {
    const auto shown = [&] {
        auto* sheet = editor.window().findChild<RecoverySheet*>("recoverySheet");
        return sheet != nullptr && sheet->isVisible() && sheet->findChild<RecoveryRow*>() != nullptr;
    };
    return waitUntil(shown) ? named<RecoverySheet>(editor.window(), "recoverySheet") : nullptr;
}

void addNote(Workspace& workspace) {
    CommandParams params{.sessionId = workspace.sessionId(),
                         .pageId = workspace.inspect()->pages->front().id,
                         .rect = PDFRect{72, 600, 96, 624},
                         .contents = "Remember this"};
    workspace.mutate(CommandMethod::addNote, params, "Note added");
}

// The file as qpdf writes it out uncompressed, one object a line; empty when qpdf could not read it.
QString qdf(const std::filesystem::path& path) {
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"),
                                        QString::fromStdString(path.string()), QStringLiteral("-")});
    if (!qpdf.waitForFinished(120'000) || qpdf.exitCode() != 0) return {};
    return QString::fromLatin1(qpdf.readAllStandardOutput());
}

// The images a canvas held each time it was painted.
class PaintedImages : public QObject {
public:
    explicit PaintedImages(PageCanvas& canvas) : canvas_(canvas) { canvas.installEventFilter(this); }
    bool contains(qint64 image) const { return keys_.contains(image); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &canvas_ && event->type() == QEvent::Paint) keys_.insert(canvas_.image().cacheKey());
        return false;
    }

private:
    PageCanvas& canvas_;
    QSet<qint64> keys_;
};

// Whether the scroll area showed its horizontal bar when the canvas first painted a page.
class FirstPageFrame : public QObject {
public:
    FirstPageFrame(PageCanvas& canvas, QScrollArea& scroll) : canvas_(canvas), scroll_(scroll) {
        canvas.installEventFilter(this);
    }
    std::optional<bool> horizontalBar;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &canvas_ && event->type() == QEvent::Paint && !horizontalBar &&
            !canvas_.image().isNull())
            horizontalBar = scroll_.horizontalScrollBar()->isVisible();
        return false;
    }

private:
    PageCanvas& canvas_;
    QScrollArea& scroll_;
};

}  // namespace

class EditorWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        Appearance::instance().overrideScheme(ColorScheme::light);
        Appearance::instance().overrideReduceMotion(true);
    }

    // What the editor decided, not how fast it ran: every uncertainty here moves the start earlier or the
    // loading later, so a busy machine cannot make it fail.
    void theProcessStartComesFromTheKernel() {
        // A reading of the clock now instead would be later than the loading by at least this pause.
        QThread::msleep(100);
        const auto started = EditorApp::processStartedAt();
        // The kernel counts the start in ticks (10 ms on most systems) and the editor rounds it up to the
        // next one, so it may pass the loading, which came after the start, by that much and no more.
        QVERIFY(started <= loadedAt + std::chrono::milliseconds(20));
        // A busy machine may take seconds from the start to the loading; the editor trusts no start older
        // than a minute, and a start read in the wrong unit or from the wrong origin is off by far more.
        QVERIFY(started >= loadedAt - std::chrono::minutes(1));
    }

    // The quarter second before a launch file opens counts from the start, not from the window's first
    // paint: with the worker ready early and a paint that takes 0.2 s, the file still opens at 0.25 s. How
    // late a timer fires is the machine's business: the test reads the wait the editor set, as it set it.
    void aLaunchFileOpensAQuarterSecondAfterTheStartHoweverLongThePaintTakes() {
        Scratch scratch;
        const auto file = document(scratch, "one.pdf", 1);
        WorkspaceServices services;
        services.workerHost = std::make_shared<TestWorkerHost>(
            realWorker(), std::map<std::string, std::string>{{"HOME", scratch.home().string()},
                                                             {"KIVO_PDF_WORKER_SANDBOX", "off"}});
        EditorApp app(services, std::make_unique<Updates>(std::nullopt));
        QElapsedTimer clock;
        std::optional<qint64> openedAt;
        QObject::connect(&app.workspace(), &WorkspaceState::inspectChanged, [&] {
            if (!openedAt && app.workspace().inspect()) openedAt = clock.elapsed();
        });
        // The clock starts first, so that the start it reads is never shorter than the one the editor
        // counted.
        clock.start();
        const auto launchedAt = std::chrono::steady_clock::now();
        QCOMPARE(app.start({file.string()}, launchedAt), EditorApp::Start::running);
        const qint64 started = clock.elapsed();
        // Set before the first paint, for what is left of the quarter second after the start took its time.
        const auto* timer = named<QTimer>(app, "launchFileTimer");
        QVERIFY(timer->isActive() && timer->isSingleShot());
        QVERIFY2(
            timer->interval() <= EditorApp::frontMilliseconds &&
                timer->interval() >= EditorApp::frontMilliseconds - started - 1,
            qPrintable(QStringLiteral("%1 ms after a start of %2 ms").arg(timer->interval()).arg(started)));
        // The window is shown but cannot paint while the GUI thread is held.
        QThread::msleep(200);
        QVERIFY(waitUntil([&] { return openedAt.has_value(); }));
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(*openedAt >= EditorApp::frontMilliseconds * 95 / 100,
                 qPrintable(QString::number(*openedAt)));
        QVERIFY(app.workspace().link().workerReady());
    }

    void aLaunchFileOpensInTheThreeColumns() {
        Scratch scratch;
        document(scratch, "three.pdf", 3);
        // Relative to where the editor started, as a shell passes it.
        const QString before = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(scratch.docs().string()));
        auto editor = startEditor(scratch, {"notes.txt", "three.pdf"});
        QDir::setCurrent(before);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened three.pdf"; }));

        QCOMPARE(window.windowTitle(), QStringLiteral("three.pdf — Kivo PDF"));
        QCOMPARE(window.minimumSize(), QSize(1100, 700));
        QCOMPARE(editor->announced.value(0), workerReady);
        // A busy machine may not expose the window before the launch files' own wait for the window to
        // come to the front ends; only then does the worker go first.
        QVERIFY2(editor->paintedBeforeWorker ||
                     editor->workerReadyAfter >=
                         std::chrono::milliseconds(EditorApp::frontMilliseconds * 95 / 100),
                 "the window paints before the worker starts");
        QVERIFY(editor->announced.contains("Opened three.pdf"));
        QCOMPARE(editor->workspace().inspect()->sourcePath.value_or(""),
                 (scratch.docs() / "three.pdf").string());

        QCOMPARE(named<QSplitter>(window, "columns")->count(), 3);
        const QList<int> widths = named<QSplitter>(window, "columns")->sizes();
        QVERIFY2(widths[0] >= 180 && widths[0] <= 280, qPrintable(QString::number(widths[0])));
        QVERIFY2(widths[2] >= 300 && widths[2] <= 460, qPrintable(QString::number(widths[2])));
        for (QWidget* column : {static_cast<QWidget*>(named<PageListView>(window, "pageList")),
                                static_cast<QWidget*>(named<CanvasArea>(window, "canvasArea")),
                                static_cast<QWidget*>(window.inspector())})
            QVERIFY(column->isVisible());

        QVERIFY(waitUntil(
            [&] { return named<CanvasArea>(window, "canvasArea")->shown() == CanvasArea::Shown::page; }));
        const QImage& page = named<PageCanvas>(window, "pageCanvas")->image();
        // The page at the workspace's zoom, in points, to within the rounding of its pixels.
        QVERIFY(std::abs(page.deviceIndependentSize().width() -
                         612 * editor->workspace().shownPage().zoom()) < 1);
        QCOMPARE(window.findChild<Chip*>("pageChip")->text(), QStringLiteral("Page 1 of 3"));
        QVERIFY(window.findChild<Chip*>("revisionChip")->isVisible());
        QCOMPARE(window.findChild<Chip*>("saveChip")->text(), QStringLiteral("Saved"));
        QVERIFY(editor->command(EditorAction::save)->isEnabled() &&
                editor->command(EditorAction::search)->isEnabled());
        screenshot(window, "editor-document-open");
    }

    // The window is named after the document it shows, whatever the file's name holds, and after the one
    // that replaced it.
    void theWindowIsNamedAfterItsDocument() {
        Scratch scratch;
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Kivo PDF"));
        for (const char* name : {"minutes [*] draft.pdf", "[*][*].pdf", "report.pdf"}) {
            editor->workspace().open(document(scratch, name, 1));
            const QString title = QString::fromUtf8(name) + QStringLiteral(" — Kivo PDF");
            // As the window system is told it, the unsaved-changes mark taken out.
            const auto shown = [&] { return window.windowHandle()->title(); };
            QVERIFY2(waitUntil([&] { return shown() == title; }),
                     qPrintable(shown() + QStringLiteral(" is not ") + title));
        }
    }

    void theFirstPageIsOnScreenAsItArrives() {
        Scratch scratch;
        const auto pdf = scratch.docs() / "one.pdf";
        writeFile(pdf, makePdf({TestPage{}}));
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        CanvasArea& area = *named<CanvasArea>(editor->window(), "canvasArea");
        PageCanvas& canvas = *named<PageCanvas>(editor->window(), "pageCanvas");
        const PaintedImages painted(canvas);
        // Asked as the page image comes in, after the canvas has taken it: painted already, not once the
        // replies queued meanwhile (the page's text, the thumbnails) have been handled.
        std::optional<bool> paintedOnArrival;
        QObject::connect(&editor->workspace().shownPage(), &ShownPage::pageImageChanged, &canvas, [&] {
            if (!paintedOnArrival && area.shown() == CanvasArea::Shown::page)
                paintedOnArrival = painted.contains(canvas.image().cacheKey());
        });
        // While the page is on its way the canvas is named as the page it will show, not just "Page".
        QStringList namesWhileRendering;
        const auto heard = [&] {
            if (area.shown() == CanvasArea::Shown::rendering && editor->workspace().currentPage())
                namesWhileRendering << spokenName(&area);
        };
        QObject::connect(&editor->workspace(), &WorkspaceState::inspectChanged, &area, heard);
        QObject::connect(&editor->workspace(), &WorkspaceState::selectedPageIdChanged, &area, heard);
        editor->workspace().open(pdf);
        QVERIFY(waitUntil([&] { return paintedOnArrival.has_value(); }));
        QVERIFY2(*paintedOnArrival, "the first page is painted the moment it arrives");
        QVERIFY(!namesWhileRendering.isEmpty());
        for (const QString& name : namesWhileRendering) QCOMPARE(name, QStringLiteral("Page 1 of 1"));
    }

    void theFirstPageFrameHasTheScrollBarsThePageNeeds() {
        Scratch scratch;
        const auto pdf = scratch.docs() / "wide.pdf";
        // Wider than any window: the page comes with a horizontal bar, which must not pop in a frame late.
        writeFile(pdf, makePdf({TestPage{.width = 3000}}));
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        FirstPageFrame first(*named<PageCanvas>(editor->window(), "pageCanvas"),
                             *named<QScrollArea>(editor->window(), "pageScroll"));
        editor->workspace().open(pdf);
        QVERIFY(waitUntil([&] { return first.horizontalBar.has_value(); }));
        QVERIFY2(*first.horizontalBar, "the first frame of a wide page has its horizontal bar");
    }

    void zoomedInThePartOnScreenGetsSharperTiles() {
        Scratch scratch;
        // Large enough that at 400 % the page is more pixels than one image holds.
        const auto poster = scratch.docs() / "poster.pdf";
        writeFile(poster, makePdf({TestPage{1200, 1200}}));
        auto editor = startEditor(scratch, {poster.string()});
        QVERIFY(editor);
        CanvasArea& area = *named<CanvasArea>(editor->window(), "canvasArea");
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return area.shown() == CanvasArea::Shown::page; }));
        workspace.shownPage().stepZoom(4.0);
        QVERIFY(waitUntil([&] { return !workspace.shownPage().pageTiles().empty(); }, 60));
        const QRectF visible = workspace.shownPage().visibleCanvasRect();
        QVERIFY(!visible.isEmpty());
        // The view shows the top left of the page: what it reported lies there, no wider than itself.
        QCOMPARE(visible.topLeft(), QPointF(0, 0));
        QVERIFY(visible.width() <= area.width() && visible.height() <= area.height());
    }

    void aMissingWorkerShowsTheLaunchError() {
        Scratch scratch;
        document(scratch, "three.pdf");
        auto editor = startEditor(scratch, {(scratch.docs() / "three.pdf").string()}, Worker::missing);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        StatusMessage* error = banner(window, "errorMessage");
        QVERIFY(waitUntil([&] { return error->isVisible(); }));
        QVERIFY(error->text().startsWith("Could not find kivo-pdf-worker next to the editor."));
        QCOMPARE(error->spokenText(), "Error: " + error->text());
        QVERIFY(editor->announced.contains("Error: " + error->text()));
        QCOMPARE(statusText(window), QStringLiteral("Open a PDF to start. Editing stays on this computer."));
        QVERIFY(!editor->command(EditorAction::save)->isEnabled() &&
                !editor->command(EditorAction::search)->isEnabled());
        QVERIFY(editor->command(EditorAction::open)->isEnabled());
        // The launch file is given up at once, not tried again and again.
        QTest::qWait(600);
        QVERIFY(!editor->workspace().sessionId());
        QCOMPARE(named<CanvasArea>(window, "canvasArea")->shown(), CanvasArea::Shown::empty);
        screenshot(window, "editor-launch-error");
    }

    void aKilledWorkerShowsTheNoticeAndTheDocumentComesBack() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened three.pdf"; }));
        const qint64 first = workspace.link().workerProcessId();

        ::kill(static_cast<pid_t>(first), SIGKILL);
        StatusMessage* notice = banner(window, "workerNotice");
        QVERIFY(waitUntil([&] { return notice->isVisible(); }));
        QVERIFY(waitUntil([&] { return notice->text().endsWith("opened three.pdf from its file."); }));
        QVERIFY(workspace.sessionId());
        QVERIFY(workspace.link().workerProcessId() != first);
        QCOMPARE(notice->kind(), StatusMessage::Kind::warning);
        QVERIFY(editor->announced.contains(notice->text()));

        auto* dismiss = window.inspector()->findChild<HeroButton*>("dismissNotice");
        QVERIFY(dismiss->isVisible());
        QVERIFY(!window.inspector()->findChild<HeroButton*>("restartWorker")->isVisible());
        QTest::mouseClick(dismiss, Qt::LeftButton);
        QVERIFY(!workspace.workerNotice());
        QVERIFY(!window.inspector()->findChild<QWidget*>("inspectorAlerts")->isVisible());
    }

    // The worker is killed a third time within a minute with a note unsaved: it is not started again and the
    // document closes, its change waiting in its recovery checkpoint. The save chips, in the status bar and
    // on the Document tab, say so rather than "Saved"; Restart Worker brings the change back, unsaved.
    void aDocumentClosedByTheThirdStopIsNotCalledSaved() {
        Scratch scratch;
        // However slowly the worker starts again here, the three stops come within the clock's minute.
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()}, Worker::real,
                                  std::nullopt, nullptr, std::make_shared<FakeClock>());
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened three.pdf"; }));
        addNote(workspace);
        QVERIFY(waitUntil([&] { return workspace.status() == "Note added"; }));
        const QList<SaveChip*> chips = window.findChildren<SaveChip*>();
        QCOMPARE(chips.size(), 2);
        for (int stop = 1; stop <= 3; ++stop) {
            const qint64 worker = workspace.link().workerProcessId();
            const std::optional<std::string> session = workspace.sessionId();
            ::kill(static_cast<pid_t>(worker), SIGKILL);
            if (stop == 3) break;
            QVERIFY(waitUntil([&] {
                return workspace.link().workerProcessId() != worker && workspace.sessionId() &&
                       workspace.sessionId() != session && workspace.status() == "Opened three.pdf again";
            }));
        }
        StatusMessage* notice = banner(window, "workerNotice");
        QVERIFY(waitUntil([&] { return notice->text().contains("stopped restarting it"); }));
        QVERIFY(!workspace.sessionId());
        for (const SaveChip* chip : chips) QCOMPARE(chip->text(), QStringLiteral("Unsaved, in recovery"));
        screenshot(window, "editor-third-stop-unsaved");

        QTest::mouseClick(window.inspector()->findChild<HeroButton*>("restartWorker"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return workspace.sessionId().has_value() && workspace.inspect(); }));
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened three.pdf again"; }));
        QCOMPARE(workspace.inspect()->annotations->size(), std::size_t{1});
        for (const SaveChip* chip : chips) QCOMPARE(chip->text(), QStringLiteral("Unsaved"));
    }

    // The process that reaches files for the confined worker is killed while a change is unsaved: the
    // worker ends with it, the editor starts another with the document and its change, and Ctrl+S
    // puts the change in the file, as qpdf reads it. No hidden copy is left beside it.
    void aKilledBrokerLosesNoWorkAndCtrlSSavesIt() {
        // Forked twice so that the worker never reaps it, the broker then becomes this process's child.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        const auto reapBrokers = qScopeGuard([] {
            for (const pid_t broker : kivo::testing::childrenNamed("kivo-pdf-worker"))
                ::waitpid(broker, nullptr, 0);
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        });
        Scratch scratch;
        const std::filesystem::path path = document(scratch, "three.pdf");
        const QString before = qdf(path);
        QVERIFY(!before.isEmpty());
        auto editor = startEditor(scratch, {path.string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened three.pdf"; }));
        auto brokers = kivo::testing::childrenNamed("kivo-pdf-worker");
        std::erase(brokers, static_cast<pid_t>(workspace.link().workerProcessId()));
        if (brokers.empty()) QSKIP("the worker runs without its sandbox here, so without a broker");
        QCOMPARE(brokers.size(), std::size_t{1});

        addNote(workspace);
        QVERIFY(waitUntil([&] { return workspace.inspect() && workspace.inspect()->dirty.value_or(false); }));
        const std::string lost = workspace.sessionId().value_or("");
        QCOMPARE(::kill(brokers[0], SIGKILL), 0);
        ::waitpid(brokers[0], nullptr, 0);
        StatusMessage* notice = banner(window, "workerNotice");
        QVERIFY(waitUntil([&] {
            return notice->isVisible() &&
                   notice->text().contains("the process that reaches your files for it");
        }));
        QVERIFY(waitUntil([&] {
            return workspace.sessionId() && *workspace.sessionId() != lost && workspace.inspect() &&
                   workspace.inspect()->dirty.value_or(false);
        }));

        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(window.windowHandle(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return workspace.status() == "Saved" || workspace.errorMessage(); }));
        QCOMPARE(QString::fromStdString(workspace.status()), QStringLiteral("Saved"));
        QVERIFY(!workspace.inspect()->dirty.value_or(true));
        const QString after = qdf(path);
        QVERIFY(!before.contains("/Subtype /Text"));
        QVERIFY2(after.contains("/Subtype /Text") && after.contains("Remember this"),
                 qPrintable(after.left(400)));
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
            QVERIFY2(!entry.path().filename().string().ends_with(".kivo-tmp"), entry.path().c_str());
        }
    }

    // Pages turned and zoomed while the worker is down: every render is refused at once, and the thumbnails
    // asked for ahead of the run must not ask again from their own refusal, once per page, until the stack
    // runs out. The editor lives on and the document comes back.
    void aBurstOfPageTurnsWhileTheWorkerIsDownLeavesTheEditorRunning() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "long.pdf", 117).string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened long.pdf"; }));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWindow* handle = window.windowHandle();
        for (int i = 0; i < 3; ++i) QTest::keyClick(handle, Qt::Key_Down, Qt::ControlModifier);

        const std::string lost = workspace.sessionId().value_or("");
        ::kill(static_cast<pid_t>(workspace.link().workerProcessId()), SIGKILL);
        // The next worker runs and the document waits to be opened in it: its requests are refused meanwhile.
        QVERIFY(waitUntil([&] { return workspace.workerNotice().has_value(); }));
        QVERIFY(kivo::testing::heldBack(workspace, lost));
        for (int i = 0; i < 60; ++i) QTest::keyClick(handle, Qt::Key_Down, Qt::ControlModifier);
        for (int i = 0; i < 10; ++i) QTest::keyClick(handle, Qt::Key_Equal, Qt::ControlModifier);
        // Back in a session of the new worker.
        QVERIFY(waitUntil([&] { return workspace.sessionId() && *workspace.sessionId() != lost; }));
        QVERIFY(!kivo::testing::heldBack(workspace, lost));
        QVERIFY(workspace.link().workerReady());
        QVERIFY(!workspace.errorMessage());
    }

    void theRecoverySheetRestoresAndDiscardsCheckpoints() {
        Scratch scratch;
        // A name that would be markup, were any label to read it so.
        const auto draft = document(scratch, "<i>draft.pdf", 2);
        const auto leaveACheckpoint = [&] {
            auto editor = startEditor(scratch, {draft.string()});
            QVERIFY(editor);
            QVERIFY(waitUntil([&] { return editor->workspace().sessionId().has_value(); }));
            addNote(editor->workspace());
            QVERIFY(waitUntil([&] { return editor->workspace().status() == "Note added"; }));
        };

        leaveACheckpoint();
        if (QTest::currentTestFailed()) return;
        {
            const auto zoneBack = qScopeGuard([] { ::tzset(); });  // once TZ is put back
            const ScopedEnv zone("TZ", "JST-9");                   // a rule, so no zone data is needed
            ::tzset();
            auto editor = startEditor(scratch);
            QVERIFY(editor);
            QVERIFY(shownSheet(*editor));
            RecoverySheet& sheet = *named<RecoverySheet>(editor->window(), "recoverySheet");
            QCOMPARE(sheet.size(), QSize(580, 380));
            QCOMPARE(sheet.findChildren<RecoveryRow*>().size(), 1);
            auto* row = sheet.findChild<RecoveryRow*>();
            QCOMPARE(row->findChild<ElidingLabel*>("recoveryTitle")->fullText(),
                     QStringLiteral("<i>draft.pdf"));
            const QString detail = row->findChild<ElidingLabel*>("recoveryDetail")->fullText();
            QVERIFY(detail.startsWith("Revision "));
            // When the checkpoint was written, as the person's desktop tells the time: their own zone (nine
            // hours ahead of the stored UTC here) in their locale's short form.
            const QDateTime written = QDateTime::fromString(
                QString::fromStdString(editor->workspace().checkpoints().recoveries().front().updatedAt),
                Qt::ISODate);
            QDateTime shown =
                QLocale().toDateTime(detail.section(QStringLiteral(" · "), -1), QLocale::ShortFormat);
            if (shown.isValid() && shown.date().year() < 2000)
                shown = shown.addYears(100);  // "yy" reads as 19yy
            QVERIFY2(written.isValid() && shown.isValid() && std::abs(shown.secsTo(written)) < 60,
                     qPrintable(detail));
            screenshot(sheet, "editor-recovery-sheet");

            // Discard asks first; Cancel, the default, keeps the checkpoint.
            QTest::mouseClick(named<HeroButton>(*row, "discardRecovery"), Qt::LeftButton);
            QMessageBox* question = nullptr;
            QVERIFY(waitUntil(
                [&] { return (question = sheet.findChild<QMessageBox*>("discardQuestion")) != nullptr; }));
            QCOMPARE(question->text(), QStringLiteral("Discard unsaved work?"));
            QVERIFY(question->informativeText().startsWith("The checkpoint of “<i>draft.pdf” (revision "));
            QCOMPARE(question->defaultButton()->text(), QStringLiteral("Cancel"));
            for (QWidget* shown :
                 {static_cast<QWidget*>(&editor->window()), static_cast<QWidget*>(question)}) {
                for (QLabel* label : shown->findChildren<QLabel*>())
                    QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
            }
            screenshot(*question, "editor-recovery-discard-question");
            // As wide as its text's line, so neither the title nor the explanation is squeezed.
            QVERIFY(question->width() >= 400);
            QVERIFY(question->width() >
                    question->fontMetrics().horizontalAdvance(question->windowTitle()) + 100);
            question->defaultButton()->click();
            QTest::qWait(300);
            QCOMPARE(editor->workspace().checkpoints().recoveries().size(), 1u);
            QVERIFY(sheet.isVisible());

            QTest::mouseClick(named<HeroButton>(*row, "discardRecovery"), Qt::LeftButton);
            QVERIFY(waitUntil(
                [&] { return (question = sheet.findChild<QMessageBox*>("discardQuestion")) != nullptr; }));
            for (QAbstractButton* button : question->buttons()) {
                if (button->text() == "Discard") button->click();
            }
            QVERIFY(waitUntil([&] { return editor->workspace().checkpoints().recoveries().empty(); }));
            QVERIFY(waitUntil([&] { return !sheet.isVisible(); }));
            QVERIFY(!editor->workspace().checkpoints().showRecovery());
        }

        leaveACheckpoint();
        if (QTest::currentTestFailed()) return;
        {
            // The sheet keeps the keyboard after the window comes to the front: Escape, pressed in the
            // active window, closes it.
            auto editor = startEditor(scratch);
            QVERIFY(editor);
            RecoverySheet* sheet = shownSheet(*editor);
            QVERIFY(sheet);
            QTest::qWait(EditorApp::frontMilliseconds + 250);
            QCOMPARE(QApplication::activeWindow(), static_cast<QWidget*>(sheet));
            // A screen reader hears the sheet as it appears, then the first action, named for its checkpoint;
            // every stop Shift+Tab passes on its way round has a name.
            QVERIFY(
                editor->announced.contains("Recover unsaved work. These checkpoints are stored outside the "
                                           "original PDF. Restoring opens a "
                                           "copy if the source file has changed."));
            QCOMPARE(spokenName(QApplication::focusWidget()), QStringLiteral("Restore <i>draft.pdf"));
            QWindow* handle = sheet->windowHandle();
            QStringList stops;
            for (int i = 0; i < 4; ++i) {
                QTest::keyClick(handle, Qt::Key_Backtab, Qt::ShiftModifier);
                QVERIFY(sheet->isAncestorOf(QApplication::focusWidget()));
                stops.append(spokenName(QApplication::focusWidget()));
            }
            QCOMPARE(stops, (QStringList{"Later", "Discard <i>draft.pdf", "Restore <i>draft.pdf", "Later"}));
            QTest::keyClick(QApplication::activeWindow()->windowHandle(), Qt::Key_Escape);
            QVERIFY(waitUntil([&] { return !sheet->isVisible(); }));
        }

        auto editor = startEditor(scratch);
        QVERIFY(editor);
        RecoverySheet* sheet = shownSheet(*editor);
        QVERIFY(sheet);
        QTest::mouseClick(named<HeroButton>(*sheet, "restoreRecovery"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return statusText(editor->window()) == "Restored unsaved work"; }));
        QVERIFY(!sheet->isVisible());
        QCOMPARE(editor->workspace().inspect()->annotations->size(), 1u);
    }

    void passwordsAndFilesAreAskedForOverTheWindow() {
        const auto locked = corpus("libreoffice-writer-password.pdf");
        if (locked.empty()) QSKIP("the shared sample folder is absent");
        Scratch scratch;
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();

        // The prompts wait in an event loop of their own: answer them from timers, as a person would.
        QStringList asked;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* files = window.findChild<QFileDialog*>(); files != nullptr && files->isVisible()) {
                QCOMPARE(files->windowModality(), Qt::WindowModal);
                // Typed into the name field, as a person would: selectFile() leaves the field alone once
                // it has the keyboard, which on a busy machine it may have before this timer comes round.
                files->setDirectory(QString::fromStdString(locked.parent_path().string()));
                files->findChild<QLineEdit*>("fileNameEdit")
                    ->setText(QString::fromStdString(locked.filename().string()));
                QMetaObject::invokeMethod(files, "accept");
                return;
            }
            auto* prompt = window.findChild<PromptDialog*>();
            if (prompt == nullptr || !prompt->isVisible()) return;
            QCOMPARE(prompt->windowModality(), Qt::WindowModal);
            QCOMPARE(prompt->field()->echoMode(), QLineEdit::Password);
            // A prompt answered stays on screen until the worker has tried the password: on a busy machine
            // the timer comes round again meanwhile, and must not answer it twice.
            if (prompt->property("answered").toBool()) return;
            prompt->setProperty("answered", true);
            asked.append(prompt->windowTitle());
            QTest::keyClicks(prompt->field(), asked.size() == 1 ? "not it" : "openpassword");
            QTest::keyClick(prompt->field(), Qt::Key_Return);
        });
        answer.start(50);
        editor->command(EditorAction::open)->trigger();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened libreoffice-writer-password.pdf"; }));
        QCOMPARE(asked, (QStringList{"Password required", "Password required"}));
        answer.stop();

        // Save As asks for the new file in the same kind of panel.
        const QString copy = QString::fromStdString((scratch.docs() / "copy.pdf").string());
        QString panelFolder;
        QTimer saveAs;
        QObject::connect(&saveAs, &QTimer::timeout, [&] {
            auto* files = window.findChild<QFileDialog*>();
            if (files == nullptr || !files->isVisible() || files->acceptMode() != QFileDialog::AcceptSave)
                return;
            panelFolder = files->directory().absolutePath();
            // The name field has the focus, so it is typed into, as a person would.
            files->setDirectory(QString::fromStdString(scratch.docs().string()));
            files->findChild<QLineEdit*>("fileNameEdit")->setText(QStringLiteral("copy.pdf"));
            QMetaObject::invokeMethod(files, "accept");
        });
        saveAs.start(50);
        editor->command(EditorAction::saveAs)->trigger();
        QVERIFY(waitUntil([&] { return statusText(window) == "Saved"; }));
        QCOMPARE(panelFolder, QFileInfo(QString::fromStdString(locked.string())).absolutePath());
        QVERIFY(QFileInfo::exists(copy));
        QCOMPARE(editor->workspace().inspect()->sourcePath.value_or(""), copy.toStdString());
    }

    // A person on the keyboard alone: a document just opened gives its page the keyboard (the page list,
    // named "Pages", does not keep it), Tab reaches the page between the canvas bar and the inspector, and
    // the arrows nudge the selected annotation from there, with no click.
    void aNewDocumentGivesItsPageTheKeyboardAndTabReachesIt() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CanvasArea& canvas = *named<CanvasArea>(window, "canvasArea");
        QVERIFY(waitUntil([&] { return canvas.shown() == CanvasArea::Shown::page; }));
        // Past the moment the page list is offered the keyboard at the start.
        QTest::qWait(PageListFocusStart::delayMilliseconds + 200);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&canvas));
        QCOMPARE(spokenName(&canvas), QStringLiteral("Page 1 of 3"));
        QCOMPARE(spokenName(named<PageListView>(window, "pageList")), QStringLiteral("Pages"));

        QWindow* handle = window.windowHandle();
        QTest::keyClick(handle, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(named<QWidget>(window, "canvasBar")->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(handle, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&canvas));
        QTest::keyClick(handle, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        QVERIFY(window.inspector()->isAncestorOf(next) ||
                named<QWidget>(window, "statusBar")->isAncestorOf(next));
        QTest::keyClick(handle, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&canvas));

        addNote(workspace);
        QVERIFY(waitUntil([&] { return workspace.status() == "Note added"; }));
        const AnnotationInfo note = workspace.inspect()->annotations->front();
        workspace.selectAnnotation(note.id);
        QTest::keyClick(handle, Qt::Key_Up);
        QVERIFY(waitUntil([&] { return workspace.status() == "Annotation updated"; }));
        QCOMPARE(workspace.inspect()->annotations->front().rect.bottom, note.rect.bottom + 4);
    }

    // A file panel says what it is for: a person who opened Merge PDF… is not asked to "Open".
    void eachFilePanelIsTitledWithWhatItDoes() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(waitUntil([&] { return editor->workspace().sessionId().has_value(); }));
        const std::pair<EditorAction, QString> rows[] = {
            {EditorAction::open, "Open"},
            {EditorAction::mergePdf, "Merge PDF"},
            {EditorAction::extractPage, "Extract Page"},
            {EditorAction::saveAs, "Save As"},
            {EditorAction::saveCopy, "Save a Copy"},
        };
        for (const auto& [action, title] : rows) {
            QString shown;
            QTimer close;
            QObject::connect(&close, &QTimer::timeout, [&] {
                for (auto* files : window.findChildren<QFileDialog*>()) {
                    if (!files->isVisible()) continue;
                    shown = files->windowTitle();
                    files->reject();
                }
            });
            close.start(50);
            editor->command(action)->trigger();
            close.stop();
            QCOMPARE(shown, title);
        }
    }

    void theWindowsKeysActOnTheSelectionUnlessAFieldTakesThem() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return workspace.sessionId().has_value(); }));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CanvasArea& canvas = *named<CanvasArea>(window, "canvasArea");
        QVERIFY(waitUntil([&] { return canvas.shown() == CanvasArea::Shown::page; }));
        // A person clicks the page, then presses the keys: both go through the window as from the desktop.
        QWindow* handle = window.windowHandle();
        PageCanvas& page = *named<PageCanvas>(canvas, "pageCanvas");
        const auto clickThePage = [&] {
            const QPoint onPage = page.mapTo(&window, page.pageRect().center().toPoint());
            QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, onPage);
            QVERIFY(canvas.isAncestorOf(QApplication::focusWidget()) ||
                    QApplication::focusWidget() == &canvas);
        };
        clickThePage();
        QTest::keyClick(handle, Qt::Key_Up);
        QCOMPARE(workspace.status(),
                 std::string("Select an annotation first, for example with Select Next Annotation."));
        // Page Down and Page Up still page through the page, as in any scroll area.
        QScrollBar* bar = named<QScrollArea>(canvas, "pageScroll")->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(0);
        QTest::keyClick(handle, Qt::Key_PageDown);
        QVERIFY(bar->value() > 0);
        QTest::keyClick(handle, Qt::Key_PageUp);
        QCOMPARE(bar->value(), 0);
        addNote(workspace);
        QVERIFY(waitUntil([&] { return workspace.status() == "Note added"; }));
        const AnnotationInfo note = workspace.inspect()->annotations->front();
        workspace.selectAnnotation(note.id);

        clickThePage();
        workspace.selectAnnotation(note.id);
        QTest::keyClick(handle, Qt::Key_Up);
        QVERIFY(waitUntil([&] { return workspace.status() == "Annotation updated"; }));
        QCOMPARE(workspace.inspect()->annotations->front().rect.bottom, note.rect.bottom + 4);

        // In the find field the keys are the field's.
        QLineEdit* field = named<FindField>(window, "findField")->lineEdit();
        field->setFocus();
        QTest::keyClicks(field, "ab");
        const auto revision = workspace.inspect()->revision;
        QTest::keyClick(field, Qt::Key_Up);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::qWait(300);
        QCOMPARE(field->text(), QStringLiteral("a"));
        QCOMPARE(workspace.inspect()->revision, revision);

        clickThePage();
        workspace.selectAnnotation(note.id);
        kivo::testing::arrange(workspace, "selectedText", std::string("Hello PDF"));
        QTest::keyClick(handle, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Hello PDF"));
        QCOMPARE(workspace.status(), std::string("Copied text"));

        QTest::keyClick(handle, Qt::Key_Delete);
        QVERIFY(waitUntil([&] { return workspace.status() == "Annotation removed"; }));
        QVERIFY(workspace.inspect()->annotations->empty());
    }

    void theSaveAndImagePanelsOpenBesideTheDocument() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened three.pdf"; }));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(waitUntil([&] { return named<CanvasArea>(window, "canvasArea")->hasFocus(); }, 5));
        // Each panel says where it opened and is closed, as a person would close it.
        QStringList folders;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (auto* files : window.findChildren<QFileDialog*>()) {
                if (!files->isVisible()) continue;
                folders.append(files->directory().absolutePath());
                files->reject();
            }
        });
        answer.start(50);
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(waitUntil([&] { return folders.size() == 1; }));
        editor->command(EditorAction::addImage)->trigger();
        QVERIFY(waitUntil([&] { return folders.size() == 2; }));
        answer.stop();
        const QString beside = QString::fromStdString(scratch.docs().string());
        QCOMPARE(folders, (QStringList{beside, beside}));
    }

    void aSelectionOfSeveralLinesKeepsTheStatusLineToOneLine() {
        Scratch scratch;
        auto editor = startEditor(scratch, {longDocument(scratch, "lines.pdf", 1).string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] {
            return statusText(window) == "Opened lines.pdf" && !workspace.shownPage().pageLines().empty();
        }));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(waitUntil([&] { return named<CanvasArea>(window, "canvasArea")->hasFocus(); }, 5));
        QWidget* bar = named<StatusBar>(window, "statusBar");
        auto* line = window.findChild<ElidingLabel*>("statusText");
        const int height = bar->height();

        QTest::keyClick(&window, Qt::Key_Down, Qt::AltModifier);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(&window, Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier);
        const QString full = QString::fromStdString(workspace.status());
        QVERIFY2(full.startsWith("Lines ") && full.contains('\n'), qPrintable(full));
        QTest::qWait(50);
        QCOMPARE(bar->height(), height);
        QVERIFY(!line->text().contains('\n'));
        QCOMPARE(line->accessibleName(), full);
    }

    // Any local file dropped goes to the worker, which tells a PDF by its bytes whatever the name, and says
    // why it refuses anything else; a document of any name saves back over its own file. The window takes
    // the drop only when it has a file to open.
    void aDroppedFileOpensByWhatItHoldsAndSavesBack_data() {
        columns<QStringList, QString>({"files", "status"});
        QTest::newRow("a PDF first") << QStringList{"a.pdf", "notes.txt", "b.pdf"} << "Opened a.pdf";
        QTest::newRow("capital extension") << QStringList{"REPORT.PDF"} << "Opened REPORT.PDF";
        QTest::newRow("mixed-case extension") << QStringList{"scan.Pdf"} << "Opened scan.Pdf";
        QTest::newRow("a mailed attachment") << QStringList{"attachment", "a.pdf"} << "Opened attachment";
        QTest::newRow("a text file first") << QStringList{"notes", "a.pdf"} << QString(notPdf);
        QTest::newRow("no item") << QStringList{} << "";
    }
    void aDroppedFileOpensByWhatItHoldsAndSavesBack() {
        QFETCH(QStringList, files);
        QFETCH(QString, status);
        Scratch scratch;
        for (const char* name : {"a.pdf", "b.pdf", "REPORT.PDF", "scan.Pdf", "attachment"})
            document(scratch, name, 1);
        for (const char* name : {"notes.txt", "notes"}) writeFile(scratch.docs() / name, "not a PDF");
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        const DropTaken taken = drop(window, scratch, files);
        QCOMPARE(taken.entered, !files.isEmpty());
        QCOMPARE(taken.dropped, !files.isEmpty());
        if (status.isEmpty()) {
            QTest::qWait(500);
            QVERIFY(!workspace.sessionId());
            QCOMPARE(statusText(window), workerReady);
            return;
        }
        if (status == notPdf) {
            StatusMessage* error = banner(window, "errorMessage");
            QVERIFY(waitUntil([&] { return error->isVisible(); }));
            QCOMPARE(error->text(), notPdf);
            QVERIFY(!workspace.sessionId());
            return;
        }
        QVERIFY2(waitUntil([&] { return statusText(window) == status; }), qPrintable(statusText(window)));
        const std::filesystem::path path = scratch.docs() / files.first().toStdString();
        addNote(workspace);
        QVERIFY(waitUntil([&] { return workspace.inspect() && workspace.inspect()->dirty.value_or(false); }));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(window.windowHandle(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return workspace.status() == "Saved" || workspace.errorMessage(); }));
        QCOMPARE(QString::fromStdString(workspace.status()), QStringLiteral("Saved"));
        QCOMPARE(workspace.inspect()->sourcePath.value_or(""), path.string());
        const QString after = qdf(path);
        QVERIFY2(after.contains("/Subtype /Text") && after.contains("Remember this"),
                 qPrintable(after.left(400)));
    }

    // A drop of something that is not a local file opens nothing and says nothing, and the window refuses
    // it, so that the source of the drag does not take it as done.
    void aDropOfAnAddressOpensNothing() {
        Scratch scratch;
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        const QList<QUrl> urls = {QUrl(QStringLiteral("https://example.com/a.pdf")),
                                  QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))};
        const DropTaken taken = drop(window, urls);
        QVERIFY(!taken.entered);
        QVERIFY(!taken.dropped);
        // Qt keeps the drop from a window that refused the drag; handed to the window all the same, it is
        // refused too.
        QMimeData data;
        data.setUrls(urls);
        QDropEvent dropped(QPointF(window.rect().center()), Qt::CopyAction, &data, Qt::LeftButton,
                           Qt::NoModifier);
        dropped.ignore();
        static_cast<QObject&>(window).event(&dropped);
        QVERIFY(!dropped.isAccepted());
        QTest::qWait(500);
        QVERIFY(!editor->workspace().sessionId());
        QCOMPARE(statusText(window), workerReady);
    }

    // The worker's test loop holds the search inside the engine until it is cancelled, so Escape always finds
    // it running, however soon a busy machine lets the test press it.
    void escapeCancelsALongCommandThroughTheActivityCard() {
        const ScopedEnv spin("KIVO_PDF_TEST_SPIN_METHODS", "search");
        Scratch scratch;
        auto editor = startEditor(scratch, {longDocument(scratch, "long.pdf", 2000).string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened long.pdf"; }, 60));
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Every letter is on every page, so no page's text read ahead can pass it over: each page is read.
        named<FindField>(window, "findField")->lineEdit()->setText(QStringLiteral("words of ordinary Line"));
        editor->command(EditorAction::search)->trigger();
        ActivityCard* card = named<ActivityCard>(window, "activityCard");
        QVERIFY(waitUntil([&] {
            return card->isVisible() && workspace.link().activity() && workspace.link().activity()->total > 0;
        }));
        QCOMPARE(editor->app->settings().inspectorTab(), std::string("page"));
        QVERIFY(named<HeroButton>(*card, "activityCancel")->isVisible() &&
                named<HeroButton>(*card, "activityCancel")->isEnabled());
        QCOMPARE(named<QProgressBar>(*card, "activityProgress")->maximum(), 2000);
        QVERIFY(card->findChild<ElidingLabel*>("activityDetail")->fullText().startsWith("Searching pages: "));
        screenshot(window, "editor-activity-card");

        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !workspace.link().activity(); }));
        QCOMPARE(statusText(window), QStringLiteral("Cancelled before it finished. Nothing changed."));
        QVERIFY(!card->isVisible());
        QVERIFY(!workspace.errorMessage());
    }

    // A page as slow for every reader: Escape ends its drawing, the canvas says so and what draws it, and
    // entering the page's number in the page field does, though it is the one page of the document.
    void escapeOnTheOnePageOfADocumentThenThePageFieldDrawsIt() {
        Scratch scratch;
        const auto file = scratch.docs() / "slow.pdf";
        writeFile(file, makeSlowPagePdf(24));
        auto editor = startEditor(scratch, {file.string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened slow.pdf"; }, 60));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ActivityCard* card = named<ActivityCard>(window, "activityCard");
        QVERIFY(waitUntil([&] {
            return card->isVisible() && workspace.link().activity() &&
                   workspace.link().activity()->title == "Rendering page 1";
        }));
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !workspace.link().activity(); }, 30));
        auto* area = named<CanvasArea>(window, "canvasArea");
        QCOMPARE(area->shown(), CanvasArea::Shown::rendering);
        QCOMPARE(
            area->findChild<QLabel*>("renderingText")->text(),
            QStringLiteral("Page 1 was not drawn: its rendering was cancelled. Enter 1 in the page field to "
                           "draw it."));

        QLineEdit* pageField = named<HeroField>(window, "pageField")->lineEdit();
        pageField->setFocus();
        pageField->selectAll();
        QTest::keyClicks(pageField, "1");
        QTest::keyClick(pageField, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return area->shown() == CanvasArea::Shown::page; }, 120));
        QVERIFY(!workspace.errorMessage());
    }

    void aStoredTextScaleEnlargesEveryRole_data() {
        QTest::addColumn<double>("scale");
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
    }
    void aStoredTextScaleEnlargesEveryRole() {
        QFETCH(double, scale);
        Scratch scratch;
        EditorSettings().setInterfaceTextScale(scale);
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened three.pdf"; }));
        QCOMPARE(window.textScale(), scale);
        QVERIFY(qFuzzyCompare(window.font().pointSizeF(), pointSizeForPixels(13 * scale, &window)));

        QSet<int> roles;
        for (ThemedLabel* label : window.findChildren<ThemedLabel*>()) {
            const double expected = pointSizeForPixels(basePoints(label->textStyle()) * scale, label);
            QVERIFY2(qFuzzyCompare(label->font().pointSizeF(), expected),
                     qPrintable(label->objectName() + ": " + QString::number(label->font().pointSizeF())));
            roles.insert(static_cast<int>(label->textStyle()));
        }
        QVERIFY2(roles.size() >= 3, "the window shows at least the caption, callout and title roles");
        auto* chip = window.findChild<Chip*>("saveChip");
        QVERIFY(chip->sizeHint().height() >=
                static_cast<int>(basePoints(ScaledTextStyle::subheadline) * scale));
        // The inspector starts wider than at the first size, taking the width from the canvas: the page list
        // keeps its first 210 (less a pixel the splitter's handles may take).
        const QList<int> widths = named<QSplitter>(window, "columns")->sizes();
        QVERIFY2(widths[0] >= 209 && widths[2] > 340 && widths[2] <= 460,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(widths[0]).arg(widths[1]).arg(widths[2])));
        if (scale != 2.0) return;
        QVERIFY(waitUntil(
            [&] { return named<CanvasArea>(window, "canvasArea")->shown() == CanvasArea::Shown::page; }));
        screenshot(window, "editor-text-scale-2");
    }

    // In the window's least width, at every text size, the tool bar shows each button whole: its label as
    // long as it is written, and none of them put away behind the bar's overflow button.
    void theToolBarShowsEveryLabelWholeInTheLeastWidth() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(waitUntil([&] { return statusText(window) == "Opened three.pdf"; }));
        auto& bar = *named<QToolBar>(window, "toolBar");
        QStringList failures;
        for (const double step : TextSizeSteps::steps) {
            editor->app->settings().setInterfaceTextScale(step);
            window.resize(MainWindow::minimumWidth, MainWindow::minimumHeight);
            QTest::qWait(30);
            QCoreApplication::sendPostedEvents();
            for (QToolButton* button : bar.findChildren<QToolButton*>()) {
                const bool overflow = button->objectName() == QStringLiteral("qt_toolbar_ext_button");
                if (overflow && button->isVisible())
                    failures << QStringLiteral("at %1 the bar puts buttons away").arg(step);
                if (overflow || button->defaultAction() == nullptr) continue;
                // The room the style gives the label: the button less its frame, the icon and the gap after
                // it.
                const QString written = button->text();
                const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
                const int room = button->width() - 2 * frame - button->iconSize().width() - 4;
                const int needs = button->fontMetrics().horizontalAdvance(written);
                if (!button->isVisible() || needs > room)
                    failures << QStringLiteral("at %1 \"%2\" has %3 px of %4")
                                    .arg(step)
                                    .arg(written)
                                    .arg(button->isVisible() ? room : 0)
                                    .arg(needs);
            }
        }
        editor->app->settings().setInterfaceTextScale(1.0);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    void theEmptyWindowInBothAppearances_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theEmptyWindowInBothAppearances() {
        QFETCH(bool, dark);
        Appearance::instance().overrideScheme(dark ? ColorScheme::dark : ColorScheme::light);
        Scratch scratch;
        auto editor = startEditor(scratch);
        QVERIFY(editor);
        QCOMPARE(statusText(editor->window()), workerReady);
        QCOMPARE(named<CanvasArea>(editor->window(), "canvasArea")->shown(), CanvasArea::Shown::empty);
        QVERIFY(!editor->window().findChild<Chip*>("pageChip")->isVisible());
        QVERIFY(!editor->window().findChild<Chip*>("revisionChip")->isVisible());
        // Nothing is open, so nothing is saved or unsaved, and there is no page to count.
        QVERIFY(!editor->window().findChild<Chip*>("saveChip")->isVisible());
        QCOMPARE(named<HeroField>(editor->window(), "pageField")->lineEdit()->text(), QString());
        screenshot(editor->window(), dark ? "editor-empty-dark" : "editor-empty-light");
    }

    void focusGoesToThePageListFirstAndToTheFindFieldOnRequest() {
        Scratch scratch;
        auto editor = startEditor(scratch, {}, Worker::missing);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(waitUntil([&] { return named<PageListView>(window, "pageList")->hasFocus(); }, 5));

        QLineEdit* field = named<FindField>(window, "findField")->lineEdit();
        editor->workspace().pagedSearch().search("needle");
        QCOMPARE(field->text(), QStringLiteral("needle"));
        editor->workspace().requestFind();
        QVERIFY(waitUntil([&] { return field->hasFocus(); }, 5));
        QCOMPARE(field->selectedText(), QStringLiteral("needle"));

        // Return in the field searches and shows the Page tab, whichever tab was shown.
        editor->app->settings().setInspectorTab("form");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(window.inspector()->tab(), InspectorTab::page);
    }

    void thePageListTakesFocusOnlyFromATextFieldOrNobody_data() {
        columns<QString, bool>({"focused", "listTakesIt"});
        QTest::newRow("nobody") << "" << true;
        QTest::newRow("a text field") << "field" << true;
        QTest::newRow("a button") << "button" << false;
    }
    void thePageListTakesFocusOnlyFromATextFieldOrNobody() {
        QFETCH(QString, focused);
        QFETCH(bool, listTakesIt);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* list = new QListView(&window);
        auto* field = new QLineEdit(&window);
        auto* button = new QPushButton(QStringLiteral("Other"), &window);
        for (QWidget* widget :
             {static_cast<QWidget*>(list), static_cast<QWidget*>(field), static_cast<QWidget*>(button)})
            layout->addWidget(widget);
        button->setFocusPolicy(Qt::StrongFocus);
        window.show();
        new PageListFocusStart(list);
        if (focused == "field") field->setFocus();
        if (focused == "button") button->setFocus();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (focused.isEmpty() && window.focusWidget() != nullptr) window.focusWidget()->clearFocus();
        QTest::qWait(PageListFocusStart::delayMilliseconds + 200);
        QCOMPARE(list->hasFocus(), listTakesIt);
    }

    void theInspectorShowsItsTabsAndAlerts() {
        Scratch scratch;
        EditorSettings().setInspectorTab("Page");
        auto editor = startEditor(scratch, {}, Worker::missing);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        InspectorPanel& inspector = *window.inspector();
        QCOMPARE(inspector.tab(), InspectorTab::assistant);

        // Picking a tab stores it, and the panel follows the stored value.
        auto* strip = named<InspectorTabStrip>(inspector, "inspectorTabs");
        auto* titled = named<PillSegment>(*strip, "inspectorTabsTitled");
        auto* icons = named<PillSegment>(*strip, "inspectorTabsIcons");
        QTest::mouseClick((titled->isVisibleTo(strip) ? titled : icons)->segments().at(3), Qt::LeftButton);
        QCOMPARE(editor->app->settings().inspectorTab(), std::string("document"));
        QCOMPARE(inspector.tab(), InspectorTab::document);

        // With motion on, a pick glides to its tab; the tab a search turns to (Return in the find field) and
        // a menu command's are up in the frame they are asked in, with the search's results.
        Appearance::instance().overrideReduceMotion(false);
        PillSegment* pill = titled->isVisibleTo(strip) ? titled : icons;
        const auto segment = [&](int index) { return QRectF(pill->segments().at(index)->geometry()); };
        QTest::mouseClick(pill->segments().at(0), Qt::LeftButton);
        QVERIFY(pill->indicatorRect() != segment(0));
        QTRY_COMPARE(pill->indicatorRect(), segment(0));
        QLineEdit* find = named<FindField>(window, "findField")->lineEdit();
        find->setFocus();
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(inspector.tab(), InspectorTab::page);
        QCOMPARE(pill->indicatorRect(), segment(1));
        editor->command(EditorAction::showDocumentPanel)->trigger();
        QCOMPARE(inspector.tab(), InspectorTab::document);
        QCOMPARE(pill->indicatorRect(), segment(3));

        Workspace& workspace = editor->workspace();
        kivo::testing::arrange(workspace, "workerNotice",
                               std::optional<WorkerNotice>(WorkerNotice{"The PDF worker stopped.", true}));
        StatusMessage* notice = banner(window, "workerNotice");
        QCOMPARE(notice->kind(), StatusMessage::Kind::error);
        QVERIFY(inspector.findChild<HeroButton*>("restartWorker")->isVisible());
        QVERIFY(!inspector.findChild<HeroButton*>("dismissNotice")->isVisible());
        // The error comes first.
        QVERIFY(banner(window, "errorMessage")->y() < notice->y());
        kivo::testing::arrange(
            workspace, "workerNotice",
            std::optional<WorkerNotice>(WorkerNotice{"Kivo PDF started it again.", false}));
        QCOMPARE(notice->kind(), StatusMessage::Kind::warning);
        QTest::mouseClick(inspector.findChild<HeroButton*>("dismissNotice"), Qt::LeftButton);
        QVERIFY(!workspace.workerNotice());

        // Titles with symbols where they fit; too narrow for them, symbols alone, with the same selection.
        named<QSplitter>(window, "columns")->setSizes({180, 2000, 460});
        QVERIFY(waitUntil([&] { return titled->isVisibleTo(strip) && !icons->isVisibleTo(strip); }, 5));
        editor->app->settings().setInterfaceTextScale(2.0);
        QVERIFY(waitUntil([&] { return icons->isVisibleTo(strip) && !titled->isVisibleTo(strip); }, 5));
        QCOMPARE(icons->selectedIndex(), 3);
    }
};

KIVO_APP_TEST_MAIN(EditorWindowTest)
#include "editor_window_test.moc"
