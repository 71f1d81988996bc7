/*
 * A proxy style over Fusion that paints push buttons as hero capsules, non-editable drop-downs as
 * rounded fields with a chevron, and scroll bars with chevron arrows and a rounded handle;
 * everything else goes to Fusion. Push buttons take HeroButton::colors, tertiary or ghost for flat
 * buttons, so plain QPushButtons match HeroButton. subControlRect and sizeFromContents both read
 * comboMetrics, so the boxes Fusion lays out for a drop-down are the ones drawComplexControl
 * paints into. It also widens menu items so Fusion does not elide their labels, hides Fusion's
 * focus rectangle on push buttons, and turns off stock icons in dialog button boxes.
 */
#include "design/hero_proxy_style.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionMenuItem>
#include <QStyleOptionSlider>

#include "design/appearance.hpp"
#include "design/hero_button.hpp"
#include "design/painting.hpp"
#include "design/text_scale.hpp"
#include "design/theme.hpp"

namespace kivo {
namespace {

// A drop-down's lengths at text scale `s`: its text stands where a field's does, and its chevron in the
// same inset from the right edge.
struct ComboMetrics {
    double inset;     // from either side
    double vertical;  // above and below the text
    double chevron;   // the chevron's width
    double gap;       // between the text and the chevron
};

// At scale 1 this is 9, 5, 8 and 6 px; at 1.5 it is 13.5, 7.5, 12 and 9.
ComboMetrics comboMetrics(const QWidget* widget) {
    const double s = TextScale::of(widget);
    return {9 * s, 5 * s, 8 * s, 6 * s};
}

// A drop-down with an editor of its own keeps the base style's look: its editor draws the field.
bool wearsFieldChrome(const QStyleOption* option) {
    // qstyleoption_cast gives null for any other option type, so non-combo options and editable
    // combos both keep the base look.
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    return combo != nullptr && !combo->editable;
}

enum class Pointing { up, down, left, right };

// An open chevron centred in `box`, `width` across its opening, stroked 1.5 px.
void drawChevron(QPainter& painter, const QRectF& box, double width, Pointing pointing,
                 const QColor& colour) {
    // The chevron is `width` across and width/2 deep. With width 8, its ends sit 4 px to each side
    // of the centre and 2 px before it, and its point 2 px past it.
    const double half = width / 2;
    const double depth = width / 4;
    const QPointF c = box.center();
    QPainterPath path;
    switch (pointing) {
        case Pointing::down:
            path.moveTo(c.x() - half, c.y() - depth);
            path.lineTo(c.x(), c.y() + depth);
            path.lineTo(c.x() + half, c.y() - depth);
            break;
        case Pointing::up:
            path.moveTo(c.x() - half, c.y() + depth);
            path.lineTo(c.x(), c.y() - depth);
            path.lineTo(c.x() + half, c.y() + depth);
            break;
        case Pointing::right:
            path.moveTo(c.x() - depth, c.y() - half);
            path.lineTo(c.x() + depth, c.y());
            path.lineTo(c.x() - depth, c.y() + half);
            break;
        case Pointing::left:
            path.moveTo(c.x() + depth, c.y() - half);
            path.lineTo(c.x() - depth, c.y());
            path.lineTo(c.x() + depth, c.y() + half);
            break;
    }
    // Round caps and joins keep the thin stroke soft at its ends.
    painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace

// QProxyStyle takes ownership of the Fusion style it is given.
HeroProxyStyle::HeroProxyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void HeroProxyStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // Only whole push buttons with a button option are redrawn. Their label part still comes from
    // Fusion below.
    if (element != CE_PushButton || button == nullptr) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool enabled = (button->state & State_Enabled) != 0;
    // The same rule as HeroButton: pressed or checked, or hovered while enabled.
    const bool active = (button->state & (State_Sunken | State_On)) != 0 ||
                        (enabled && (button->state & State_MouseOver) != 0);
    const bool flat = (button->features & QStyleOptionButton::Flat) != 0;
    const HeroButtonColors colors = HeroButton::colors(
        flat ? HeroButtonVariant::ghost : HeroButtonVariant::tertiary, active, Appearance::currentScheme());
    // save and restore keep the opacity and render hint from leaking into later drawing.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled) painter->setOpacity(Painting::disabledOpacity);
    const QRectF face = QRectF(button->rect);
    const double radius = face.height() / 2;
    Painting::fillRounded(*painter, face, radius, colors.fill);
    Painting::strokeRoundedInside(*painter, face, radius, 1, colors.border);
    // The ring shows only for focus that came from the keyboard.
    if ((button->state & State_HasFocus) != 0 && (button->state & State_KeyboardFocusChange) != 0)
        Painting::focusRing(*painter, face, radius);
    // The label is drawn as if enabled: the opacity above already dims it once.
    QStyleOptionButton label = *button;
    label.state |= State_Enabled;
    label.palette.setColor(QPalette::ButtonText, colors.text);
    // Fusion draws icon and text, taking the text colour from the ButtonText entry set above.
    QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
    painter->restore();
}

void HeroProxyStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const {
    using Theme::Token;
    if (control == CC_ComboBox && wearsFieldChrome(option)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if ((option->state & State_Enabled) == 0) painter->setOpacity(Painting::disabledOpacity);
        const QRectF face = QRectF(option->rect);
        // Capped at 12 px, so a tall drop-down becomes a rounded rectangle rather than a capsule.
        const double radius = std::min(12.0, face.height() / 2);
        Painting::fillRounded(*painter, face, radius, Theme::color(Token::field));
        if ((option->state & State_HasFocus) != 0)
            Painting::strokeRoundedInside(*painter, face, radius, 2, Theme::focus());
        else Painting::strokeRoundedInside(*painter, face, radius, 1, Theme::color(Token::border));
        // The chevron box comes from this style's own subControlRect, so drawing and layout agree.
        const QRect arrow = subControlRect(control, option, SC_ComboBoxArrow, widget);
        drawChevron(*painter, arrow, arrow.width(), Pointing::down, Theme::color(Token::muted));
        painter->restore();
        return;
    }
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control == CC_ScrollBar && bar != nullptr) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if ((option->state & State_Enabled) == 0) painter->setOpacity(Painting::disabledOpacity);
        painter->fillRect(option->rect, Theme::color(Token::surfaceSecondary));
        const bool across = bar->orientation == Qt::Horizontal;
        const QColor handle = Theme::color(Token::muted);
        const QColor pressed = Theme::color(Token::foreground);
        // A part is drawn in the pressed colour while it is the active subcontrol and the bar is
        // sunken; the handle uses the same rule.
        const auto arrowColour = [&](SubControl part) {
            return (bar->activeSubControls & part) != 0 && (bar->state & State_Sunken) != 0 ? pressed
                                                                                            : handle;
        };
        for (const auto& [part, pointing] :
             {std::pair{SC_ScrollBarSubLine, across ? Pointing::left : Pointing::up},
              std::pair{SC_ScrollBarAddLine, across ? Pointing::right : Pointing::down}}) {
            const QRect box = subControlRect(control, option, part, widget);
            if (box.isValid() && (bar->subControls & part) != 0)
                drawChevron(*painter, box, std::min(box.width(), box.height()) * 0.45, pointing,
                            arrowColour(part));
        }
        const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
        if (slider.isValid() && (bar->subControls & SC_ScrollBarSlider) != 0) {
            // Three pixels of groove show around the handle across the bar, one along it.
            const QRectF knob =
                across ? QRectF(slider).adjusted(1, 3, -1, -3) : QRectF(slider).adjusted(3, 1, -3, -1);
            // Half the handle's smaller side rounds its short ends fully.
            const double radius = std::min(knob.width(), knob.height()) / 2;
            Painting::fillRounded(*painter, knob, radius, arrowColour(SC_ScrollBarSlider));
        }
        painter->restore();
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect HeroProxyStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                     SubControl subControl, const QWidget* widget) const {
    // Only the frame, edit field and arrow of a field-chrome drop-down are laid out here; the
    // frame keeps the whole face.
    if (control != CC_ComboBox || !wearsFieldChrome(option) ||
        (subControl != SC_ComboBoxEditField && subControl != SC_ComboBoxArrow &&
         subControl != SC_ComboBoxFrame))
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    const ComboMetrics m = comboMetrics(widget);
    const QRect face = option->rect;
    // Rounded to whole pixels because QRect takes ints.
    const int inset = static_cast<int>(std::lround(m.inset));
    const int vertical = static_cast<int>(std::lround(m.vertical));
    const int chevron = static_cast<int>(std::lround(m.chevron));
    const int gap = static_cast<int>(std::lround(m.gap));
    QRect rect = face;
    if (subControl == SC_ComboBoxArrow)
        rect = QRect(face.right() + 1 - inset - chevron, face.top(), chevron, face.height());
    else if (subControl == SC_ComboBoxEditField)
        // The style draws the text a pixel in from the field's edges, where a field's text stands.
        rect = face.adjusted(inset - 1, vertical, -(inset + chevron + gap - 1), -vertical);
    // visualRect mirrors the boxes for right-to-left layouts.
    return visualRect(option->direction, face, rect);
}

void HeroProxyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    // Push buttons show focus with the capsule's ring drawn above.
    if (element == PE_FrameFocusRect && qobject_cast<const QPushButton*>(widget) != nullptr) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QSize HeroProxyStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                       const QWidget* widget) const {
    if (type == CT_MenuItem) {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        // Fusion draws an item's label in a box 3 px narrower than the label's whole-pixel bounds the menu
        // measured, and elides it when its exact width does not fit there: at larger text the widest label
        // lost its middle ("Extra…Page…"). The item grows by what the label lacks.
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            constexpr int fusionShortfall = 3;
            // Only the label is measured; any shortcut text after a tab is dropped.
            const QString label = item->text.section(QLatin1Char('\t'), 0, 0);
            const int flags = Qt::TextSingleLine | Qt::TextShowMnemonic;
            const int measured = QFontMetrics(item->font).boundingRect(QRect(), flags, label).width();
            const double exact = QFontMetricsF(item->font).size(flags, label).width();
            // The item grows by what the exact width lacks. With measured 100 and exact 99.2, ceil
            // gives 100, which is 3 px more than the 97 Fusion leaves. An exact width that fits
            // adds nothing.
            size.rwidth() += std::max(0, static_cast<int>(std::ceil(exact)) - (measured - fusionShortfall));
        }
        return size;
    }
    if (type == CT_ComboBox && wearsFieldChrome(option)) {
        const ComboMetrics m = comboMetrics(widget);
        // Room for both insets, the chevron and the gap: at scale 1, 32 px wider and 10 px taller
        // than the contents.
        return {contents.width() + static_cast<int>(std::ceil(2 * m.inset + m.chevron + m.gap)),
                contents.height() + static_cast<int>(std::ceil(2 * m.vertical))};
    }
    if (type != CT_PushButton) return QProxyStyle::sizeFromContents(type, option, contents, widget);
    const double s = TextScale::of(widget);
    // 13 px a side and 6 px above and below, which is the padding of a medium HeroButton, times
    // the text scale.
    return {contents.width() + static_cast<int>(std::ceil(26 * s)),
            contents.height() + static_cast<int>(std::ceil(12 * s))};
}

int HeroProxyStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returnData) const {
    // Some platform themes put stock icons on OK and Cancel; hero buttons carry text alone.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace kivo
