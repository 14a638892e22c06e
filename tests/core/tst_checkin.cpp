#include "core/GeminiService.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "support/FixedClock.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include "RequestVerifier.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

namespace {
QStringList s_messages;

void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages << message;
}

// 04:30 UTC on 10 March 2026: still the evening of the 9th in New York.
const QDateTime Now(QDate(2026, 3, 10), QTime(4, 30), QTimeZone::utc());
}

// The daily check-in decides by itself whether a report is due and records only a success.
class TestCheckIn : public QObject
{
    Q_OBJECT

    ScriptedHttpPeer *m_peer = nullptr;

    void runCheckIn()
    {
        QSignalSpy completed(&GeminiService::shared(), &GeminiService::checkInCompleted);
        GeminiService::shared().checkIn();
        QTRY_COMPARE(completed.size(), 1);
    }

    QString stored(const char *key)
    {
        return Preferences::shared().string(QString::fromLatin1(key)).value_or(QStringLiteral("<none>"));
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        m_peer = new ScriptedHttpPeer(this);
        m_peer->setReply(200, "{}");
        qputenv("CORVANE_BACKEND_URL", m_peer->baseUrl().toUtf8());
        GeminiService::shared().setBundleInfoForTesting(QStringLiteral("1.4.0"), QStringLiteral("140"));
        Clock::setInstance(new FixedClock(Now));
        s_messages.clear();
        qInstallMessageHandler(collectMessages);
    }

    void cleanup()
    {
        StreamedCall::setIdleTimeoutForTesting(0);
        Clock::resetInstance();
        qInstallMessageHandler(nullptr);
        delete m_peer;
    }

    void firstReportThenQuietForTheDay()
    {
        runCheckIn();
        QCOMPARE(m_peer->requests().size(), 1);
        const ScriptedHttpPeer::Request request = m_peer->requests().first();
        QCOMPARE(request.path, QByteArray("/api/installs"));
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        RequestVerifier verifier(SignedEndpoint::signingKey());
        QCOMPARE(verifier.verify(request.headers.value("x-timestamp"), request.headers.value("x-nonce"),
                                 request.headers.value("x-signature"), request.body, Clock::currentSecsSinceEpoch()),
                 RequestVerifier::Result::Accepted);
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value("install_id").toString(), InstallCheckIn::installIDText());
        QCOMPARE(body.value("app_version").toString(), QStringLiteral("1.4.0"));
        QCOMPARE(body.value("build").toString(), QStringLiteral("140"));
        QCOMPARE(body.value("os_version").toString(), InstallCheckIn::osVersion());
        QCOMPARE(body.size(), 4);
        QCOMPARE(stored("checkInBuild"), QStringLiteral("140"));
        QCOMPARE(stored("checkInDay"), QStringLiteral("2026-03-10"));

        runCheckIn();
        QCOMPARE(m_peer->requests().size(), 1);
        QVERIFY(s_messages.isEmpty());
    }

    void due_data()
    {
        QTest::addColumn<QString>("build"); // empty: key missing
        QTest::addColumn<QString>("day");
        QTest::addColumn<bool>("sends");
        QTest::newRow("same build and day") << "140"
                                            << "2026-03-10" << false;
        QTest::newRow("next utc day") << "140"
                                      << "2026-03-09" << true;
        QTest::newRow("new build") << "139"
                                   << "2026-03-10" << true;
        QTest::newRow("day missing") << "140" << QString() << true;
        QTest::newRow("build missing") << QString() << "2026-03-10" << true;
    }

    void due()
    {
        QFETCH(QString, build);
        QFETCH(QString, day);
        QFETCH(bool, sends);
        if (!build.isEmpty())
            Preferences::shared().setString(QStringLiteral("checkInBuild"), build);
        if (!day.isEmpty())
            Preferences::shared().setString(QStringLiteral("checkInDay"), day);
        runCheckIn();
        QCOMPARE(m_peer->requests().size(), sends ? 1 : 0);
        QCOMPARE(stored("checkInBuild"), QStringLiteral("140"));
        QCOMPARE(stored("checkInDay"), QStringLiteral("2026-03-10"));
    }

    void failureKeepsTheOldDay_data()
    {
        QTest::addColumn<QByteArray>("backend"); // empty: the peer
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("stall"); // the peer then keeps the connection open without a word
        QTest::addColumn<QString>("line"); // empty: nothing printed
        QTest::newRow("500 reply") << QByteArray()
                                   << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nboom")
                                   << false << QString();
        QTest::newRow("200 cut short") << QByteArray() << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}")
                                       << false << "[Corvane] Check-in failed: Connection closed";
        QTest::newRow("no connection")
            << QByteArray("http://127.0.0.1:1") << QByteArray() << false
            << "[Corvane] Check-in failed: Could not reach the backend at http://127.0.0.1:1: Connection refused";
        QTest::newRow("address does not parse")
            << QByteArray("https://bad host") << QByteArray() << false << "[Corvane] Check-in failed: Invalid API URL";
        QTest::newRow("no answer") << QByteArray() << QByteArray() << true
                                   << "[Corvane] Check-in failed: The request timed out.";
        QTest::newRow("200 then silence")
            << QByteArray() << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{") << true
            << "[Corvane] Check-in failed: The request timed out.";
    }

    void failureKeepsTheOldDay()
    {
        QFETCH(QByteArray, backend);
        QFETCH(QByteArray, reply);
        QFETCH(bool, stall);
        QFETCH(QString, line);
        StreamedCall::setIdleTimeoutForTesting(stall ? 300 : 0);
        Preferences::shared().setString(QStringLiteral("checkInBuild"), QStringLiteral("140"));
        Preferences::shared().setString(QStringLiteral("checkInDay"), QStringLiteral("2026-03-09"));
        m_peer->setScript({{reply, 0}}, stall ? ScriptedHttpPeer::Ending::Stall : ScriptedHttpPeer::Ending::Reset);
        if (!backend.isEmpty())
            qputenv("CORVANE_BACKEND_URL", backend);
        runCheckIn();
        runCheckIn(); // nothing was stored, so the next start tries again
        QCOMPARE(m_peer->requests().size(), backend.isEmpty() ? 2 : 0);
        QCOMPARE(stored("checkInBuild"), QStringLiteral("140"));
        QCOMPARE(stored("checkInDay"), QStringLiteral("2026-03-09"));
        const QStringList expected = line.isEmpty() ? QStringList() : QStringList{line, line};
        QCOMPARE(s_messages, expected);
    }
};

QTEST_GUILESS_MAIN(TestCheckIn)
#include "tst_checkin.moc"
