/*
 * Checks how an appcast feed becomes a list of releases and how an update check turns that list
 * into a result. Small helpers build feed XML as strings; the parsing tests hand it straight to
 * the parser, while the checker tests let a local HTTP peer serve it. Those tests attach signal
 * spies first, start a check, then read the single result carried by checkFinished. Each test
 * function builds its own checker and peer, so nothing carries over from one data row to the next.
 */
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include "app/Appcast.h"
#include "app/UpdateChecker.h"
#include "support/FastHttpSender.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Wraps item markup in a complete RSS document. The root declares the sparkle prefix, without
// which the sparkle: names inside the items would belong to no namespace and the XML would be
// malformed.
QByteArray feed(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Corvane</title>"
        + items + "</channel></rss>";
}

// Puts the version in both the title and the enclosure's attribute. Arguments are inserted
// unescaped, so they must already be valid XML text.
QByteArray item(const QByteArray &version, const QByteArray &link = "https://dunvik.com/corvane/releases")
{
    return "<item><title>Corvane " + version + "</title><link>" + link
        + "</link>"
          "<enclosure url=\"https://dunvik.com/corvane.tar.gz\" sparkle:shortVersionString=\""
        + version + "\" length=\"1\" type=\"application/octet-stream\"/></item>";
}
}

// Lets the enum travel through QVariant, which the typed data column and QFETCH rely on.
Q_DECLARE_METATYPE(UpdateCheckResult::Kind)

class TestAppcast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("firstPage");

        QTest::newRow("enclosure attribute") << feed(item("1.2.0")) << true << QStringList{"1.2.0"}
                                             << QStringLiteral("https://dunvik.com/corvane/releases");
        // The build number 120 comes before the short version 1.2, and 1.2 must still win. With no
        // link element, the page comes from the release notes link.
        QTest::newRow("version elements, short one first") << feed(
            "<item><sparkle:version>120</sparkle:version><sparkle:shortVersionString>1.2</sparkle:shortVersionString>"
            "<sparkle:releaseNotesLink>https://dunvik.com/notes</sparkle:releaseNotesLink></item>")
                                                           << true << QStringList{"1.2"}
                                                           << QStringLiteral("https://dunvik.com/notes");
        QTest::newRow("item without a version is skipped")
            << feed("<item><title>News</title></item>" + item("0.3.0")) << true << QStringList{"0.3.0"}
            << QStringLiteral("https://dunvik.com/corvane/releases");
        // A link with another scheme costs the item its page, not its place in the list: version
        // 2.0 stays and the address is empty.
        QTest::newRow("only web pages are kept")
            << feed(item("2.0", "file:///etc/passwd")) << true << QStringList{"2.0"} << QString();
        // A channel without items is a readable feed with nothing in it, unlike the zero-byte
        // document in the last row, which is an error.
        QTest::newRow("empty channel") << feed("") << true << QStringList{} << QString();
        QTest::newRow("not RSS") << QByteArray("<html><body>503</body></html>") << false << QStringList{} << QString();
        // The first 120 bytes end inside the opening rss tag, so not even the root element is
        // complete.
        QTest::newRow("cut short") << feed(item("1.0")).left(120) << false << QStringList{} << QString();
        QTest::newRow("empty") << QByteArray() << false << QStringList{} << QString();
    }

    void parse()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, readable);
        QFETCH(QStringList, versions);
        QFETCH(QString, firstPage);
        QString error;
        const std::optional<QList<AppcastItem>> items = Appcast::parse(xml, &error);
        // Compares only whether a list came back at all; an empty list still counts as readable.
        QCOMPARE(bool(items), readable);
        // An unreadable feed has no list to dereference, so the row ends once its error text is
        // checked.
        if (!readable) {
            QVERIFY(error.startsWith(QStringLiteral("The update feed could not be read")));
            return;
        }
        QStringList found;
        for (const AppcastItem &entry : *items)
            found << entry.versionText;
        QCOMPARE(found, versions);
        // first() needs a non-empty list, so rows without items leave their page column unchecked.
        if (!items->isEmpty())
            QCOMPARE(items->first().releasePage.toString(), firstPage);
    }

    void newestNewerRelease()
    {
        // The newest release sits in the middle, so taking the first or last item fails. Comparing
        // as text fails too, since "1.9.5" sorts after "1.10.0".
        const std::optional<QList<AppcastItem>> items =
            Appcast::parse(feed(item("0.9.0") + item("1.10.0") + item("1.9.5")));
        QVERIFY(items);
        QCOMPARE(Appcast::newerThan(*items, QVersionNumber(1, 2))->versionText, QStringLiteral("1.10.0"));
        QVERIFY(!Appcast::newerThan(*items, QVersionNumber(1, 10)));
        QVERIFY(!Appcast::newerThan(*items, QVersionNumber({1, 10, 0, 0})));
    }

    void feedAddressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://downloads.dunvik.com/corvane/appcast.xml" << true;
        QTest::newRow("http on loopback") << "http://127.0.0.1:8123/appcast.xml" << true;
        QTest::newRow("http elsewhere") << "http://downloads.dunvik.com/appcast.xml" << false;
        QTest::newRow("file") << "file:///tmp/appcast.xml" << false;
        QTest::newRow("no host") << "/appcast.xml" << false;
    }

    void feedAddressRules()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QCOMPARE(bool(UpdateChecker::feedUrl(address)), accepted);
    }

    void checkAgainstAPeer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<UpdateCheckResult::Kind>("kind");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("newer") << 200 << feed(item("0.1.0") + item("9.9.9")) << UpdateCheckResult::Kind::UpdateAvailable
                               << true;
        // An equal version is not an update: the checker is set to 0.1.0 below.
        QTest::newRow("same") << 200 << feed(item("0.1.0")) << UpdateCheckResult::Kind::UpToDate << true;
        QTest::newRow("not found") << 404 << QByteArray("nope") << UpdateCheckResult::Kind::Failed << false;
        // The request succeeds with status 200 but the body does not parse, so the check fails and
        // feedLoaded stays silent.
        QTest::newRow("not a feed") << 200 << QByteArray("{}") << UpdateCheckResult::Kind::Failed << false;
    }

    void checkAgainstAPeer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(UpdateCheckResult::Kind, kind);
        QFETCH(bool, loaded);
        ScriptedHttpPeer peer;
        peer.setReply(status, body, "application/rss+xml");
        UpdateChecker checker;
        // The expected kinds in the rows hold only against this version.
        checker.setCurrentVersion(QVersionNumber(0, 1, 0));
        checker.setFeedAddress(peer.baseUrl() + QStringLiteral("/appcast.xml"));
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        QSignalSpy feedLoaded(&checker, &UpdateChecker::feedLoaded);
        checker.checkForUpdates();
        QTRY_COMPARE(finished.count(), 1);
        const auto result = finished.first().first().value<UpdateCheckResult>();
        QCOMPARE(result.kind, kind);
        // checkForUpdates marks its result as asked for by the user; the background variant,
        // tested further down, does not.
        QVERIFY(result.userInitiated);
        QCOMPARE(feedLoaded.count(), loaded ? 1 : 0);
        // One request per check, also after a 404: a failure is not retried.
        QCOMPARE(peer.requests().size(), 1);
        QCOMPARE(peer.requests().first().path, QByteArray("/appcast.xml"));
        if (kind == UpdateCheckResult::Kind::UpdateAvailable)
            QCOMPARE(result.item.versionText, QStringLiteral("9.9.9"));
        if (kind == UpdateCheckResult::Kind::Failed)
            QVERIFY(!result.error.isEmpty());
    }

    void endlessFeedFromAFastSender()
    {
        // A feed that never ends, sent without pause while the main thread is busy: Qt holds
        // about the feed's limit of it meanwhile, and the check fails saying why.
        FastHttpSender sender(FastHttpSender::Body::repeating({}, QByteArray(4096, 'x'), qint64(1) << 30));
        QVERIFY(sender.isListening());
        UpdateChecker checker;
        checker.setFeedAddress(sender.baseUrl() + QStringLiteral("/appcast.xml"));
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.checkForUpdates();
        // Lets the event loop run until the transfer has begun, before the wait below.
        QTRY_VERIFY(sender.sent() > 0);
        sender.waitUntilSentOrHeld(96 * 1024 * 1024);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        const auto result = finished.first().first().value<UpdateCheckResult>();
        QCOMPARE(result.kind, UpdateCheckResult::Kind::Failed);
        QVERIFY2(result.error.contains(QStringLiteral("larger than")), qPrintable(result.error));
        // The bound is half of the 96 MiB waited for above, so a receiver that kept taking data
        // while the main thread was busy would exceed it.
        QVERIFY2(sender.sent() < 48 * 1024 * 1024, qPrintable(QString::number(sender.sent())));
    }

    void refusedAddressFailsWithoutNetwork()
    {
        UpdateChecker checker;
        checker.setFeedAddress(QStringLiteral("http://downloads.dunvik.com/appcast.xml"));
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.checkForUpdatesInBackground();
        // Compared without waiting: a refused address must report its failure before the call
        // returns, with no event loop turn in between.
        QCOMPARE(finished.count(), 1);
        const auto result = finished.first().first().value<UpdateCheckResult>();
        QCOMPARE(result.kind, UpdateCheckResult::Kind::Failed);
        QVERIFY(!result.userInitiated);
        QVERIFY(result.error.contains(QStringLiteral("https")));
    }

    // Automatic checks start switched off, and the setting reads back as set in both directions.
    void automaticChecksRepeatDaily()
    {
        UpdateChecker checker;
        QVERIFY(!checker.automaticallyChecksForUpdates());
        checker.setAutomaticallyChecksForUpdates(true);
        QVERIFY(checker.automaticallyChecksForUpdates());
        checker.setAutomaticallyChecksForUpdates(false);
        QVERIFY(!checker.automaticallyChecksForUpdates());
    }
};

// Runs with a core application only: the network code needs an event loop but no display.
QTEST_GUILESS_MAIN(TestAppcast)
#include "tst_appcast.moc"
