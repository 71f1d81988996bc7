/*
 * Installs one accessibility factory that Qt asks for each object's interface. It answers only for
 * widgets: first with an element container where elementContainerFor gives one, then by class name
 * for the zoom button, named pickers and the announcer. For anything else it returns null, so Qt's
 * defaults apply.
 */
#include "app/shell/app_accessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>

#include "app/desktop/accessible_elements.hpp"
#include "app/inspector/named_picker.hpp"
#include "app/shell/announcer.hpp"
#include "app/shell/canvas_bar.hpp"
#include "design/accessibility.hpp"

namespace kivo {
namespace {

// The announcer is named by the last text it announced.
class AnnouncerAccessible : public WholeAccessible {
public:
    explicit AnnouncerAccessible(QWidget* widget) : WholeAccessible(widget, QAccessible::StatusBar) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<const Announcer*>(widget())->lastText();
        return WholeAccessible::text(kind);
    }
};

QAccessibleInterface* appFactory(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (QAccessibleInterface* container = elementContainerFor(object)) return container;
    if (className == QLatin1String("kivo::ZoomMenuButton")) return ZoomMenuButton::accessibleFor(widget);
    if (className == QLatin1String("kivo::NamedPicker")) return NamedPicker::accessibleFor(widget);
    if (className == QLatin1String("kivo::Announcer")) return new AnnouncerAccessible(widget);
    return nullptr;
}

}  // namespace

void installAppAccessibility() {
    // A function-local static's initializer runs once, so the factory is installed once however
    // often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(appFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace kivo
