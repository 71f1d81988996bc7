#pragma once

// What the editor's widget tests share beside the workspace tests' scratch folder and waiting: an
// application set up as the editor's (offscreen, en_US, light, motion reduced, settings in a folder of
// the test's own), documents, the editor started in-process against the real worker (or none), and
// screenshots.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QAction;
class QLineEdit;
class QScrollArea;
#include <QtTest>

namespace kivo {
class HeroButton;
class ProviderCard;
class StatusMessage;
}  // namespace kivo

#include "app/inspector/inspector_tab.hpp"
#include "app/shell/editor_app.hpp"
#include "app/shell/editor_commands.hpp"
#include "fake_http_server.hpp"
#include "scoped_env.hpp"
#include "workspace_fixture.hpp"
#include "workspace/workspace.hpp"

namespace kivo::testing {

// A PDF of `pages` plain pages written into the scratch documents folder.
std::filesystem::path document(const Scratch& scratch, const std::string& name, int pages = 3);
// A PDF of `pages` pages of 40 text lines each, slow enough to search that its activity shows.
std::filesystem::path longDocument(const Scratch& scratch, const std::string& name, int pages);
// The corpus's `sample` copied into the scratch documents folder as `name` (the sample's own by default).
std::filesystem::path corpusCopy(const Scratch& scratch, const std::string& sample, std::string name = {});

// The editor started in-process: with the real worker (sandboxed where this machine allows it), or with
// none next to it.
struct RunningEditor {
    std::unique_ptr<EditorApp> app;
    // Everything the window's announcer said, from before the launch on.
    QStringList announced;
    // Whether the window had painted by the time the worker was ready, and how long after the start it was
    // ready: only a window not painted within EditorApp::paintWaitMilliseconds lets the worker go first.
    bool paintedBeforeWorker = false;
    std::chrono::steady_clock::duration workerReadyAfter{};

    Workspace& workspace() { return app->workspace(); }
    MainWindow& window() { return *app->window(); }
    // The window's one action of command `id`.
    QAction* command(EditorAction id) { return app->commands()->action(id); }
};

enum class Worker { real, missing };

// Starts the editor on `files` and waits until its launch ran. Fails the test (and answers nothing) when
// the worker should start and does not. The editor checks `updateFeed` for updates, or has no update
// check without one. `keys` stands for the desktop's key store when given, `clock` for the one the worker's
// stops are counted by.
std::unique_ptr<RunningEditor> startEditor(const Scratch& scratch, const std::vector<std::string>& files = {},
                                           Worker worker = Worker::real,
                                           const std::optional<std::string>& updateFeed = std::nullopt,
                                           std::shared_ptr<KeyStore> keys = nullptr,
                                           std::shared_ptr<Clock> clock = nullptr);

// The editor started on `file` once it says it opened it, and once its window has the keyboard when
// `active`; none, with a warning, when it does not get there.
std::unique_ptr<RunningEditor> openIn(const Scratch& scratch, const std::filesystem::path& file,
                                      bool active = false);

// The button in the window that runs `action`; none when no button is bound to it.
QAbstractButton* buttonOf(QAction* action);
// The scroll area that holds the contents of the inspector's `tab`.
QScrollArea* inspectorBody(const QWidget& inspector, InspectorTab tab);

// Searches the open document for `words` from the window's find field.
void search(MainWindow& window, const QString& words);

// Whether the window took a drag as it entered, and its drop; the drop is sent either way.
struct DropTaken {
    bool entered = false;
    bool dropped = false;
};
// Drops `urls` on the window as one drag.
DropTaken drop(MainWindow& window, const QList<QUrl>& urls);
// Drops `files` (names in the documents folder) on the window as one drag.
DropTaken drop(MainWindow& window, const Scratch& scratch, const QStringList& files);

// Writes `widget` as <screenshot dir>/<name>.png and answers the path.
QString screenshot(QWidget& widget, const QString& name);
// Writes `image` there the same way; answers the path, empty when it could not be written.
QString saveScreenshot(const QImage& image, const QString& name);

// Real input, as a person's keyboard and mouse make it: events of the X server (through xdotool) to the
// window that has the keyboard, or under the pointer. Only on an X server (platform xcb); each answers
// whether xdotool ran, and the events arrive as the event loop runs on. `keys` are xdotool's names
// ("ctrl+alt+equal", "Tab"); `at` is in `widget`'s coordinates, its middle when not given.
bool pressKeys(const QStringList& keys);
bool typeText(const QString& text);
bool clickOn(const QWidget& widget, std::optional<QPoint> at = std::nullopt);
// The left button pressed at the first point of `path` (in `widget`'s coordinates), the pointer moved
// through the others, `keys` pressed while the button is still down, and the button released at the last.
bool dragOn(const QWidget& widget, const QVector<QPoint>& path, const QStringList& keys = {});
// `window` with its frame and whatever stands over it, as the screen shows it.
QImage grabFromScreen(const QWidget& window);
// Writes that picture as saveScreenshot does, once what just changed on the screen has had a moment to draw.
QString screenshotFromScreen(const QWidget& window, const QString& name);

// The hosted service's model list, served here for as long as it lives.
struct HostedModels {
    FakeHttpServer server{[](const RecordedRequest&, FakeConnection& connection) {
        connection.respond(200, R"({"data":[{"id":"claude-opus-5","display_name":"Opus 5"}]})");
    }};
    ScopedEnv url{"KIVO_PDF_ANTHROPIC_URL", server.url()};
};

// The editor (its worker missing) with Anthropic picked in the "Answers from" card as a person picks it
// on an X server, once the card asks for a key; nothing when it does not get there.
std::unique_ptr<RunningEditor> editorAskingForAKey(const Scratch& scratch);
// Types `key` into the card's key field with real key presses; whether the field then holds it.
bool typeKey(QLineEdit& field, const QString& key);

// The key entry of the "Answers from" card in `window`, as editorAskingForAKey leaves it.
struct KeyEntry {
    explicit KeyEntry(MainWindow& window);

    ProviderCard& card;
    QLineEdit& field;
    HeroButton& save;
    StatusMessage& warning;

    // Types `key` with real key presses and clicks "Save key"; whether both ran.
    bool typeAndSave(const QString& key);
    // Whether the keyring answered a save with a sentence beside the key (within the usual wait).
    bool warned(Workspace& workspace) const;
};

// Sets up the application like the editor's: style, palette, locale; light with motion reduced.
void prepareApplication();

// The columns of a data-driven test function in one call: columns<QString, int>({"text", "size"}).
template <typename... T>
void columns(const std::array<const char*, sizeof...(T)>& names) {
    std::size_t next = 0;
    (QTest::addColumn<T>(names[next++]), ...);
}

// The child of `root` (at any depth) of type T with the object name `name`. A missing child ends the test
// program with what was looked for and where, instead of a crash on a null pointer a few lines later.
template <typename T>
T* named(const QObject& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr)
        qFatal("no %s named \"%s\" under %s \"%s\"", T::staticMetaObject.className(), name,
               root.metaObject()->className(), qPrintable(root.objectName()));
    return found;
}

}  // namespace kivo::testing

// A QtTest main with a settings folder of its own, read once when the first settings object is made.
#define KIVO_APP_TEST_MAIN(TestClass)                          \
    int main(int argc, char** argv) {                          \
        const kivo::testing::ShortTempDir config;              \
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); \
        QApplication application(argc, argv);                  \
        kivo::testing::prepareApplication();                   \
        TestClass test;                                        \
        return QTest::qExec(&test, argc, argv);                \
    }
