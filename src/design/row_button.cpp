#include "design/row_button.hpp"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

#include "design/clamped_label.hpp"
#include "design/painting.hpp"
#include "design/scaled_stack.hpp"
#include "design/theme.hpp"

namespace kivo {

RowButton::RowButton(bool framed, QMarginsF padding, double spacing, Qt::Alignment alignment, QWidget* parent)
    : QAbstractButton(parent),
      framed_(framed),
      row_(new ScaledStack(Qt::Horizontal, spacing, padding, this)),
      alignment_(alignment) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fill(this, row_);
    row_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RowButton::add(QWidget* part, int stretch) {
    part->setParent(row_);
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
    part->setFocusPolicy(Qt::NoFocus);
    row_->add(part, stretch, alignment_);
}

void RowButton::putUnderWhenNarrow(QWidget* lead, ClampedLabel* text) {
    lead_ = lead;
    text_ = text;
    // Under its lead, the lead keeps its own width at the start of the line.
    row_->box()->setAlignment(lead, Qt::AlignLeft | Qt::AlignTop);
    row_->installEventFilter(this);
    arrange();
}

bool RowButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == row_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        arrange();
    return QAbstractButton::eventFilter(watched, event);
}

void RowButton::arrange() {
    if (lead_ == nullptr || text_ == nullptr) return;
    // A word with the ellipsis after it, as the text's last line shows it when more follows.
    int longestWord = 0;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& word : text_->fullText().split(space, Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, text_->fontMetrics().horizontalAdvance(word + QChar(0x2026)));
    const int beside = lead_->sizeHint().width() + row_->box()->spacing() + longestWord;
    const auto direction = beside > row_->width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (row_->box()->direction() == direction) return;
    row_->box()->setDirection(direction);
    // The row's height for its width changes with the direction. Said now, up through the layouts above:
    // they keep the height they last asked for until told, and a row left at its side-by-side height
    // squeezes the parts stacked in it.
    row_->updateGeometry();
    updateGeometry();
}

void RowButton::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QSize RowButton::sizeHint() const { return layout()->sizeHint(); }

QSize RowButton::minimumSizeHint() const { return layout()->minimumSize(); }

int RowButton::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect());
    if (framed_) {
        Painting::fillRounded(painter, face, cornerRadius, Theme::color(Theme::Token::surface));
        Painting::strokeRoundedInside(painter, face, cornerRadius, 1, Theme::color(Theme::Token::border));
    }
    if (Painting::showsFocusRing(*this)) Painting::focusRing(painter, face, cornerRadius);
}

}  // namespace kivo
