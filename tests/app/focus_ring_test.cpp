// Every kind of push button reached with Tab shows where the keyboard is, in light and in dark: pixels of its
// face turn to a colour that stands out from what was there by at least 3 to 1, the contrast a control's
// boundary needs to be seen (the primary button, filled with the focus colour itself, is one of them). Space,
// Return and Enter press it once each; Shift+Return, Ctrl+Return and a held key's repeats do not. A scroll
// bar's handle stands out from its groove by the same 3 to 1, in both appearances and both directions.

#include <QHBoxLayout>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

#include "app_test_support.hpp"
#include "design/appearance.hpp"
#include "design/hero_button.hpp"

using namespace kivo;
using namespace kivo::testing;

namespace {

double luminance(const QColor& colour) {
    const auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

// The most any pixel of `after` stands out from the same pixel of `before`, as a contrast ratio.
double contrast(const QColor& one, const QColor& other) {
    const double a = luminance(one);
    const double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

double standsOut(const QImage& before, const QImage& after) {
    double most = 1.0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
        for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
            most = std::max(most, contrast(before.pixelColor(x, y), after.pixelColor(x, y)));
        }
    }
    return most;
}

}  // namespace

class FocusRingTest : public QObject {
    Q_OBJECT

private slots:
    void everyButtonShowsTheKeyboardIsOnIt_data() {
        columns<HeroButtonVariant, ColorScheme>({"variant", "scheme"});
        const std::pair<const char*, HeroButtonVariant> variants[] = {
            {"primary", HeroButtonVariant::primary},   {"secondary", HeroButtonVariant::secondary},
            {"tertiary", HeroButtonVariant::tertiary}, {"ghost", HeroButtonVariant::ghost},
            {"danger", HeroButtonVariant::danger},     {"dangerSoft", HeroButtonVariant::dangerSoft},
        };
        for (const auto& [name, variant] : variants) {
            QTest::addRow("%s light", name) << variant << ColorScheme::light;
            QTest::addRow("%s dark", name) << variant << ColorScheme::dark;
        }
    }

    void aScrollBarsHandleStandsOutFromItsGroove_data() {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addColumn<ColorScheme>("scheme");
        for (const auto& [name, scheme] :
             {std::pair{"light", ColorScheme::light}, {"dark", ColorScheme::dark}}) {
            QTest::addRow("vertical %s", name) << Qt::Vertical << scheme;
            QTest::addRow("horizontal %s", name) << Qt::Horizontal << scheme;
        }
    }

    void aScrollBarsHandleStandsOutFromItsGroove() {
        QFETCH(Qt::Orientation, orientation);
        QFETCH(ColorScheme, scheme);
        Appearance::instance().overrideScheme(scheme);
        struct Light {
            ~Light() { Appearance::instance().overrideScheme(ColorScheme::light); }
        } light;
        QScrollBar bar(orientation);
        bar.setRange(0, 300);
        bar.setPageStep(100);
        bar.resize(orientation == Qt::Vertical ? QSize(bar.sizeHint().width(), 300)
                                               : QSize(300, bar.sizeHint().height()));
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QImage drawn = bar.grab().toImage();
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = orientation;
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.sliderPosition = bar.sliderPosition();
        option.sliderValue = bar.value();
        option.pageStep = bar.pageStep();
        option.singleStep = bar.singleStep();
        option.upsideDown = false;
        const auto centre = [&](QStyle::SubControl part) {
            return drawn.pixelColor(
                bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, part, &bar).center());
        };
        const double ratio =
            contrast(centre(QStyle::SC_ScrollBarSlider), centre(QStyle::SC_ScrollBarAddPage));
        QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("the handle stands out %1 to 1").arg(ratio)));
    }

    void everyButtonShowsTheKeyboardIsOnIt() {
        QFETCH(HeroButtonVariant, variant);
        QFETCH(ColorScheme, scheme);
        Appearance::instance().overrideScheme(scheme);
        struct Light {
            ~Light() { Appearance::instance().overrideScheme(ColorScheme::light); }
        } light;
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* before =
            new HeroButton(QStringLiteral("Later"), HeroButtonVariant::tertiary, HeroButtonSize::md, &window);
        auto* button = new HeroButton(QStringLiteral("Restore"), variant, HeroButtonSize::md, &window);
        row->addWidget(before);
        row->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        before->setFocus(Qt::OtherFocusReason);
        QVERIFY(waitUntil([&] { return before->hasFocus(); }));
        const QImage rest = button->grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        const double contrast = standsOut(rest, focused);
        QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("the ring stands out %1 to 1").arg(contrast)));

        int pressed = 0;
        connect(button, &QAbstractButton::clicked, this, [&] { ++pressed; });
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            bool repeat;
            int presses;
        } keys[] = {
            {Qt::Key_Space, Qt::NoModifier, false, 1},       {Qt::Key_Return, Qt::NoModifier, false, 1},
            {Qt::Key_Enter, Qt::KeypadModifier, false, 1},   {Qt::Key_Return, Qt::ShiftModifier, false, 0},
            {Qt::Key_Return, Qt::ControlModifier, false, 0}, {Qt::Key_Return, Qt::NoModifier, true, 0},
        };
        for (const auto& row : keys) {
            pressed = 0;
            if (row.repeat) {
                QKeyEvent held(QEvent::KeyPress, row.key, row.modifiers, QString(), true);
                QApplication::sendEvent(button, &held);
            } else {
                QTest::keyClick(button, row.key, row.modifiers);
            }
            // A press shows the button down until its click; a key that does not press it leaves it up.
            if (row.presses > 0) QVERIFY(waitUntil([&] { return pressed > 0 && !button->isDown(); }));
            QVERIFY2(pressed == row.presses && !button->isDown(),
                     qPrintable(QStringLiteral("key %1 with %2 pressed it %3 times")
                                    .arg(row.key)
                                    .arg(int(row.modifiers))
                                    .arg(pressed)));
        }
    }
};

KIVO_APP_TEST_MAIN(FocusRingTest)
#include "focus_ring_test.moc"
