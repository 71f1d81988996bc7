// The editor on a desktop (an X server with a window manager, run by on_desktop.sh) with a clipboard and
// an X selection nobody owns, as after a login or once the program that copied has quit: every command
// of the window, chosen from its menu and pressed on its keys, in every state a person meets (no
// document, a document, a text selection, a selected annotation, a read-only document, a worker just
// stopped) and from every place the keyboard can be (the canvas, the page list, each field of the window
// and of the inspector's tabs, each prompt and dialog a command opens, which is then closed with Escape).
// At every field each way of pasting runs: the paste keys, Edit > Paste, the field's own context menu,
// the middle button, and drops of odd data. The editor must go on; a command that changes nothing leaves
// the document's acknowledged revision and annotations as they were; a paste from nobody adds nothing.
// Then the clipboard owned by another program: a text goes in, a picture and a 10 MB text do not.

#include <signal.h>

#include <functional>
#include <map>
#include <set>

#include <QAbstractScrollArea>
#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include "app/canvas/page_canvas.hpp"
#include "app/pages/page_list_view.hpp"
#include "app/desktop/focused_text.hpp"
#include "app/desktop/paste_guard.hpp"
#include "app/shell/main_window.hpp"
#include "app_test_support.hpp"
#include "test_pdfs.hpp"
#include "x_input.hpp"
#include "workspace/worker_link.hpp"

using namespace kivo;
using namespace kivo::testing;

namespace {

// Commands left out of the walk, with why: Quit ends the editor, as it should.
bool walked(EditorAction id) { return id != EditorAction::quit; }

// The commands that change the document (or may, in some state); every other one must leave it be.
bool mayChangeDocument(EditorAction id) {
    switch (id) {
        case EditorAction::save:
        case EditorAction::rotateRight:
        case EditorAction::rotateLeft:
        case EditorAction::deletePage:
        case EditorAction::movePageUp:
        case EditorAction::movePageDown:
        case EditorAction::highlightSelection:
        case EditorAction::addNote:
        case EditorAction::underlineWithInk:
        case EditorAction::moveLeft:
        case EditorAction::moveRight:
        case EditorAction::moveUp:
        case EditorAction::moveDown:
        case EditorAction::growRight:
        case EditorAction::growUp:
        case EditorAction::shrinkLeft:
        case EditorAction::shrinkDown:
        case EditorAction::deleteAnnotation:
        case EditorAction::deleteSelection:
        case EditorAction::undo:
        case EditorAction::redo:
        case EditorAction::undoDocument:
        case EditorAction::redoDocument: return true;
        default: return false;
    }
}

// The commands that ask the widget with the keyboard first: they run at every place the keyboard can be.
bool asksTheFocus(EditorAction id) {
    switch (id) {
        case EditorAction::undo:
        case EditorAction::redo:
        case EditorAction::cut:
        case EditorAction::copy:
        case EditorAction::paste:
        case EditorAction::selectAll:
        case EditorAction::previousPage:
        case EditorAction::nextPage: return true;
        default: return false;
    }
}

// `shortcut` as the X server's key names ("ctrl+alt+equal"); empty for a key this table does not know, which
// fails the walk so that a new command's key is added here.
QString keyNames(const QKeySequence& shortcut) {
    static const std::map<QString, QString> names{{"Ctrl", "ctrl"},
                                                  {"Shift", "shift"},
                                                  {"Alt", "alt"},
                                                  {"Meta", "super"},
                                                  {"=", "equal"},
                                                  {"-", "minus"},
                                                  {"+", "plus"},
                                                  {"[", "bracketleft"},
                                                  {"]", "bracketright"},
                                                  {"Del", "Delete"},
                                                  {"Backspace", "BackSpace"},
                                                  {"Left", "Left"},
                                                  {"Right", "Right"},
                                                  {"Up", "Up"},
                                                  {"Down", "Down"},
                                                  {"PgUp", "Prior"},
                                                  {"PgDown", "Next"},
                                                  {"Return", "Return"},
                                                  {"Esc", "Escape"},
                                                  {"Home", "Home"},
                                                  {"End", "End"},
                                                  {"Ins", "Insert"},
                                                  {"Tab", "Tab"}};
    QStringList keys;
    const QString text = shortcut[0].toCombined() != 0 ? QKeySequence(shortcut[0]).toString() : QString();
    for (QString part : text.split(QLatin1Char('+'))) {
        if (part.isEmpty()) part = QStringLiteral("+");
        if (const auto named = names.find(part); named != names.end()) {
            keys << named->second;
        } else if (part.size() == 1 && part[0].isLetterOrNumber()) {
            keys << part.toLower();
        } else if (part.size() <= 3 && part.startsWith(QLatin1Char('F'))) {
            keys << part;
        } else {
            return {};
        }
    }
    return keys.join(QLatin1Char('+'));
}

// Counts the events `seen` picks, anywhere in the application, from before the filters already there.
class EventCount : public QObject {
public:
    explicit EventCount(std::function<bool(QObject*, QEvent*)> seen) : seen_(std::move(seen)) {
        qApp->installEventFilter(this);
    }
    ~EventCount() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (seen_(watched, event)) ++count;
        return false;
    }

private:
    std::function<bool(QObject*, QEvent*)> seen_;
};

// The text widget `widget` is, or whose viewport it is.
FocusedText textAt(QWidget* widget) {
    if (FocusedText text = FocusedText::of(widget)) return text;
    auto* area = widget != nullptr ? qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area != nullptr ? FocusedText::of(area) : FocusedText();
}

QString textOf(QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(widget)) return rich->toPlainText();
    if (auto* line = widget->findChild<QLineEdit*>()) return line->text();
    return {};
}

// Where a field takes the mouse: a multi-line editor's viewport, a spin box's or combo box's own field.
QWidget* surfaceOf(QWidget* widget) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) return area->viewport();
    if (qobject_cast<QLineEdit*>(widget) == nullptr)
        if (auto* line = widget->findChild<QLineEdit*>()) return line;
    return widget;
}

// The visible widgets under `root` that take typed text, each once (a spin box's field is its own).
QList<QPointer<QWidget>> textFieldsUnder(QWidget& root) {
    QList<QPointer<QWidget>> fields;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !FocusedText::of(widget).isEditable()) continue;
        // A field inside a spin box or a combo box is reached through it.
        QWidget* parent = widget->parentWidget();
        if (qobject_cast<QLineEdit*>(widget) != nullptr && parent != nullptr && FocusedText::of(parent))
            continue;
        fields << widget;
    }
    return fields;
}

// The clipboard and the X selection with no owner: whatever this process put there let go, and the X
// server asked until it answers no formats for either.
bool makeOwnerless() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->clear(QClipboard::Selection);
    return waitUntil(
        [&] {
            for (const auto mode : {QClipboard::Clipboard, QClipboard::Selection}) {
                const QMimeData* offer = clipboard->mimeData(mode);
                if (offer != nullptr && !offer->formats().isEmpty()) return false;
            }
            return true;
        },
        10);
}

// Answers every popup and modal window the walk opens, from timers, since each waits in a loop of its
// own: a text widget's context menu has its Paste chosen (made choosable first, as an owned clipboard
// makes it), any other popup is closed; a dialog has each of its fields visited once per kind of dialog
// (`visit`), then Escape pressed as a person does until it is gone.
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(std::function<void(QWidget&)> visit) : visit_(std::move(visit)) {
        connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::look);
        timer_.start(50);
    }
    int menusChosen = 0;
    // The window's Edit > Paste, clicked wherever its menu opens.
    QPointer<QAction> menuPaste;
    // Dialogs answered so far.
    int answered = 0;
    QStringList failures;

private:
    void look() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            auto* menu = qobject_cast<QMenu*>(popup);
            // The menu bar's Edit menu: its Paste is clicked as a person does, which closes it.
            if (menu != nullptr && menuPaste != nullptr && menu->actions().contains(menuPaste.data())) {
                if (clicked_ != menu && menu->windowHandle() != nullptr &&
                    menu->windowHandle()->isExposed()) {
                    clicked_ = menu;
                    const QRect item = menu->actionGeometry(menuPaste);
                    input_.click(
                        (QPointF(menu->mapToGlobal(item.center())) * menu->devicePixelRatioF()).toPoint(), 1);
                }
                return;
            }
            if (menu != nullptr && textAt(menu->parentWidget())) {
                for (QAction* action : menu->actions()) {
                    if (!EditorCommands::visibleText(action->text()).startsWith(QStringLiteral("Paste")))
                        continue;
                    action->setEnabled(true);
                    action->trigger();
                }
                ++menusChosen;
            }
            popup->close();
            return;
        }
        clicked_ = nullptr;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || answering_.contains(modal)) return;
        answering_.insert(modal);
        // A fresh timer: this one does not fire again while the answer waits, and a dialog the answer
        // opens needs answering too.
        QTimer::singleShot(0, this, [this, modal = QPointer<QWidget>(modal)] { answer(modal); });
    }

    void answer(QPointer<QWidget> modal) {
        if (modal == nullptr) return;
        const QString kind = QString::fromLatin1(modal->metaObject()->className()) + modal->windowTitle();
        if (!visited_.contains(kind) &&
            waitUntil([&] { return modal == nullptr || QApplication::activeWindow() == modal; }, 10)) {
            visited_.insert(kind);
            if (modal != nullptr) visit_(*modal);
        }
        // A key goes to the window the X server gives the keyboard, which a busy desktop hands the dialog
        // late or not at all (the application may call it active meanwhile): each try waits for both, and
        // hands the server's keyboard over itself when the window manager did not.
        const auto hasKeyboard = [&] {
            return modal == nullptr || (QApplication::activeWindow() == modal &&
                                        input_.focusedWindow() == modal->window()->winId());
        };
        for (int tries = 0; modal != nullptr && modal->isVisible() && tries < 4; ++tries) {
            if (!waitUntil(hasKeyboard, 5) && modal != nullptr) {
                modal->activateWindow();
                input_.giveKeyboard(modal->window()->winId());
                waitUntil(hasKeyboard, 5);
            }
            input_.press(QStringLiteral("Escape"));
            waitUntil([&] { return modal == nullptr || !modal->isVisible(); }, 10);
        }
        if (modal != nullptr && modal->isVisible()) {
            QWidget* focused = QApplication::focusWidget();
            failures << QStringLiteral(
                            "Escape did not close %1 (keyboard at X window %2, the dialog is %3, "
                            "focus in %4)")
                            .arg(modal->windowTitle())
                            .arg(input_.focusedWindow())
                            .arg(modal->window()->winId())
                            .arg(focused == nullptr
                                     ? QStringLiteral("nothing")
                                     : QString::fromLatin1(focused->metaObject()->className()) +
                                           QLatin1Char(' ') + focused->objectName());
            modal->close();
        }
        answering_.remove(modal.data());
        ++answered;
    }

    std::function<void(QWidget&)> visit_;
    XInput input_;
    QTimer timer_;
    QSet<QWidget*> answering_;
    QSet<QString> visited_;
    QPointer<QMenu> clicked_;
};

}  // namespace

class EditorEveryCommandTest : public QObject {
    Q_OBJECT

    XInput input_;
    RunningEditor* editor_ = nullptr;
    ModalAnswerer* answerer_ = nullptr;
    QStringList failures_;
    QString where_;
    // Off while a stopped worker's documents come back, when the revision starts again.
    bool checkDocument_ = true;
    // What a state's walk did, for its line in the log.
    int places_ = 0;
    int commands_ = 0;
    int fields_ = 0;

    Workspace& workspace() { return editor_->workspace(); }

    // The worker has answered every command sent before now (two rounds, for a command that sends
    // another once answered); at once when no worker runs.
    void settle() {
        for (int round = 0; round < 2 && workspace().link().workerReady(); ++round) {
            bool answered = false;
            workspace().link().send(
                CommandSender::makeRequest(CommandMethod::ping), std::nullopt, false,
                [&answered](const CommandResult&) { answered = true; },
                [&answered](FailureCode, const std::string&) { answered = true; });
            waitUntil([&] { return answered || !workspace().link().workerReady(); }, 30);
        }
    }

    // What the worker acknowledged of the open document: its revision and its annotations.
    QString acknowledged() {
        const OpenDocument document = workspace().document();
        return QStringLiteral("revision %1, %2 annotations")
            .arg(document.revision().value_or(-1))
            .arg(document.annotations().size());
    }

    void fail(const QString& what) { failures_ << where_ + QStringLiteral(": ") + what; }

    // `widget` has the keyboard, as the X server sees it too: real keys go to it.
    bool focus(QWidget& widget) {
        const auto has = [&] {
            return QApplication::activeWindow() == widget.window() && widget.hasFocus() &&
                   input_.focusedWindow() == widget.window()->winId();
        };
        widget.window()->activateWindow();
        widget.setFocus(Qt::OtherFocusReason);
        if (waitUntil(has, 5)) return true;
        // The window manager did not pass it on: handed over as a click on the window's frame would.
        input_.giveKeyboard(widget.window()->winId());
        widget.setFocus(Qt::OtherFocusReason);
        return waitUntil(has, 10);
    }

    // `make` sends real input, waited for until the application saw `seen` happen. A window a dialog
    // blocks takes no input: when a dialog came up meanwhile (a command's answer arrives later, and may
    // ask), the input is sent again once it was answered; so is input a desktop too busy to pass it on
    // within half a minute lost.
    void real(const std::function<bool()>& make, const std::function<bool(QObject*, QEvent*)>& seen,
              const QString& what) {
        EventCount count(seen);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!make()) break;
            if (waitUntil([&] { return count.count > 0; }, 30)) return;
        }
        saveScreenshot(grabFromScreen(editor_->window()), QStringLiteral("every-command-lost-input"));
        fail(what + QStringLiteral(" never arrived"));
    }

    // `keys` pressed as a person does, waited for until the application took the press of `key` (the one
    // pressed with the modifiers) in: by then it was handled, and whatever dialog it opened answered. The
    // release may never come, as a window a dialog blocks takes none.
    void pressReal(const QString& keys, int key) {
        real([&] { return input_.press(keys); },
             [key](QObject*, QEvent* event) {
                 return (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
                        static_cast<QKeyEvent*>(event)->key() == key;
             },
             QStringLiteral("the key ") + keys);
    }

    void clickReal(QWidget& widget, int button, QEvent::Type seen) {
        QCoreApplication::sendPostedEvents();
        const QPointF at = QPointF(widget.mapToGlobal(widget.rect().center())) * widget.devicePixelRatioF();
        real([&] { return input_.click(at.toPoint(), button); },
             [seen](QObject*, QEvent* event) { return event->type() == seen; },
             QStringLiteral("button %1").arg(button));
    }

    // Edit > Paste chosen with the mouse: the menu bar's Edit clicked, then its Paste.
    void pasteFromTheMenuBar() {
        QAction* paste = editor_->command(EditorAction::paste);
        QMenuBar& bar = *editor_->window().menuBar();
        QAction* edit = nullptr;
        for (QAction* title : bar.actions()) {
            if (title->menu() != nullptr && title->menu()->actions().contains(paste)) edit = title;
        }
        if (edit == nullptr) return fail(QStringLiteral("no menu offers Paste"));
        int chosen = 0;
        const auto counted = connect(paste, &QAction::triggered, this, [&chosen] { ++chosen; });
        const QPointF at =
            QPointF(bar.mapToGlobal(bar.actionGeometry(edit).center())) * bar.devicePixelRatioF();
        // A click that came before the menu stood closes it: the title is clicked again.
        for (int attempt = 0; attempt < 3 && chosen == 0; ++attempt) {
            if (input_.click(at.toPoint(), 1)) waitUntil([&] { return chosen > 0; }, 10);
        }
        if (chosen == 0) fail(QStringLiteral("Edit > Paste from the menu bar never ran"));
        disconnect(counted);
    }

    // Every way of pasting into `field`, from an ownerless clipboard: nothing arrives, the editor goes on.
    void pasteEveryWay(QWidget& field) {
        if (!focus(field)) return fail(QStringLiteral("%1 never took the keyboard").arg(field.objectName()));
        ++fields_;
        const QString before = textOf(&field);
        if (checkDocument_) settle();
        const QString document = acknowledged();
        const auto ownerless = [&] {
            if (!makeOwnerless()) fail(QStringLiteral("the clipboard kept an owner"));
        };
        ownerless();
        pressReal(QStringLiteral("ctrl+v"), Qt::Key_V);
        ownerless();
        pressReal(QStringLiteral("shift+Insert"), Qt::Key_Insert);
        ownerless();
        editor_->command(EditorAction::paste)->trigger();
        ownerless();
        if (field.window() == &editor_->window()) pasteFromTheMenuBar();
        ownerless();
        clickReal(*surfaceOf(&field), 2, QEvent::MouseButtonRelease);
        ownerless();
        const int chosen = answerer_->menusChosen;
        clickReal(*surfaceOf(&field), 3, QEvent::ContextMenu);
        if (!waitUntil([&] { return answerer_->menusChosen > chosen; }, 10))
            fail(QStringLiteral("no context menu with Paste"));
        dropOddData(*surfaceOf(&field));
        QCoreApplication::processEvents();
        if (textOf(&field) != before)
            fail(QStringLiteral("%1 took \"%2\"").arg(field.objectName(), textOf(&field).left(40)));
        if (!checkDocument_) return;
        settle();
        if (acknowledged() != document) fail(QStringLiteral("a paste changed the document"));
    }

    // Drops from another program that offer nothing, a picture alone, a text too long for any field.
    static void dropOddData(QWidget& surface) {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        const std::function<void(QMimeData&)> offers[] = {
            [](QMimeData&) {},
            [&](QMimeData& data) { data.setImageData(picture); },
            [](QMimeData& data) { data.setText(QString(PasteGuard::maxCharacters + 1, QLatin1Char('y'))); },
        };
        const QPoint middle = surface.rect().center();
        for (const auto& fill : offers) {
            QMimeData data;
            fill(data);
            QDragEnterEvent entered(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&surface, &entered);
            QDropEvent dropped(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&surface, &dropped);
        }
    }

    // `id` chosen as from its menu, then pressed on its keys when `keys` and it has any; a command that
    // changes nothing must leave the document as the worker acknowledged it.
    void run(EditorAction id, bool keys) {
        QAction* action = editor_->command(id);
        const bool checked = checkDocument_ && !mayChangeDocument(id) && workspace().link().workerReady();
        // What the commands before this one changed is in before it counts.
        if (checked) settle();
        const QString before = acknowledged();
        const QString name = QString::fromLatin1(info(id).rawValue.data(), info(id).rawValue.size());
        ++commands_;
        if (action->isEnabled()) action->trigger();
        if (keys && !action->shortcut().isEmpty() && action->isEnabled()) {
            const QString pressed = keyNames(action->shortcut());
            if (pressed.isEmpty()) {
                fail(QStringLiteral("no key names for %1's %2").arg(name, action->shortcut().toString()));
            } else {
                pressReal(pressed, action->shortcut()[0].key());
            }
        }
        if (!checked) return;
        settle();
        if (acknowledged() != before)
            fail(QStringLiteral("%1 changed the document from %2 to %3").arg(name, before, acknowledged()));
    }

    // Every command from wherever the keyboard can be, every way of pasting at each field.
    void walk(const QString& state) {
        MainWindow& window = editor_->window();
        QList<std::pair<QString, QPointer<QWidget>>> places{
            {QStringLiteral("canvas"), named<PageCanvas>(window, "pageCanvas")},
            {QStringLiteral("page list"), window.findChild<PageListView*>()}};
        for (const EditorAction tab : {EditorAction::showAssistant, EditorAction::showPagePanel,
                                       EditorAction::showFormPanel, EditorAction::showDocumentPanel}) {
            editor_->command(tab)->trigger();
            QCoreApplication::processEvents();
            for (const QPointer<QWidget>& field : textFieldsUnder(window)) {
                const auto raw = info(tab).rawValue;
                const QString label =
                    QStringLiteral("%1 %2 (%3)")
                        .arg(QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size())),
                             field->objectName(), QString::fromLatin1(field->metaObject()->className()));
                places << std::make_pair(label, field);
            }
        }
        // The commands that do not look at the keyboard run in full at the canvas, one one-line field and
        // one multi-line field; the others everywhere.
        int fullWalks = 0;
        bool lineWalked = false;
        bool linesWalked = false;
        for (auto& [label, place] : places) {
            where_ = state + QStringLiteral(", ") + label;
            if (place == nullptr || !place->isVisible()) continue;
            ++places_;
            const FocusedText text = FocusedText::of(place);
            bool full = fullWalks == 0;
            if (text && !text.isMultiLine() && !lineWalked) full = lineWalked = true;
            if (text && text.isMultiLine() && !linesWalked) full = linesWalked = true;
            if (text) pasteEveryWay(*place);
            for (const auto& command : editorActions) {
                if (!walked(command.action) || !(full || asksTheFocus(command.action))) continue;
                if (place == nullptr || !place->isVisible()) break;
                if (!focus(*place)) {
                    fail(QStringLiteral("lost the keyboard"));
                    break;
                }
                run(command.action, full);
            }
            fullWalks += full ? 1 : 0;
        }
        where_ = state;
    }

    std::unique_ptr<RunningEditor> start(Scratch& scratch, const std::vector<std::string>& files) {
        auto editor = startEditor(scratch, files);
        if (!editor || !QTest::qWaitForWindowActive(&editor->window())) return nullptr;
        if (!files.empty() &&
            !waitUntil([&] { return editor->workspace().document().revision().has_value(); }))
            return nullptr;
        return editor;
    }

private slots:
    void init() { failures_.clear(); }

    void everyCommandInEveryStateAndFocusLeavesTheEditorRunning() {
        struct State {
            QString name;
            // A corpus sample opened at the start, or "signed" for a signed file; none when null.
            const char* sample;
            std::function<bool(RunningEditor&)> arrange;
            bool checksDocument = true;
        };
        const auto trigger = [](RunningEditor& editor, EditorAction id) {
            editor.command(id)->trigger();
            return true;
        };
        const State states[] = {
            {QStringLiteral("no document"), nullptr, [](RunningEditor&) { return true; }},
            {QStringLiteral("a document"), "pdflatex-4-pages.pdf", [](RunningEditor&) { return true; }},
            {QStringLiteral("a text selection"), "pdflatex-4-pages.pdf",
             [&](RunningEditor& editor) {
                 // Asked again until the page's lines are read.
                 return waitUntil([&] {
                     return trigger(editor, EditorAction::selectNextLine) &&
                            editor.workspace().selection().has_value();
                 });
             }},
            {QStringLiteral("a selected annotation"), "annotated.pdf",
             [&](RunningEditor& editor) {
                 return waitUntil([&] {
                     return trigger(editor, EditorAction::selectNextAnnotation) &&
                            editor.workspace().selectedAnnotationId().has_value();
                 });
             }},
            {QStringLiteral("a read-only document"), "signed",
             [](RunningEditor& editor) { return editor.workspace().document().readOnly(); }},
            {QStringLiteral("a worker just stopped"), "pdflatex-4-pages.pdf",
             [](RunningEditor& editor) {
                 return ::kill(static_cast<pid_t>(editor.workspace().link().workerProcessId()), SIGKILL) == 0;
             },
             false},
        };
        for (const State& state : states) {
            QElapsedTimer took;
            took.start();
            where_ = state.name;
            // A scratch home of its own: no unsaved work of the state before offered for recovery.
            Scratch scratch;
            std::vector<std::string> files;
            if (state.sample != nullptr) {
                const bool made = std::string_view(state.sample) == "signed";
                const auto file =
                    made ? scratch.docs() / "walked.pdf" : corpusCopy(scratch, state.sample, "walked.pdf");
                if (made) writeFile(file, makeSignedPdf());
                files.push_back(file.string());
            }
            auto editor = start(scratch, files);
            QVERIFY2(editor, qPrintable(state.name));
            editor_ = editor.get();
            QVERIFY2(state.arrange(*editor), qPrintable(state.name));
            checkDocument_ = state.checksDocument;
            ModalAnswerer answerer([this](QWidget& dialog) {
                const QString outer = where_;
                for (const QPointer<QWidget>& field : textFieldsUnder(dialog)) {
                    if (field == nullptr || !field->isVisible()) continue;
                    where_ = outer + QStringLiteral(", prompt \"") + dialog.windowTitle() +
                             QStringLiteral("\" ") + field->objectName();
                    pasteEveryWay(*field);
                }
                where_ = outer;
            });
            answerer.menuPaste = editor->command(EditorAction::paste);
            answerer_ = &answerer;
            walk(state.name);
            failures_ << answerer.failures;
            answerer_ = nullptr;
            editor_ = nullptr;
            checkDocument_ = true;
            qInfo("%s: %d commands from %d places, every paste at %d fields, in %lld s",
                  qPrintable(state.name), commands_, places_, fields_,
                  static_cast<long long>(took.elapsed() / 1000));
            places_ = commands_ = fields_ = 0;
            QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join(QLatin1Char('\n'))));
        }
    }

    // The editor's own program as a person starts it, on a document: the text prompt's multi-line field
    // takes the paste keys from a clipboard nobody owns, then Escape, and the program runs on and quits
    // when asked.
    void theEditorProgramOutlivesAPasteFromNobody() {
        Scratch scratch;
        const auto file = corpusCopy(scratch, "pdflatex-4-pages.pdf", "doc.pdf");
        QVERIFY(makeOwnerless());
        const unsigned long before = input_.focusedWindow();
        QProcess editor;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(scratch.home().string()));
        editor.setProcessEnvironment(environment);
        editor.start(QString::fromStdString((std::filesystem::path(KIVO_BIN_DIR) / "kivo-pdf").string()),
                     {QString::fromStdString(file.string())});
        QVERIFY(editor.waitForStarted());
        const auto running = [&] { return editor.state() == QProcess::Running; };
        // The window takes the keyboard once shown.
        unsigned long window = 0;
        QVERIFY(waitUntil(
            [&] {
                window = input_.focusedWindow();
                return !running() || (window != 0 && window != before);
            },
            60));
        QVERIFY(running());
        // Add Text opens its prompt once the document is open: the keys are pressed again until then.
        unsigned long prompt = 0;
        for (int attempt = 0; attempt < 120 && prompt == 0 && running(); ++attempt) {
            QVERIFY(input_.press(QStringLiteral("ctrl+shift+t")));
            waitUntil(
                [&] {
                    const unsigned long now = input_.focusedWindow();
                    if (now != 0 && now != window) prompt = now;
                    return prompt != 0;
                },
                1);
        }
        QVERIFY2(prompt != 0, "the text prompt never took the keyboard");
        QVERIFY(makeOwnerless());
        for (const char* keys : {"ctrl+v", "shift+Insert", "Escape"})
            QVERIFY(input_.press(QString::fromLatin1(keys)));
        // Escape closes the prompt only after the paste keys before it were handled.
        QVERIFY2(waitUntil([&] { return !running() || input_.focusedWindow() == window; }, 60),
                 "the prompt never closed");
        QVERIFY2(running(), qPrintable(QStringLiteral("the editor ended: %1").arg(editor.exitCode())));
        QVERIFY(input_.press(QStringLiteral("ctrl+q")));
        if (!editor.waitForFinished(60000)) editor.kill();
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
    }

    // Another program owns the clipboard: its text goes in; a picture alone and a 10 MB text leave each
    // field as it was, and the editor goes on.
    void anOwnedClipboardGivesTextOnly() {
        Scratch scratch;
        const auto file = corpusCopy(scratch, "pdflatex-4-pages.pdf", "doc.pdf");
        auto editor = start(scratch, {file.string()});
        QVERIFY(editor);
        editor_ = editor.get();
        ModalAnswerer answerer([](QWidget&) {});
        answerer_ = &answerer;
        const auto tenMegabytes = scratch.docs() / "ten.txt";
        writeFile(tenMegabytes, std::string(10 * 1024 * 1024, 'z'));
        const struct {
            const char* name;
            QStringList xclip;
            QString arrives;
            bool tooLong = false;
        } offers[] = {
            {"a text", {"-t", "UTF8_STRING", "-i"}, QStringLiteral("pasted words")},
            {"a picture",
             {"-t", "image/png", "-i", QString::fromStdString(corpus("smile.png").string())},
             {}},
            {"a 10 MB text",
             {"-t", "UTF8_STRING", "-i", QString::fromStdString(tenMegabytes.string())},
             {},
             true},
        };
        QWidget* fields[] = {named<QWidget>(editor->window(), "findField"),
                             named<QWidget>(editor->window(), "question")};
        for (const auto& offer : offers) {
            for (QWidget* field : fields) {
                where_ =
                    QStringLiteral("%1 into %2").arg(QString::fromLatin1(offer.name), field->objectName());
                editor
                    ->command(field->objectName() == QStringLiteral("question") ? EditorAction::showAssistant
                                                                                : EditorAction::find)
                    ->trigger();
                QVERIFY(makeOwnerless());
                QWidget* typed = FocusedText::of(field) ? field : field->findChild<QLineEdit*>();
                QVERIFY(focus(*typed));
                FocusedText::of(typed).selectAll();
                QVERIFY(makeOwnerless());
                // The owner stays in the foreground until another takes the selection, or it is ended.
                QProcess owner;
                owner.start(QStringLiteral("xclip"),
                            QStringList{QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                        QStringLiteral("clipboard")} +
                                offer.xclip);
                QVERIFY(owner.waitForStarted());
                if (offer.xclip.size() == 3) owner.write("pasted words");
                owner.closeWriteChannel();
                QVERIFY2(waitUntil(
                             [&] {
                                 const QMimeData* data = QGuiApplication::clipboard()->mimeData();
                                 return data != nullptr && !data->formats().isEmpty();
                             },
                             30),
                         qPrintable(where_));
                const QString before = textOf(typed);
                pressReal(QStringLiteral("ctrl+v"), Qt::Key_V);
                const QString wanted = offer.arrives.isEmpty() ? before : offer.arrives;
                QVERIFY2(waitUntil([&] { return textOf(typed) == wanted; }, 30),
                         qPrintable(where_ + QStringLiteral(": ") + textOf(typed).left(40)));
                // The long text was read whole, and refused where a person looks.
                if (offer.tooLong)
                    QVERIFY2(QString::fromStdString(editor->workspace().status())
                                 .startsWith(QStringLiteral("Nothing was pasted")),
                             editor->workspace().status().c_str());
                owner.kill();
                owner.waitForFinished();
                FocusedText::of(typed).selectAll();
                editor->command(EditorAction::cut)->trigger();
            }
        }
        QVERIFY(makeOwnerless());
        answerer_ = nullptr;
        editor_ = nullptr;
        QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join(QLatin1Char('\n'))));
    }
};

KIVO_APP_TEST_MAIN(EditorEveryCommandTest)
#include "editor_every_command_test.moc"
