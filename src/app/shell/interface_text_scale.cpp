#include "app/shell/interface_text_scale.hpp"

#include <QFont>
#include <QMenu>
#include <QWidget>

#include "design/text_scale.hpp"

namespace kivo::InterfaceTextScale {

ControlSize controlSize(double scale) noexcept {
    if (scale < 1.3) return ControlSize::regular;
    if (scale < 1.75) return ControlSize::large;
    return ControlSize::extraLarge;
}

int iconSide(ControlSize size) noexcept {
    switch (size) {
        case ControlSize::regular: return 16;
        case ControlSize::large: return 20;
        case ControlSize::extraLarge: return 24;
    }
    return 16;
}

double defaultFontPoints(double scale) noexcept { return basePoints(ScaledTextStyle::body) * scale; }

void apply(QWidget* root, double scale) {
    if (root == nullptr) return;
    if (scale <= 0) scale = 1.0;
    QFont font = root->font();
    font.setPointSizeF(pointSizeForPixels(defaultFontPoints(scale), root));
    root->setFont(font);
    // A menu is a window of its own, which Qt gives the application's font rather than its parent's: at
    // larger text the menu bar grew while the menus it opens kept their first size.
    for (QMenu* menu : root->findChildren<QMenu*>()) menu->setFont(font);
    TextScale::apply(root, scale);
}

}  // namespace kivo::InterfaceTextScale
