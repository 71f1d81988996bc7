// The keyring's own prompt answered as a person answers it (run by on_desktop.sh --keyring-prompts: the
// session bus sees the X server, so the keyring it starts on demand, which has no keyring to store in yet,
// asks on screen for the password of a new one). Cancel there keeps no key anywhere and the card says so;
// a password given there keeps the key in the keyring, and only then does the card say it is there.

#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>

#include "app/inspector/inspector_panel.hpp"
#include "app/inspector/provider_card.hpp"
#include "app/shell/main_window.hpp"
#include "app_test_support.hpp"
#include "assistant/keychain_key.hpp"
#include "design/chip.hpp"
#include "design/hero_button.hpp"
#include "design/hero_field.hpp"
#include "design/status_message.hpp"
#include "design/themed_label.hpp"

using namespace kivo;
using namespace kivo::testing;

namespace {

// The keyring's prompt window on screen, or 0 when none shows.
qulonglong keyringPrompt() {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--class"), QStringLiteral("gcr-prompter")});
    if (!search.waitForFinished(10000)) return 0;
    return QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).toULongLong();
}

// Gives the prompt the keyboard, as a person's click on it does.
bool focusPrompt(qulonglong prompt) {
    return QProcess::execute(
               QStringLiteral("xdotool"),
               {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(prompt)}) == 0;
}

// Answers with Escape a prompt that a failed test left up, so the editor's end, which waits for the
// keyring, does not wait for ever.
struct PromptLeftUp {
    ~PromptLeftUp() {
        if (const qulonglong prompt = keyringPrompt(); prompt != 0 && focusPrompt(prompt))
            pressKeys({QStringLiteral("Escape")});
    }
};

QImage wholeScreen(const QWidget& window) { return window.screen()->grabWindow(0).toImage(); }

}  // namespace

class KeyringPromptTest : public QObject {
    Q_OBJECT

private slots:
    void aCancelledPromptKeepsNoKeyAndAPasswordGivenKeepsItInTheKeyring() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the session bus on_desktop.sh --keyring-prompts starts");
        const HostedModels hosted;
        Scratch scratch;
        auto editor = editorAskingForAKey(scratch);
        QVERIFY(editor);
        const PromptLeftUp answered;
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        KeyEntry key(window);
        const StatusMessage& warning = key.warning;
        auto& waiting = *named<ThemedLabel>(key.card, "providerChecking");
        // At the largest text, where the card's sentence stands below what the tab shows at first.
        for (int step = 0; step < 5; ++step) QVERIFY(pressKeys({QStringLiteral("ctrl+alt+equal")}));
        QVERIFY(waitUntil([&] { return editor->app->settings().interfaceTextScale() == 2.0; }, 10));
        const QString typed = QStringLiteral("sk-asked-for");
        QVERIFY(key.typeAndSave(typed));

        qulonglong prompt = 0;
        QVERIFY2(waitUntil([&] { return (prompt = keyringPrompt()) != 0; }, 30),
                 "the keyring never prompted");
        QVERIFY(workspace.assistant().keyPending());
        QVERIFY(waiting.isVisible());
        QCOMPARE(waiting.text(), QStringLiteral("Waiting for the keyring…"));
        QVERIFY(!named<Chip>(key.card, "keyChip")->isVisible());
        saveScreenshot(wholeScreen(window), QStringLiteral("desktop-keyring-prompt"));

        QVERIFY(focusPrompt(prompt) && pressKeys({QStringLiteral("Escape")}));
        QVERIFY2(key.warned(workspace), workspace.errorMessage().value_or(workspace.status()).c_str());
        QCOMPARE(keyringPrompt(), 0ull);
        QCOMPARE(warning.text(),
                 QStringLiteral("No key was kept: your keyring asked for a password for a new "
                                "keyring and did not get one."));
        QCOMPARE(key.card.shown(), ProviderCard::Shown::keyEntry);
        QCOMPARE(key.field.text(), typed);
        QVERIFY(key.save.isEnabled());
        const QScrollArea& tab = *inspectorBody(*window.inspector(), InspectorTab::assistant);
        QVERIFY2(waitUntil([&] {
                     return tab.viewport()->rect().contains(
                         QRect(warning.mapTo(tab.viewport(), QPoint(0, 0)), warning.size()));
                 }),
                 qPrintable(QStringLiteral("the sentence stands at %1..%2, the tab shows 0..%3")
                                .arg(warning.mapTo(tab.viewport(), QPoint(0, 0)).y())
                                .arg(warning.mapTo(tab.viewport(), QPoint(0, warning.height())).y())
                                .arg(tab.viewport()->height())));
        QVERIFY(!workspace.assistant().assistantKeyStored());
        QVERIFY2(workspace.status().find("saved") == std::string::npos, workspace.status().c_str());
        QVERIFY(!std::filesystem::exists(KeychainKey::fallbackFile()));
        QCOMPARE(KeychainKey::read("anthropic"), std::nullopt);
        screenshotFromScreen(window, QStringLiteral("desktop-keyring-prompt-cancelled"));

        // The same key, saved again, with a password given this time.
        QVERIFY(clickOn(key.save));
        QVERIFY2(waitUntil([&] { return (prompt = keyringPrompt()) != 0; }, 30),
                 "the keyring never prompted");
        const QString password = QStringLiteral("kivo-keyring");
        QVERIFY(focusPrompt(prompt) && typeText(password) && pressKeys({QStringLiteral("Tab")}) &&
                typeText(password) && pressKeys({QStringLiteral("Return")}));
        QVERIFY2(waitUntil([&] { return workspace.status() == "Anthropic key saved in your keyring."; }),
                 workspace.errorMessage().value_or(workspace.status()).c_str());
        QVERIFY(waitUntil([&] { return key.card.shown() == ProviderCard::Shown::keyModels; }));
        QCOMPARE(named<Chip>(key.card, "keyChip")->text(), QStringLiteral("Key in your keyring"));
        QCOMPARE(key.field.text(), QString());
        QVERIFY(!warning.isVisible());
        QCOMPARE(KeychainKey::read("anthropic"), std::optional<std::string>(typed.toStdString()));
        QCOMPARE(KeychainKey::placeOf("anthropic"), std::optional(KeychainKey::Place::keyring));
        QVERIFY(!std::filesystem::exists(KeychainKey::fallbackFile()));
        screenshotFromScreen(window, QStringLiteral("desktop-keyring-prompt-answered"));
    }
};

KIVO_APP_TEST_MAIN(KeyringPromptTest)
#include "keyring_prompt_test.moc"
