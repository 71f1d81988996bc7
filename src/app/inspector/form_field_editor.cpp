/*
 * Builds the inspector's editor for one form field, plus the free helpers that decide how a field
 * is shown and which typed values are still unsent. FormEditors::kind picks the control from the
 * field's type. The constructor lays out a header with the name and a read-only chip, then
 * buildControl adds the matching control and, except for radios, an Apply button. Typing and
 * picking write into the shared EditorDrafts under the field's name, and setField and refreshDraft
 * redraw from the field plus any draft. Apply, Return, a checkbox click or a radio pick send the
 * value through Workspace::fill.
 */
#include "app/inspector/form_field_editor.hpp"

#include <algorithm>

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>

#include "app/inspector/editor_drafts.hpp"
#include "app/inspector/named_picker.hpp"
#include "design/chip.hpp"
#include "design/hero_button.hpp"
#include "design/hero_checkbox.hpp"
#include "design/hero_field.hpp"
#include "design/scaled_stack.hpp"
#include "design/text_scale.hpp"
#include "design/themed_label.hpp"
#include "design/wrapping_row.hpp"
#include "workspace/workspace.hpp"

namespace kivo {
namespace FormEditors {

// Types are matched exactly. Any type not listed falls to a text editor, one-line or multi-line by
// the multiline flag. For example, "list" gives choice and "signature" gives text.
FormEditorKind kind(const FormFieldInfo& field) {
    if (field.type == "button") return FormEditorKind::button;
    if (field.type == "checkbox") return FormEditorKind::checkbox;
    if (field.type == "radio") return FormEditorKind::radio;
    if (field.type == "combo" || field.type == "list") return FormEditorKind::choice;
    return field.multiline ? FormEditorKind::multilineText : FormEditorKind::text;
}

bool shownChecked(const FormFieldInfo& field) {
    // An explicit checked state from the worker wins over the value string.
    if (field.checked) return *field.checked;
    // The comparison ignores case, so "Yes" and "YES" both count as checked and any other value as
    // unchecked.
    return QString::fromStdString(field.value).toLower() == QStringLiteral("yes");
}

std::string shownValue(const FormFieldInfo& field, const std::optional<std::string>& draft) {
    // A draft present in the optional wins over the worker's value whatever it holds.
    return draft.value_or(field.value);
}

// Returns, in field order, each name whose draft differs from the field's current value, paired
// with that draft.
std::vector<std::pair<std::string, std::string>> unapplied(std::span<const FormFieldInfo> fields,
                                                           const EditorDrafts& drafts) {
    std::vector<std::pair<std::string, std::string>> typed;
    for (const FormFieldInfo& field : fields) {
        // Only text and choice fields take a typed value: a draft under any other name (a push button's,
        // left from a window that offered it a text box) would stop the save that follows.
        const bool typedValue = field.type == "text" || field.type == "combo" || field.type == "list";
        // Read-only fields are skipped as well, since their value cannot be filled.
        if (field.readOnly || !typedValue) continue;
        const std::optional<std::string> draft = drafts.field(field.name);
        // Fields may share a name. A name already taken in is not added again, so each name
        // appears at most once, with the first differing draft found.
        const bool listed = std::any_of(typed.begin(), typed.end(),
                                        [&](const auto& entry) { return entry.first == field.name; });
        if (draft && *draft != field.value && !listed) typed.emplace_back(field.name, *draft);
    }
    return typed;
}

}  // namespace FormEditors

namespace {

// What the worker reports as a push button's value is the field's value, never what the button
// says, so the line names the kind alone.
const QString buttonLine = QStringLiteral("Push button, no value to fill");

QString buttonAccessibleName(const FormFieldInfo& field) {
    // For a field named "Total" this gives "Total, push button".
    return QString::fromStdString(field.name) + QStringLiteral(", push button");
}

// The multi-line editor keeps Tab for itself; the note under it says how to move on.
const QString tabNote = QStringLiteral("Tab types a tab here; Ctrl+Tab moves on.");
const QString tabHint = QStringLiteral("Tab types a tab. Ctrl+Tab moves to the next control.");

}  // namespace

FormFieldEditor::FormFieldEditor(Workspace& workspace, EditorDrafts& drafts, const FormFieldInfo& field,
                                 QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      drafts_(drafts),
      field_(field),
      kind_(FormEditors::kind(field)) {
    // field_ is set before the body runs, since buildControl reads its name and the connected
    // lambdas capture it.
    setObjectName(QStringLiteral("formField"));
    auto* column = ScaledStack::filling(this, Qt::Vertical, 6);

    auto* header = new WrappingRow(6, column);
    auto* name = new ThemedLabel(QString::fromStdString(field.name), ScaledTextStyle::callout,
                                 QFont::DemiBold, Theme::Token::foreground, header);
    name->setObjectName(QStringLiteral("fieldName"));
    name->setWordWrap(true);
    header->add(name);
    // The chip is always created; setField shows it only while the field is read-only.
    readOnly_ = new Chip(QStringLiteral("Read-only"), ChipTone::warning, QString(), header);
    readOnly_->setObjectName(QStringLiteral("readOnlyChip"));
    header->add(readOnly_);
    column->add(header);

    // buildControl must run before the next line and setField, which both dereference control_.
    buildControl(column);
    control_->setObjectName(QStringLiteral("fieldControl"));
    applyMetrics();
    // Fills the control from the field and any existing draft.
    setField(field);
}

void FormFieldEditor::buildControl(ScaledStack* column) {
    const QString name = QString::fromStdString(field_.name);
    // Each case sets control_ and its own pointer. Checkbox and button return at once, so they get
    // no Apply button.
    switch (kind_) {
        case FormEditorKind::checkbox:
            checkbox_ = new HeroCheckbox(QStringLiteral("Checked"), column);
            checkbox_->setAccessibleName(name);
            control_ = checkbox_;
            column->add(checkbox_, 0, Qt::AlignLeft | Qt::AlignTop);
            connect(checkbox_, &HeroCheckbox::clicked, this, [this](bool on) {
                // The box goes on showing the worker's state until the fill comes back.
                {
                    const QSignalBlocker quiet(checkbox_);
                    // The click has already toggled the box. Signals are blocked so resetting it
                    // does not emit clicked again.
                    checkbox_->setChecked(FormEditors::shownChecked(field_));
                }
                // No draft is kept for a checkbox; the value goes straight to the workspace.
                workspace_.fill(field_.name, on ? "Yes" : "Off");
            });
            return;
        case FormEditorKind::button: {
            // A push button acts, it holds no value: it is named with its caption, never offered a text box.
            auto* what =
                new ThemedLabel(QString(), ScaledTextStyle::body, QFont::Normal, Theme::Token::muted, column);
            what->setTextFormat(Qt::PlainText);
            wrapInWidth(what);
            // A non-null button_ lets setField write the caption and accessible name.
            button_ = what;
            control_ = what;
            column->add(what);
            return;
        }
        case FormEditorKind::radio:
        case FormEditorKind::choice:
            picker_ = new NamedPicker(name, column);
            picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            // Not fixed in height: a fixed box stays one line tall, and a long answer laid in lines would
            // be cut above and below.
            picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            // A field whose value is none of its options says so, rather than showing an empty box.
            picker_->setPlaceholderText(QStringLiteral("None chosen"));
            control_ = picker_;
            column->add(picker_);
            // activated fires only on a user's choice, not when refreshPicker sets the index.
            connect(picker_, &QComboBox::activated, this, &FormFieldEditor::pickerChosen);
            break;
        case FormEditorKind::multilineText:
            text_ = new HeroField(true, column);
            text_->textEdit()->setAccessibleName(name);
            text_->textEdit()->setAccessibleDescription(tabHint);
            // Routes the editor's key presses through eventFilter for the Tab handling.
            text_->textEdit()->installEventFilter(this);
            control_ = text_;
            column->add(text_);
            // Writes by refreshDraft are made with signals blocked, so only user edits reach the
            // draft.
            connect(text_->textEdit(), &QPlainTextEdit::textChanged, this, [this] {
                drafts_.setField(field_.name, text_->textEdit()->toPlainText().toStdString());
            });
            {
                auto* note = new ThemedLabel(tabNote, ScaledTextStyle::caption, QFont::Normal,
                                             Theme::Token::muted, column);
                wrapInWidth(note);
                column->add(note);
            }
            break;
        case FormEditorKind::text:
            text_ = new HeroField(false, column);
            text_->lineEdit()->setPlaceholderText(QStringLiteral("Value"));
            text_->lineEdit()->setAccessibleName(name);
            control_ = text_;
            column->add(text_);
            // textEdited, unlike textChanged, is not emitted by setText, so refreshDraft's writes
            // never create a draft.
            connect(text_->lineEdit(), &QLineEdit::textEdited, this,
                    [this](const QString& text) { drafts_.setField(field_.name, text.toStdString()); });
            // Return in the one-line field applies it, as "Apply" does.
            connect(text_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
                // On a read-only field Return does nothing, matching the disabled Apply button.
                if (!field_.readOnly) apply();
            });
            break;
    }
    // A radio fills as soon as it is picked, so it gets no Apply button.
    if (kind_ == FormEditorKind::radio) return;
    apply_ =
        new HeroButton(QStringLiteral("Apply"), HeroButtonVariant::secondary, HeroButtonSize::sm, column);
    apply_->setObjectName(QStringLiteral("applyField"));
    apply_->setAccessibleName(QStringLiteral("Apply ") + name);
    column->add(apply_, 0, Qt::AlignLeft | Qt::AlignTop);
    connect(apply_, &HeroButton::clicked, this, &FormFieldEditor::apply);
}

void FormFieldEditor::applyMetrics() {
    // Only the multi-line editor has a minimum height, the constant scaled by the text scale.
    if (kind_ == FormEditorKind::multilineText)
        text_->setMinimumHeight(ScaledStack::scaled(this, minimumEditorHeight));
}

bool FormFieldEditor::event(QEvent* event) {
    // The scaled height is recomputed when the text scale changes or the widget is reparented.
    if (event->type() == TextScale::changeEventType() || event->type() == QEvent::ParentChange)
        applyMetrics();
    return QWidget::event(event);
}

void FormFieldEditor::setField(const FormFieldInfo& field) {
    field_ = field;
    readOnly_->setVisible(field.readOnly);
    // A radio with no options is disabled too, since there is nothing to pick.
    control_->setEnabled(!field.readOnly && !(kind_ == FormEditorKind::radio && field.options.empty()));
    if (apply_ != nullptr) apply_->setEnabled(!field.readOnly);
    if (button_ != nullptr) {
        button_->setText(buttonLine);
        button_->setAccessibleName(buttonAccessibleName(field));
    }
    if (checkbox_ != nullptr) {
        const QSignalBlocker quiet(checkbox_);
        checkbox_->setChecked(FormEditors::shownChecked(field));
    }
    // Runs after field_ is replaced, so a draft is compared with the new value.
    refreshDraft();
}

void FormFieldEditor::refreshDraft() {
    const QString shown = QString::fromStdString(FormEditors::shownValue(field_, drafts_.field(field_.name)));
    if (picker_ != nullptr) return refreshPicker();
    if (text_ == nullptr) return;
    // What the focused editor holds is what the user is typing: it is not rewritten under the cursor.
    if (text_->editor()->hasFocus() && drafts_.field(field_.name)) return;
    // Blocking keeps setPlainText from firing textChanged and writing the shown value back as a
    // draft.
    const QSignalBlocker quiet(text_->editor());
    // The text is replaced only when it differs, so an unchanged field keeps its cursor and
    // selection.
    if (QLineEdit* line = text_->lineEdit(); line != nullptr && line->text() != shown) line->setText(shown);
    if (QPlainTextEdit* lines = text_->textEdit(); lines != nullptr && lines->toPlainText() != shown)
        lines->setPlainText(shown);
}

void FormFieldEditor::refreshPicker() {
    // Blocked so that clearing, refilling and setting the index emit nothing.
    const QSignalBlocker quiet(picker_);
    QStringList options;
    for (const std::string& option : field_.options) options << QString::fromStdString(option);
    QStringList listed;
    for (int i = 0; i < picker_->count(); ++i) listed << picker_->itemText(i);
    // Items are rebuilt only when the option list differs in content or order.
    if (listed != options) {
        picker_->clear();
        picker_->addItems(options);
    }
    // A value that is none of the options selects nothing.
    const QString shown = QString::fromStdString(FormEditors::shownValue(field_, drafts_.field(field_.name)));
    // indexOf gives -1 for a missing value, which clears the selection and shows the placeholder.
    // With options {"A", "B"} and value "C", nothing is selected.
    picker_->setCurrentIndex(static_cast<int>(options.indexOf(shown)));
}

void FormFieldEditor::pickerChosen(int index) {
    // Indices outside the field's current options are ignored.
    if (index < 0 || index >= static_cast<int>(field_.options.size())) return;
    const std::string& option = field_.options[static_cast<std::size_t>(index)];
    // Choosing what is already shown makes no draft and sends no fill.
    if (option == FormEditors::shownValue(field_, drafts_.field(field_.name))) return;
    drafts_.setField(field_.name, option);
    // Both kinds keep the pick as a draft; a radio is also filled at once, while a choice waits
    // for Apply.
    if (kind_ == FormEditorKind::radio) workspace_.fill(field_.name, option);
}

void FormFieldEditor::apply() {
    // Sends the draft if there is one, else the field's own value.
    workspace_.fill(field_.name, FormEditors::shownValue(field_, drafts_.field(field_.name)));
}

bool FormFieldEditor::eventFilter(QObject* watched, QEvent* event) {
    // Tab types a tab into the multi-line editor; Ctrl+Tab (and Ctrl+Shift+Tab) move on from it.
    if (text_ != nullptr && watched == text_->textEdit() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only Ctrl with Tab or Backtab is taken; a plain Tab falls through to the editor.
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && (key->modifiers() & Qt::ControlModifier)) {
            // Shift+Tab arrives as Backtab on some platforms and as Tab with Shift on others, so
            // both mean backwards.
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            QWidget* next =
                back ? text_->textEdit()->previousInFocusChain() : text_->textEdit()->nextInFocusChain();
            // Walks the focus chain past widgets that take no Tab focus, are hidden or are
            // disabled, and stops on coming back round to the editor itself.
            while (next != nullptr && next != text_->textEdit() &&
                   (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible() || !next->isEnabled()))
                next = back ? next->previousInFocusChain() : next->nextInFocusChain();
            if (next != nullptr && next != text_->textEdit())
                next->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            // The key is consumed even when no target was found, so Ctrl+Tab never types into the
            // editor.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kivo
