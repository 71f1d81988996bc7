/*
 * Free drawing helpers built on QPainter for the painted controls. fillRounded and
 * strokeRoundedInside share one path builder that bounds the corner radius, and each saves and
 * restores the painter around its own pen, brush and antialiasing. focusRing is two of those
 * inside strokes, nested. labelSize and paintLabel measure a symbol-plus-text pair by the same
 * rule, so a size taken from labelSize fits what paintLabel lays out until the text must shrink or
 * elide. drawStretched clips a scaled image into horizontal device bands and draws it once per
 * band.
 */
#include "design/painting.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QWidget>

#include "design/symbols.hpp"
#include "design/theme.hpp"

namespace kivo::Painting {
namespace {

QPainterPath rounded(const QRectF& rect, double radius) {
    // The radius is held between 0 and half the shorter side: a 40 x 20 rect asked for radius 50
    // gets 10, a capsule, and a negative radius gives square corners.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

}  // namespace

void drawStretched(QPainter& painter, const QRectF& target, const QImage& image) {
    if (image.isNull() || target.isEmpty()) return;
    const QTransform& transform = painter.deviceTransform();
    const QRectF device = transform.mapRect(target);
    // Within half a device pixel of the image's own size with no rotation counts as unscaled: a
    // 100 x 50 image whose target maps to 100.3 x 49.8 device pixels goes in one call.
    const bool ownSize = transform.isAffine() && !transform.isRotating() &&
                         std::abs(device.width() - image.width()) < 0.5 &&
                         std::abs(device.height() - image.height()) < 0.5;
    // Without an inverse the bands cannot be mapped back to painter coordinates, so the image is
    // drawn in one piece.
    if (ownSize || !transform.isInvertible()) {
        painter.drawImage(target, image);
        return;
    }
    // Fewer than 96 rows a call keep the raster engine's spans in one piece (Qt 6 splits from 96 on).
    constexpr double bandRows = 64;
    const QTransform back = transform.inverted();
    // Bands start at the floored device top and step by bandRows until past the bottom: a target
    // spanning device rows 10.4 to 200 gives bands at 10, 74 and 138.
    for (double top = std::floor(device.top()); top < device.bottom(); top += bandRows) {
        // One extra device pixel on each side keeps the antialiased edge columns inside the clip.
        const QRectF band(device.left() - 1, top, device.width() + 2, bandRows);
        painter.save();
        // setClipRect takes painter coordinates, hence the inverse mapping; IntersectClip keeps
        // any clip the caller set. Every band draws the whole target and the clip keeps one strip
        // of it.
        painter.setClipRect(back.mapRect(band), Qt::IntersectClip);
        painter.drawImage(target, image);
        painter.restore();
    }
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    if (rect.isEmpty() || color.alpha() == 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(rounded(rect, radius), color);
    painter.restore();
}

void strokeRoundedInside(QPainter& painter, const QRectF& rect, double radius, double width,
                         const QColor& color) {
    if (width <= 0 || rect.isEmpty() || color.alpha() == 0) return;
    // A pen is centred on its path, so the path moves in by half the width to put the outer edge
    // on `rect`. The radius shrinks by the same amount so the corners stay concentric: width 1 and
    // radius 12 give a path 0.5 in with radius 11.5.
    const double half = width / 2;
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded(inner, std::max(0.0, radius - half)));
    painter.restore();
}

void focusRing(QPainter& painter, const QRectF& rect, double radius) {
    // The inner ring moves in by the outer ring's 2 px, and its radius drops by 2, so the two
    // rings meet without overlapping.
    strokeRoundedInside(painter, rect, radius, 2, Theme::focus());
    strokeRoundedInside(painter, rect.adjusted(2, 2, -2, -2), std::max(0.0, radius - 2), 1,
                        Theme::color(Theme::Token::foreground));
}

bool showsFocusRing(const QWidget& widget) {
    // Qt sets WA_KeyboardFocusChange on the window once focus has been moved from the keyboard
    // there, so focus gained only by clicking shows no ring.
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QSizeF labelSize(const QFont& font, const Label& label) {
    const QFontMetricsF metrics(font);
    const bool hasSymbol = !label.symbol.isEmpty();
    const bool hasText = !label.text.isEmpty();
    double width = hasText ? metrics.horizontalAdvance(label.text) : 0;
    if (hasSymbol) width += label.symbolSide + (hasText ? label.spacing : 0);
    // The height is the taller of the font's line height and the symbol side.
    const double height = std::max(metrics.height(), hasSymbol ? label.symbolSide : 0.0);
    return {width, height};
}

void paintLabel(QPainter& painter, const QRectF& area, const QFont& font, const Label& label,
                const QColor& color, double minimumFontScale) {
    QFont textFont = font;
    const bool hasSymbol = !label.symbol.isEmpty();
    const double symbolPart = hasSymbol ? label.symbolSide + (label.text.isEmpty() ? 0 : label.spacing) : 0;
    // The symbol always keeps its room; the text gets what is left, never less than 0.
    const double room = std::max(0.0, area.width() - symbolPart);
    QString text = label.text;
    if (!text.isEmpty()) {
        const double wanted = QFontMetricsF(textFont).horizontalAdvance(text);
        // For example, with wanted 120, room 90 and minimumFontScale 0.8, the ratio 0.75 is raised
        // to 0.8. The text then still measures 96, so the elision below trims it to 90.
        if (wanted > room && minimumFontScale < 1.0 && wanted > 0) {
            const double factor = std::max(minimumFontScale, room / wanted);
            textFont.setPointSizeF(textFont.pointSizeF() * factor);
        }
        text = QFontMetricsF(textFont).elidedText(text, Qt::ElideRight, room);
    }
    const QFontMetricsF metrics(textFont);
    const double textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    const double total = symbolPart + textWidth;
    // The symbol and text are centred together as one block; x starts at its left edge.
    double x = area.center().x() - total / 2;
    if (hasSymbol) {
        const QRectF box(x, area.center().y() - label.symbolSide / 2, label.symbolSide, label.symbolSide);
        Symbols::paint(painter, box, label.symbol, color);
        x += symbolPart;
    }
    if (!text.isEmpty()) {
        painter.save();
        painter.setFont(textFont);
        painter.setPen(color);
        // The baseline is set so the box from ascent to descent is centred: with ascent 12,
        // descent 4 and centre 20, the baseline is 24 and the glyph box spans 12 to 28.
        const double baseline = area.center().y() + (metrics.ascent() - metrics.descent()) / 2;
        painter.drawText(QPointF(x, baseline), text);
        painter.restore();
    }
}

}  // namespace kivo::Painting
