/*
 * Draws a chip whose text wraps when it is narrower than its one-line size hint. linesAt takes 14
 * points of padding and the symbol's part off the width and breaks the text with wrappedLines.
 * heightForWidth adds one line spacing per extra line to the one-line height, and paintEvent draws
 * with the same breaks, so measured and painted lines agree. At or above the one-line width both
 * fall back to the plain chip.
 */
#include "app/inspector/wrapping_chip.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

#include "app/inspector/wrapped_lines.hpp"
#include "design/painting.hpp"
#include "design/symbols.hpp"
#include "design/text_scale.hpp"

namespace kivo {

WrappingChip::WrappingChip(const QString& text, ChipTone tone, const QString& symbol, QWidget* parent)
    : Chip(text, tone, symbol, parent) {
    // Taller than one line when the layout narrows it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

QFont WrappingChip::lineFont() const {
    return scaledFont(ScaledTextStyle::subheadline, QFont::Medium, TextScale::of(this), this);
}

double WrappingChip::symbolPart() const {
    if (symbol().isEmpty()) return 0;
    const double s = TextScale::of(this);
    // The symbol's side at the subheadline size for this text scale, plus a 3-point gap, both
    // scaled.
    return Symbols::sideForFont(basePoints(ScaledTextStyle::subheadline) * s) + 3 * s;
}

QStringList WrappingChip::linesAt(int width) const {
    // Fourteen points of padding, seven each side, as paintEvent draws from a left edge of 7
    // points.
    const double room = width - 14 * TextScale::of(this) - symbolPart();
    return wrappedLines(text(), lineFont(), room);
}

QSize WrappingChip::minimumSizeHint() const {
    const QFontMetricsF metrics(lineFont());
    double widest = 0;
    // The widest whitespace-separated word, plus symbol and padding, is the least width. It is
    // capped at the one-line width so the minimum never exceeds the hint.
    for (const QString& word : text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    const int least = static_cast<int>(std::ceil(widest + symbolPart() + 14 * TextScale::of(this)));
    return {std::min(least, sizeHint().width()), sizeHint().height()};
}

int WrappingChip::heightForWidth(int width) const {
    if (width >= sizeHint().width()) return sizeHint().height();
    const auto lines = static_cast<int>(linesAt(width).size());
    // Three lines with a 20-pixel spacing add 40 to the one-line height.
    return sizeHint().height() +
           static_cast<int>(std::ceil((lines - 1) * QFontMetricsF(lineFont()).lineSpacing()));
}

void WrappingChip::paintEvent(QPaintEvent* event) {
    if (width() >= sizeHint().width()) {
        Chip::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = TextScale::of(this);
    const QFont font = lineFont();
    const QFontMetricsF metrics(font);
    const QStringList lines = linesAt(width());
    Painting::fillRounded(painter, QRectF(rect()), sizeHint().height() / 2.0, fillColor());
    // The lines stand centred in the chip's height, the symbol beside the first.
    const double step = metrics.lineSpacing();
    // Centres the block: the height less the spacing of every line after the first and one line's
    // height, halved.
    const double top = (height() - (lines.size() - 1) * step - metrics.height()) / 2;
    const double left = 7 * s;
    if (!symbol().isEmpty()) {
        // symbolPart less its gap is the symbol's side, set centred on the first line's height.
        const double side = symbolPart() - 3 * s;
        Painting::paintLabel(painter, QRectF(left, top + (metrics.height() - side) / 2, side, side), font,
                             {symbol(), QString(), side, 0}, textColor());
    }
    painter.setFont(font);
    painter.setPen(textColor());
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(left + symbolPart(), top + i * step + metrics.ascent()), lines.at(i));
}

}  // namespace kivo
