/*
 * Builds the window's menus and the window-only actions, and keeps each one's enabled state in
 * step with the workspace. Every action is made through make(), which files it by its id in
 * actions_ and pairs it with a Rule in rules_; updateActions() walks those pairs whenever the
 * session, the selection, the selected annotation or the inspect state changes. An
 * application-wide event filter lets the shortcuts of the routed actions (undo, redo, previous and
 * next page) reach their commands even from a focused text field, and those commands then ask the
 * field first. Update-check outcomes arrive from the update controller and are shown in one report
 * box at a time.
 */
#include "app/shell/editor_commands.hpp"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QUrl>

#include "app/desktop/focused_text.hpp"
#include "app/desktop/paste_guard.hpp"
#include "app/inspector/inspector_tab.hpp"
#include "app/shell/editor_tools.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/text_size_steps.hpp"
#include "app/shell/updates.hpp"
#include "design/literal_text.hpp"
#include "workspace/paged_search.hpp"
#include "workspace/shown_page.hpp"
#include "workspace/workspace.hpp"

namespace kivo {
namespace {

constexpr auto ctrl = Qt::CTRL;
constexpr auto shift = Qt::SHIFT;
constexpr auto alt = Qt::ALT;
constexpr int updateReportTextWidth = 380;

// Alt and a letter reach each of `actions`: the first letter of a word not yet taken among them, else any
// letter not yet taken, else (a long menu runs out of letters) its first letter, which the menu then
// steps through. The visible words stay as they are.
void giveAccessKeys(const QList<QAction*>& actions) {
    // Letters are kept lowercased, so "S" in one title and "s" in another count as the same key.
    QSet<QChar> taken;
    for (QAction* action : actions) {
        const QString text = action->text();
        // Separators and titles that already carry an '&' are passed over, and their letters are
        // not added to taken.
        if (action->isSeparator() || text.contains(QLatin1Char('&'))) continue;
        qsizetype chosen = -1;
        // Two passes over the title: the first accepts only a letter or digit that starts a word,
        // the second any position. The `chosen < 0` test stops the second pass from overriding the
        // first. For "Save" followed by "Save As", "Save" takes s; "Save As" finds S taken and
        // picks the word start A, giving "Save &As".
        for (const bool wordStartsOnly : {true, false}) {
            for (qsizetype i = 0; chosen < 0 && i < text.size(); ++i) {
                const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
                if (text[i].isLetterOrNumber() && (wordStart || !wordStartsOnly) &&
                    !taken.contains(text[i].toLower()))
                    chosen = i;
            }
        }
        // Every letter is already taken: fall back to the first letter or digit even though it
        // repeats, and the menu cycles through the items that share it.
        for (qsizetype i = 0; chosen < 0 && i < text.size(); ++i) {
            if (text[i].isLetterOrNumber()) chosen = i;
        }
        // A title with no letter or digit at all gets no access key.
        if (chosen < 0) continue;
        taken.insert(text[chosen].toLower());
        // The '&' is inserted in front of the chosen character; visibleText() takes it out again.
        action->setText(text.left(chosen) + QLatin1Char('&') + text.mid(chosen));
    }
}

}  // namespace

// Drops each '&' that has a character after it and keeps that character. "Save &As" gives "Save
// As", "&&" gives "&", and a lone trailing '&' stays.
QString EditorCommands::visibleText(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

// Order matters here: all menus and actions exist before access keys are given and before
// updateActions() sets the first enabled states. The signal connections come last.
EditorCommands::EditorCommands(MainWindow& window, Workspace& workspace, EditorSettings& settings,
                               Updates& updates)
    : QObject(&window), window_(window), workspace_(workspace), settings_(settings), updates_(updates) {
    setObjectName(QStringLiteral("editorCommands"));
    // Before any widget can be pasted into.
    pasteGuard_ = new PasteGuard(this);
    connect(pasteGuard_, &PasteGuard::refused, this,
            [this](const QString& sentence) { workspace_.setStatus(sentence.toStdString()); });
    // The call order is the order of the menu bar's titles. createWindowActions() must follow File
    // and Edit, because it reads the open, save, save-as and copy actions they made.
    createFileMenu();
    createEditMenu();
    createViewMenu();
    createPageMenu();
    createFindMenu();
    createToolsMenu();
    createAnnotateMenu();
    createHelpMenu();
    createWindowActions();
    // Titles compete for letters among themselves, and each menu's items among themselves, since
    // every call starts an empty taken set.
    giveAccessKeys(window_.menuBar()->actions());
    for (QAction* title : window_.menuBar()->actions()) giveAccessKeys(title->menu()->actions());
    // Sets the enabled states for the current state once, before any of the signals below has
    // fired.
    updateActions();
    // A change to any of these four states re-evaluates every rule, not only the actions that
    // depend on it.
    for (auto changed : {&WorkspaceState::sessionIdChanged, &WorkspaceState::selectionChanged,
                         &WorkspaceState::selectedAnnotationIdChanged, &WorkspaceState::inspectChanged})
        connect(&workspace_, changed, this, &EditorCommands::updateActions);
    // Without a controller no report is ever shown, and Rule::updater keeps Check for Updates
    // disabled.
    if (UpdateController* controller = updates_.controller())
        connect(controller, &UpdateController::checked, this, &EditorCommands::reportUpdate);
    // Installed on qApp rather than on the window, so the ShortcutOverride of any focused child
    // widget passes through eventFilter().
    qApp->installEventFilter(this);
}

// Creates the action without placing it in any menu. Its object name is the id's raw value plus
// "Action", for example "save" gives "saveAction". The window parents the action. A second make()
// with the same id overwrites the slot in actions_, but both actions stay in rules_.
QAction* EditorCommands::make(EditorAction id, const QKeySequence& shortcut, Rule rule,
                              std::function<void()> run) {
    const EditorActionInfo& about = info(id);
    auto* action = new QAction(QString::fromUtf8(about.title), &window_);
    action->setObjectName(QString::fromUtf8(about.rawValue.data(), about.rawValue.size()) +
                          QStringLiteral("Action"));
    action->setStatusTip(QString::fromUtf8(about.statusTip));
    action->setShortcut(shortcut);
    // `this` is the context object, so `run` stops being called once the commands object is
    // destroyed.
    connect(action, &QAction::triggered, this, std::move(run));
    actions_[static_cast<std::size_t>(id)] = action;
    rules_.emplace_back(action, rule);
    return action;
}

// make() plus appending the action to `menu`; the menu order follows the call order.
QAction* EditorCommands::add(QMenu* menu, EditorAction id, const QKeySequence& shortcut, Rule rule,
                             std::function<void()> run) {
    QAction* action = make(id, shortcut, rule, std::move(run));
    menu->addAction(action);
    return action;
}

// Shortcuts: the desktop's standard key where its first binding is the key pressed today (QKeySequence of
// a standard key takes that first binding alone). The others keep their own keys: Save As and, under the
// offscreen and other non-X11 schemes, Quit have no standard key; Redo's first standard key is Ctrl+Y
// outside X11; Find Next and Previous would become F3 and Shift+F3, Zoom In Ctrl++ instead of Ctrl+=.
void EditorCommands::createFileMenu() {
    QMenu* file = window_.menuBar()->addMenu(QStringLiteral("File"));
    // The lambdas hold a pointer to the workspace, which outlives every action made here.
    Workspace* w = &workspace_;
    add(file, EditorAction::open, QKeySequence::Open, Rule::always, [w] { w->openPanel(); });
    MainWindow* window = &window_;
    // The three save commands differ only in the Workspace member passed through
    // saveWithTypedValues.
    add(file, EditorAction::save, QKeySequence::Save, Rule::document,
        [window] { window->saveWithTypedValues(&Workspace::save); });
    add(file, EditorAction::saveAs, ctrl | shift | Qt::Key_S, Rule::document,
        [window] { window->saveWithTypedValues(&Workspace::saveAs); });
    add(file, EditorAction::saveCopy, {}, Rule::document,
        [window] { window->saveWithTypedValues(&Workspace::saveCopy); });
    file->addSeparator();
    add(file, EditorAction::print, QKeySequence::Print, Rule::document, [w] { w->printDocument(); });
    file->addSeparator();
    // Closing the last window quits, and the application stops the worker on its way out.
    add(file, EditorAction::quit, ctrl | Qt::Key_Q, Rule::always, [] { QApplication::closeAllWindows(); });
}

void EditorCommands::createEditMenu() {
    QMenu* edit = window_.menuBar()->addMenu(QStringLiteral("Edit"));
    // Undo and Redo go into routed_, so a focused field's ShortcutOverride cannot keep their keys
    // from them.
    routed_.push_back(add(edit, EditorAction::undo, QKeySequence::Undo, Rule::always, [this] { undo(); }));
    routed_.push_back(
        add(edit, EditorAction::redo, ctrl | shift | Qt::Key_Z, Rule::always, [this] { redo(); }));
    edit->addSeparator();
    // Cut and Select All act only on the focused text; they do nothing to the document.
    add(edit, EditorAction::cut, QKeySequence::Cut, Rule::always, [] { FocusedText::current().cut(); });
    add(edit, EditorAction::copy, QKeySequence::Copy, Rule::always, [this] { copy(); });
    // Paste goes through the guard; a refused paste reports its sentence in the status line (see
    // the constructor).
    add(edit, EditorAction::paste, QKeySequence::Paste, Rule::always,
        [this] { pasteGuard_->paste(FocusedText::current()); });
    edit->addSeparator();
    add(edit, EditorAction::selectAll, QKeySequence::SelectAll, Rule::always,
        [] { FocusedText::current().selectAll(); });
}

void EditorCommands::createViewMenu() {
    QMenu* view = window_.menuBar()->addMenu(QStringLiteral("View"));
    // Makes one closure per tab. A tab is shown only by writing its raw value into the settings.
    const auto panel = [this](InspectorTab tab) {
        return [this, tab] { showInspectorTab(info(tab).rawValue); };
    };
    add(view, EditorAction::showAssistant, ctrl | Qt::Key_1, Rule::always, panel(InspectorTab::assistant));
    add(view, EditorAction::showPagePanel, ctrl | Qt::Key_2, Rule::always, panel(InspectorTab::page));
    add(view, EditorAction::showFormPanel, ctrl | Qt::Key_3, Rule::always, panel(InspectorTab::form));
    add(view, EditorAction::showDocumentPanel, ctrl | Qt::Key_4, Rule::always, panel(InspectorTab::document));
    view->addSeparator();
    EditorSettings* s = &settings_;
    // The current scale is read on every run, so repeated presses keep stepping from wherever the
    // last step left it.
    add(view, EditorAction::largerText, ctrl | alt | Qt::Key_Equal, Rule::always,
        [this, s] { setTextScale(TextSizeSteps::larger(s->interfaceTextScale())); });
    add(view, EditorAction::smallerText, ctrl | alt | Qt::Key_Minus, Rule::always,
        [this, s] { setTextScale(TextSizeSteps::smaller(s->interfaceTextScale())); });
    add(view, EditorAction::actualTextSize, ctrl | alt | Qt::Key_0, Rule::always,
        [this] { setTextScale(TextSizeSteps::actual); });
}

void EditorCommands::createPageMenu() {
    QMenu* page = window_.menuBar()->addMenu(QStringLiteral("Page"));
    Workspace* w = &workspace_;
    // Ctrl+0 fits the page; Ctrl+Alt+0 in the View menu resets the text size instead.
    add(page, EditorAction::fitPage, ctrl | Qt::Key_0, Rule::always, [this] { fit(FitMode::page); });
    add(page, EditorAction::fitWidth, {}, Rule::always, [this] { fit(FitMode::width); });
    // Zoom steps by zoomStep from the current zoom. Zoom Out uses the standard key, while Zoom In
    // keeps Ctrl+= (see the note above createFileMenu).
    add(page, EditorAction::zoomIn, ctrl | Qt::Key_Equal, Rule::always,
        [w] { w->shownPage().stepZoom(w->shownPage().zoom() + zoomStep); });
    add(page, EditorAction::zoomOut, QKeySequence::ZoomOut, Rule::always,
        [w] { w->shownPage().stepZoom(w->shownPage().zoom() - zoomStep); });
    // Routed like Undo: from a multi-line field these keys move the caret rather than the page.
    routed_.push_back(
        add(page, EditorAction::previousPage, ctrl | Qt::Key_Up, Rule::document, [this] { previousPage(); }));
    routed_.push_back(
        add(page, EditorAction::nextPage, ctrl | Qt::Key_Down, Rule::document, [this] { nextPage(); }));
    // Right is +90 and left is -90 in rotateSelected's terms.
    add(page, EditorAction::rotateRight, ctrl | Qt::Key_R, Rule::document, [w] { w->rotateSelected(90); });
    add(page, EditorAction::rotateLeft, {}, Rule::document, [w] { w->rotateSelected(-90); });
    add(page, EditorAction::deletePage, {}, Rule::document, [w] { w->deleteSelectedPage(); });
    add(page, EditorAction::extractPage, {}, Rule::document, [w] { w->extractPanel(); });
    add(page, EditorAction::mergePdf, {}, Rule::document, [w] { w->mergePanel(); });
    page->addSeparator();
    add(page, EditorAction::movePageUp, ctrl | alt | Qt::Key_BracketLeft, Rule::document,
        [w] { w->moveSelectedPage(-1); });
    add(page, EditorAction::movePageDown, ctrl | alt | Qt::Key_BracketRight, Rule::document,
        [w] { w->moveSelectedPage(1); });
}

void EditorCommands::createFindMenu() {
    QMenu* find = window_.menuBar()->addMenu(QStringLiteral("Find"));
    Workspace* w = &workspace_;
    add(find, EditorAction::find, QKeySequence::Find, Rule::always, [w] { w->requestFind(); });
    add(find, EditorAction::findNext, ctrl | Qt::Key_G, Rule::always,
        [this] { workspace_.pagedSearch().findNext(window_.findQuery()); });
    add(find, EditorAction::findPrevious, ctrl | shift | Qt::Key_G, Rule::always,
        [this] { workspace_.pagedSearch().findPrevious(window_.findQuery()); });
}

void EditorCommands::createToolsMenu() {
    QMenu* tools = window_.menuBar()->addMenu(QStringLiteral("Tools"));
    // Tools get Alt+1, Alt+2 and so on in the order of editorTools, because Qt's digit key codes
    // are consecutive.
    int digit = Qt::Key_1;
    for (const EditorToolItem& item : editorTools) {
        add(tools, toolAction(item.tool), QKeySequence(alt | Qt::Key(digit++)), Rule::always,
            [w = &workspace_, tool = item.tool] { w->chooseTool(tool); });
    }
}

void EditorCommands::createAnnotateMenu() {
    QMenu* annotate = window_.menuBar()->addMenu(QStringLiteral("Annotate"));
    Workspace* w = &workspace_;
    add(annotate, EditorAction::selectNextLine, alt | Qt::Key_Down, Rule::document,
        [w] { w->selectAdjacentLine(1, false); });
    add(annotate, EditorAction::selectPreviousLine, alt | Qt::Key_Up, Rule::document,
        [w] { w->selectAdjacentLine(-1, false); });
    add(annotate, EditorAction::extendSelectionDown, shift | alt | Qt::Key_Down, Rule::document,
        [w] { w->selectAdjacentLine(1, true); });
    add(annotate, EditorAction::extendSelectionUp, shift | alt | Qt::Key_Up, Rule::document,
        [w] { w->selectAdjacentLine(-1, true); });
    annotate->addSeparator();
    add(annotate, EditorAction::highlightSelection, ctrl | shift | Qt::Key_H, Rule::documentAndSelection,
        [w] { w->highlightSelection(); });
    add(annotate, EditorAction::addNote, ctrl | shift | Qt::Key_N, Rule::document,
        [w] { w->addNoteAtSelection(); });
    // A new text box is placed at overlayRect() with the fixed text-box size; images and
    // signatures use the image-box size.
    add(annotate, EditorAction::addText, ctrl | shift | Qt::Key_T, Rule::document,
        [w] { w->promptText(w->overlayRect(textBoxWidth, textBoxHeight)); });
    add(annotate, EditorAction::addImage, {}, Rule::document,
        [w] { w->addImage(OverlayKind::image, w->overlayRect(imageBoxWidth, imageBoxHeight)); });
    add(annotate, EditorAction::addSignature, {}, Rule::document,
        [w] { w->addImage(OverlayKind::signature, w->overlayRect(imageBoxWidth, imageBoxHeight)); });
    add(annotate, EditorAction::underlineWithInk, {}, Rule::documentAndSelection,
        [w] { w->underlineSelectionWithInk(); });
    annotate->addSeparator();
    add(annotate, EditorAction::selectNextAnnotation, alt | Qt::Key_Right, Rule::document,
        [w] { w->selectAdjacentAnnotation(1); });
    add(annotate, EditorAction::selectPreviousAnnotation, alt | Qt::Key_Left, Rule::document,
        [w] { w->selectAdjacentAnnotation(-1); });
    add(annotate, EditorAction::editContents, ctrl | shift | Qt::Key_E, Rule::annotation,
        [w] { w->promptSelectedContents(); });
    // Moving takes Ctrl+Shift+arrows and resizing Shift+arrows: Ctrl+Alt+arrows switch desktops here.
    struct Nudge {
        EditorAction action;
        Qt::Key key;
        double dx, dy;
        bool resize;
    };
    // In this table Up gives a positive dy and Down a negative one. Each arrow appears once for
    // moving and once for resizing.
    static constexpr Nudge nudges[] = {
        {EditorAction::moveLeft, Qt::Key_Left, -nudgeStep, 0, false},
        {EditorAction::moveRight, Qt::Key_Right, nudgeStep, 0, false},
        {EditorAction::moveUp, Qt::Key_Up, 0, nudgeStep, false},
        {EditorAction::moveDown, Qt::Key_Down, 0, -nudgeStep, false},
        {EditorAction::growRight, Qt::Key_Right, nudgeStep, 0, true},
        {EditorAction::growUp, Qt::Key_Up, 0, nudgeStep, true},
        {EditorAction::shrinkLeft, Qt::Key_Left, -nudgeStep, 0, true},
        {EditorAction::shrinkDown, Qt::Key_Down, 0, -nudgeStep, true},
    };
    // growUp takes Shift+Up, while moveUp takes Ctrl+Shift+Up. Each entry is captured by value
    // into its lambda.
    for (const Nudge& nudge : nudges) {
        const QKeySequence shortcut =
            nudge.resize ? QKeySequence(shift | nudge.key) : QKeySequence(ctrl | shift | nudge.key);
        add(annotate, nudge.action, shortcut, Rule::annotation,
            [w, nudge] { w->nudgeSelection(nudge.dx, nudge.dy, nudge.resize); });
    }
    add(annotate, EditorAction::deleteAnnotation, {}, Rule::annotation,
        [w] { w->deleteSelectedAnnotation(); });
}

void EditorCommands::createHelpMenu() {
    QMenu* help = window_.menuBar()->addMenu(QStringLiteral("Help"));
    // The controller is checked again at run time, as well as through Rule::updater.
    add(help, EditorAction::checkForUpdates, {}, Rule::updater, [this] {
        if (UpdateController* controller = updates_.controller()) controller->checkForUpdates();
    });
}

// The commands no menu offers: the tool bar's Search, the Delete key and the canvas bar's history buttons,
// which act on the document alone and only while it can undo or redo.
void EditorCommands::createWindowActions() {
    // The tool bar's labels drop the menu's "…".
    for (const EditorAction id : {EditorAction::open, EditorAction::save, EditorAction::saveAs}) {
        QAction* shown = action(id);
        shown->setIconText(shown->text().remove(QChar(0x2026)));
        shown->setToolTip(shown->iconText());
    }
    // Made with make(), not add(): Search lives only on the tool bar.
    make(EditorAction::search, {}, Rule::document, [this] { window_.runSearch(); });
    // A focused text field claims Delete and Backspace for itself before the window sees them.
    QAction* remove = make(EditorAction::deleteSelection, {}, Rule::always,
                           [w = &workspace_] { w->deleteSelectedAnnotation(); });
    // Both Delete and Backspace trigger it; the action has no menu item of its own.
    remove->setShortcuts({QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)});
    // Added to the window itself so their shortcuts fire while the window has focus. Without this
    // the delete action would have no widget to carry its keys.
    window_.addActions({action(EditorAction::copy), remove});
    // Unlike undo() and redo(), these skip the focused text and act on the document history alone.
    make(EditorAction::undoDocument, {}, Rule::undoable,
         [w = &workspace_] { w->history(CommandMethod::undo, "Undo"); });
    make(EditorAction::redoDocument, {}, Rule::redoable,
         [w = &workspace_] { w->history(CommandMethod::redo, "Redo"); });
}

void EditorCommands::updateActions() {
    // The document snapshot is taken once for the whole pass, so the undoable and redoable rules
    // read the same state.
    const bool document = workspace_.sessionId().has_value();
    const OpenDocument open = workspace_.document();
    for (const auto& [action, rule] : rules_) {
        switch (rule) {
            case Rule::always: action->setEnabled(true); break;
            case Rule::document: action->setEnabled(document); break;
            case Rule::documentAndSelection:
                action->setEnabled(document && workspace_.selection().has_value());
                break;
            // An annotation rule looks only at the selected annotation, not at whether a session
            // is open.
            case Rule::annotation: action->setEnabled(workspace_.selectedAnnotationId().has_value()); break;
            case Rule::updater: action->setEnabled(updates_.controller() != nullptr); break;
            case Rule::undoable: action->setEnabled(open.canUndo()); break;
            case Rule::redoable: action->setEnabled(open.canRedo()); break;
        }
    }
}

void EditorCommands::setTextScale(double scale) { settings_.setInterfaceTextScale(scale); }

void EditorCommands::showInspectorTab(std::string_view rawValue) {
    settings_.setInspectorTab(std::string(rawValue));
}

// Setting the mode alone does not refit; applyFit() must follow it.
void EditorCommands::fit(FitMode mode) {
    workspace_.shownPage().setFitMode(mode);
    workspace_.shownPage().applyFit();
}

// A focused field that can undo wins, then the document. When neither can undo, the result is a
// beep.
void EditorCommands::undo() {
    if (FocusedText text = FocusedText::current(); text.canUndo()) return text.undo();
    if (workspace_.document().canUndo()) return workspace_.history(CommandMethod::undo, "Undo");
    beep();
}

void EditorCommands::redo() {
    if (FocusedText text = FocusedText::current(); text.canRedo()) return text.redo();
    if (workspace_.document().canRedo()) return workspace_.history(CommandMethod::redo, "Redo");
    beep();
}

void EditorCommands::copy() {
    // From a menu the action also runs while a field has focus: the field's own text is meant then.
    if (FocusedText text = FocusedText::of(window_.focusWidget())) return text.copy();
    workspace_.copySelection();
}

// In a multi-line field Ctrl+Up moves the caret to the text's start instead of changing the page;
// nextPage() mirrors this with the end.
void EditorCommands::previousPage() {
    if (FocusedText text = FocusedText::current(); text.isMultiLine()) return text.moveToStart();
    workspace_.previousPage();
}

void EditorCommands::nextPage() {
    if (FocusedText text = FocusedText::current(); text.isMultiLine()) return text.moveToEnd();
    workspace_.nextPage();
}

void EditorCommands::beep() {
    QApplication::beep();
    // The beeped signal lets observers see a refused undo or redo, which the system beep alone
    // does not show.
    emit beeped();
}

bool EditorCommands::eventFilter(QObject* watched, QEvent* event) {
    // Only ShortcutOverride events on widgets are looked at; returning false lets every other
    // event through untouched.
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Only text fields inside this window are filtered; fields in other windows keep their usual
    // handling.
    if (widget->window() != &window_ || !FocusedText::of(widget)) return false;
    // Only each action's primary shortcut() is compared with the full key combination pressed,
    // modifiers included.
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (const QAction* action : routed_) {
        // Left unaccepted, the keystroke goes on to the shortcut, whose command asks the widget first.
        if (action->shortcut() == pressed) return true;
    }
    return false;
}

void EditorCommands::reportUpdate(const UpdateFeed::Outcome& outcome) {
    // A failed check gets the warning icon; any other outcome is shown as information.
    const bool failed = outcome.kind == UpdateFeed::Outcome::Kind::failed;
    auto* box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information,
                                QStringLiteral("Software Update"), QString::fromStdString(outcome.message),
                                QMessageBox::NoButton, &window_);
    box->setObjectName(QStringLiteral("updateReport"));
    box->setInformativeText(QString::fromStdString(outcome.detail));
    // The feed's texts are the server's: no label may read them as markup.
    LiteralText::keepPlain(*box);
    // Every label becomes selectable by mouse, so the message and detail can be copied out.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Wide enough that the page's address stays on one line.
        if (label->wordWrap()) label->setMinimumWidth(updateReportTextWidth);
    }
    // Only an outcome that names a page gets an Open Page button, and it hands the page to the
    // desktop's URL handler.
    if (outcome.page) {
        QPushButton* open = box->addButton(QStringLiteral("Open Page"), QMessageBox::AcceptRole);
        connect(open, &QPushButton::clicked, this,
                [page = QString::fromStdString(*outcome.page)] { QDesktopServices::openUrl(QUrl(page)); });
    }
    // Close is the default button, so Enter dismisses the report.
    box->setDefaultButton(box->addButton(QStringLiteral("Close"), QMessageBox::RejectRole));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // At most one report is open at a time: a report still showing is closed before the new one
    // takes its place.
    if (updateReport_) updateReport_->close();
    updateReport_ = box;
    // open() shows the box window-modal and returns at once. WA_DeleteOnClose deletes it when it
    // closes.
    box->open();
}

}  // namespace kivo
