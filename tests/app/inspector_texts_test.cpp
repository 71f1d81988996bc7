// The inspector's plain rules: the assistant's usage line, notes, disclosure and model names, the page
// of a search hit, the annotation kind and key hint, which editor a form field gets and what it shows,
// and how long texts are cut to their lines.

#include <QAction>
#include <QApplication>

#include "app/inspector/annotations_card.hpp"
#include "app/inspector/assistant_texts.hpp"
#include "app/inspector/form_field_editor.hpp"
#include "app/inspector/provider_card.hpp"
#include "app/inspector/search_results_card.hpp"
#include "app_test_support.hpp"
#include "design/clamped_label.hpp"
#include "design/text_scale.hpp"

using namespace kivo;
using kivo::testing::columns;

// Each type read with QFETCH below must be registered here, because the data functions put these
// types into test columns.
Q_DECLARE_METATYPE(AnswerUsage)
Q_DECLARE_METATYPE(ModelInfo)
Q_DECLARE_METATYPE(FormFieldInfo)
Q_DECLARE_METATYPE(FormEditorKind)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<ProviderStatus>)
Q_DECLARE_METATYPE(ProviderCard::Shown)

namespace {

// Builds a form field whose name is always "f". Only the type, value, checked state and multiline
// flag vary; the defaults are an empty value, no checked state and a single line.
FormFieldInfo field(std::string type, std::string value = {}, std::optional<bool> checked = std::nullopt,
                    bool multiline = false) {
    FormFieldInfo info;
    info.name = std::string("f");  // plain assignment of a literal trips a false -Wrestrict in g++ 12
    info.type = std::move(type);
    info.value = std::move(value);
    info.checked = checked;
    info.multiline = multiline;
    return info;
}

// The third member is always left empty, so the rows differ only in name, size and capabilities.
ModelInfo model(std::string name, std::optional<std::string> size,
                std::optional<std::vector<std::string>> capabilities) {
    return {std::move(name), std::move(size), std::nullopt, std::move(capabilities)};
}

}  // namespace

class InspectorTextsTest : public QObject {
    Q_OBJECT

private slots:
    // In the first row, 1200 read and 80 written become "1,200 tokens read, 80 written", and 3.25
    // seconds shows as "3.2 s". When only the read count is given, the line has no token part at
    // all.
    void usageLine_data() {
        columns<AnswerUsage, QString>({"usage", "expected"});
        QTest::newRow("all of it") << AnswerUsage{1200, 80, 3.25}
                                   << "m · 1,200 tokens read, 80 written · 3.2 s";
        QTest::newRow("seconds only") << AnswerUsage{std::nullopt, std::nullopt, 3.25} << "m · 3.2 s";
        QTest::newRow("one count is no count") << AnswerUsage{12345, std::nullopt, std::nullopt} << "m";
        QTest::newRow("nothing") << AnswerUsage{} << "m";
    }
    // A fixed en_US locale keeps the "," grouping and "." decimal the same whatever the machine's
    // locale is.
    void usageLine() {
        QFETCH(AnswerUsage, usage);
        QFETCH(QString, expected);
        QCOMPARE(AssistantTexts::usageText("m", usage, QLocale(QLocale::English, QLocale::UnitedStates)),
                 expected);
    }

    void assistantWords() {
        // Reasons are matched case-sensitively, so "Cancelled" with a capital gets the same note
        // as "disconnected", not the one for "cancelled".
        const std::pair<const char*, const char*> notes[] = {
            {"cancelled", "Stopped before the answer finished."},
            {"timed_out", "The model took too long, so this answer is incomplete."},
            {"length", "The answer reached the output limit and may be cut off."},
            {"disconnected", "The model stopped partway, so this answer is incomplete."},
            {"Cancelled", "The model stopped partway, so this answer is incomplete."},
        };
        for (const auto& [reason, note] : notes)
            QCOMPARE(AssistantTexts::incompleteNote(reason), QString(note));

        // Only the opening sentences are checked, so the rest of each disclosure can change. With
        // an empty model name, Ollama's text reads "the chosen model".
        QVERIFY(AssistantTexts::disclosure(AssistantProvider::ollama, "")
                    .startsWith("Answers come from the chosen model in Ollama. "
                                "The scope's text goes to Ollama on this computer"));
        QVERIFY(AssistantTexts::disclosure(AssistantProvider::anthropic, "m")
                    .startsWith("Answers come from m at Anthropic, with your "
                                "key. The scope's text leaves this computer"));
        // The capitalised "Ollama" maps to the built-in provider, as in the "any other word" row
        // of providerCardStates. Its disclosure ignores the model name "m".
        QCOMPARE(
            AssistantTexts::disclosure(storedAssistantProvider("Ollama"), "m"),
            QStringLiteral("Answers quote the document without a model. Proposed edits wait for Apply."));

        // With an empty draft and an empty model name, the line is in its waiting state. The shown
        // text ends in an ellipsis, while the spoken text names "the model".
        const auto waiting = AssistantTexts::draftLine("", "");
        QCOMPARE(waiting.text, QStringLiteral("Waiting for …"));
        QCOMPARE(waiting.spoken, QStringLiteral("Waiting for the model"));
        QVERIFY(waiting.waiting);
        QCOMPARE(AssistantTexts::draftLine("So far", "m").spoken, QStringLiteral("Answer so far: So far"));
        // A long draft shows its end, from a whole character on: "é" is two bytes, so the cut falls inside
        // one.
        std::string longDraft = "x" + std::string(AssistantTexts::draftShownBytes, '.');
        // Each "é" is the two bytes C3 A9, so the run of 3000 adds 6000 bytes of two-byte
        // characters.
        for (int i = 0; i < 3000; ++i) longDraft += "\xC3\xA9";
        longDraft += " the end!";
        const auto tail = AssistantTexts::draftLine(longDraft, "m");
        // The tail must open with the ellipsis and then a whole "é", never a stray continuation
        // byte.
        QVERIFY(tail.text.startsWith(QStringLiteral("…é")));
        QVERIFY(tail.text.endsWith(QStringLiteral("é the end!")));
        // The extra 3 bytes are room for the leading "…", which takes three bytes in UTF-8.
        QVERIFY(static_cast<std::size_t>(tail.text.toUtf8().size()) <= AssistantTexts::draftShownBytes + 3);
        QCOMPARE(tail.spoken, QStringLiteral("Answer so far: ") + tail.text);

        // The text is refused when it is only whitespace, or when the first argument is false.
        // Leading spaces around real words are allowed.
        QVERIFY(!AssistantTexts::canSend(true, " \n\t"));
        QVERIFY(!AssistantTexts::canSend(false, "Why?"));
        QVERIFY(AssistantTexts::canSend(true, " Why?"));
    }

    // The label is name · size, plus "answers only" when the capabilities are known and lack
    // "tools". Unknown capabilities add nothing, and a size that repeats the name is left out.
    void modelLabel_data() {
        columns<ModelInfo, QString>({"info", "expected"});
        QTest::newRow("answers only") << model("m", "8B", {{"completion"}}) << "m · 8B · answers only";
        QTest::newRow("tools") << model("m", "8B", {{"completion", "tools"}}) << "m · 8B";
        QTest::newRow("unknown capabilities") << model("m", "8B", std::nullopt) << "m · 8B";
        QTest::newRow("size equal to the name") << model("m", "m", std::nullopt) << "m";
    }
    void modelLabel() {
        QFETCH(ModelInfo, info);
        QFETCH(QString, expected);
        QCOMPARE(AssistantTexts::modelLabel(info), expected);
    }

    // "local" is built in even with a stored key, and the capitalised "Ollama" also falls back to
    // built in. For ollama, no status means checking, unavailable means away, and an empty model
    // list means empty. For anthropic, no key or an edit in progress shows the entry. A stored key
    // with no status yet shows checking, and a stored key with a ready status shows models.
    void providerCardStates_data() {
        columns<QString, std::optional<ProviderStatus>, bool, bool, ProviderCard::Shown>(
            {"provider", "status", "keyStored", "editingKey", "shown"});
        using S = ProviderCard::Shown;
        // One ready status with a single model is reused across rows, so only the other columns
        // decide the state.
        const auto ready =
            std::optional(ProviderStatus::available("1", {model("m", std::nullopt, std::nullopt)}));
        const auto none = std::optional<ProviderStatus>();
        QTest::newRow("built in") << "local" << ready << true << false << S::builtIn;
        QTest::newRow("any other word") << "Ollama" << none << false << false << S::builtIn;
        QTest::newRow("checking ollama") << "ollama" << none << false << false << S::ollamaChecking;
        QTest::newRow("ollama away") << "ollama" << std::optional(ProviderStatus::unavailable("x")) << false
                                     << false << S::ollamaUnavailable;
        QTest::newRow("no models") << "ollama" << std::optional(ProviderStatus::available("1", {})) << false
                                   << false << S::ollamaEmpty;
        QTest::newRow("no key") << "anthropic" << ready << false << false << S::keyEntry;
        QTest::newRow("replacing") << "anthropic" << ready << true << true << S::keyEntry;
        QTest::newRow("checking the key") << "anthropic" << none << true << false << S::keyChecking;
        QTest::newRow("key models") << "anthropic" << ready << true << false << S::keyModels;
    }
    void providerCardStates() {
        QFETCH(QString, provider);
        QFETCH(std::optional<ProviderStatus>, status);
        QFETCH(bool, keyStored);
        QFETCH(bool, editingKey);
        QFETCH(ProviderCard::Shown, shown);
        QCOMPARE(ProviderCard::shownFor(storedAssistantProvider(provider.toStdString()), status, keyStored,
                                        editingKey),
                 shown);
    }

    // The page name comes from the hit's position in the page list, not from the PageInfo index.
    // Entry "a" carries index 7, yet "c", the third entry, still reads "Page 3".
    void matchPlace_data() {
        columns<QString, bool, std::optional<QString>>({"pageId", "withPages", "place"});
        QTest::newRow("third entry, whatever its index")
            << "c" << true << std::optional(QStringLiteral("Page 3"));
        QTest::newRow("not listed") << "z" << true << std::optional<QString>();
        QTest::newRow("no page list") << "a" << false << std::optional<QString>();
    }
    void matchPlace() {
        QFETCH(QString, pageId);
        QFETCH(bool, withPages);
        QFETCH(std::optional<QString>, place);
        // Without withPages the record keeps its default pages, and matchPlace then gives no place
        // even for a known id.
        CommandResult result;
        if (withPages)
            result.pages = std::vector<PageInfo>{{"a", 7, 1, 1, 0}, {"b", 0, 1, 1, 0}, {"c", 0, 1, 1, 0}};
        SearchHit hit;
        hit.pageId = pageId.toStdString();
        const std::optional<CommandResult> open(result);
        const std::optional<CommandResult> none;
        // The same hit is checked twice: against an open record, then against no record, which
        // always gives no place.
        QCOMPARE(SearchResultsCard::matchPlace(hit, OpenDocument(open)), place);
        QCOMPARE(SearchResultsCard::matchPlace(hit, OpenDocument(none)), std::optional<QString>());
    }

    // kindTitle upper-cases only the first letter, so "inkStroke" becomes "InkStroke". An empty
    // kind gives a null QString.
    void annotationWords() {
        QCOMPARE(AnnotationsCard::kindTitle("highlight"), QStringLiteral("Highlight"));
        QCOMPARE(AnnotationsCard::kindTitle("inkStroke"), QStringLiteral("InkStroke"));
        QCOMPARE(AnnotationsCard::kindTitle(""), QString());
        QCOMPARE(
            AnnotationsCard::keyHint(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Up),
                                     QKeySequence(Qt::SHIFT | Qt::Key_Up)),
            QStringLiteral("Ctrl+Shift+arrow moves the selected annotation, and Shift+arrow resizes it. The "
                           "Annotate menu lists these, and Delete Annotation."));
        // When the move shortcut is empty, there is no hint at all, even though a resize shortcut
        // exists.
        QCOMPARE(AnnotationsCard::keyHint(QKeySequence(), QKeySequence(Qt::SHIFT | Qt::Key_Up)), QString());
    }

    // A checkbox value is compared to "Yes" without regard to case, so "YeS" is checked and "On"
    // is not. An explicit checked=false overrides a "Yes" value. The type itself is
    // case-sensitive, so "Checkbox" becomes a text editor. Both combo and list map to choice.
    void formEditorKind_data() {
        columns<FormFieldInfo, FormEditorKind, bool>({"info", "kind", "checked"});
        QTest::newRow("checkbox by its value")
            << field("checkbox", "YeS") << FormEditorKind::checkbox << true;
        QTest::newRow("On is not yes") << field("checkbox", "On") << FormEditorKind::checkbox << false;
        QTest::newRow("checked wins") << field("checkbox", "Yes", false) << FormEditorKind::checkbox << false;
        QTest::newRow("push button") << field("button") << FormEditorKind::button << false;
        QTest::newRow("radio") << field("radio") << FormEditorKind::radio << false;
        QTest::newRow("combo") << field("combo") << FormEditorKind::choice << false;
        QTest::newRow("list") << field("list") << FormEditorKind::choice << false;
        QTest::newRow("Checkbox is text") << field("Checkbox") << FormEditorKind::text << false;
        QTest::newRow("signature is text") << field("signature") << FormEditorKind::text << false;
        QTest::newRow("multi-line") << field("text", "", std::nullopt, true) << FormEditorKind::multilineText
                                    << false;
    }
    void formEditorKind() {
        QFETCH(FormFieldInfo, info);
        QFETCH(FormEditorKind, kind);
        QFETCH(bool, checked);
        QCOMPARE(FormEditors::kind(info), kind);
        // The checked column is only read for checkbox rows, so the false in the other rows is
        // never compared.
        if (kind == FormEditorKind::checkbox) QCOMPARE(FormEditors::shownChecked(info), checked);
        // A draft, when present, wins over the field's stored value; std::nullopt falls back to
        // the stored "worker". This check runs the same way for every data row.
        QCOMPARE(FormEditors::shownValue(field("text", "worker"), std::string("draft")),
                 std::string("draft"));
        QCOMPARE(FormEditors::shownValue(field("text", "worker"), std::nullopt), std::string("worker"));
    }

    void clampedLines() {
        const QFont font = QApplication::font();
        const QString longText = QStringLiteral("word ").repeated(200).trimmed();
        // The width fits five "word " units, so 200 words cannot fit on two lines and must be cut.
        const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("word ").repeated(5));
        const QString two = ClampedLabel::clamp(longText, font, width, 2);
        // Two lines means exactly one '\n', and the cut is marked by a trailing U+2026.
        QCOMPARE(two.count(QLatin1Char('\n')), 1);
        QVERIFY(two.endsWith(QChar(0x2026)));
        QCOMPARE(ClampedLabel::clamp(QStringLiteral("short"), font, width, 2), QStringLiteral("short"));
        // A line break of the text counts as a line of its own.
        QCOMPARE(ClampedLabel::clamp(QStringLiteral("a\nb\nc"), font, width, 2).count(QLatin1Char('\n')), 1);
    }

    // A one-line label too narrow for its words shows as many as fit and an ellipsis, at every width and at
    // both ends of the text scale: the label never wraps the clamped line again and drops the rest unseen.
    // Read from the pixels: the ink reaches to near the end of the line the clamp made.
    void aClampedLineShowsItsEllipsisAtEveryWidth() {
        // Failures are gathered rather than checked one at a time, so a single run reports every
        // failing width and scale.
        QStringList failures;
        for (const double scale : {1.0, 2.0}) {
            QWidget host;
            // The host owns the label, so each scale starts with a fresh label that is freed with
            // its host.
            auto* label = new ClampedLabel(1, ScaledTextStyle::callout, Theme::Token::foreground, &host);
            label->setFont(scaledFont(ScaledTextStyle::callout, QFont::Normal, scale, label));
            // A Latin text and a right-to-left Hebrew text check that the ellipsis works in both
            // directions.
            for (const QString& text :
                 {QStringLiteral("Latin: Approved Ærø"), QStringLiteral("עברית: מאושר היום")}) {
                label->setFullText(text);
                const QFontMetrics metrics(label->font());
                // Widths run from the advance of "Latin: A" up to just under the full text, in 3
                // px steps, so every width forces a cut.
                for (int width = metrics.horizontalAdvance(QStringLiteral("Latin: A"));
                     width < metrics.horizontalAdvance(text); width += 3) {
                    // Sizing with heightForWidth gives the label the height its one clamped line
                    // needs at this width.
                    label->resize(width, label->heightForWidth(width));
                    const QImage image = label->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
                    int left = image.width(), right = -1;
                    for (int y = 0; y < image.height(); ++y) {
                        for (int x = 0; x < image.width(); ++x) {
                            // Pixels darker than 128 in grayscale count as ink.
                            if (image.constScanLine(y)[x] >= 128) continue;
                            left = std::min(left, x), right = std::max(right, x);
                        }
                    }
                    // Only the span from the leftmost to the rightmost ink column is used, so the
                    // measure holds for either text direction.
                    const int inked = right - left + 1;
                    // made is the advance of the clamped text the label actually holds, ellipsis
                    // included.
                    const int made = metrics.horizontalAdvance(label->text());
                    // A row fails without the ellipsis, or when the ink covers under 80% of made.
                    // For example, made = 100 px needs at least 80 inked, using integer math
                    // (100*8/10).
                    if (!label->text().endsWith(QChar(0x2026)) || inked < made * 8 / 10)
                        failures << QStringLiteral("at %1, %2 px: \"%3\" inked %4 of %5 px")
                                        .arg(scale)
                                        .arg(width)
                                        .arg(label->text())
                                        .arg(inked)
                                        .arg(made);
                }
            }
        }
        // Only the first eight failures are printed, to keep the message short.
        QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 8).join(QLatin1Char('\n'))));
    }
};

KIVO_APP_TEST_MAIN(InspectorTextsTest)
#include "inspector_texts_test.moc"
