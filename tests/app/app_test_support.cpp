/*
 * Helpers for the editor's widget tests: they write scratch PDFs, start the editor in-process and
 * wait for its launch, look up widgets by object name, send synthetic drag-and-drop events, drive
 * real X input through the xdotool program, and save screenshots. startEditor tries the worker
 * with its sandbox on, then off, and records announcements and whether the window painted before
 * the worker was ready; openIn and editorAskingForAKey build on it. The real-input helpers first
 * give the keyboard to the active window, or flush pending layouts so screen coordinates are
 * current. KeyEntry finds the provider card's widgets as editorAskingForAKey leaves them.
 */
#include "app_test_support.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QUrl>

#include <iostream>

#include "app/inspector/inspector_panel.hpp"
#include "app/inspector/provider_card.hpp"
#include "app/shell/announcer.hpp"
#include "app/shell/app_accessibility.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/find_field.hpp"
#include "core/text.hpp"
#include "design/appearance.hpp"
#include "design/hero_button.hpp"
#include "design/hero_field.hpp"
#include "design/pill_segment.hpp"
#include "design/status_message.hpp"
#include "workspace/worker_link.hpp"
#include "test_pdfs.hpp"

namespace kivo::testing {
namespace {

// Notes whether any widget of the editor's window has painted yet. Made before the window is shown, since
// a window exposed at once paints while it is shown.
class PaintWatch : public QObject {
public:
    // Filtering on the application sees every object's events; the destructor removes the filter
    // so the application stops calling a watch that is gone.
    PaintWatch() { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only paints of widgets whose top-level window is a MainWindow count; the first one
        // latches the flag.
        if (!painted && event->type() == QEvent::Paint && watched->isWidgetType() &&
            qobject_cast<MainWindow*>(static_cast<QWidget*>(watched)->window()) != nullptr)
            painted = true;
        // Returning false lets every event go on to its target unchanged.
        return false;
    }
};

}  // namespace

std::filesystem::path document(const Scratch& scratch, const std::string& name, int pages) {
    const auto path = scratch.docs() / name;
    // pages is cast to a size, so it is expected to be zero or more; each default TestPage makes
    // one plain page.
    writeFile(path, makePdf(std::vector<TestPage>(static_cast<std::size_t>(pages))));
    return path;
}

std::filesystem::path corpusCopy(const Scratch& scratch, const std::string& sample, std::string name) {
    // An empty name keeps the sample's own name; a name with folders gets them made by the next
    // line.
    const auto file = scratch.docs() / (name.empty() ? sample : name);
    std::filesystem::create_directories(file.parent_path());
    // Copying with default options throws when the target already exists, so each name is copied
    // once per scratch folder.
    std::filesystem::copy_file(corpus(sample), file);
    return file;
}

std::filesystem::path longDocument(const Scratch& scratch, const std::string& name, int pages) {
    const auto path = scratch.docs() / name;
    writeFile(path, makeLongTextPdf(pages));
    return path;
}

std::unique_ptr<RunningEditor> startEditor(const Scratch& scratch, const std::vector<std::string>& files,
                                           Worker worker, const std::optional<std::string>& updateFeed,
                                           std::shared_ptr<KeyStore> keys, std::shared_ptr<Clock> clock) {
    // Sandbox on is tried first; only when the real worker is not ready does the loop build a
    // whole new editor with it off, dropping the first.
    for (const char* sandbox : {"on", "off"}) {
        auto running = std::make_unique<RunningEditor>();
        WorkspaceServices services;
        services.keyStore = keys;
        services.clock = clock;
        // The worker host gets a HOME inside the scratch folder and the sandbox switch;
        // Worker::missing passes no worker program.
        services.workerHost = std::make_shared<TestWorkerHost>(
            worker == Worker::real ? std::optional(realWorker()) : std::nullopt,
            std::map<std::string, std::string>{{"HOME", scratch.home().string()},
                                               {"KIVO_PDF_WORKER_SANDBOX", sandbox}});
        running->app = std::make_unique<EditorApp>(
            services,
            std::make_unique<Updates>(updateFeed ? Http::Address::parse(*updateFeed) : std::nullopt));
        bool launched = false;
        QObject::connect(running->app.get(), &EditorApp::launched, [&launched] { launched = true; });
        const auto startedAt = std::chrono::steady_clock::now();
        // Made before start so a window exposed during start is already watched; deleted by hand
        // on failure, otherwise parented to the window, which then owns it.
        auto* painted = new PaintWatch;
        if (running->app->start(files) != EditorApp::Start::running) {
            delete painted;
            qWarning("the editor did not start as the user's editor");
            return nullptr;
        }
        painted->setParent(&running->window());
        // The launch waits for the window's first paint: nothing was said yet.
        QObject::connect(named<Announcer>(running->window(), "announcer"), &Announcer::announced,
                         [list = &running->announced](const QString& text) { list->append(text); });
        // Connected with the watch as context so the slot goes with it; each readiness change
        // overwrites both fields with the state at that moment.
        QObject::connect(&running->workspace().link(), &WorkerLink::workerReadyChanged, painted,
                         [painted, startedAt, editor = running.get()] {
                             editor->paintedBeforeWorker = painted->painted;
                             editor->workerReadyAfter = std::chrono::steady_clock::now() - startedAt;
                         });
        // A launch never reached gives up at once, without trying the other sandbox setting.
        if (!waitUntil([&] { return launched; })) {
            qWarning("the editor never launched its worker");
            return nullptr;
        }
        // With no worker expected the first editor is kept; a real worker that is not ready prints
        // its error and the loop moves on.
        if (worker == Worker::missing || running->workspace().link().workerReady()) return running;
        std::cerr << "note: the worker does not start with its sandbox " << sandbox
                  << " here: " << running->workspace().errorMessage().value_or("") << "\n";
    }
    qWarning("the worker did not start");
    return nullptr;
}

std::unique_ptr<RunningEditor> openIn(const Scratch& scratch, const std::filesystem::path& file,
                                      bool active) {
    auto editor = startEditor(scratch, {file.string()});
    if (!editor) return nullptr;
    if (active && !QTest::qWaitForWindowActive(&editor->window())) {
        qWarning("the window of %s never had the keyboard", file.c_str());
        return nullptr;
    }
    // Opening succeeded once the status reads "Opened " plus the file name, e.g. "Opened
    // report.pdf" for a path ending in report.pdf.
    if (!waitUntil([&] { return editor->workspace().status() == "Opened " + file.filename().string(); })) {
        qWarning("%s was not opened: %s", file.c_str(),
                 editor->workspace().errorMessage().value_or("").c_str());
        return nullptr;
    }
    return editor;
}

QAbstractButton* buttonOf(QAction* action) {
    // The first button among the objects the action was added to wins.
    for (QObject* shown : action->associatedObjects()) {
        if (auto* button = qobject_cast<QAbstractButton*>(shown)) return button;
    }
    return nullptr;
}

QScrollArea* inspectorBody(const QWidget& inspector, InspectorTab tab) {
    // The tab's enum position indexes inspectorTabs, and its raw value names the scroll area, e.g.
    // raw value "x" looks up "inspectorBody-x".
    const auto& info = inspectorTabs[static_cast<std::size_t>(tab)];
    const QByteArray name = "inspectorBody-" + QByteArray(info.rawValue.data(), info.rawValue.size());
    return named<QScrollArea>(inspector, name.constData());
}

DropTaken drop(MainWindow& window, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPointF centre = QPointF(window.rect().center());
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Both events start ignored so isAccepted reports only what the window's handlers did; the
    // drop is sent whether or not the enter was taken.
    enter.ignore();
    QApplication::sendEvent(&window, &enter);
    QDropEvent dropped(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    dropped.ignore();
    QApplication::sendEvent(&window, &dropped);
    return {enter.isAccepted(), dropped.isAccepted()};
}

DropTaken drop(MainWindow& window, const Scratch& scratch, const QStringList& files) {
    QList<QUrl> urls;
    for (const QString& file : files)
        urls.append(
            QUrl::fromLocalFile(QString::fromStdString((scratch.docs() / file.toStdString()).string())));
    return drop(window, urls);
}

QString screenshot(QWidget& widget, const QString& name) {
    return saveScreenshot(widget.grab().toImage(), name);
}

QString saveScreenshot(const QImage& image, const QString& name) {
    // A non-empty KIVO_SCREENSHOT_DIR overrides the built-in folder.
    const QByteArray configured = qgetenv("KIVO_SCREENSHOT_DIR");
    const QString dir = configured.isEmpty() ? QStringLiteral(KIVO_DEFAULT_SCREENSHOT_DIR)
                                             : QString::fromLocal8Bit(configured);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // An empty string tells the caller the PNG could not be written.
    return image.save(path, "PNG") ? path : QString();
}

namespace {

bool xdotool(const QStringList& arguments) {
    // QProcess::execute answers the exit code, or -2 when the program cannot start and -1 when it
    // crashes, so only a clean exit 0 counts.
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The X window that has the keyboard; 0 when it cannot be read.
unsigned long keyboardWindow() {
    QProcess probe;
    probe.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    // Waits at most 10 seconds; a timeout or a failing xdotool gives 0.
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) return 0;
    // xdotool prints the window id in decimal; output that does not parse gives 0.
    return probe.readAllStandardOutput().trimmed().toULong();
}

// Keys go where the X server sends them, which a busy window manager hands a window the application made
// active late or not at all: the keys would reach the window a closed dialog left, or none. So the window
// the application calls active has the keyboard first, handed over as a click on its frame would. A popup
// holds the keyboard of its own and is left alone.
void keyboardToActiveWindow() {
    QWidget* active = QApplication::activeWindow();
    if (active == nullptr || QApplication::activePopupWidget() != nullptr) return;
    const unsigned long wanted = active->winId();
    // A window that gets the keyboard on its own within 3 seconds is left alone; otherwise focus
    // is forced and awaited 5 more seconds, with the outcome not checked.
    if (waitUntil([&] { return keyboardWindow() == wanted; }, 3)) return;
    xdotool({QStringLiteral("windowfocus"), QString::number(wanted)});
    waitUntil([&] { return keyboardWindow() == wanted; }, 5);
}

}  // namespace

bool pressKeys(const QStringList& keys) {
    keyboardToActiveWindow();
    // --delay 40 leaves 40 ms between key presses.
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
                   keys);
}

bool typeText(const QString& text) {
    keyboardToActiveWindow();
    // Typed characters are 20 ms apart.
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

bool clickOn(const QWidget& widget, std::optional<QPoint> at) {
    // Where the widget stands once the layouts asked for have run.
    QCoreApplication::sendPostedEvents();
    // Posted layout requests run first, then the events they cause, so mapToGlobal sees the final
    // geometry.
    QCoreApplication::processEvents();
    const QPointF onScreen =
        QPointF(widget.mapToGlobal(at.value_or(widget.rect().center()))) * widget.devicePixelRatioF();
    // --sync makes xdotool wait until the pointer has arrived before it clicks.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                    QString::number(qRound(onScreen.x())), QString::number(qRound(onScreen.y())),
                    QStringLiteral("click"), QStringLiteral("1")});
}

bool dragOn(const QWidget& widget, const QVector<QPoint>& path, const QStringList& keys) {
    // An empty path runs no xdotool and answers false.
    if (path.isEmpty()) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QStringList steps;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QPointF onScreen = QPointF(widget.mapToGlobal(path[i])) * widget.devicePixelRatioF();
        steps << QStringLiteral("mousemove") << QStringLiteral("--sync")
              << QString::number(qRound(onScreen.x())) << QString::number(qRound(onScreen.y()));
        // The button goes down only after the pointer reaches the first point, so the press lands
        // there.
        if (i == 0) steps << QStringLiteral("mousedown") << QStringLiteral("1");
        // A 50 ms pause after each point lets the application see each move separately.
        steps << QStringLiteral("sleep") << QStringLiteral("0.05");
    }
    if (!keys.isEmpty())
        steps << QStringLiteral("key") << QStringLiteral("--delay") << QStringLiteral("40") << keys;
    // The release happens where the last move left the pointer.
    steps << QStringLiteral("mouseup") << QStringLiteral("1");
    return xdotool(steps);
}

QImage grabFromScreen(const QWidget& window) {
    QScreen* screen = window.screen();
    // Clipped to the screen so a window partly off it grabs only its visible part; window 0 grabs
    // from the whole screen at that rectangle.
    const QRect shown = window.frameGeometry().intersected(screen->geometry());
    return screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).toImage();
}

QString screenshotFromScreen(const QWidget& window, const QString& name) {
    // 200 ms of event processing lets the latest change reach the screen.
    QTest::qWait(200);
    return saveScreenshot(grabFromScreen(window), name);
}

std::unique_ptr<RunningEditor> editorAskingForAKey(const Scratch& scratch) {
    auto editor = startEditor(scratch, {}, Worker::missing);
    if (!editor || !QTest::qWaitForWindowActive(&editor->window())) return nullptr;
    auto& card = *named<ProviderCard>(*editor->window().inspector(), "providerCard");
    // The third segment of the provider pill is clicked, and the card must switch to key entry
    // within 10 seconds.
    if (!clickOn(*named<PillSegment>(card, "providerPill")->segments().at(2)) ||
        !waitUntil([&] { return card.shown() == ProviderCard::Shown::keyEntry; }, 10))
        return nullptr;
    return editor;
}

bool typeKey(QLineEdit& field, const QString& key) {
    // Typing runs only after the click landed, and the field must hold exactly the key within 10
    // seconds.
    return clickOn(field) && typeText(key) && waitUntil([&] { return field.text() == key; }, 10);
}

// Each reference comes from named, which ends the program when a widget is missing, so none is
// bound through a null pointer.
KeyEntry::KeyEntry(MainWindow& window)
    : card(*named<ProviderCard>(*window.inspector(), "providerCard")),
      field(*named<HeroField>(card, "keyField")->lineEdit()),
      save(*named<HeroButton>(card, "saveKey")),
      warning(*named<StatusMessage>(card, "keyWarning")) {}

// The save button is clicked only when the key was typed in full.
bool KeyEntry::typeAndSave(const QString& key) { return typeKey(field, key) && clickOn(save); }

bool KeyEntry::warned(Workspace& workspace) const {
    // Both must hold at once: no key save is pending in the assistant and the warning is shown.
    return waitUntil([&] { return !workspace.assistant().keyPending() && warning.isVisible(); });
}

void search(MainWindow& window, const QString& words) {
    // The text is set directly and the search started from the window, with no key presses.
    named<FindField>(window, "findField")->lineEdit()->setText(words);
    window.runSearch();
}

void prepareApplication() {
    // An en_US default locale fixes number formats, such as the counts in progress details.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Appearance::instance().install(*qApp);
    installAppAccessibility();
    Appearance::instance().overrideScheme(ColorScheme::light);
    Appearance::instance().overrideReduceMotion(true);
    // The pointer is parked off screen so no widget starts under it.
    QCursor::setPos(-1000, -1000);
}

}  // namespace kivo::testing
