/*
 * Lays out and drives the bar above the canvas: the tool pill, undo and redo, the zoom group with
 * its preset menu, and the page field with a drawn page count. Buttons and menu items are bound to
 * editor commands once, in the constructor, and refresh reads the tool, the zoom and the page
 * count back from the workspace whenever they change. metrics derives every scaled length from the
 * children's size hints. arrange places the children by hand in one row, or in two when the width
 * is below the one-row width, and sizeHint and heightForWidth report the matching heights.
 */
#include "app/shell/canvas_bar.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "app/shell/action_binding.hpp"
#include "app/shell/editor_commands.hpp"
#include "app/shell/editor_tools.hpp"
#include "design/appearance.hpp"
#include "design/hero_button.hpp"
#include "design/hero_field.hpp"
#include "design/pill_segment.hpp"
#include "design/text_scale.hpp"
#include "workspace/shown_page.hpp"
#include "workspace/workspace.hpp"

namespace kivo {
namespace {

// A page position as typed: an optional "+" or "-", then ASCII digits and nothing else, within 64 bits;
// no trimming, so "07" and "+7" name page 7 and " 7" names none.
std::optional<std::int64_t> readPosition(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Checking every character first turns away an empty rest after a lone sign and anything
    // from_chars would read only as a prefix.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    // from_chars into an unsigned 64-bit value reports an error for a magnitude past its range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative magnitude may be one larger than the largest positive value:
    // "-9223372036854775808" is read and "9223372036854775808" is not.
    if (magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // That one magnitude cannot be negated as a signed value, so the minimum is returned directly.
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
}

// The zoom button is read as a menu button named "Zoom" whose value is the percentage in words.
class ZoomMenuAccessible : public QAccessibleWidget {
public:
    explicit ZoomMenuAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ButtonMenu) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return QStringLiteral("Zoom");
        // The desktop's accessibility bus carries no value for a menu button: the description carries it.
        if (kind == QAccessible::Value || kind == QAccessible::Description)
            return static_cast<const ZoomMenuButton*>(widget())->spokenValue();
        return QAccessibleWidget::text(kind);
    }
    // The one action it offers opens the zoom menu.
    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString& action) override {
        if (action == showMenuAction()) static_cast<ZoomMenuButton*>(widget())->showMenu();
    }
};

// The tool pill with its segments, made before the bar's other controls so that Tab reaches the tools
// first, in the order the bar is drawn.
PillSegment* makeToolPicker(QWidget* parent) {
    // One segment for each editorTools entry: its value is the tool as an int, its title comes
    // from the tool's action info, and its symbol comes from the entry.
    auto* pill = new PillSegment(QStringLiteral("Tool"), HeroButtonSize::sm, parent);
    QList<SegmentItem> items;
    for (const EditorToolItem& item : editorTools)
        items.append(SegmentItem{QVariant::fromValue(static_cast<int>(item.tool)),
                                 QString::fromUtf8(info(toolAction(item.tool)).title),
                                 QString::fromLatin1(item.symbol), true});
    pill->setItems(items);
    return pill;
}

QFont zoomFont(const QWidget* widget) {
    return scaledFont(ScaledTextStyle::callout, QFont::Medium, TextScale::of(widget), widget);
}

QFont countFont(const QWidget* widget) {
    return scaledFont(ScaledTextStyle::callout, QFont::Normal, TextScale::of(widget), widget);
}

}  // namespace

// ---- The zoom menu's button

QAccessibleInterface* ZoomMenuButton::accessibleFor(QWidget* widget) {
    return new ZoomMenuAccessible(widget);
}

// InstantPopup opens the menu on press, and TabFocus lets Tab reach the button. A change of scheme
// repaints, since paintEvent reads its colours from the theme then.
ZoomMenuButton::ZoomMenuButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("zoomMenu"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setFocusPolicy(Qt::TabFocus);
    setText(CanvasBar::zoomText(zoom_));
    connect(&Appearance::instance(), &Appearance::schemeChanged, this, qOverload<>(&QWidget::update));
}

void ZoomMenuButton::showZoom(double zoom) {
    // The description carries the value, so a change is announced only when the zoom really
    // differs. The geometry is updated in any case because the text's width drives the hint.
    const bool changed = zoom != zoom_;
    zoom_ = zoom;
    setText(CanvasBar::zoomText(zoom));
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
    updateGeometry();
    update();
}

QString ZoomMenuButton::spokenValue() const {
    // A zoom of 1.25 reads "125 percent".
    return QString::number(std::lround(zoom_ * 100)) + QStringLiteral(" percent");
}

QSize ZoomMenuButton::sizeHint() const {
    const QFontMetricsF metrics(zoomFont(this));
    const double scale = TextScale::of(this);
    // The title, a little room either side and the menu's indicator.
    const double width = metrics.horizontalAdvance(text()) + 18 * scale;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 8 * scale))};
}

void ZoomMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = TextScale::of(this);
    // A rounded fill shows only while the button is pressed or under the mouse.
    if (isDown() || underMouse())
        Painting::fillRounded(painter, QRectF(rect()), 6 * scale, Theme::color(Theme::Token::defaultFill));
    const QColor ink = Theme::color(Theme::Token::foreground);
    painter.setFont(zoomFont(this));
    painter.setPen(ink);
    const QRectF title(4 * scale, 0, width() - 14 * scale, height());
    painter.drawText(title, Qt::AlignCenter, text());
    // A small chevron pointing down: the button opens a menu.
    const double side = 3 * scale;
    const QPointF tip(width() - 6 * scale, height() / 2.0 + side / 2);
    QPen pen(ink, 1.2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawPolyline(QPolygonF{tip + QPointF(-side, -side), tip, tip + QPointF(side, -side)});
    if (Painting::showsFocusRing(*this)) Painting::focusRing(painter, QRectF(rect()), 6 * scale);
}

bool ZoomMenuButton::event(QEvent* event) {
    // A text scale change resizes and repaints the button, and the event still goes on to
    // QToolButton.
    if (event->type() == TextScale::changeEventType()) {
        updateGeometry();
        update();
    }
    return QToolButton::event(event);
}

// ---- The bar

struct CanvasBar::Metrics {
    // Every length the bar lays out by, in pixels at the current text scale; a group's size is its
    // members' hints side by side with their gaps.
    int padX = 0;
    int padY = 0;
    int groupGap = 0;
    int innerGap = 0;
    int pageGap = 0;
    int rowGap = 0;
    int fieldWidth = 0;
    QSize history;
    QSize zoom;
    QSize page;
    int countWidth = 0;
    int oneRowWidth = 0;
    int twoRowWidth = 0;
    int oneRowHeight = 0;
    int twoRowHeight = 0;
};

CanvasBar::CanvasBar(Workspace& workspace, const EditorCommands& commands, QWidget* parent)
    : FilledPanel(Theme::Token::background, parent),
      workspace_(workspace),
      tools_(makeToolPicker(this)),
      undo_(HeroButton::iconOnly(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo"),
                                 HeroButtonVariant::ghost, HeroButtonSize::sm, this)),
      redo_(HeroButton::iconOnly(QStringLiteral("arrow.uturn.forward"), QStringLiteral("Redo"),
                                 HeroButtonVariant::ghost, HeroButtonSize::sm, this)),
      zoomOut_(HeroButton::iconOnly(QStringLiteral("minus"), QStringLiteral("Zoom out"),
                                    HeroButtonVariant::ghost, HeroButtonSize::sm, this)),
      zoomMenu_(new ZoomMenuButton(this)),
      zoomIn_(HeroButton::iconOnly(QStringLiteral("plus"), QStringLiteral("Zoom in"),
                                   HeroButtonVariant::ghost, HeroButtonSize::sm, this)),
      page_(new HeroField(false, this)),
      menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("canvasBar"));
    setSeparatorEdges(Qt::BottomEdge);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    tools_->setObjectName(QStringLiteral("toolPicker"));
    undo_->setObjectName(QStringLiteral("undoButton"));
    redo_->setObjectName(QStringLiteral("redoButton"));
    zoomOut_->setObjectName(QStringLiteral("zoomOut"));
    zoomIn_->setObjectName(QStringLiteral("zoomIn"));
    page_->setObjectName(QStringLiteral("pageField"));
    page_->lineEdit()->setPlaceholderText(QStringLiteral("Page"));
    page_->lineEdit()->setAccessibleName(QStringLiteral("Page number"));
    menu_->setObjectName(QStringLiteral("zoomPresets"));
    zoomMenu_->setMenu(menu_);

    // Commands are bound first; the first showPageJump and refresh then fill the field, the count
    // and the selections from the current state.
    bindCommands(commands);
    connect(page_->lineEdit(), &QLineEdit::returnPressed, this, &CanvasBar::jumpToTypedPage);
    connect(&workspace_, &WorkspaceState::pageJumpChanged, this, &CanvasBar::showPageJump);
    // Tool and inspection changes and zoom changes all redraw through refresh, while the page
    // field follows only pageJumpChanged.
    for (const auto changed : {&WorkspaceState::toolChanged, &WorkspaceState::inspectChanged})
        connect(&workspace_, changed, this, &CanvasBar::refresh);
    connect(&workspace_.shownPage(), &ShownPage::zoomChanged, this, &CanvasBar::refresh);
    showPageJump();
    refresh();
}

QString CanvasBar::zoomText(double zoom) {
    // A zoom of 1.5 reads "150%".
    return QString::number(std::lround(zoom * 100)) + QLatin1Char('%');
}

void CanvasBar::bindCommands(const EditorCommands& commands) {
    // The pill's value is the tool as an int, and activating a segment triggers that tool's
    // command action. commands is captured by reference, so it has to outlive the bar.
    connect(tools_, &PillSegment::activated, this, [&commands](const QVariant& value) {
        commands.action(toolAction(static_cast<EditorTool>(value.toInt())))->trigger();
    });
    bindButton(*undo_, *commands.action(EditorAction::undoDocument));
    bindButton(*redo_, *commands.action(EditorAction::redoDocument));
    bindButton(*zoomOut_, *commands.action(EditorAction::zoomOut));
    bindButton(*zoomIn_, *commands.action(EditorAction::zoomIn));
    addBoundItem(*menu_, *commands.action(EditorAction::fitPage), QStringLiteral("Fit Page"));
    addBoundItem(*menu_, *commands.action(EditorAction::fitWidth), QStringLiteral("Fit Width"));
    menu_->addSeparator();
    // Preset items set the zoom on the shown page directly, not through a command.
    for (const double preset : presets) {
        QAction* action = menu_->addAction(zoomText(preset));
        connect(action, &QAction::triggered, this, [this, preset] { workspace_.shownPage().zoomTo(preset); });
    }
}

void CanvasBar::showPageJump() {
    const QString jump = QString::fromStdString(workspace_.pageJump());
    // Writes only a different text, under a signal blocker, so filling the field does not raise
    // its own signals.
    if (page_->lineEdit()->text() != jump) {
        const QSignalBlocker quiet(page_->lineEdit());
        page_->lineEdit()->setText(jump);
    }
}

void CanvasBar::jumpToTypedPage() {
    const std::optional<std::int64_t> position = readPosition(page_->lineEdit()->text().toStdString());
    // After a jump the workspace accepts, the field shows the workspace's jump text; unreadable
    // text, or a refused jump, stays as typed.
    if (position && workspace_.jumpToPage(*position)) showPageJump();
}

void CanvasBar::refresh() {
    tools_->setSelection(QVariant::fromValue(static_cast<int>(workspace_.tool())), isVisible());
    zoomMenu_->showZoom(workspace_.shownPage().zoom());
    const std::size_t count = workspace_.document().pageCount();
    // No document has no pages to count, not "of 0".
    const QString text =
        count == 0 ? QString() : QStringLiteral("of ") + QLocale().toString(static_cast<qulonglong>(count));
    // Only a change of the count's text changes the bar's size, so geometry, arrangement and paint
    // are redone only then.
    if (text != pageCount_) {
        pageCount_ = text;
        updateGeometry();
        arrange();
        update();
    }
}

CanvasBar::Metrics CanvasBar::metrics() const {
    const double s = TextScale::of(this);
    Metrics m;
    m.padX = TextScale::pixels(12, s);
    m.padY = TextScale::pixels(8, s);
    m.groupGap = TextScale::pixels(10, s);
    m.innerGap = TextScale::pixels(4, s);
    m.pageGap = TextScale::pixels(6, s);
    m.rowGap = TextScale::pixels(8, s);
    m.fieldWidth = TextScale::pixels(52, s);
    // Widths add up and the height is the tallest part's, with one gap between each pair: two
    // 28-wide buttons with a 4-pixel gap make 60.
    const auto row = [](std::initializer_list<QSize> parts, int gap) {
        QSize size(0, 0);
        for (const QSize& part : parts)
            size = QSize(size.width() + part.width(), std::max(size.height(), part.height()));
        return QSize(size.width() + gap * (static_cast<int>(parts.size()) - 1), size.height());
    };
    m.history = row({undo_->sizeHint(), redo_->sizeHint()}, m.innerGap);
    m.zoom = row({zoomOut_->sizeHint(), zoomMenu_->sizeHint(), zoomIn_->sizeHint()}, m.innerGap);
    m.countWidth = static_cast<int>(std::ceil(QFontMetricsF(countFont(this)).horizontalAdvance(pageCount_)));
    // The field at its fixed width beside the count's text width; the count's height of 1 leaves
    // the field's height in charge.
    m.page = row({QSize(m.fieldWidth, page_->sizeHint().height()), QSize(m.countWidth, 1)}, m.pageGap);
    const QSize tools = tools_->sizeHint();
    m.oneRowWidth =
        2 * m.padX + tools.width() + m.history.width() + 8 + m.zoom.width() + m.page.width() + 4 * m.groupGap;
    // In two rows, the bar is as wide as the wider of the tools-and-history row and the
    // zoom-and-page row.
    m.twoRowWidth = 2 * m.padX + std::max(tools.width() + m.history.width() + 4 + 2 * m.groupGap,
                                          m.zoom.width() + 4 + m.page.width() + 2 * m.groupGap);
    const int top = std::max(tools.height(), m.history.height());
    const int bottom = std::max(m.zoom.height(), m.page.height());
    m.oneRowHeight = 2 * m.padY + std::max(top, bottom);
    m.twoRowHeight = 2 * m.padY + top + m.rowGap + bottom;
    return m;
}

QSize CanvasBar::sizeHint() const {
    // As high as the rows it shows now: a fixed height that follows the width through arrange().
    const Metrics m = metrics();
    return {m.oneRowWidth, twoRows_ ? m.twoRowHeight : m.oneRowHeight};
}

QSize CanvasBar::minimumSizeHint() const {
    const Metrics m = metrics();
    // The narrowest the bar can go is its two-row width.
    return {m.twoRowWidth, m.oneRowHeight};
}

int CanvasBar::heightForWidth(int width) const {
    const Metrics m = metrics();
    // A width at or above the one-row width fits one row's height; anything narrower needs two.
    return width >= m.oneRowWidth ? m.oneRowHeight : m.twoRowHeight;
}

void CanvasBar::arrange() {
    const Metrics m = metrics();
    const bool two = width() < m.oneRowWidth;
    // A change of row count changes the hint's height, so the geometry is updated for the parent
    // to give the new height.
    if (two != twoRows_) {
        twoRows_ = two;
        updateGeometry();
    }
    const auto place = [](QWidget* widget, int x, int rowTop, int rowHeight, QSize size) {
        widget->setGeometry(x, rowTop + (rowHeight - size.height()) / 2, size.width(), size.height());
    };
    const auto placeRow = [&](std::initializer_list<QWidget*> widgets, int x, int rowTop, int rowHeight) {
        for (QWidget* widget : widgets) {
            place(widget, x, rowTop, rowHeight, widget->sizeHint());
            x += widget->sizeHint().width() + m.innerGap;
        }
    };
    const QSize tools = tools_->sizeHint();
    // In one row every group shares the full inner height; in two, each row is as tall as its
    // tallest group.
    const int topHeight = two ? std::max(tools.height(), m.history.height()) : m.oneRowHeight - 2 * m.padY;
    const int bottomTop = two ? m.padY + topHeight + m.rowGap : m.padY;
    const int bottomHeight = two ? std::max(m.zoom.height(), m.page.height()) : topHeight;
    place(tools_, m.padX, m.padY, topHeight, tools);
    placeRow({undo_, redo_}, m.padX + tools.width() + m.groupGap, m.padY, topHeight);
    // The page group keeps to the trailing edge; the zoom group stands before it, or leads the second row.
    const int pageX = width() - m.padX - m.page.width();
    const int zoomX = two ? m.padX : pageX - m.groupGap - m.zoom.width();
    placeRow({zoomOut_, zoomMenu_, zoomIn_}, zoomX, bottomTop, bottomHeight);
    place(page_, pageX, bottomTop, bottomHeight, QSize(m.fieldWidth, page_->sizeHint().height()));
    // The count's place, after the field and its gap, is kept for paintEvent.
    pageCountRect_ = QRectF(pageX + m.fieldWidth + m.pageGap, bottomTop, m.countWidth, bottomHeight);
}

void CanvasBar::paintEvent(QPaintEvent* event) {
    FilledPanel::paintEvent(event);
    // Drawn, not a label: the field's own name already says what the count belongs to.
    QPainter painter(this);
    painter.setFont(countFont(this));
    painter.setPen(Theme::color(Theme::Token::muted));
    painter.drawText(pageCountRect_, Qt::AlignLeft | Qt::AlignVCenter, pageCount_);
}

void CanvasBar::resizeEvent(QResizeEvent* event) {
    FilledPanel::resizeEvent(event);
    // Children are placed again on every resize, since nothing else lays them out.
    arrange();
}

bool CanvasBar::event(QEvent* event) {
    // The base class handles the event first. A child's layout request or a text scale change then
    // updates the geometry and rearranges the bar, as sizes may have moved.
    const bool handled = FilledPanel::event(event);
    if (event->type() == TextScale::changeEventType() || event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        arrange();
        update();
    }
    return handled;
}

}  // namespace kivo
