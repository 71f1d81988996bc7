#pragma once

// NamedPicker: a plain combo box that assistive technologies read by its accessible name, with the chosen
// item as its value and description: the provider card's "Model", a form field's drop-down named by its
// field. On this desktop a combo box is otherwise named by its current text (and the bus carries no value
// for it), so a listener hears an option without learning what it is the choice of. A choice wider than the
// box (a model's name at large text in a narrow column) goes on to further lines, the box growing in height
// for its width where its layout lets it, instead of being cut; so does the placeholder while nothing is
// chosen. Nothing fails.

#include <QAccessibleInterface>
#include <QComboBox>

class QStyleOptionComboBox;

namespace kivo {

class NamedPicker : public QComboBox {
    Q_OBJECT

public:
    explicit NamedPicker(const QString& name, QWidget* parent = nullptr);

    // Its interface, for the app's accessibility factory.
    static QAccessibleInterface* accessibleFor(QWidget* widget);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void shownOption(QStyleOptionComboBox& option) const;
    // Where the style draws the chosen text in a box laid out as `option` says.
    QRect textRoom(const QStyleOptionComboBox& option) const;
};

}  // namespace kivo
