#pragma once

// NamedPicker: a plain combo box that assistive technologies read by its accessible name, with the chosen
// item as its value and description: the provider card's "Model", a form field's drop-down named by its
// field. On this desktop a combo box is otherwise named by its current text (and the bus carries no value
// for it), so a listener hears an option without learning what it is the choice of. Nothing fails.

#include <QAccessibleInterface>
#include <QComboBox>

namespace kivo {

class NamedPicker : public QComboBox {
    Q_OBJECT

public:
    explicit NamedPicker(const QString& name, QWidget* parent = nullptr);

    // Its interface, for the app's accessibility factory.
    static QAccessibleInterface* accessibleFor(QWidget* widget);
};

}  // namespace kivo
