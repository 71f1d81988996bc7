// The update check: versions, the installed configuration, and the controller against a fake feed on
// 127.0.0.1 (newer, the same, older, refused, broken).

#include <QSignalSpy>

#include <atomic>
#include <future>

#include "app/shell/update_feed.hpp"
#include "app/shell/updates.hpp"
#include "app_test_support.hpp"
#include "fake_http_server.hpp"
#include "test_pdfs.hpp"

using namespace kivo;
using namespace kivo::testing;
using Kind = UpdateFeed::Outcome::Kind;

// Registers Kind as a metatype so a data row can hold it and QFETCH can read it back.
Q_DECLARE_METATYPE(Kind)

namespace {

// A server that answers every request with `status` and `body`.
FakeHttpServer::Handler answering(int status, std::string body) {
    // The handler ignores the request and gives the same status and body every time, with a JSON
    // content type even for the 404 body "missing".
    return [status, body](const RecordedRequest&, FakeConnection& connection) {
        connection.respond(status, body, {"Content-Type: application/json"});
    };
}

}  // namespace

// Each slot ending in _data fills a table, and Qt runs the slot of the same name once for each
// row.
class UpdatesTest : public QObject {
    Q_OBJECT

private slots:
    void versionsCompareNumerically_data() {
        // order is the expected result of compare(a, b): "1.10.0" against "1.9.2" compares 10 with
        // 9 and gives 1. "2" against "10" gives -1, where comparing the text would put "2" after
        // "10".
        columns<QString, QString, int>({"a", "b", "order"});
        QTest::newRow("ten after nine") << "1.10.0"
                                        << "1.9.2" << 1;
        QTest::newRow("missing parts are zero") << "1.2"
                                                << "1.2.0" << 0;
        QTest::newRow("patch") << "0.1.0"
                               << "0.1.1" << -1;
        QTest::newRow("not as text") << "2"
                                     << "10" << -1;
    }
    void versionsCompareNumerically() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto left = UpdateFeed::parseVersion(a.toStdString());
        const auto right = UpdateFeed::parseVersion(b.toStdString());
        QVERIFY(left && right);
        QCOMPARE(UpdateFeed::compare(*left, *right), order);
        // The swapped comparison must give the opposite sign, and 0 both ways for "1.2" and
        // "1.2.0".
        QCOMPARE(UpdateFeed::compare(*right, *left), -order);
    }

    void malformedVersionsAreRefused_data() {
        QTest::addColumn<QString>("text");
        // Empty parts, a leading letter, a suffix, five parts, one ten-digit part and leading
        // white space must all be refused.
        for (const char* text :
             {"", "1.", ".1", "1..2", "v1.2", "1.2.3.4.5", "1.2-beta", "1234567890", " 1.2"})
            QTest::newRow(text) << text;
    }
    void malformedVersionsAreRefused() {
        QFETCH(QString, text);
        QVERIFY(!UpdateFeed::parseVersion(text.toStdString()));
    }

    void theInstalledConfigurationNamesTheFeed_data() {
        columns<QString, QString>({"contents", "feed"});
        QTest::newRow("https") << "{\"feed\": \"https://updates.example.org/kivo.json\"}"
                               << "https://updates.example.org/kivo.json";
        QTest::newRow("loopback http") << "{\"feed\": \"http://127.0.0.1:8080/feed\"}"
                                       << "http://127.0.0.1:8080/feed";
        QTest::newRow("plain http elsewhere") << "{\"feed\": \"http://updates.example.org/kivo.json\"}"
                                              << "";
        QTest::newRow("another scheme") << "{\"feed\": \"ftp://updates.example.org/kivo.json\"}"
                                        << "";
        QTest::newRow("not an address") << "{\"feed\": \"updates\"}"
                                        << "";
        QTest::newRow("feed not a string") << "{\"feed\": 7}"
                                           << "";
        QTest::newRow("not JSON") << "feed = https://updates.example.org"
                                  << "";
        // Adding maximumBytes spaces makes the file longer than maximumBytes, so valid JSON is
        // refused on size alone.
        QTest::newRow("too long") << "{\"feed\": \"https://updates.example.org/kivo.json\"}" +
                                         QString(int(UpdateFeed::maximumBytes), QLatin1Char(' '))
                                  << "";
        // A null contents value means no file is written, unlike an empty string.
        QTest::newRow("no file") << QString() << "";
    }
    void theInstalledConfigurationNamesTheFeed() {
        QFETCH(QString, contents);
        QFETCH(QString, feed);
        const ShortTempDir folder;
        const auto path = folder.path() / "updates.json";
        if (!contents.isNull()) writeFile(path, contents.toStdString());
        const auto found = UpdateFeed::configuredFeed(path);
        // When no feed is found, the result is compared as an empty string.
        QCOMPARE(found ? QString::fromStdString(found->text()) : QString(), feed);
        // Without a feed there is no controller, so the menu item stays disabled.
        QCOMPARE(Updates(found).controller() != nullptr, !feed.isEmpty());
    }

    // lexically_normal folds the ".." into the path without touching the file system, so the
    // comparison holds even before the file exists.
    void theInstallationKeepsItsConfigurationInItsSharedData() {
        // The tests run from the build's bin folder, as an installed editor runs from <prefix>/bin.
        QCOMPARE(Updates::installedConfiguration(),
                 (std::filesystem::path(KIVO_BIN_DIR) / "../share/kivo-pdf/updates.json").lexically_normal());
    }

    void aCheckTellsWhatTheFeedSays_data() {
        // A status of 0 means no server is running. The installed version is "1.3.0" throughout,
        // so feed "1.3" counts as the same version and "1.2.9" as older. Both rows report the
        // installed version as the newest. A page that is not https is dropped, along with the
        // "More at" sentence in the detail.
        columns<int, QString, Kind, QString, QString, QString>(
            {"status", "body", "kind", "message", "detail", "page"});
        QTest::newRow("newer")
            << 200 << "{\"version\": \"1.4.0\", \"page\": \"https://kivo.example.org/1.4\"}" << Kind::newer
            << "Kivo PDF 1.4.0 is available."
            << "You have version 1.3.0. Install the new one with your system's package manager; Kivo "
               "PDF downloads nothing itself.\n\nMore at https://kivo.example.org/1.4"
            << "https://kivo.example.org/1.4";
        QTest::newRow("newer, page not https")
            << 200 << "{\"version\": \"1.3.1\", \"page\": \"http://kivo.example.org\"}" << Kind::newer
            << "Kivo PDF 1.3.1 is available."
            << "You have version 1.3.0. Install the new one with your system's "
               "package manager; Kivo PDF downloads nothing itself."
            << "";
        QTest::newRow("same") << 200 << "{\"version\": \"1.3\"}" << Kind::newest
                              << "Kivo PDF 1.3.0 is the newest version."
                              << ""
                              << "";
        QTest::newRow("older") << 200 << "{\"version\": \"1.2.9\"}" << Kind::newest
                               << "Kivo PDF 1.3.0 is the newest version."
                               << ""
                               << "";
        QTest::newRow("not found") << 404 << "missing" << Kind::failed
                                   << "Kivo PDF could not check for updates."
                                   << "The update server answered with HTTP status 404."
                                   << "";
        QTest::newRow("no version") << 200 << "{\"release\": \"1.4.0\"}" << Kind::failed
                                    << "Kivo PDF could not check for updates."
                                    << "The update server's answer is not an update feed."
                                    << "";
        QTest::newRow("unreachable")
            << 0 << "" << Kind::failed << "Kivo PDF could not check for updates."
            << "The update server could not be reached. Check the network connection, "
               "then try again."
            << "";
    }
    void aCheckTellsWhatTheFeedSays() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(Kind, kind);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(QString, page);
        // Held by pointer so the unreachable row can destroy the server after taking its address.
        auto server = std::make_unique<FakeHttpServer>(answering(status, body.toStdString()));
        const std::string feed = server->url() + "/kivo/feed.json";
        // Nobody listens on the port of a server that is gone.
        if (status == 0) server.reset();
        // The address comes from the server's URL plus a path, and that path is later checked as
        // the request target.
        Updates updates(Http::Address::parse(feed), "1.3.0");
        UpdateController* controller = updates.controller();
        QVERIFY(controller);
        // The spy is connected before the check starts, so an early emission of checked is not
        // missed.
        QSignalSpy checked(controller, &UpdateController::checked);
        controller->checkForUpdates();
        // checking() is already true when checkForUpdates returns, so the fetch runs in the
        // background while the event loop keeps going.
        QVERIFY(controller->checking());
        // A second request while the first runs changes nothing.
        controller->checkForUpdates();
        QVERIFY(checked.wait(20'000));
        // The extra wait gives a second, unwanted emission time to arrive, so that the count of 1
        // means something.
        QTest::qWait(100);
        QCOMPARE(checked.size(), 1);
        QVERIFY(!controller->checking());

        const auto outcome = checked.first().first().value<UpdateFeed::Outcome>();
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(QString::fromStdString(outcome.message), message);
        QCOMPARE(QString::fromStdString(outcome.detail), detail);
        QCOMPARE(QString::fromStdString(outcome.page.value_or("")), page);
        if (!server) return;
        const auto requests = server->requests();
        // Exactly one GET request: the second checkForUpdates call sent nothing.
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests.front().method, std::string("GET"));
        QCOMPARE(requests.front().target, std::string("/kivo/feed.json"));
    }

    // The feed stays silent for ten seconds, within the check's own limits, so its silence ends early only
    // when the client hangs up: destroying the controller must do that rather than wait the fetch out.
    void aControllerGoneEndsItsCheckAtOnce() {
        // Written in the server's handler and read by the test's polling, so the flag is atomic.
        std::atomic<bool> asked = false;
        std::promise<bool> through;
        FakeHttpServer server([&](const RecordedRequest&, FakeConnection& connection) {
            asked = true;
            // set_value runs only after pause returns. The get at the end blocks until then, and
            // the test requires a false result, which its message ties to the check continuing.
            through.set_value(connection.pause(std::chrono::seconds(10)));
        });
        {
            // The scope ends right after the request arrives, so Updates and its controller are
            // destroyed while the fetch is still waiting on the silent server.
            Updates updates(Http::Address::parse(server.url() + "/feed"), "1.0");
            updates.controller()->checkForUpdates();
            QVERIFY(waitUntil([&] { return asked.load(); }, 10));
        }
        QVERIFY2(!through.get_future().get(), "the check went on after its controller was gone");
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is declared in this source
// file, not in a header.
KIVO_APP_TEST_MAIN(UpdatesTest)
#include "updates_test.moc"
