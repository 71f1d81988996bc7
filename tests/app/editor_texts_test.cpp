// The texts and decisions of the window that are plain rules: chip texts, save chip looks, checkpoint rows,
// inspector tabs, control sizes, launch paths and the hand-off's requests.

#include <QApplication>

#include <ctime>

#include "app/inspector/inspector_tab.hpp"
#include "app/inspector/save_chip.hpp"
#include "app/shell/editor_app.hpp"
#include "app/shell/instance_channel.hpp"
#include "app/shell/interface_text_scale.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/recovery_sheet.hpp"
#include "app/shell/status_bar.hpp"
#include "app_test_support.hpp"

using namespace kivo;
using kivo::testing::columns;

// Registering these types lets QTest data columns hold them, so QFETCH can read them back in the
// test slots below.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(SaveChipLook)
Q_DECLARE_METATYPE(ControlSize)
Q_DECLARE_METATYPE(InspectorTab)
Q_DECLARE_METATYPE(std::optional<PageInfo>)
Q_DECLARE_METATYPE(std::optional<CommandResult>)
Q_DECLARE_METATYPE(RecoveryInfo)

namespace {

// Builds an inspect result with `count` pages of 612 by 792 points, with ids "p0", "p1", … and
// zero-based indexes; pages(3) lists p0, p1 and p2, and the chips and labels read the page total
// from it.
CommandResult pages(int count) {
    CommandResult result;
    result.pages = std::vector<PageInfo>();
    for (int i = 0; i < count; ++i)
        result.pages->push_back(PageInfo{"p" + std::to_string(i), i, 612, 792, 0});
    return result;
}

// The recovery id and the UTC time are fixed, so each row differs only in source, revision and
// page count; 10:20 UTC is 19:20, or 7:20 PM, once recoveryRow sets the zone nine hours ahead.
RecoveryInfo checkpoint(std::optional<std::string> source, std::int64_t revision, std::int64_t pageCount) {
    RecoveryInfo info;
    info.recoveryId = "r1";
    info.sourcePath = std::move(source);
    info.revision = revision;
    info.pageCount = pageCount;
    info.updatedAt = "2025-03-04T10:20:30Z";
    return info;
}

}  // namespace

class EditorTextsTest : public QObject {
    Q_OBJECT

private slots:
    // The index is zero-based and the total is grouped, so index 1233 of 1500 pages reads "Page
    // 1,234 of 1,500". A current id missing from the list ("gone" among p0 to p2), no inspect
    // result, or a result without a page list each give no text.
    void pageChip_data() {
        columns<std::optional<PageInfo>, std::optional<CommandResult>, std::optional<QString>>(
            {"current", "inspect", "expected"});
        QTest::newRow("grouped in English")
            << std::optional(PageInfo{"p1233", 1233, 1, 1, 0}) << std::optional(pages(1500))
            << std::optional(QStringLiteral("Page 1,234 of 1,500"));
        QTest::newRow("first of one") << std::optional(PageInfo{"p0", 0, 1, 1, 0}) << std::optional(pages(1))
                                      << std::optional(QStringLiteral("Page 1 of 1"));
        QTest::newRow("deleted page") << std::optional(PageInfo{"gone", 0, 1, 1, 0})
                                      << std::optional(pages(3)) << std::optional<QString>();
        QTest::newRow("no document") << std::optional<PageInfo>() << std::optional<CommandResult>()
                                     << std::optional<QString>();
        QTest::newRow("no page list") << std::optional(PageInfo{"p0", 0, 1, 1, 0})
                                      << std::optional(CommandResult{}) << std::optional<QString>();
    }
    void pageChip() {
        QFETCH(std::optional<PageInfo>, current);
        QFETCH(std::optional<CommandResult>, inspect);
        QFETCH(std::optional<QString>, expected);
        // QLocale() is the default locale, so the grouped row expects a default that groups
        // thousands with commas.
        QCOMPARE(StatusBar::pageChipText(current, OpenDocument(inspect), QLocale()), expected);
    }

    // Unlike the chip, the label prints plain digits, and with no document it still counts one
    // page.
    void pageLabel_data() {
        columns<std::int64_t, std::optional<CommandResult>, QString>({"index", "inspect", "label"});
        QTest::newRow("first of twelve") << std::int64_t{0} << std::optional(pages(12)) << "Page 1 of 12";
        QTest::newRow("no document") << std::int64_t{0} << std::optional<CommandResult>() << "Page 1 of 1";
        QTest::newRow("plain digits")
            << std::int64_t{1233} << std::optional(pages(1500)) << "Page 1234 of 1500";
    }
    void pageLabel() {
        QFETCH(std::int64_t, index);
        QFETCH(std::optional<CommandResult>, inspect);
        QFETCH(QString, label);
        QCOMPARE(MainWindow::pageLabel(PageInfo{"p", index, 612, 792, 0}, OpenDocument(inspect)), label);
    }

    // Phase names match only in their exact case, so "Failed" parses to no phase and gets the
    // neutral look rather than the danger one.
    void saveChip_data() {
        columns<QString, SaveChipLook>({"phase", "look"});
        QTest::newRow("failed") << "failed"
                                << SaveChipLook{ChipTone::danger, "exclamationmark.triangle.fill"};
        QTest::newRow("Failed is no failure") << "Failed" << SaveChipLook{ChipTone::neutral, ""};
        QTest::newRow("saving") << "saving" << SaveChipLook{ChipTone::accent, ""};
        QTest::newRow("unsaved") << "unsaved" << SaveChipLook{ChipTone::warning, ""};
        QTest::newRow("in recovery") << "inRecovery" << SaveChipLook{ChipTone::warning, ""};
        QTest::newRow("saved") << "saved" << SaveChipLook{ChipTone::neutral, ""};
        QTest::newRow("empty") << "" << SaveChipLook{ChipTone::neutral, ""};
    }
    void saveChip() {
        QFETCH(QString, phase);
        QFETCH(SaveChipLook, look);
        // A name that is no phase never reaches the chip, which then keeps its neutral look.
        const std::optional<SavePhase> named = fromRawValue<SavePhase>(phase.toStdString());
        const SaveChipLook neutral{ChipTone::neutral, ""};
        // An unparsed name is compared against the neutral look here, because SaveChip::look takes
        // only a real phase.
        QCOMPARE(named ? SaveChip::look(*named) : neutral, look);
    }

    // With no source path the title is "Untitled", and the page count takes the singular "page"
    // only for 1, so 0 and 12 both read "pages".
    void recoveryRow_data() {
        columns<RecoveryInfo, QString, QString>({"recovery", "title", "detail"});
        // Shown in the person's own time (here UTC+9, no summer time) and the locale's short form.
        QTest::newRow("new document") << checkpoint(std::nullopt, 3, 1) << "Untitled"
                                      << "Revision 3 · 1 page · 3/4/25 7:20 PM";
        QTest::newRow("dotted name") << checkpoint("/Users/a/Report.final.pdf", 3, 12) << "Report.final.pdf"
                                     << "Revision 3 · 12 pages · 3/4/25 7:20 PM";
        QTest::newRow("markup in the name") << checkpoint("/d/<b>bold<i>.pdf", 1234, 0) << "<b>bold<i>.pdf"
                                            << "Revision 1234 · 0 pages · 3/4/25 7:20 PM";
        // A time that does not parse as ISO is shown as it is stored, with no zone shift.
        RecoveryInfo unreadable = checkpoint(std::nullopt, 2, 1);
        unreadable.updatedAt = "yesterday";
        QTest::newRow("a time that reads as none") << unreadable << "Untitled"
                                                   << "Revision 2 · 1 page · yesterday";
    }
    void recoveryRow() {
        QFETCH(RecoveryInfo, recovery);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        // The old TZ is kept, including whether it was unset at all, because a null value and an
        // empty one are restored differently further down.
        const QByteArray zone = qgetenv("TZ");
        // tzset makes the C library read the new TZ, so the local time conversion in rowDetail
        // uses Tokyo.
        qputenv("TZ", "Asia/Tokyo");
        ::tzset();
        // US English fixes the short form to month/day/year with a 12-hour clock, as the rows
        // expect.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString shown = RecoverySheet::rowDetail(recovery);
        QLocale::setDefault(QLocale::system());
        // Zone and locale are put back before any QCOMPARE, since a failed comparison returns from
        // the slot and would leave them changed for the following tests.
        zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
        ::tzset();
        QCOMPARE(RecoverySheet::rowTitle(recovery), title);
        QCOMPARE(shown, detail);
        // The explanation quotes the same title as the row, markup and all, so "<b>bold<i>.pdf"
        // appears as written next to revision 1234.
        QCOMPARE(
            RecoverySheet::discardExplanation(recovery),
            QStringLiteral("The checkpoint of “%1” (revision %2) will be deleted. This cannot be undone.")
                .arg(title)
                .arg(recovery.revision));
    }

    // Only the four exact lowercase names pick their tab; any other text, including "Page" or an
    // empty string, falls back to the assistant.
    void inspectorTab_data() {
        columns<QString, InspectorTab>({"stored", "shown"});
        QTest::newRow("assistant") << "assistant" << InspectorTab::assistant;
        QTest::newRow("page") << "page" << InspectorTab::page;
        QTest::newRow("form") << "form" << InspectorTab::form;
        QTest::newRow("document") << "document" << InspectorTab::document;
        QTest::newRow("letter case") << "Page" << InspectorTab::assistant;
        QTest::newRow("empty") << "" << InspectorTab::assistant;
    }
    void inspectorTab() {
        QFETCH(QString, stored);
        QFETCH(InspectorTab, shown);
        QCOMPARE(shownInspectorTab(stored.toStdString()), shown);
    }

    // Going by the rows, sizes step between 1.29 and 1.3 and between 1.5 and 1.75, and the font is
    // 13 points times the scale, so 1.15 gives 14.95.
    void controlSize_data() {
        columns<double, ControlSize, double>({"scale", "size", "fontPoints"});
        QTest::newRow("1.0") << 1.0 << ControlSize::regular << 13.0;
        QTest::newRow("1.15") << 1.15 << ControlSize::regular << 14.95;
        QTest::newRow("1.29") << 1.29 << ControlSize::regular << 16.77;
        QTest::newRow("1.3") << 1.3 << ControlSize::large << 16.9;
        QTest::newRow("1.5") << 1.5 << ControlSize::large << 19.5;
        QTest::newRow("1.75") << 1.75 << ControlSize::extraLarge << 22.75;
        QTest::newRow("2.0") << 2.0 << ControlSize::extraLarge << 26.0;
    }
    void controlSize() {
        QFETCH(double, scale);
        QFETCH(ControlSize, size);
        QFETCH(double, fontPoints);
        QCOMPARE(InterfaceTextScale::controlSize(scale), size);
        // qFuzzyCompare because products such as 13 × 1.15 are not exact in binary floating point.
        QVERIFY(qFuzzyCompare(InterfaceTextScale::defaultFontPoints(scale), fontPoints));
    }

    // Relative arguments resolve against the given folder and are normalised ("sub/../b.PDF"
    // becomes "/home/u/docs/b.PDF"), the extension's case is kept, and empty arguments are
    // dropped.
    void launchPaths_data() {
        columns<std::vector<std::string>, std::vector<std::string>>({"arguments", "paths"});
        QTest::newRow("relative") << std::vector<std::string>{"a.pdf", "sub/../b.PDF"}
                                  << std::vector<std::string>{"/home/u/docs/a.pdf", "/home/u/docs/b.PDF"};
        QTest::newRow("absolute and empty")
            << std::vector<std::string>{"", "/tmp/x.pdf"} << std::vector<std::string>{"/tmp/x.pdf"};
    }
    void launchPaths() {
        QFETCH(std::vector<std::string>, arguments);
        QFETCH(std::vector<std::string>, paths);
        QCOMPARE(EditorApp::absolutePaths(arguments, "/home/u/docs"), paths);
    }

    // encode ends its output with a terminating byte that chopped(1) removes, so decode is given
    // the line alone. Rows reject 65 paths, a path of 4097 bytes, relative paths, an embedded NUL
    // and non-string items, and accept an empty list.
    void handOffRequests_data() {
        columns<QByteArray, bool>({"line", "accepted"});
        QTest::newRow("two paths") << InstanceChannel::encode({"/a/b.pdf", "/c d/é.pdf"}).chopped(1) << true;
        QTest::newRow("no paths") << QByteArray(R"({"open":[]})") << true;
        QTest::newRow("relative path") << QByteArray(R"({"open":["b.pdf"]})") << false;
        QTest::newRow("NUL in a path") << QByteArray(R"({"open":["/a\u0000b.pdf"]})") << false;
        QTest::newRow("not a list") << QByteArray(R"({"open":"/a.pdf"})") << false;
        QTest::newRow("a number") << QByteArray(R"({"open":[1]})") << false;
        QTest::newRow("not JSON") << QByteArray("open /a.pdf") << false;
        QTest::newRow("too many paths")
            << InstanceChannel::encode(std::vector<std::string>(65, "/a.pdf")).chopped(1) << false;
        QTest::newRow("too long a path")
            << InstanceChannel::encode({"/" + std::string(4096, 'a')}).chopped(1) << false;
    }
    void handOffRequests() {
        QFETCH(QByteArray, line);
        QFETCH(bool, accepted);
        const auto paths = InstanceChannel::decode(line);
        QCOMPARE(paths.has_value(), accepted);
        // Only the "two paths" row checks what was decoded, including the space and the non-ASCII
        // letter surviving the round trip; the others check acceptance alone.
        if (QByteArray(QTest::currentDataTag()) == "two paths")
            QCOMPARE(*paths, (std::vector<std::string>{"/a/b.pdf", "/c d/é.pdf"}));
    }
};

KIVO_APP_TEST_MAIN(EditorTextsTest)
#include "editor_texts_test.moc"
