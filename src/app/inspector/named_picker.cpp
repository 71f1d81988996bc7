#include "app/inspector/named_picker.hpp"

#include <QAccessibleWidget>

namespace kivo {
namespace {

class NamedPickerAccessible : public QAccessibleWidget {
public:
    explicit NamedPickerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}

    QComboBox* picker() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return picker()->accessibleName();
        if (kind == QAccessible::Value || kind == QAccessible::Description) return picker()->currentText();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString& action) override {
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
        if (!QAccessible::isActive()) return;
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    });
}

}  // namespace kivo
