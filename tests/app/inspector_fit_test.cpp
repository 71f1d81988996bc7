// The inspector at its narrowest, at every text size step: each tab, filled as a person fills it (an
// answer with citations, the Anthropic key in the owner-only file, search hits and a note, the sample
// form, the document's facts), fits its column. Nothing reaches past the scroll area's right edge, no
// control is squeezed below its smallest size, no chip or clamped text (a search hit's preview, a quote) is
// given less height than its lines take, and every pill stands in one row, "Answers from" and the scope
// giving way to drop-downs of the same choices where theirs cannot. No drop-down cuts the choice it shows
// and no chip elides its words: the chosen model and where the key is are read whole, in lines where need
// be. The Form tab's drop-downs wear its text fields' chrome. Screenshots of every tab at 1.0, 1.5 and 2.0,
// light and dark.

#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QtMath>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextLayout>

#include <array>
#include <iostream>

#include "app/inspector/annotations_card.hpp"
#include "app/inspector/assistant_composer.hpp"
#include "app/inspector/inspector_panel.hpp"
#include "app/inspector/page_tab.hpp"
#include "app/inspector/provider_card.hpp"
#include "app/shell/find_field.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/text_size_steps.hpp"
#include "app_test_support.hpp"
#include "design/appearance.hpp"
#include "design/chip.hpp"
#include "design/clamped_label.hpp"
#include "design/hero_field.hpp"
#include "design/pill_segment.hpp"
#include "design/row_button.hpp"
#include "fake_http_server.hpp"
#include "test_pdfs.hpp"
#include "workspace/assistant_session.hpp"

using namespace kivo;
using namespace kivo::testing;

namespace {

// Where a drop-down's style draws its current text: its edit field, less the icon and the gap after it.
QRect comboTextRoom(const QComboBox& combo) {
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = combo.isEditable();
    option.frame = combo.hasFrame();
    option.currentText = combo.currentText();
    option.currentIcon = combo.itemIcon(combo.currentIndex());
    option.iconSize = combo.iconSize();
    QRect field =
        combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
    if (!option.currentIcon.isNull()) field.adjust(option.iconSize.width() + 4, 0, 0, 0);
    // The style draws the text one pixel in from each side.
    return field.adjusted(1, 0, -1, 0);
}

// Which widget of `tab` sticks out of the viewport, or is narrower than it can be drawn; empty when none.
QStringList overflowing(QScrollArea& scroll) {
    QWidget* viewport = scroll.viewport();
    QStringList found;
    for (QWidget* widget : scroll.widget()->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(viewport) || widget->isWindow()) continue;
        const QRect placed(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        const QString name = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
                             widget->objectName() + QLatin1Char(' ') + widget->accessibleName();
        if (placed.right() >= viewport->width())
            found << QStringLiteral("%1 ends at %2 of %3")
                         .arg(name)
                         .arg(placed.right() + 1)
                         .arg(viewport->width());
        const int least = widget->minimumSizeHint().width();
        if (least > 0 && widget->width() < least &&
            widget->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored)
            found << QStringLiteral("%1 is %2 wide, needs %3").arg(name).arg(widget->width()).arg(least);
        // What the layout gave in height: a chip as tall as its text, a clamped label as tall as the lines
        // its clamp shows at its width, and those lines the whole clamp (nothing elided sooner), inside its
        // parent.
        if (qobject_cast<const Chip*>(widget) && widget->height() < widget->sizeHint().height())
            found << QStringLiteral("%1 is %2 tall, needs %3")
                         .arg(name)
                         .arg(widget->height())
                         .arg(widget->sizeHint().height());
        if (const auto* clamped = qobject_cast<const ClampedLabel*>(widget)) {
            const QRect room = clamped->contentsRect();
            const QString shown =
                ClampedLabel::clamp(clamped->fullText(), clamped->font(), room.width(), clamped->maxLines());
            const int lines = static_cast<int>(shown.count(QLatin1Char('\n'))) + 1;
            const int tall = ClampedLabel::textHeight(clamped->font(), lines);
            if (room.height() < tall)
                found << QStringLiteral("%1 has %2 px for %3 lines of %4 px")
                             .arg(name)
                             .arg(room.height())
                             .arg(lines)
                             .arg(tall);
            if (clamped->text() != shown)
                found << QStringLiteral("%1 shows \"%2\", not \"%3\"").arg(name, clamped->text(), shown);
            const QRect placed(clamped->mapToParent(room.topLeft()), room.size());
            if (!clamped->parentWidget()->rect().contains(placed))
                found << QStringLiteral("%1 is cut by its row").arg(name);
        }
        // A drop-down shows its whole choice, or a person cannot tell what is chosen; with none chosen yet,
        // its whole placeholder.
        const auto* combo = qobject_cast<const QComboBox*>(widget);
        const QString choice = combo == nullptr            ? QString()
                               : combo->currentIndex() < 0 ? combo->placeholderText()
                                                           : combo->currentText();
        if (combo && !choice.isEmpty()) {
            const QRect room = comboTextRoom(*combo);
            const int needs = combo->fontMetrics().horizontalAdvance(choice);
            // One that grows in height for its width may lay its choice in lines: each within its field,
            // the field as tall as they are.
            QTextLayout lines(choice, combo->font());
            QTextOption wrap;
            wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            lines.setTextOption(wrap);
            lines.beginLayout();
            int count = 0;
            double widest = 0;
            for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine(), ++count) {
                line.setLineWidth(room.width());
                widest = std::max(widest, line.naturalTextWidth());
            }
            lines.endLayout();
            const bool inLines = combo->hasHeightForWidth() && widest <= room.width() &&
                                 room.height() >= count * combo->fontMetrics().lineSpacing();
            if (needs > room.width() && !inLines)
                found << QStringLiteral("%1 shows \"%2\" in %3 px, needs %4")
                             .arg(name, choice)
                             .arg(room.width())
                             .arg(needs);
        }
        // A chip narrower than its one line elides, unless it lays its words in lines, each word whole.
        if (const auto* chip = qobject_cast<const Chip*>(widget);
            chip && chip->width() < chip->sizeHint().width()) {
            const bool inLines =
                chip->hasHeightForWidth() && chip->height() >= chip->heightForWidth(chip->width());
            if (!inLines)
                found << QStringLiteral("%1 elides \"%2\" in %3 px, needs %4")
                             .arg(name, chip->text())
                             .arg(chip->width())
                             .arg(chip->sizeHint().width());
            else if (chip->minimumSizeHint().width() > chip->width())
                found << QStringLiteral("%1 breaks a word of \"%2\"").arg(name, chip->text());
        }
        // A wrapping label narrower than one of its words breaks that word in two.
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->wordWrap()) {
            const QRegularExpression space(QStringLiteral("\\s+"));
            QStringList words = label->text().split(space, Qt::SkipEmptyParts);
            // A clamped label breaks lines itself, so its shown lines hold the halves: read its own words,
            // as many as it shows.
            if (const auto* clamped = qobject_cast<const ClampedLabel*>(widget))
                words = clamped->fullText().split(space, Qt::SkipEmptyParts).mid(0, words.size());
            for (const QString& word : words) {
                if (label->fontMetrics().horizontalAdvance(word) > label->contentsRect().width())
                    found << QStringLiteral("%1 breaks \"%2\" in %3 px").arg(name, word).arg(label->width());
            }
        }
    }
    return found;
}

// The drop-downs standing in for "Answers from" and the scope that are narrower than their longest title
// needs, as failures at `row`.
QStringList cutPickers(const QWidget& inspector, const QString& row) {
    QStringList found;
    for (const char* name : {"providerPicker", "scopePicker"}) {
        const QComboBox& picker = *named<QComboBox>(inspector, name);
        if (picker.isVisible() && picker.width() < picker.sizeHint().width())
            found << QStringLiteral("%1: the %2 drop-down is %3 wide, its titles need %4")
                         .arg(row, picker.accessibleName())
                         .arg(picker.width())
                         .arg(picker.sizeHint().width());
    }
    return found;
}

// The drop-downs of `scroll` that do not wear the chrome of the text fields beside them, as failures at
// `row`: the same face and border at the middle of their leading edge, and a rounded corner.
QStringList unlikeTheFields(const QScrollArea& scroll, const QString& row) {
    const auto edge = [](QWidget& widget) {
        const QImage drawn = widget.grab().toImage();
        const int middle = drawn.height() / 2;
        return std::array{drawn.pixelColor(0, middle), drawn.pixelColor(4, middle), drawn.pixelColor(0, 0)};
    };
    HeroField* field = nullptr;
    for (HeroField* candidate : scroll.widget()->findChildren<HeroField*>()) {
        if (candidate->isVisible() && !candidate->isFocused() && candidate->isEnabled()) field = candidate;
    }
    if (field == nullptr) return {QStringLiteral("%1: no field to compare with").arg(row)};
    const auto [fieldBorder, fieldFace, fieldCorner] = edge(*field);
    QStringList found;
    for (QComboBox* combo : scroll.widget()->findChildren<QComboBox*>()) {
        if (!combo->isVisible() || combo->hasFocus() || !combo->isEnabled()) continue;
        const auto [border, face, corner] = edge(*combo);
        if (border != fieldBorder || face != fieldFace || corner == face)
            found << QStringLiteral("%1: the %2 drop-down's edge is %3 on %4, a field's %5 on %6%7")
                         .arg(row, combo->accessibleName(), border.name(), face.name(), fieldBorder.name(),
                              fieldFace.name(),
                              corner == face ? QStringLiteral(", its corner square") : QString());
    }
    return found;
}

}  // namespace

class InspectorFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The key store finds no keyring here and keeps the key in the owner-only file.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus");
        EditorSettings settings;
        settings.setAssistantProvider("local");
        settings.setAssistantModel("");
        settings.setInterfaceTextScale(1.0);
    }

    void everyTabFitsItsNarrowestColumnAtEveryTextSize() {
        FakeHttpServer hosted([](const RecordedRequest&, FakeConnection& connection) {
            connection.respond(200, R"({"data":[{"id":"claude-opus-5","display_name":"Opus 5"}]})");
        });
        const ScopedEnv url("KIVO_PDF_ANTHROPIC_URL", hosted.url());
        Scratch scratch;
        const auto sample = corpus("libreoffice-form.pdf");
        const auto file = scratch.docs() / "form.pdf";
        if (sample.empty()) writeFile(file, makeFillFormPdf());
        else std::filesystem::copy_file(sample, file);
        auto editor = startEditor(scratch, {file.string()});
        QVERIFY(editor);
        Workspace& workspace = editor->workspace();
        MainWindow& window = editor->window();
        InspectorPanel& inspector = *window.inspector();
        QVERIFY(waitUntil([&] { return workspace.sessionId().has_value() && workspace.inspect(); }));

        // An answer with its citations, then the key kept in the file, which the card shows as a row.
        workspace.assistant().setAssistantQuery("What does the form ask for?");
        workspace.assistant().setAssistantScope(AssistantScope::document);
        workspace.assistant().askAssistant();
        QVERIFY(waitUntil([&] { return workspace.assistant().assistantAnswer().has_value(); }));
        auto& card = *inspector.findChild<ProviderCard*>("providerCard");
        QTest::mouseClick(named<PillSegment>(card, "providerPill")->segments().at(2), Qt::LeftButton);
        QTest::keyClicks(named<HeroField>(card, "keyField")->lineEdit(), "sk-narrow");
        QTest::mouseClick(inspector.findChild<QWidget*>("saveKey"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return card.shown() == ProviderCard::Shown::keyModels; }));
        // Search hits and a note, selected so its editor shows.
        search(window, QStringLiteral("Name"));
        workspace.selectArea(PDFRect{72, 600, 96, 624});
        workspace.addNoteAtSelection();
        QVERIFY(waitUntil([&] { return workspace.status() == "Note added"; }));
        workspace.selectAnnotation(workspace.inspect()->annotations->front().id);

        window.resize(MainWindow::initialWidth, 1500);
        named<QSplitter>(window, "columns")->setSizes({210, 2000, 0});
        QCOMPARE(inspector.width(), inspector.minimumWidth());
        QStringList failures;
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            Appearance::instance().overrideScheme(scheme);
            for (const double step : TextSizeSteps::steps) {
                editor->app->settings().setInterfaceTextScale(step);
                // Larger text widens the column; a person may still drag it back to its least width.
                named<QSplitter>(window, "columns")->setSizes({210, 2000, 0});
                for (const InspectorTabInfo& tab : inspectorTabs) {
                    editor->app->settings().setInspectorTab(std::string(tab.rawValue));
                    QScrollArea& scroll = *inspectorBody(inspector, tab.tab);
                    QTest::qWait(30);
                    QCoreApplication::sendPostedEvents();
                    for (const QString& found : overflowing(scroll))
                        failures << QStringLiteral("%1 at %2: %3").arg(tab.title).arg(step).arg(found);
                    if (tab.tab == InspectorTab::form)
                        failures << unlikeTheFields(scroll,
                                                    QStringLiteral("Form at %1 in %2")
                                                        .arg(step)
                                                        .arg(scheme == ColorScheme::dark ? "dark" : "light"));
                    // A pill split over rows reads as broken, whichever pill it is.
                    for (const PillSegment* pill : inspector.findChildren<PillSegment*>()) {
                        if (pill->isVisible() && pill->rowCountFor(pill->width()) != 1)
                            failures << QStringLiteral("%1 at %2: the %3 pill stands in %4 rows")
                                            .arg(tab.title)
                                            .arg(step)
                                            .arg(pill->label())
                                            .arg(pill->rowCountFor(pill->width()));
                    }
                    // "Answers from" and the scope are each their pill or the drop-down of the same choices.
                    const std::pair<const char*, const char*> choices[] = {{"providerPill", "providerPicker"},
                                                                           {"scope", "scopePicker"}};
                    failures << cutPickers(inspector, QStringLiteral("%1 at %2").arg(tab.title).arg(step));
                    for (const auto& [pillName, pickerName] : choices) {
                        if (tab.tab != InspectorTab::assistant) continue;
                        const PillSegment& pill = *named<PillSegment>(inspector, pillName);
                        const QWidget& picker = *named<QComboBox>(inspector, pickerName);
                        if (pill.isVisible() == picker.isVisible())
                            failures << QStringLiteral("%1 at %2: the pill and the drop-down both %3")
                                            .arg(pill.label())
                                            .arg(step)
                                            .arg(pill.isVisible() ? "shown" : "hidden");
                    }
                    // With the room of a tall window the composer shows whole, its last line too.
                    if (tab.tab == InspectorTab::assistant) {
                        QScrollArea& composer = *named<QScrollArea>(inspector, "inspectorComposerScroll");
                        const QWidget& disclosure = *named<QWidget>(inspector, "disclosure");
                        const QRect placed(disclosure.mapTo(composer.viewport(), QPoint(0, 0)),
                                           disclosure.size());
                        if (!composer.viewport()->rect().contains(placed))
                            failures << QStringLiteral(
                                            "Assistant at %1: the disclosure stands at y %2..%3 "
                                            "in a %4 px view")
                                            .arg(step)
                                            .arg(placed.top())
                                            .arg(placed.bottom())
                                            .arg(composer.viewport()->height());
                    }
                    if (step == 1.0 || step == 1.5 || step == 2.0) {
                        const QString name = QStringLiteral("inspector-fit-%1-%2-%3")
                                                 .arg(QString::fromLatin1(tab.rawValue),
                                                      scheme == ColorScheme::dark ? "dark" : "light",
                                                      QString::number(step, 'f', 1));
                        screenshot(inspector, name);
                    }
                }
            }
        }
        Appearance::instance().overrideScheme(ColorScheme::light);

        // At the window's least height too, the conversation keeps half the Assistant tab at every step: the
        // composer under it gives way (it scrolls) before the answers do.
        window.resize(MainWindow::initialWidth, MainWindow::minimumHeight);
        named<QSplitter>(window, "columns")->setSizes({210, 2000, 0});
        editor->app->settings().setInspectorTab("assistant");
        QScrollArea& conversation = *inspectorBody(inspector, InspectorTab::assistant);
        for (const double step : TextSizeSteps::steps) {
            editor->app->settings().setInterfaceTextScale(step);
            named<QSplitter>(window, "columns")->setSizes({210, 2000, 0});
            QTest::qWait(30);
            QCoreApplication::sendPostedEvents();
            const int tab = conversation.parentWidget()->height();
            if (conversation.viewport()->height() < tab / 2 - 1)
                failures << QStringLiteral("Assistant at %1: the conversation has %2 of %3 px")
                                .arg(step)
                                .arg(conversation.viewport()->height())
                                .arg(tab);
            failures << cutPickers(inspector,
                                   QStringLiteral("Assistant at %1 in the least height").arg(step));
            if (step == 2.0) screenshot(inspector, QStringLiteral("inspector-fit-assistant-short-2.0"));
        }
        // The drop-downs choose as the pills do.
        auto& picker = *named<QComboBox>(inspector, "providerPicker");
        if (picker.isVisible()) {
            QTest::keyClick(&picker, Qt::Key_Up);
            QCOMPARE(workspace.assistant().assistantProvider(), AssistantProvider::ollama);
            QCOMPARE(named<PillSegment>(inspector, "providerPill")->selection().toString(),
                     QStringLiteral("ollama"));
        } else {
            failures << QStringLiteral(
                "Answers from at 2.0 in the least column: the pill, not the drop-down");
        }
        auto& scopePicker = *named<QComboBox>(inspector, "scopePicker");
        if (scopePicker.isVisible()) {
            QCOMPARE(scopePicker.currentText(), QStringLiteral("Document"));
            QTest::keyClick(&scopePicker, Qt::Key_Up);
            QCOMPARE(workspace.assistant().assistantScope(), AssistantScope::page);
            QCOMPARE(named<PillSegment>(inspector, "scope")->selection().toString(), QStringLiteral("page"));
        } else {
            failures << QStringLiteral("Scope at 2.0 in the least column: the pill, not the drop-down");
        }
        editor->app->settings().setInterfaceTextScale(1.0);
        failures.removeDuplicates();
        for (const QString& failure : failures) std::cerr << failure.toStdString() << "\n";
        QVERIFY2(failures.isEmpty(), "some tab does not fit its column");
    }

    // A form's long chosen answers, a radio group's and a drop-down's, show whole in the Form tab at every
    // text size, in the narrowest column and in the first one: in lines, in a box as tall as they are.
    void aLongChosenAnswerShowsWholeAtEveryTextSize() {
        Scratch scratch;
        const std::string answer =
            "I#20agree#20that#20my#20answers#20may#20be#20shared#20with#20the#20review#20"
            "board#20and#20kept#20for#20ten#20years";
        const std::string widget = "<< /Type /Annot /Subtype /Widget /P 4 0 R /F 4 /DA (/Helv 12 Tf 0 g) ";
        const auto radioKid = [&](const std::string& state, int y) {
            return "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /P 4 0 R /F 4 /Rect [72 " +
                   std::to_string(y) + " 90 " + std::to_string(y + 18) + "] /AS /" +
                   (state == answer ? state : "Off") + " /MK << >> /AP << /N << /" + state +
                   " 8 0 R /Off 8 0 R >> >> >>";
        };
        const auto file = scratch.docs() / "answers.pdf";
        writeFile(
            file,
            assemblePdf({
                "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 9 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 3 0 R >> >> >> >>",
                "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R 7 0 R 9 0 R] >>",
                "<< /FT /Btn /Ff 49152 /T (consent) /V /" + answer + " /Kids [6 0 R 7 0 R] >>",
                radioKid(answer, 700),
                radioKid("No", 660),
                "<< /Type /XObject /Subtype /Form /BBox [0 0 18 18] /Length 0 >>\nstream\n\nendstream",
                widget + "/FT /Ch /T (reason) /Ff 131072 /Opt [(Short) (Because the form asked for every "
                         "answer I could give it, at length)] /V (Because the form asked for every answer "
                         "I could give it, at length) /Rect [72 600 300 624] >>",
            }));
        auto editor = startEditor(scratch, {file.string()});
        QVERIFY(editor);
        Workspace& workspace = editor->workspace();
        MainWindow& window = editor->window();
        InspectorPanel& inspector = *window.inspector();
        QVERIFY(waitUntil([&] { return workspace.inspect() && workspace.inspect()->fields; }));
        editor->app->settings().setInspectorTab("form");
        QScrollArea& scroll = *inspectorBody(inspector, InspectorTab::form);
        const QList<QComboBox*> pickers = scroll.widget()->findChildren<QComboBox*>();
        QCOMPARE(pickers.size(), 2);
        for (const QComboBox* picker : pickers)
            QVERIFY2(picker->currentText().size() > 40, qPrintable(picker->currentText()));
        window.resize(MainWindow::initialWidth, 1000);
        QStringList failures;
        for (const double step : TextSizeSteps::steps) {
            editor->app->settings().setInterfaceTextScale(step);
            for (const bool narrowest : {true, false}) {
                if (narrowest) named<QSplitter>(window, "columns")->setSizes({210, 2000, 0});
                QTest::qWait(30);
                QCoreApplication::sendPostedEvents();
                const QString row =
                    QStringLiteral("%1 at %2").arg(narrowest ? "narrowest" : "wider").arg(step);
                for (const QString& found : overflowing(scroll)) {
                    if (found.startsWith(QStringLiteral("kivo::NamedPicker")))
                        failures << QStringLiteral("%1: %2").arg(row, found);
                }
                // Its lines stand inside the box the layout gave it.
                for (const QComboBox* picker : pickers) {
                    if (picker->height() < picker->heightForWidth(picker->width()))
                        failures << QStringLiteral("%1: %2 is %3 px tall, its lines need %4")
                                        .arg(row, picker->accessibleName())
                                        .arg(picker->height())
                                        .arg(picker->heightForWidth(picker->width()));
                }
                if (narrowest && (step == 1.0 || step == 2.0))
                    screenshot(
                        inspector,
                        QStringLiteral("inspector-long-answers-%1").arg(QString::number(step, 'f', 1)));
                if (narrowest) named<QSplitter>(window, "columns")->setSizes({210, 900, 600});
            }
        }
        editor->app->settings().setInterfaceTextScale(1.0);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // A quote of three lines keeps the descenders of its last line at 1.0 and 2.0: the row is as tall as the
    // lines the painter lays out, by the font's own metrics, and holds the whole quote.
    void aThreeLineQuoteKeepsItsLastLineWhole() {
        Scratch scratch;
        auto editor = startEditor(scratch, {corpusCopy(scratch, "google-doc-document.pdf").string()});
        QVERIFY(editor);
        Workspace& workspace = editor->workspace();
        MainWindow& window = editor->window();
        InspectorPanel& inspector = *window.inspector();
        QVERIFY(waitUntil([&] { return workspace.inspect().has_value(); }));
        // No word of the question is on the page: the answer quotes the page's opening, 220 characters.
        workspace.assistant().setAssistantQuery("Summarise this.");
        workspace.assistant().setAssistantScope(AssistantScope::document);
        workspace.assistant().askAssistant();
        QVERIFY(waitUntil([&] { return inspector.findChild<RowButton*>("citation") != nullptr; }));
        window.resize(MainWindow::initialWidth, 1000);
        named<QSplitter>(window, "columns")->setSizes({210, 2000, 0});
        editor->app->settings().setInspectorTab("assistant");
        for (const double step : {1.0, 2.0}) {
            editor->app->settings().setInterfaceTextScale(step);
            RowButton* row = inspector.findChild<RowButton*>("citation");
            auto* quote = row->findChild<ClampedLabel*>();
            QVERIFY(waitUntil([&] { return quote->text().count(QLatin1Char('\n')) == 2; }, 5));
            const QRect room = quote->contentsRect();
            const QFontMetricsF metrics(quote->font());
            const int painted = qCeil(3 * metrics.height() + 2 * metrics.leading());
            QVERIFY(waitUntil([&] { return quote->contentsRect().height() >= painted; }, 5));
            const QRect placed(quote->mapTo(row, quote->contentsRect().topLeft()),
                               quote->contentsRect().size());
            QVERIFY2(row->rect().contains(placed),
                     qPrintable(QStringLiteral("%1: %2 px of text in a %3 px row")
                                    .arg(step)
                                    .arg(room.height())
                                    .arg(row->height())));
            screenshot(*row, QStringLiteral("citation-three-lines-%1").arg(QString::number(step, 'f', 1)));
        }
        editor->app->settings().setInterfaceTextScale(1.0);
    }

    // Resized as a person drags its corner, at every text size, the window settles at each size: the
    // inspector's scroll areas never chase a scroll bar that their own contents take away again. Large text
    // with Ollama's warning above the composer once did, round and round inside one resize, until the stack
    // gave out.
    void theWindowSettlesAtEverySizeAndTextSize() {
        std::string closed;
        {
            FakeHttpServer gone([](const RecordedRequest&, FakeConnection&) {});
            closed = gone.url();
        }
        const ScopedEnv url("KIVO_PDF_OLLAMA_URL", closed);
        Scratch scratch;
        EditorSettings().setAssistantProvider("ollama");
        EditorSettings().setInspectorTab("assistant");
        EditorSettings().setInterfaceTextScale(2.0);
        auto editor = startEditor(scratch, {document(scratch, "sizes.pdf", 1).string()});
        QVERIFY(editor);
        MainWindow& window = editor->window();
        auto& card = *named<ProviderCard>(*window.inspector(), "providerCard");
        QVERIFY(waitUntil([&] { return card.shown() == ProviderCard::Shown::ollamaUnavailable; }));
        QWidget& composer = *named<QWidget>(*window.inspector(), "inspectorComposer");
        QStringList failures;
        const auto settle = [] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        };
        // Largest text first, as the editor was started; each size is reached in one step from the first
        // size, as a window manager's maximise does.
        for (auto step = TextSizeSteps::steps.rbegin(); step != TextSizeSteps::steps.rend(); ++step) {
            editor->app->settings().setInterfaceTextScale(*step);
            for (int height = 700; height <= 1000; height += 25) {
                for (int width = 1100; width <= 1600; width += 50) {
                    window.resize(MainWindow::initialWidth, MainWindow::initialHeight);
                    settle();
                    window.resize(width, height);
                    settle();
                    const QRect placed = composer.geometry();
                    settle();
                    if (composer.geometry() != placed)
                        failures << QStringLiteral("%1 x %2 at %3: the composer went from %4 x %5 to %6 x %7")
                                        .arg(width)
                                        .arg(height)
                                        .arg(*step)
                                        .arg(placed.width())
                                        .arg(placed.height())
                                        .arg(composer.width())
                                        .arg(composer.height());
                }
            }
        }
        editor->app->settings().setInterfaceTextScale(1.0);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }
};

KIVO_APP_TEST_MAIN(InspectorFitTest)
#include "inspector_fit_test.moc"
