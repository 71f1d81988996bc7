/*
 * Walks up to the first scroll area whose content holds the widget and, while that area's vertical
 * bar is hidden, takes the bar's hinted width off: 300 wide with a 12-wide bar gives 288.
 */
#include "app/inspector/steady_width.hpp"

#include <QScrollArea>
#include <QScrollBar>

namespace kivo {

int steadyWidth(const QWidget& widget) {
    for (const QWidget* above = widget.parentWidget(); above != nullptr; above = above->parentWidget()) {
        const auto* area = qobject_cast<const QScrollArea*>(above);
        if (area == nullptr || area->widget() == nullptr || !area->widget()->isAncestorOf(&widget)) continue;
        const QScrollBar* bar = area->verticalScrollBar();
        return bar->isVisibleTo(area) ? widget.width() : widget.width() - bar->sizeHint().width();
    }
    return widget.width();
}

}  // namespace kivo
