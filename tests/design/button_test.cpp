// HeroButton's fills, borders, press and metrics as drawn offscreen, chips, stray standard buttons under
// the proxy style, and what assistive technologies read.

#include <QAccessible>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "design/chip.hpp"
#include "design/hero_button.hpp"
#include "design/symbols.hpp"
#include "design/text_scale.hpp"
#include "design_test_support.hpp"

using kivo::Appearance;
using kivo::Chip;
using kivo::ChipTone;
using kivo::ColorScheme;
using kivo::HeroButton;
using kivo::HeroButtonSize;
using kivo::HeroButtonVariant;
using kivo::testing::Stage;
using kivo::Theme::Token;

namespace {

// The five states fillsFollowVariantAndState puts a button in; disabledHover is a disabled button
// with the pointer over it.
enum class State { rest, hover, pressed, disabled, disabledHover };

// The theme's background for a scheme: buttons are grabbed over it and translucent fills are
// composited onto it.
QColor background(ColorScheme scheme) { return kivo::Theme::color(Token::background, scheme); }

}  // namespace

// Each private slot is a test; a slot ending in _data feeds its namesake one row at a time.
class ButtonTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before any test.
    void initTestCase() { kivo::testing::prepareApplication(); }
    // Before each test the pointer moves away, so a widget opening under it does not start out
    // hovered.
    void init() { kivo::testing::movePointerAway(); }
    // After each test the scheme goes back to light and motion to reduced, undoing what the fill
    // and press tests change, so every test starts from the same appearance.
    void cleanup() {
        Appearance::instance().overrideScheme(ColorScheme::light);
        Appearance::instance().overrideReduceMotion(true);
    }

    // One row for each variant up to dangerSoft, each state and each scheme. The size alternates
    // with the parity of v + s, so both sizes appear without doubling the rows. Variant and state
    // go in as ints and are cast back.
    void fillsFollowVariantAndState_data() {
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("small");
        for (const bool dark : {false, true}) {
            for (int v = 0; v <= int(HeroButtonVariant::dangerSoft); ++v) {
                for (int s = 0; s <= int(State::disabledHover); ++s) {
                    const bool small = (v + s) % 2 == 0;
                    QTest::newRow(qPrintable(
                        QStringLiteral("%1 variant %2 state %3").arg(dark ? "dark" : "light").arg(v).arg(s)))
                        << v << s << dark << small;
                }
            }
        }
    }
    void fillsFollowVariantAndState() {
        QFETCH(int, variant);
        QFETCH(int, state);
        QFETCH(bool, dark);
        QFETCH(bool, small);
        const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
        Appearance::instance().overrideScheme(scheme);
        auto* button = new HeroButton(QStringLiteral("Apply"), static_cast<HeroButtonVariant>(variant),
                                      small ? HeroButtonSize::sm : HeroButtonSize::md);
        Stage stage(button, 1.0, 4);
        const auto st = static_cast<State>(state);
        // Disabling comes before the pointer moves in, so disabledHover checks that a disabled
        // button still reports hover.
        if (st == State::disabled || st == State::disabledHover) button->setEnabled(false);
        if (st == State::hover || st == State::disabledHover)
            QTest::mouseMove(button, QPoint(6, button->height() / 2));
        if (st == State::pressed)
            QTest::mousePress(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        QCOMPARE(button->isHovered(), st == State::hover || st == State::disabledHover);

        // Only hover and press count as active; a disabled button under the pointer keeps its
        // resting colours.
        const bool active = st == State::hover || st == State::pressed;
        const auto colours = HeroButton::colors(static_cast<HeroButtonVariant>(variant), active, scheme);
        // The fill may be translucent, so it is composited over the background, as the grab will
        // show it.
        QColor expected = kivo::testing::over(colours.fill, background(scheme));
        // A disabled button shows at half opacity: the composited colour is laid at 0.5 over the
        // background again.
        if (!button->isEnabled())
            expected = kivo::testing::over(kivo::Theme::withOpacity(expected, 0.5), background(scheme));
        const QImage image = kivo::testing::grabbedOver(*button, background(scheme));
        // Inside the left end of the capsule, clear of its edge and of the text.
        KIVO_COMPARE_COLOR(kivo::testing::pixel(image, QPointF(6, button->height() / 2.0)), expected, 2);

        // Only tertiary has a border: the top edge's middle shows it, elsewhere the fill reaches the edge.
        // A disabled button dims each layer, so its border lies at half opacity over the dimmed fill.
        QColor edge = expected;
        if (variant == int(HeroButtonVariant::tertiary)) {
            edge = kivo::Theme::color(Token::border, scheme);
            if (!button->isEnabled())
                edge = kivo::testing::over(kivo::Theme::withOpacity(edge, 0.5), expected);
        }
        // The middle of the top edge, compared with a tolerance of 3 rather than the 2 used for
        // the fill.
        KIVO_COMPARE_COLOR(kivo::testing::pixel(image, QPointF(button->width() / 2.0, 0)), edge, 3);
        // Releases the press this row made.
        if (st == State::pressed)
            QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        // Off the button, so the next window opening here is not hovered.
        QTest::mouseMove(&stage.window, QPoint(1, 1));
    }

    // Cleanup leaves motion reduced, so the first press must not shrink the button at all. Once
    // motion is allowed, the scale eases to 0.97 while the press is held and back to 1.0 on
    // release, and the QTRY checks wait out that change.
    void pressShrinksOnlyWithMotion() {
        auto* button = new HeroButton(QStringLiteral("Apply"), HeroButtonVariant::primary);
        Stage stage(button, 1.0, 4);
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        button->repaint();
        QCOMPARE(button->pressScale(), 1.0);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));

        Appearance::instance().overrideReduceMotion(false);
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        button->repaint();
        QTRY_VERIFY(std::abs(button->pressScale() - 0.97) < 1e-6);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        button->repaint();
        QTRY_COMPARE(button->pressScale(), 1.0);
    }

    // Padding grows in step with the text scale: sm is 10 by 4 and md 13 by 6 at scale 1, so md at
    // 1.5 expects 19.5 by 9. Icon-only buttons have less side padding, 6 or 8, and a minimum width
    // of 22 or 26 times the scale; text buttons expect 0, which any width meets.
    void metricsFollowTheTextScale_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("small");
        QTest::addColumn<bool>("iconOnly");
        QTest::addColumn<double>("horizontal");
        QTest::addColumn<double>("vertical");
        QTest::addColumn<double>("minimumWidth");
        for (const double s : {1.0, 1.5, 2.0}) {
            const QString at = QStringLiteral(" at %1").arg(s);
            QTest::newRow(qPrintable("sm" + at)) << s << true << false << 10 * s << 4 * s << 0.0;
            QTest::newRow(qPrintable("md" + at)) << s << false << false << 13 * s << 6 * s << 0.0;
            QTest::newRow(qPrintable("sm icon" + at)) << s << true << true << 6 * s << 4 * s << 22 * s;
            QTest::newRow(qPrintable("md icon" + at)) << s << false << true << 8 * s << 6 * s << 26 * s;
        }
    }
    void metricsFollowTheTextScale() {
        QFETCH(double, scale);
        QFETCH(bool, small);
        QFETCH(bool, iconOnly);
        QFETCH(double, horizontal);
        QFETCH(double, vertical);
        QFETCH(double, minimumWidth);
        const auto size = small ? HeroButtonSize::sm : HeroButtonSize::md;
        HeroButton* button = iconOnly
                                 ? HeroButton::iconOnly(QStringLiteral("plus"), QStringLiteral("Zoom in"),
                                                        HeroButtonVariant::ghost, size)
                                 : new HeroButton(QStringLiteral("Apply"), HeroButtonVariant::tertiary, size);
        Stage stage(button, scale, 4);
        QCOMPARE(button->padding().left(), horizontal);
        QCOMPARE(button->padding().top(), vertical);
        QVERIFY(button->width() >= minimumWidth);
        // The height must fit the scaled font and both vertical paddings, yet stay within 1.6
        // times the font plus padding and one pixel: an md button at scale 1 with a body size of B
        // lies between B + 12 and 1.6B + 13.
        const double font =
            kivo::basePoints(small ? kivo::ScaledTextStyle::callout : kivo::ScaledTextStyle::body) * scale;
        QVERIFY(button->height() >= font + 2 * vertical);
        QVERIFY(button->height() <= font * 1.6 + 2 * vertical + 1);
    }

    // Neutral chips take the default fill as it is; every other tone takes its own colour at 15%
    // opacity, compared after compositing over the light background.
    void chipsFillByTone_data() {
        QTest::addColumn<int>("tone");
        QTest::addColumn<QColor>("fill");
        const auto c = [](Token t) { return kivo::Theme::color(t, ColorScheme::light); };
        QTest::newRow("neutral") << int(ChipTone::neutral) << c(Token::defaultFill);
        QTest::newRow("accent") << int(ChipTone::accent) << kivo::Theme::withOpacity(c(Token::accent), 0.15);
        QTest::newRow("success") << int(ChipTone::success)
                                 << kivo::Theme::withOpacity(c(Token::success), 0.15);
        QTest::newRow("warning") << int(ChipTone::warning)
                                 << kivo::Theme::withOpacity(c(Token::warning), 0.15);
        QTest::newRow("danger") << int(ChipTone::danger) << kivo::Theme::withOpacity(c(Token::danger), 0.15);
    }
    void chipsFillByTone() {
        QFETCH(int, tone);
        QFETCH(QColor, fill);
        auto* chip = new Chip(QStringLiteral("Saved"), static_cast<ChipTone>(tone));
        Stage stage(chip, 1.0, 4);
        const QColor ground = background(ColorScheme::light);
        const QImage image = kivo::testing::grabbedOver(*chip, ground);
        // Sampled 4 px in from the left, at mid height.
        KIVO_COMPARE_COLOR(kivo::testing::pixel(image, QPointF(4, chip->height() / 2.0)),
                           kivo::testing::over(fill, ground), 2);
    }

    // A chip with a symbol must be wider than the same text alone, so the plain chip keeps no room
    // for a symbol.
    void chipGrowsWithTheScaleAndHasNoGapWithoutSymbol() {
        auto* plain = new Chip(QStringLiteral("Saved"));
        auto* marked = new Chip(QStringLiteral("Saved"), ChipTone::danger,
                                QStringLiteral("exclamationmark.triangle.fill"));
        Stage one(plain, 1.0, 4);
        Stage two(marked, 1.0, 4);
        QVERIFY(marked->width() > plain->width());
        const QSize atOne = plain->sizeHint();
        // Doubling the text scale of the plain chip's window must about double its size hint: the
        // width within 12% of twice the old, the height within 3 px.
        kivo::TextScale::apply(&one.window, 2.0);
        const QSize atTwo = plain->sizeHint();
        QVERIFY(std::abs(atTwo.width() - 2.0 * atOne.width()) <= 0.12 * atTwo.width());
        QVERIFY(std::abs(atTwo.height() - 2.0 * atOne.height()) <= 3);
    }

    // A plain QPushButton, not a HeroButton, must still be drawn like a tertiary one: the default
    // fill inside, the border on its top edge, and a height 12 px over its font's line height.
    void strayPushButtonsLookTertiary() {
        auto* button = new QPushButton(QStringLiteral("Cancel"));
        Stage stage(button, 1.0, 4);
        const QImage image = kivo::testing::grabbedOver(*button, background(ColorScheme::light));
        KIVO_COMPARE_COLOR(kivo::testing::pixel(image, QPointF(6, button->height() / 2.0)),
                           kivo::Theme::color(Token::defaultFill, ColorScheme::light), 2);
        KIVO_COMPARE_COLOR(kivo::testing::pixel(image, QPointF(button->width() / 2.0, 0)),
                           kivo::Theme::color(Token::border, ColorScheme::light), 3);
        QCOMPARE(button->sizeHint().height(), button->fontMetrics().height() + 12);
    }

    // A menu item's label is drawn whole at every text size: as it is drawn in a menu widened by a longer
    // item, where nothing can be cut.
    void menuLabelsAreDrawnWhole() {
        // For each label and each pixel size from 13 upward in steps of 0.65, the label is drawn
        // in a menu of its own and in one widened by a longer item. Any difference counts as a cut
        // and is named in the failure message.
        int cut = 0;
        QStringList seen;
        for (const char* text :
             {"Extract Page…", "Save a Copy…", "Rotate Right", "Fit Width", "Copy MCP Config"}) {
            const QString label = QString::fromUtf8(text);
            for (double pixels = 13.0; pixels <= 26.0; pixels += 0.65) {
                // Renders a fresh menu with the label at the given pixel size and crops its first
                // item 2 px inside each edge. A width of 0 means the item's width less 20; the
                // widened menu is cropped to the plain crop's width, so both images are the same
                // size.
                const auto drawn = [&](bool widened, int width) {
                    QWidget window;
                    QMenu menu(&window);
                    QFont font = window.font();
                    font.setPointSizeF(kivo::pointSizeForPixels(pixels, &window));
                    menu.setFont(font);
                    menu.addAction(label);
                    if (widened) menu.addAction(label + QStringLiteral(" and more room besides"));
                    menu.resize(menu.sizeHint());
                    QImage image(menu.size(), QImage::Format_ARGB32);
                    image.fill(Qt::transparent);
                    menu.render(&image);
                    const QRect item = menu.actionGeometry(menu.actions().front());
                    // The item's right end holds no label, only room, which the widened menu has more of;
                    // its edges touch the menu's frame, which the widened menu draws elsewhere.
                    return image.copy(item.x() + 2, item.y() + 2, width > 0 ? width : item.width() - 20,
                                      item.height() - 4);
                };
                const QImage alone = drawn(false, 0);
                // The two crops must match pixel for pixel: if the plain menu cut or shortened the
                // label, the widened one's fuller label would differ.
                if (alone != drawn(true, alone.width())) {
                    ++cut;
                    seen << QStringLiteral("%1 at %2 px").arg(label).arg(pixels);
                }
            }
        }
        QVERIFY2(cut == 0, qPrintable(seen.join(QStringLiteral(", "))));
    }

    // Every symbol the window and the inspector name is bundled and draws something.
    void symbolsAreBundled() {
        const QStringList named{"checkmark",
                                "exclamationmark.triangle.fill",
                                "xmark.octagon.fill",
                                "sparkles",
                                "quote.opening",
                                "wand.and.stars",
                                "arrow.up",
                                "key.fill",
                                "arrow.clockwise",
                                "trash",
                                "doc.richtext",
                                "doc.plaintext",
                                "doc.text.magnifyingglass",
                                "list.bullet.rectangle.portrait",
                                "info.circle",
                                "cursorarrow",
                                "highlighter",
                                "note.text",
                                "textformat",
                                "pencil.tip",
                                "photo",
                                "signature",
                                "arrow.uturn.backward",
                                "arrow.uturn.forward",
                                "minus",
                                "plus",
                                "folder",
                                "square.and.arrow.down",
                                "square.and.arrow.down.on.square",
                                "magnifyingglass"};
        // Each symbol must exist and, painted in black into a clear 24 by 24 image, ink at least
        // 10 pixels past half alpha but fewer than 438, half the square plus 150, so it draws a
        // shape rather than nothing or a filled block.
        for (const QString& name : named) {
            QVERIFY2(kivo::Symbols::exists(name), qPrintable(name));
            QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            kivo::Symbols::paint(painter, QRectF(0, 0, 24, 24), name, Qt::black);
            painter.end();
            int inked = 0;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            QVERIFY2(inked >= 10 && inked < 24 * 24 / 2 + 150,
                     qPrintable(name + ": " + QString::number(inked)));
        }
        // The bundle holds exactly as many names as this list. An unknown name is refused, and so
        // is a name shaped like a path leading up and out.
        QCOMPARE(kivo::Symbols::names().size(), named.size());
        QVERIFY(!kivo::Symbols::exists(QStringLiteral("no.such.symbol")));
        QVERIFY(!kivo::Symbols::exists(QStringLiteral("../symbols/checkmark")));
    }

    // A text button reads as a Button named by its text, and its press action clicks it once. An
    // icon-only button is named and tooltipped by its label, not its symbol's name, and reports
    // being disabled. A chip reads as static text named by its text until an accessible name
    // replaces it.
    void accessibility() {
        auto* text =
            new HeroButton(QStringLiteral("Restart Worker"), HeroButtonVariant::primary, HeroButtonSize::sm);
        Stage stage(text, 1.0, 4);
        auto* icon = HeroButton::iconOnly(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo"),
                                          HeroButtonVariant::ghost, HeroButtonSize::sm, &stage.window);
        auto* chip = new Chip(QStringLiteral("Rev 12"), ChipTone::neutral, QString(), &stage.window);
        icon->setEnabled(false);

        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(text);
        QVERIFY(a != nullptr);
        QCOMPARE(a->role(), QAccessible::Button);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Restart Worker"));
        QSignalSpy clicks(text, &QAbstractButton::clicked);
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks.count(), 1);

        QAccessibleInterface* b = QAccessible::queryAccessibleInterface(icon);
        QCOMPARE(b->role(), QAccessible::Button);
        QCOMPARE(b->text(QAccessible::Name), QStringLiteral("Undo"));
        QVERIFY(b->state().disabled);
        QCOMPARE(icon->toolTip(), QStringLiteral("Undo"));

        QAccessibleInterface* c = QAccessible::queryAccessibleInterface(chip);
        QCOMPARE(c->role(), QAccessible::StaticText);
        QCOMPARE(c->text(QAccessible::Name), QStringLiteral("Rev 12"));
        chip->setAccessibleName(QStringLiteral("Revision 12"));
        QCOMPARE(c->text(QAccessible::Name), QStringLiteral("Revision 12"));
    }
};

// Builds a main that runs every ButtonTest slot; the moc file included below supplies the
// meta-object code those slots need.
QTEST_MAIN(ButtonTest)
#include "button_test.moc"
