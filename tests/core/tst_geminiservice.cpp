#include "core/GeminiError.h"
#include "core/GeminiService.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "support/FixedClock.h"
#include "support/testenv.h"

#include "RequestVerifier.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

// Signing, the backend address rules, the install id and the reading of one reply line.
class TestGeminiService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        qunsetenv("CORVANE_BACKEND_URL");
        qunsetenv("CORVANE_SIGNING_KEY");
    }

    void cleanup() { Clock::resetInstance(); }

    void digests_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("hmac");
        // Published vectors: FIPS 180-4 and RFC 4231 test case 2.
        QTest::newRow("empty") << QString() << QByteArray()
                               << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
                               << "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
        QTest::newRow("rfc4231") << "Jefe" << QByteArray("what do ya want for nothing?")
                                 << "b381e7fec653fc3ab9b178272366b8ac87fed8d31cb25ed1d0e1f3318644c89c"
                                 << "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    }

    void digests()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, message);
        QFETCH(QString, sha256);
        QFETCH(QString, hmac);
        QCOMPARE(sha256Hex(message), sha256);
        QCOMPARE(hmacSHA256Hex(key, QString::fromUtf8(message)), hmac);
    }

    void signatureCoversTimestampNonceAndBodyHash()
    {
        const QString nonce = QStringLiteral("6F1B4C2E-0D7A-4B8E-9F3A-1C2D3E4F5A6B");
        const QByteArray body = R"({"action":"grammar"})";
        const QString expected =
            hmacSHA256Hex(QStringLiteral("corvane-dev-key!"),
                          QStringLiteral("1700000000\n") + nonce + QLatin1Char('\n') + sha256Hex(body));
        QCOMPARE(SignedEndpoint::signature(QStringLiteral("1700000000"), nonce, body), expected);
        QVERIFY(SignedEndpoint::signature(QStringLiteral("1700000000"), nonce, R"({"action":"grammaR"})") != expected);
        // The empty body still gives three lines.
        QCOMPARE(
            SignedEndpoint::signature(QStringLiteral("1"), QStringLiteral("N"), QByteArray()),
            hmacSHA256Hex(QStringLiteral("corvane-dev-key!"),
                          QStringLiteral("1\nN\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")));

        qputenv("CORVANE_SIGNING_KEY", "another-16-bytes");
        QVERIFY(SignedEndpoint::signature(QStringLiteral("1700000000"), nonce, body) != expected);
    }

    void signedRequest()
    {
        qputenv("CORVANE_BACKEND_URL", "https://backend.example.org");
        const QByteArray body = R"({"text":"Hello"})";
        // Signing reads the one clock.
        const qint64 before = 1773117000;
        Clock::setInstance(new FixedClock(QDateTime::fromSecsSinceEpoch(before, QTimeZone::utc())));
        GeminiError error = GeminiError::parsingError(QStringLiteral("untouched"));
        std::optional<QNetworkRequest> request =
            SignedEndpoint::makeSignedRequest(QStringLiteral("/api/generate"), body, &error);
        QVERIFY(request);
        QCOMPARE(request->url().toString(), QStringLiteral("https://backend.example.org/api/generate"));
        QCOMPARE(request->transferTimeout(), 60000);
        QCOMPARE(request->header(QNetworkRequest::ContentTypeHeader).toByteArray(), QByteArray("application/json"));

        // The signature headers come last, in this order.
        QCOMPARE(request->rawHeaderList().mid(request->rawHeaderList().size() - 3),
                 (QList<QByteArray>{"X-Timestamp", "X-Nonce", "X-Signature"}));
        const QByteArray timestamp = request->rawHeader("X-Timestamp");
        const QByteArray nonce = request->rawHeader("X-Nonce");
        const QByteArray signature = request->rawHeader("X-Signature");
        QVERIFY(
            QRegularExpression(QStringLiteral("\\A[1-9][0-9]*\\z")).match(QString::fromLatin1(timestamp)).hasMatch());
        QCOMPARE(timestamp.toLongLong(), before);
        QVERIFY(QRegularExpression(
                    QStringLiteral("\\A[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\z"))
                    .match(QString::fromLatin1(nonce))
                    .hasMatch());
        QVERIFY(
            QRegularExpression(QStringLiteral("\\A[0-9a-f]{64}\\z")).match(QString::fromLatin1(signature)).hasMatch());

        // The server's check accepts it, also after the caller changes what the signature does not cover.
        request->setTransferTimeout(100000);
        request->setRawHeader("Accept", "text/event-stream");
        RequestVerifier verifier("corvane-dev-key!");
        QCOMPARE(verifier.verify(request->rawHeader("X-Timestamp"), request->rawHeader("X-Nonce"),
                                 request->rawHeader("X-Signature"), body, before),
                 RequestVerifier::Result::Accepted);

        // A second request in the same second differs in its nonce.
        const std::optional<QNetworkRequest> second =
            SignedEndpoint::makeSignedRequest(QStringLiteral("/api/generate"), body);
        QVERIFY(second->rawHeader("X-Nonce") != nonce);
    }

    void backendAddress_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url"); // empty: refused with "Invalid API URL"
        QTest::newRow("https host") << QByteArray("https://api.example.com") << "/api/installs"
                                    << "https://api.example.com/api/installs";
        QTest::newRow("loopback http") << QByteArray("http://127.0.0.1:8787") << "/api/generate"
                                       << "http://127.0.0.1:8787/api/generate";
        QTest::newRow("localhost http") << QByteArray("http://localhost:9000") << "/api/generate"
                                        << "http://localhost:9000/api/generate";
        QTest::newRow("ipv6 loopback") << QByteArray("http://[::1]:8787") << "/api/generate"
                                       << "http://[::1]:8787/api/generate";
        QTest::newRow("trailing slash in the setting") << QByteArray("http://127.0.0.1:8787/") << "/api/generate"
                                                       << "http://127.0.0.1:8787/api/generate";
        QTest::newRow("no slash inserted") << QByteArray("https://api.example.com") << "api"
                                           << "https://api.example.comapi";
        QTest::newRow("plain http elsewhere") << QByteArray("http://api.example.com") << "/api/generate" << QString();
        QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.1") << "/api/generate" << QString();
        QTest::newRow("space in path") << QByteArray("https://api.example.com") << "/api/gen erate" << QString();
        QTest::newRow("no host") << QByteArray("https://") << "/api/generate" << QString();
    }

    void backendAddress()
    {
        QFETCH(QByteArray, base);
        QFETCH(QString, path);
        QFETCH(QString, url);
        qputenv("CORVANE_BACKEND_URL", base);
        if (url.isEmpty() && base.startsWith("http://api"))
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[Corvane\\] Refusing plain http")));
        GeminiError error;
        const std::optional<QNetworkRequest> request = SignedEndpoint::makeSignedRequest(path, "{}", &error);
        if (url.isEmpty()) {
            QVERIFY(!request);
            QCOMPARE(error.description(), QStringLiteral("Invalid API URL"));
        } else {
            QVERIFY(request);
            QCOMPARE(request->url().toString(), url);
        }
    }

    void buildDefaults()
    {
        // The build's values, unless the environment names others.
        QVERIFY(!SignedEndpoint::backendBaseURL().isEmpty());
        QCOMPARE(SignedEndpoint::signingKey().size(), 16);
        qputenv("CORVANE_BACKEND_URL", "https://elsewhere.example");
        qputenv("CORVANE_SIGNING_KEY", "0123456789abcdef");
        QCOMPARE(SignedEndpoint::backendBaseURL(), QStringLiteral("https://elsewhere.example"));
        QCOMPARE(SignedEndpoint::signingKey(), QByteArray("0123456789abcdef"));
    }

    void installID_data()
    {
        QTest::addColumn<QString>("stored"); // empty: nothing stored
        QTest::addColumn<bool>("kept");
        QTest::newRow("missing") << QString() << false;
        QTest::newRow("upper case") << "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D" << true;
        QTest::newRow("lower case") << "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d" << true;
        QTest::newRow("not a uuid") << "hello" << false;
        QTest::newRow("braces") << "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}" << false;
        QTest::newRow("no hyphens") << "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D" << false;
    }

    void installID()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        if (!stored.isEmpty())
            Preferences::shared().setString(QStringLiteral("installID"), stored);

        const QUuid id = GeminiService::installID();
        QVERIFY(!id.isNull());
        const QString text = InstallCheckIn::installIDText();
        QCOMPARE(text, id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(GeminiService::installID(), id);
        const QString nowStored = *Preferences::shared().string(QStringLiteral("installID"));
        if (kept) {
            QCOMPARE(text, stored.toUpper());
            QCOMPARE(nowStored, stored); // a lower-case id is not rewritten
        } else {
            QCOMPARE(nowStored, text);
        }
    }

    void extractText_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]}}]})" << true << "Hi";
        QTest::newRow("empty text") << R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})" << true << "";
        QTest::newRow("first part only") << R"({"candidates":[{"content":{"parts":[{"text":"A"},{"text":"B"}]}}]})"
                                         << true << "A";
        QTest::newRow("first candidate only")
            << R"({"candidates":[{"content":{"parts":[{"text":"A"}]}},{"content":{"parts":[{"text":"B"}]}}]})" << true
            << "A";
        QTest::newRow("empty candidates") << R"({"candidates":[]})" << false << "";
        QTest::newRow("empty parts") << R"({"candidates":[{"content":{"parts":[]}}]})" << false << "";
        QTest::newRow("text not a string") << R"({"candidates":[{"content":{"parts":[{"text":3}]}}]})" << false << "";
        QTest::newRow("content an array") << R"({"candidates":[{"content":[]}]})" << false << "";
        QTest::newRow("no candidates") << R"({"usageMetadata":{}})" << false << "";
        QTest::newRow("not json") << "[DONE]" << false << "";
        QTest::newRow("array") << "[1,2]" << false << "";
    }

    void extractText()
    {
        QFETCH(QString, json);
        QFETCH(bool, found);
        QFETCH(QString, text);
        const std::optional<QString> result = GenerateCall::extractText(json);
        QCOMPARE(result.has_value(), found);
        if (found)
            QCOMPARE(*result, text);
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<GeminiError>("error");
        QTest::addColumn<QString>("description");
        QTest::newRow("api") << GeminiError::apiError(429, QStringLiteral("Slow down")) << "API error (429): Slow down";
        QTest::newRow("api empty") << GeminiError::apiError(503, QString()) << "API error (503): ";
        QTest::newRow("parsing") << GeminiError::parsingError(QStringLiteral("No text received from stream"))
                                 << "Failed to parse response: No text received from stream";
        QTest::newRow("url") << GeminiError::invalidURL() << "Invalid API URL";
        QTest::newRow("response") << GeminiError::invalidResponse() << "Invalid response from server";
        QTest::newRow("timeout") << GeminiError::timedOut() << "The request timed out.";
    }

    void errorDescriptions()
    {
        QFETCH(GeminiError, error);
        QFETCH(QString, description);
        QCOMPARE(error.description(), description);
        QCOMPARE(error.localizedDescription(), description);
        QVERIFY(!error.isCancellation());
    }

    void checkInDayIsUtcDate()
    {
        // Late evening in New York is already the next day in UTC.
        const QDateTime newYork(QDate(2026, 3, 9), QTime(22, 30), QTimeZone("America/New_York"));
        QCOMPARE(InstallCheckIn::checkInDay(newYork), QStringLiteral("2026-03-10"));
    }

    void osVersion_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<QString>("version");
        QTest::newRow("major only") << "12"
                                    << "6.1.0-18-amd64"
                                    << "12.0.0";
        QTest::newRow("major and minor") << "12.5"
                                         << "6.1.0"
                                         << "12.5.0";
        QTest::newRow("leading zero") << "24.04"
                                      << "6.8.0"
                                      << "24.4.0";
        QTest::newRow("rolling release") << "unknown"
                                         << "6.1.0-18-amd64"
                                         << "6.1.0";
        QTest::newRow("nothing known") << ""
                                       << ""
                                       << "0.0.0";
    }

    void osVersion()
    {
        QFETCH(QString, product);
        QFETCH(QString, kernel);
        QFETCH(QString, version);
        QCOMPARE(InstallCheckIn::osVersion(product, kernel), version);
    }
};

QTEST_GUILESS_MAIN(TestGeminiService)
#include "tst_geminiservice.moc"
