/*
 * Wraps a combo box so that assistive tools read its accessible name as the name and its current
 * text as the value and description. It also draws a current text too wide for the box over
 * several lines. heightForWidth and paintEvent use the same shownOption and textRoom, so the
 * height asked for matches the lines later drawn. Editable boxes, and text that fits on one line,
 * are painted by QComboBox unchanged. A DescriptionChanged event is sent on each index change
 * while accessibility is active, so listeners reread the new choice.
 */
#include "app/inspector/named_picker.hpp"

#include <QAccessibleWidget>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "app/inspector/wrapped_lines.hpp"

namespace kivo {
namespace {

class NamedPickerAccessible : public QAccessibleWidget {
public:
    explicit NamedPickerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}

    QComboBox* picker() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return picker()->accessibleName();
        // Value and Description both give the current text, so a listener hears the choice
        // whichever of the two it reads.
        if (kind == QAccessible::Value || kind == QAccessible::Description) return picker()->currentText();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString& action) override {
        // The one action opens the popup, and is ignored while the box is disabled.
        if (action == showMenuAction() && widget()->isEnabled()) picker()->showPopup();
    }
};

}  // namespace

QAccessibleInterface* NamedPicker::accessibleFor(QWidget* widget) {
    return new NamedPickerAccessible(widget);
}

NamedPicker::NamedPicker(const QString& name, QWidget* parent) : QComboBox(parent) {
    setAccessibleName(name);
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        // The event is built only when an assistive tool is listening.
        if (!QAccessible::isActive()) return;
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    });
}

int NamedPicker::heightForWidth(int width) const {
    QStyleOptionComboBox option;
    shownOption(option);
    // The field is measured at the width being asked about but at the one-line height, as the
    // style would lay it out.
    option.rect = QRect(0, 0, width, sizeHint().height());
    const auto lines = wrappedLines(option.currentText, font(), textRoom(option).width()).size();
    // With a one-line height of 30, a line spacing of 16 and text wrapping into 3 lines, the
    // result is 30 + 2 × 16 = 62.
    return sizeHint().height() + static_cast<int>(lines - 1) * fontMetrics().lineSpacing();
}

void NamedPicker::paintEvent(QPaintEvent* event) {
    QStyleOptionComboBox option;
    shownOption(option);
    const QRect room = textRoom(option);
    const QStringList lines = wrappedLines(option.currentText, font(), room.width());
    // An editable box draws its text in its own line edit, so only the read-only box is painted
    // here.
    if (lines.size() < 2 || isEditable()) {
        QComboBox::paintEvent(event);
        return;
    }
    // The frame, arrow and icon as the style draws them, then the text in lines where its one line goes.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    // With nothing chosen the shown text is the placeholder, so it takes the placeholder colour.
    const QPalette::ColorRole role = currentIndex() < 0 ? QPalette::PlaceholderText : QPalette::ButtonText;
    // Clearing the text lets the label step draw only the icon, leaving the text to the lines
    // below.
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    const int step = fontMetrics().lineSpacing();
    // Centres the block of lines on the field: centre 31 with 3 lines of 16 gives tops at 7, 23
    // and 39.
    int top = room.center().y() - static_cast<int>(lines.size()) * step / 2;
    for (const QString& line : lines) {
        painter.drawItemText(QRect(room.left(), top, room.width(), step), Qt::AlignLeft | Qt::AlignVCenter,
                             palette(), isEnabled(), line, role);
        top += step;
    }
}

// The style's option with the text the box shows: the choice, or with none chosen yet the placeholder,
// which QComboBox puts in only while it paints.
void NamedPicker::shownOption(QStyleOptionComboBox& option) const {
    initStyleOption(&option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) option.currentText = placeholderText();
}

QRect NamedPicker::textRoom(const QStyleOptionComboBox& option) const {
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The text starts past the icon's width plus a 4-pixel gap, so wrapping uses only the room
    // left beside it.
    if (!option.currentIcon.isNull()) field.setLeft(field.left() + option.iconSize.width() + 4);
    // The style keeps the text a pixel in from each side.
    return field.adjusted(1, 0, -1, 0);
}

}  // namespace kivo
