// The menu bar in-process against the real worker: every menu's titles, order, separators and shortcuts,
// the enable rules with and without a document, a selection and a selected annotation, the routing of
// Undo, Redo and the page keys through a focused text widget, the text-size steps, line stepping, nudges,
// the page and overlay commands, and "Check for Updates…" against a fake feed.

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QToolBar>

#include "app/canvas/canvas_area.hpp"
#include "app/inspector/inspector_panel.hpp"
#include "app/pages/page_list_view.hpp"
#include "app/shell/canvas_bar.hpp"
#include "app/shell/editor_commands.hpp"
#include "app/shell/find_field.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/text_size_steps.hpp"
#include "app_test_support.hpp"
#include "design/prompt_dialog.hpp"
#include "fake_http_server.hpp"
#include "test_pdfs.hpp"
#include "workspace/shown_page.hpp"

using namespace kivo;
using namespace kivo::testing;

namespace {

// A menu as "title|shortcut" rows (shortcut in portable text, empty for none) and "-" for a separator.
using MenuRows = QStringList;

// The expected menu bar in display order: each pair is a menu's visible title and its rows. A row
// "Save a Copy…|" splits into two parts with an empty second part, so it asserts that the item has
// no shortcut. A separator "-" splits into one part, so only its text is compared. Any menu item
// that is added, moved or rebound must be changed here too.
const QList<QPair<QString, MenuRows>> expectedMenus = {
    {"File",
     {"Open…|Ctrl+O", "Save|Ctrl+S", "Save As…|Ctrl+Shift+S", "Save a Copy…|", "-", "Print…|Ctrl+P", "-",
      "Quit|Ctrl+Q"}},
    {"Edit",
     {"Undo|Ctrl+Z", "Redo|Ctrl+Shift+Z", "-", "Cut|Ctrl+X", "Copy|Ctrl+C", "Paste|Ctrl+V", "-",
      "Select All|Ctrl+A"}},
    {"View",
     {"Show Assistant|Ctrl+1", "Show Page Panel|Ctrl+2", "Show Form Panel|Ctrl+3",
      "Show Document Panel|Ctrl+4", "-", "Larger Text|Ctrl+Alt+=", "Smaller Text|Ctrl+Alt+-",
      "Actual Text Size|Ctrl+Alt+0"}},
    {"Page",
     {"Fit Page|Ctrl+0", "Fit Width|", "Zoom In|Ctrl+=", "Zoom Out|Ctrl+-", "Previous Page|Ctrl+Up",
      "Next Page|Ctrl+Down", "Rotate Right|Ctrl+R", "Rotate Left|", "Delete Page|", "Extract Page…|",
      "Merge PDF…|", "-", "Move Page Up|Ctrl+Alt+[", "Move Page Down|Ctrl+Alt+]"}},
    {"Find", {"Find…|Ctrl+F", "Find Next|Ctrl+G", "Find Previous|Ctrl+Shift+G"}},
    {"Tools",
     {"Select|Alt+1", "Highlight|Alt+2", "Note|Alt+3", "Text|Alt+4", "Ink|Alt+5", "Image|Alt+6",
      "Signature|Alt+7"}},
    {"Annotate",
     {"Select Next Line|Alt+Down",
      "Select Previous Line|Alt+Up",
      "Extend Selection Down|Shift+Alt+Down",
      "Extend Selection Up|Shift+Alt+Up",
      "-",
      "Highlight Selection|Ctrl+Shift+H",
      "Add Note|Ctrl+Shift+N",
      "Add Text…|Ctrl+Shift+T",
      "Add Image…|",
      "Add Visual Signature…|",
      "Underline Selection with Ink|",
      "-",
      "Select Next Annotation|Alt+Right",
      "Select Previous Annotation|Alt+Left",
      "Edit Contents…|Ctrl+Shift+E",
      "Move Left|Ctrl+Shift+Left",
      "Move Right|Ctrl+Shift+Right",
      "Move Up|Ctrl+Shift+Up",
      "Move Down|Ctrl+Shift+Down",
      "Grow Right|Shift+Right",
      "Grow Up|Shift+Up",
      "Shrink Left|Shift+Left",
      "Shrink Down|Shift+Down",
      "Delete Annotation|"}},
    {"Help", {"Check for Updates…|"}},
};

// Visible titles that are disabled while no document is open and become enabled once a session
// exists. They must match visibleText exactly, including the "…" character.
const QStringList needDocument = {"Save",
                                  "Save As…",
                                  "Save a Copy…",
                                  "Print…",
                                  "Previous Page",
                                  "Next Page",
                                  "Rotate Right",
                                  "Rotate Left",
                                  "Delete Page",
                                  "Extract Page…",
                                  "Merge PDF…",
                                  "Move Page Up",
                                  "Move Page Down",
                                  "Select Next Line",
                                  "Select Previous Line",
                                  "Extend Selection Down",
                                  "Extend Selection Up",
                                  "Add Note",
                                  "Add Text…",
                                  "Add Image…",
                                  "Add Visual Signature…",
                                  "Select Next Annotation",
                                  "Select Previous Annotation"};
// Items that stay disabled with a document open until an area is selected; selectArea enables
// both.
const QStringList needSelection = {"Highlight Selection", "Underline Selection with Ink"};
// Items gated only by a selected annotation id: the enable test shows them enabled with no
// document at all.
const QStringList needAnnotation = {"Edit Contents…", "Move Left",        "Move Right", "Move Up",
                                    "Move Down",      "Grow Right",       "Grow Up",    "Shrink Left",
                                    "Shrink Down",    "Delete Annotation"};

// Flattens every menu's items, separators included, in menu bar order. Precondition: each action
// on the menu bar carries a menu, since menu() is dereferenced unchecked.
QList<QAction*> menuItems(MainWindow& window) {
    QList<QAction*> items;
    for (QAction* menu : window.menuBar()->actions()) items += menu->menu()->actions();
    return items;
}

// The titles of the disabled items of every menu.
QStringList disabledTitles(MainWindow& window) {
    // Separators are left out whatever their enabled state. A title that occurs in two menus would
    // be listed twice.
    QStringList titles;
    for (QAction* item : menuItems(window)) {
        if (!item->isSeparator() && !item->isEnabled())
            titles.append(EditorCommands::visibleText(item->text()));
    }
    // Sorted so that the result can be compared with sorted() lists built by concatenation,
    // whatever the menu order.
    titles.sort();
    return titles;
}

// Takes the list by value, so sorting leaves the caller's constants untouched.
QStringList sorted(QStringList titles) {
    titles.sort();
    return titles;
}

// The window is active and has given its first focus to the page list, which would otherwise take it from
// a text field a moment later.
// The window has given its first focus: to the page of a document just opened, else to the page list.
bool readyForKeys(MainWindow& window) {
    // The focus wait only starts once the window is active. Either wait timing out gives false,
    // which callers pass to QVERIFY before sending any key.
    return QTest::qWaitForWindowActive(&window) &&
           waitUntil(
               [&] {
                   return named<CanvasArea>(window, "canvasArea")->hasFocus() ||
                          named<PageListView>(window, "pageList")->hasFocus();
               },
               5);
}

const AnnotationInfo& onlyAnnotation(Workspace& workspace) {
    // Precondition: inspect() holds a value and its annotation list is not empty, because front()
    // on an empty list is undefined. Callers first wait until annotationCount reaches 1.
    return workspace.inspect()->annotations->front();
}

std::size_t annotationCount(Workspace& workspace) {
    // Gives 0 while there is no inspection or no annotation list yet, so it can be polled inside
    // waitUntil from the moment a document starts opening.
    return workspace.inspect() && workspace.inspect()->annotations ? workspace.inspect()->annotations->size()
                                                                   : 0;
}

}  // namespace

// Each slot builds its own Scratch and editor. Worker::missing runs the menus without a worker,
// and Worker::real is used where a document must actually open.
class EditorCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void theMenusFollowTheirTables() {
        Scratch scratch;
        auto editor = startEditor(scratch, {}, Worker::missing);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QStringList titles;
        // visibleText strips the access-key marker, so "&File" compares as "File".
        for (QAction* menu : window.menuBar()->actions())
            titles.append(EditorCommands::visibleText(menu->text()));
        QStringList expectedTitles;
        for (const auto& [title, rows] : expectedMenus) expectedTitles.append(title);
        QCOMPARE(titles, expectedTitles);

        for (const auto& [title, expected] : expectedMenus) {
            // The titles were already found equal in order, so a title's index in expectedTitles
            // is also its position on the menu bar.
            QMenu* menu = window.menuBar()->actions().at(int(expectedTitles.indexOf(title)))->menu();
            MenuRows rows;
            for (QAction* action : menu->actions()) {
                rows.append(action->isSeparator()
                                ? QStringLiteral("-")
                                : EditorCommands::visibleText(action->text()) + "|" +
                                      action->shortcut().toString(QKeySequence::PortableText));
            }
            // Compared as key sequences, so that the order of modifiers in the text does not matter.
            QCOMPARE(rows.size(), expected.size());
            for (int i = 0; i < rows.size(); ++i) {
                const QStringList got = rows[i].split('|');
                const QStringList want = expected[i].split('|');
                QCOMPARE(got.first(), want.first());
                // Shortcuts are compared as parsed QKeySequence values: "Shift+Alt+Down" and
                // "Alt+Shift+Down" parse to the same sequence. Separator rows have no second part
                // and skip this check.
                if (want.size() == 2)
                    QCOMPARE(QKeySequence::fromString(got.last(), QKeySequence::PortableText),
                             QKeySequence::fromString(want.last(), QKeySequence::PortableText));
            }
        }

        // One keystroke, one command: Qt runs neither of two actions that share a shortcut.
        QSet<QString> seen;
        // The scan covers every QAction child of the window, not just menu items, and all of each
        // action's shortcuts() rather than only the first. A binding held only by a tool bar
        // action therefore also counts as a clash.
        for (QAction* action : window.findChildren<QAction*>()) {
            for (const QKeySequence& key : action->shortcuts()) {
                const QString text = key.toString(QKeySequence::PortableText);
                QVERIFY2(!seen.contains(text), qPrintable(text + " twice"));
                seen.insert(text);
            }
        }
    }

    void everyMenuAndItemHasItsOwnAccessKey() {
        Scratch scratch;
        auto editor = startEditor(scratch, {}, Worker::missing);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        // The letter after "&", lower-cased; none when the text has no access key.
        const auto key = [](const QString& text) {
            // For example, "Fi&nd" gives 'n'. A text with no "&", or with "&" as its last
            // character, gives a null QChar, which distinct treats as a missing key.
            const qsizetype at = text.indexOf(QLatin1Char('&'));
            return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
        };
        // The first item without a key, or with one another item has although a letter of its own was free.
        const auto distinct = [&](const QList<QAction*>& actions) {
            QSet<QChar> seen;
            for (QAction* action : actions) {
                if (action->isSeparator()) continue;
                const QChar letter = key(action->text());
                // ownLeft is true when the item's visible text still has a letter or digit that no
                // earlier item took. A duplicate key is only a failure in that case. With "Save"
                // holding 's', "Save As…" may not also use 's' while 'a' is free.
                bool ownLeft = false;
                for (const QChar c : EditorCommands::visibleText(action->text()))
                    ownLeft = ownLeft || (c.isLetterOrNumber() && !seen.contains(c.toLower()));
                if (letter.isNull() || (seen.contains(letter) && ownLeft)) return action->text();
                // The null key of an item without one never reaches this line, because the check
                // above returns first.
                seen.insert(letter);
            }
            return QString();
        };
        // The menu titles form one group. Items are checked per menu below, so two items in
        // different menus may share a letter.
        QCOMPARE(distinct(window.menuBar()->actions()), QString());
        for (QAction* title : window.menuBar()->actions())
            QCOMPARE(distinct(title->menu()->actions()), QString());

        // Alt and the View menu's letter open it; the letter of an item runs it, as a person types them.
        QVERIFY(readyForKeys(window));
        QAction* view = nullptr;
        for (QAction* title : window.menuBar()->actions()) {
            if (EditorCommands::visibleText(title->text()) == "View") view = title;
        }
        QVERIFY(view);
        // Qt::Key codes for letters are their upper-case Unicode values, hence toUpper before the
        // cast.
        QTest::keyClick(&window, Qt::Key(key(view->text()).toUpper().unicode()), Qt::AltModifier);
        QVERIFY(waitUntil([&] { return view->menu()->isVisible(); }, 5));
        // The Form Panel letter is read from the action's own text, so relabelling the item does
        // not break the keystroke.
        const QChar form = key(editor->command(EditorAction::showFormPanel)->text());
        QTest::keyClick(view->menu(), Qt::Key(form.toUpper().unicode()));
        // The item ran if the stored inspector tab became "form". The menu closing afterwards
        // shows that the letter ran the item rather than only moving the highlight to it.
        QVERIFY(waitUntil([&] { return editor->app->settings().inspectorTab() == "form"; }, 5));
        QVERIFY(!view->menu()->isVisible());
    }

    void theEnableRulesFollowTheWorkspace() {
        Scratch scratch;
        // Worker::real is needed because the document opened below must get a session id.
        auto editor = startEditor(scratch, {}, Worker::real);
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        // Check for Updates stays disabled throughout this test. The feed test, which passes a
        // feed address to startEditor, finds it enabled.
        const QStringList noUpdates = {"Check for Updates…"};

        QCOMPARE(disabledTitles(window), sorted(needDocument + needSelection + needAnnotation + noUpdates));
        // The annotation items ask for an annotation only, not for a document.
        kivo::testing::arrange(workspace, "selectedAnnotationId", std::optional<std::string>("7R"));
        QCOMPARE(disabledTitles(window), sorted(needDocument + needSelection + noUpdates));
        // The id is cleared again, otherwise the document checks below would find the annotation
        // items already enabled.
        kivo::testing::arrange(workspace, "selectedAnnotationId", std::optional<std::string>(std::nullopt));

        workspace.open(document(scratch, "three.pdf"));
        // open returns before the worker answers, so the test waits for the session id before
        // reading the enable states.
        QVERIFY(waitUntil([&] { return workspace.sessionId().has_value(); }));
        QCOMPARE(disabledTitles(window), sorted(needSelection + needAnnotation + noUpdates));
        workspace.selectArea(PDFRect{72, 600, 200, 640});
        QCOMPARE(disabledTitles(window), sorted(needAnnotation + noUpdates));
        kivo::testing::arrange(workspace, "selectedAnnotationId", std::optional<std::string>("7R"));
        // With a document, a selection and a selected annotation, only the update check is left
        // disabled.
        QCOMPARE(disabledTitles(window), noUpdates);
    }

    // One action per command: the table's rows stand at their ids with distinct raw values, each id has its
    // own action with the row's name and status tip, every menu item is one of them, and the tool bar and
    // the canvas bar show those same actions, keeping their own symbols when the actions change.
    void everyCommandIsOneActionFoundByItsId() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        QVERIFY(waitUntil([&] { return editor->workspace().sessionId().has_value(); }));
        QSet<QAction*> commands;
        // editorActions is indexed by the enum: each row must sit at its action's value.
        // Reordering either the table or the enum fails the first QCOMPARE.
        for (std::size_t row = 0; row < editorActions.size(); ++row) {
            const EditorActionInfo& about = editorActions[row];
            // rawValue is read through data() and size(), so the conversion does not depend on a
            // terminating null.
            const QString raw = QString::fromUtf8(about.rawValue.data(), about.rawValue.size());
            QCOMPARE(static_cast<std::size_t>(about.action), row);
            // Each raw value must map back to its own id. Two rows sharing a raw value would map
            // one of them to the wrong id.
            QCOMPARE(editorActionFromRaw(about.rawValue), std::optional(about.action));
            QAction* action = editor->command(about.action);
            // A null action, or one action shared by two ids, fails here with that row's raw value
            // printed.
            QVERIFY2(action != nullptr && !commands.contains(action), qPrintable(raw));
            commands.insert(action);
            QCOMPARE(action->objectName(), raw + QStringLiteral("Action"));
            QCOMPARE(action->statusTip(), QString::fromUtf8(about.statusTip));
        }
        // Every menu item must be the very action object found by its id; an item built separately
        // from the table fails.
        for (QAction* item : menuItems(window)) QVERIFY(item->isSeparator() || commands.contains(item));

        // labels and onToolBar are parallel arrays: index i of one describes index i of the other,
        // so both must change together.
        const QStringList labels = {"Open", "Save", "Save As", "Search"};
        const EditorAction onToolBar[] = {EditorAction::open, EditorAction::save, EditorAction::saveAs,
                                          EditorAction::search};
        for (int i = 0; i < labels.size(); ++i) {
            // buttonOf returns the button that shows the action. It must live inside the tool bar,
            // not elsewhere in the window.
            QAbstractButton* button = buttonOf(editor->command(onToolBar[i]));
            QVERIFY(button != nullptr && window.findChild<QToolBar*>("toolBar")->isAncestorOf(button));
            QCOMPARE(button->text(), labels[i]);
            // Save, Save As and Search were enabled by the open document: each kept its symbol.
            QVERIFY(button->isEnabled() && !button->icon().isNull());
        }
        for (const EditorAction id : {EditorAction::undoDocument, EditorAction::redoDocument,
                                      EditorAction::zoomOut, EditorAction::zoomIn}) {
            // These four commands must have buttons inside the canvas bar. Their labels and icons
            // are not checked.
            QAbstractButton* button = buttonOf(editor->command(id));
            QVERIFY(button != nullptr && named<CanvasBar>(window, "canvasBar")->isAncestorOf(button));
        }
    }

    void textSizeSteps_data() {
        // Rows of stored scale, expected Larger result and expected Smaller result. The step
        // values used across these rows are 1.0, 1.15, 1.3, 1.5, 1.75 and 2.0.
        columns<double, double, double>({"stored", "larger", "smaller"});
        QTest::newRow("1.0") << 1.0 << 1.15 << 1.0;
        QTest::newRow("1.15") << 1.15 << 1.3 << 1.0;
        QTest::newRow("1.5") << 1.5 << 1.75 << 1.3;
        QTest::newRow("2.0") << 2.0 << 2.0 << 1.75;
        // 1.145 and 1.155 both behave as the 1.15 step: Larger gives 1.3 and Smaller gives 1.0. A
        // value within about 0.005 of a step counts as that step.
        QTest::newRow("just below a step") << 1.145 << 1.3 << 1.0;
        QTest::newRow("just above a step") << 1.155 << 1.3 << 1.0;
        // 1.2 lies strictly between 1.15 and 1.3, so Larger goes up to 1.3 and Smaller comes down
        // to 1.15.
        QTest::newRow("between steps") << 1.2 << 1.3 << 1.15;
        // Out-of-range values are pulled to the nearest end: 3.0 gives 2.0 in both directions, and
        // 0.5 gives 1.0 in both.
        QTest::newRow("above the steps") << 3.0 << 2.0 << 2.0;
        QTest::newRow("below the steps") << 0.5 << 1.0 << 1.0;
    }
    void textSizeSteps() {
        QFETCH(double, stored);
        QFETCH(double, larger);
        QFETCH(double, smaller);
        // QCOMPARE on doubles compares fuzzily, so a step computed as, for example, 1.0 + 0.15
        // still equals the literal 1.15.
        QCOMPARE(TextSizeSteps::larger(stored), larger);
        QCOMPARE(TextSizeSteps::smaller(stored), smaller);
    }

    void theViewItemsWriteTheStoredSettings() {
        Scratch scratch;
        auto editor = startEditor(scratch, {}, Worker::missing);
        QVERIFY(editor);
        EditorSettings& settings = editor->app->settings();
        // 1.145 is written directly to the settings. Larger Text then gives 1.3, as in the "just
        // below a step" row.
        settings.setInterfaceTextScale(1.145);
        editor->command(EditorAction::largerText)->trigger();
        QCOMPARE(settings.interfaceTextScale(), 1.3);
        // The window's textScale is checked right after trigger(), so the new scale must reach the
        // window during the trigger, without waiting.
        QCOMPARE(editor->window().textScale(), 1.3);
        // 3.0 lies above the last step, so Smaller Text clamps it to 2.0 rather than taking one
        // step down.
        settings.setInterfaceTextScale(3.0);
        editor->command(EditorAction::smallerText)->trigger();
        QCOMPARE(settings.interfaceTextScale(), 2.0);
        editor->command(EditorAction::actualTextSize)->trigger();
        QCOMPARE(settings.interfaceTextScale(), 1.0);

        editor->command(EditorAction::showDocumentPanel)->trigger();
        QCOMPARE(settings.inspectorTab(), std::string("document"));
        editor->command(EditorAction::showAssistant)->trigger();
        QCOMPARE(settings.inspectorTab(), std::string("assistant"));
        editor->command(EditorAction::toolInk)->trigger();
        QCOMPARE(editor->workspace().tool(), EditorTool::ink);
        int findRequests = 0;
        // The lambda counts every emission, so the count shows that one trigger of Find emits
        // findRequested exactly once.
        connect(&editor->workspace(), &Workspace::findRequested, [&] { ++findRequests; });
        editor->command(EditorAction::find)->trigger();
        QCOMPARE(findRequests, 1);
    }

    void undoAndRedoGoToTheFieldThenTheDocumentThenBeep() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        // The spy is attached before any key is sent, so every beep from the routing below is
        // counted.
        QSignalSpy beeps(editor->app->commands(), &EditorCommands::beeped);
        QVERIFY(waitUntil([&] { return workspace.sessionId().has_value(); }));
        QVERIFY(readyForKeys(window));
        // addNote makes the single annotation that the document's Undo will remove. The revision
        // recorded afterwards shows whether the field's undo touched the document.
        editor->command(EditorAction::addNote)->trigger();
        QVERIFY(waitUntil([&] { return annotationCount(workspace) == 1; }));
        const auto revision = workspace.inspect()->revision;

        QLineEdit* field = named<FindField>(window, "findField")->lineEdit();
        field->setFocus();
        // "ab" goes in as two keystrokes, yet the single Ctrl+Z below empties the field: the
        // field's own undo takes the typed text back in one step.
        QTest::keyClicks(field, "ab");
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(field->text(), QString());
        // What the field shows is what a search looks for.
        QCOMPARE(workspace.searchQuery(), std::string());
        // The pause gives a document undo sent in error time to change the revision before it is
        // compared.
        QTest::qWait(300);
        QCOMPARE(workspace.inspect()->revision, revision);

        // The field has nothing more to undo: the document's turn.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return annotationCount(workspace) == 0; }));
        QCOMPARE(workspace.status(), std::string("Undo"));
        QCOMPARE(beeps.size(), 0);
        // With nothing left to undo in the field or the document, the third Ctrl+Z only beeps.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(beeps.size(), 1);

        // Redo runs in the same order as Undo: the first press restores "ab" in the field, the
        // second redoes the note, and the third beeps, bringing the beep count to 2.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(field->text(), QStringLiteral("ab"));
        QCOMPARE(annotationCount(workspace), 0u);
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(waitUntil([&] { return annotationCount(workspace) == 1; }));
        QCOMPARE(workspace.status(), std::string("Redo"));
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(beeps.size(), 2);

        // The clipboard items act on the field from the menu too.
        editor->command(EditorAction::selectAll)->trigger();
        editor->command(EditorAction::cut)->trigger();
        QCOMPARE(field->text(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ab"));
        editor->command(EditorAction::paste)->trigger();
        editor->command(EditorAction::paste)->trigger();
        QCOMPARE(field->text(), QStringLiteral("abab"));
    }

    void thePageKeysMoveTheCaretOfAMultiLineEditor() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return workspace.inspect() && workspace.selectedPageId(); }));
        const auto& pages = *workspace.inspect()->pages;
        // The second page is selected so that Ctrl+Up and Ctrl+Down both have a page to move to
        // when the one-line field is tested.
        workspace.select(pages[1].id);
        QVERIFY(readyForKeys(window));

        // A contents editor of the inspector, as the Page tab has one.
        auto* contents = new QPlainTextEdit(window.inspector());
        contents->setPlainText(QStringLiteral("one\ntwo\nthree"));
        contents->show();
        contents->setFocus();
        contents->moveCursor(QTextCursor::End);
        QTest::keyClick(contents, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(contents->textCursor().position(), 0);
        QTest::keyClick(contents, Qt::Key_Down, Qt::ControlModifier);
        // characterCount counts the closing paragraph separator, so the last caret position is one
        // less.
        QCOMPARE(contents->textCursor().position(), contents->document()->characterCount() - 1);
        // The page selected earlier is unchanged: the multi-line editor consumed both keys.
        QCOMPARE(workspace.selectedPageId(), std::optional(pages[1].id));

        // A one-line field does not take them: the page changes.
        QLineEdit* field = named<FindField>(window, "findField")->lineEdit();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Up, Qt::ControlModifier);
        // In the one-line field, Ctrl+Up moves the selection to the first page and Ctrl+Down back
        // to the second.
        QCOMPARE(workspace.selectedPageId(), std::optional(pages[0].id));
        QTest::keyClick(field, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(workspace.selectedPageId(), std::optional(pages[1].id));
    }

    void lineSteppingAndNudgesChangeTheDocument() {
        Scratch scratch;
        auto editor = startEditor(scratch, {document(scratch, "three.pdf").string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(
            waitUntil([&] { return workspace.sessionId() && !workspace.shownPage().pageLines().empty(); }));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget* canvas = named<CanvasArea>(window, "canvasArea");
        canvas->setFocus();

        QTest::keyClick(canvas, Qt::Key_Down, Qt::AltModifier);
        // three.pdf's shown page has a single text line. Stepping onto it selects it, which
        // enables Highlight Selection.
        QCOMPARE(workspace.status(), std::string("Line 1 of 1: Hello PDF"));
        QVERIFY(editor->command(EditorAction::highlightSelection)->isEnabled());
        const auto revision = workspace.inspect()->revision;
        QTest::keyClick(canvas, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(waitUntil([&] { return annotationCount(workspace) == 1; }));
        // The document revision must change, not only the annotation count, to show that the
        // highlight reached the document.
        QVERIFY(workspace.inspect()->revision != revision);

        // Alt+Right selects the next annotation; with only one annotation, that is the highlight
        // just made.
        QTest::keyClick(canvas, Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(workspace.selectedAnnotationId(), std::optional(onlyAnnotation(workspace).id));
        const PDFRect before = onlyAnnotation(workspace).rect;
        QTest::keyClick(canvas, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(waitUntil([&] { return onlyAnnotation(workspace).rect.bottom != before.bottom; }));
        // Moving up adds 4 to both bottom and top: an annotation from 600 to 640 becomes 604 to
        // 644.
        QCOMPARE(onlyAnnotation(workspace).rect.bottom, before.bottom + 4);
        QCOMPARE(onlyAnnotation(workspace).rect.top, before.top + 4);
        QTest::keyClick(canvas, Qt::Key_Right, Qt::ShiftModifier);
        QVERIFY(waitUntil([&] { return onlyAnnotation(workspace).rect.right != before.right; }));
        // Shift+Right grows the annotation by 4 on the right and keeps its left edge. The move
        // above changed neither edge, so the values from before still apply.
        QCOMPARE(onlyAnnotation(workspace).rect.right, before.right + 4);
        QCOMPARE(onlyAnnotation(workspace).rect.left, before.left);
    }

    void pageAndOverlayCommandsChangeTheDocument() {
        Scratch scratch;
        const auto path = scratch.docs() / "a4.pdf";
        // Two pages of 595 by 842, written into the scratch folder before the editor starts on
        // them.
        writeFile(path, makePdf({TestPage{595, 842}, TestPage{595, 842}}));
        auto editor = startEditor(scratch, {path.string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        Workspace& workspace = editor->workspace();
        QVERIFY(waitUntil([&] { return workspace.inspect() && workspace.selectedPageId(); }));

        // The prompt for the overlay's text waits in a loop of its own: answer it from a timer.
        QTimer answer;
        // Each tick does nothing until a visible PromptDialog exists. The timer is started before
        // trigger() so that its ticks run inside the prompt's own loop.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* prompt = window.findChild<PromptDialog*>();
            if (prompt == nullptr || !prompt->isVisible()) return;
            QTest::keyClicks(prompt->lines(), "Approved");
            QTest::keyClick(prompt->lines(), Qt::Key_Return);
        });
        answer.start(50);
        editor->command(EditorAction::addText)->trigger();
        QVERIFY(waitUntil([&] { return annotationCount(workspace) == 1; }));
        // The timer is stopped once the overlay exists, so later prompts in this test are not
        // answered by it.
        answer.stop();
        const PDFRect box = onlyAnnotation(workspace).rect;
        // The box is 200 wide and 40 tall. Its top, 770, equals 842 − 72, matching its left inset
        // of 72.
        QCOMPARE((std::array{box.left, box.bottom, box.right, box.top}),
                 (std::array{72.0, 730.0, 272.0, 770.0}));

        editor->command(EditorAction::rotateRight)->trigger();
        QVERIFY(waitUntil([&] { return workspace.status() == "Page rotated"; }));
        // After one Rotate Right, the first page's rotation field reads 1 once the status says
        // "Page rotated".
        QCOMPARE(workspace.inspect()->pages->front().rotation, std::int64_t(1));
        editor->command(EditorAction::deletePage)->trigger();
        // Delete Page takes away the selected page, leaving one of the two.
        QVERIFY(waitUntil([&] { return workspace.inspect()->pages->size() == 1; }));
    }

    void checkForUpdatesReportsTheFeed() {
        // The fake server answers every request with status 200 and the same JSON body, whatever
        // path is asked for.
        FakeHttpServer feed([](const RecordedRequest&, FakeConnection& connection) {
            connection.respond(200, "{\"version\": \"9.0.0\", \"page\": \"https://kivo.example.org/9\"}");
        });
        Scratch scratch;
        // The fourth argument gives the feed address. With it the update item is enabled, unlike
        // in the enable test.
        auto editor = startEditor(scratch, {}, Worker::missing, feed.url() + "/feed.json");
        QVERIFY(editor);
        QAction* check = editor->command(EditorAction::checkForUpdates);
        QVERIFY(check->isEnabled());
        check->trigger();
        QMessageBox* report = nullptr;
        // The report is found by its object name, and the wait is longer because the request goes
        // over HTTP to the fake server.
        QVERIFY(waitUntil(
            [&] { return (report = editor->window().findChild<QMessageBox*>("updateReport")) != nullptr; },
            20));
        QVERIFY(waitUntil([&] { return report->isVisible(); }, 5));
        QCOMPARE(report->text(), QStringLiteral("Kivo PDF 9.0.0 is available."));
        QVERIFY(report->informativeText().startsWith("You have version 0.1.0."));
        QVERIFY(report->informativeText().endsWith("More at https://kivo.example.org/9"));
        QStringList buttons;
        for (QAbstractButton* button : report->buttons()) buttons.append(button->text());
        // The button texts are sorted because the order in which QMessageBox lays out its buttons
        // is not fixed by this test.
        QCOMPARE(sorted(buttons), (QStringList{"Close", "Open Page"}));
        // Every label in the report must use plain text, so text from the feed cannot be taken as
        // rich text.
        for (QLabel* label : report->findChildren<QLabel*>())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
        screenshot(*report, "editor-update-available");
        report->close();
    }
};

// The test entry point for EditorCommandsTest. The .moc include after it is needed because this
// Q_OBJECT class is declared in a .cpp file.
KIVO_APP_TEST_MAIN(EditorCommandsTest)
#include "editor_commands_test.moc"
