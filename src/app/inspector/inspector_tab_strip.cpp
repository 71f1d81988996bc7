/*
 * Shows one of two segmented pills over the inspector tabs, one with titles and symbols and one
 * with symbols only, laid out by hand inside an inset rather than by a layout. Both pills are
 * built from the same tab list, and setTab keeps them on the same selection, so swapping which one
 * shows never changes the tab. A pick on either pill is re-emitted as activated with the tab
 * decoded from the segment's int value. choosePill decides which pill shows. It runs at
 * construction, on each resize and on each text-scale change.
 */
#include "app/inspector/inspector_tab_strip.hpp"

#include <cmath>

#include "design/text_scale.hpp"

namespace kivo {
namespace {

// Each segment's value is the tab's enum cast to int; setTab and the activated handler convert the
// same way, so the three must stay in step.
PillSegment* makePill(bool titleHidden, QWidget* parent) {
    auto* pill = new PillSegment(QStringLiteral("Inspector"), HeroButtonSize::sm, parent);
    QList<SegmentItem> items;
    for (const InspectorTabInfo& entry : inspectorTabs) {
        items.append(SegmentItem{QVariant::fromValue(static_cast<int>(entry.tab)),
                                 QString::fromLatin1(entry.title), QString::fromLatin1(entry.symbol),
                                 titleHidden});
    }
    pill->setItems(items);
    return pill;
}

}  // namespace

InspectorTabStrip::InspectorTabStrip(QWidget* parent)
    : QWidget(parent), titled_(makePill(false, this)), icons_(makePill(true, this)) {
    setObjectName(QStringLiteral("inspectorTabs"));
    titled_->setObjectName(QStringLiteral("inspectorTabsTitled"));
    icons_->setObjectName(QStringLiteral("inspectorTabsIcons"));
    // Ignored horizontally lets the parent make the strip narrower than even the icon pill, which
    // choosePill then squeezes to max(0, available).
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    for (PillSegment* pill : {titled_, icons_}) {
        connect(pill, &PillSegment::activated, this,
                [this](const QVariant& value) { emit activated(static_cast<InspectorTab>(value.toInt())); });
    }
    // Starts both pills on the same tab before the first choosePill, so whichever shows already
    // has a selection.
    setTab(InspectorTab::assistant);
    choosePill();
}

void InspectorTabStrip::setTab(InspectorTab tab) {
    const QVariant value = QVariant::fromValue(static_cast<int>(tab));
    // A pick by the user glides on the pill it was made on, which moves before this is called; a change from
    // elsewhere (a search showing its results, a menu command) jumps, so that the tab it shows is up at once
    // rather than a quarter second later.
    titled_->setSelection(value, false);
    icons_->setSelection(value, false);
}

// Rounds to the nearest pixel: at text scale 1.25, 10 × 1.25 = 12.5 rounds to 13.
int InspectorTabStrip::inset() const { return static_cast<int>(std::lround(10 * TextScale::of(this))); }

// The titled pill sets the preferred size: a 300 × 28 pill with inset 10 asks for 320 × 48.
QSize InspectorTabStrip::sizeHint() const {
    const QSize pill = titled_->sizeHint();
    return {pill.width() + 2 * inset(), pill.height() + 2 * inset()};
}

// The icon pill sets the minimum, so a layout can shrink the strip to where choosePill switches to
// icons.
QSize InspectorTabStrip::minimumSizeHint() const {
    const QSize pill = icons_->minimumSizeHint();
    return {pill.width() + 2 * inset(), pill.height() + 2 * inset()};
}

void InspectorTabStrip::choosePill() {
    // With width 300 and inset 10, available is 280; a titled pill wanting 290 does not fit, so
    // the icon pill is shown at width 280.
    const int available = width() - 2 * inset();
    const bool titledFits = titled_->sizeHint().width() <= available;
    titled_->setVisible(titledFits);
    icons_->setVisible(!titledFits);
    PillSegment* shown = titledFits ? titled_ : icons_;
    const int height = shown->sizeHint().height();
    shown->setGeometry(inset(), inset(), std::max(0, available), height);
}

void InspectorTabStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    choosePill();
}

bool InspectorTabStrip::event(QEvent* event) {
    if (event->type() == TextScale::changeEventType()) {
        // The hints depend on the inset and the pills' scaled sizes, so the layout must ask again
        // before the pill is chosen anew.
        updateGeometry();
        choosePill();
    }
    return QWidget::event(event);
}

}  // namespace kivo
