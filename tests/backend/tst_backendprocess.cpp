/*
 * Runs the client against a backend child process and checks what comes back: streamed pieces,
 * final text or error. A test calls startBackend, which puts the chosen port into
 * CORVANE_BACKEND_URL, and then sends its payload through the shared GeminiService, mostly by way
 * of generate and run. init and cleanup run around each test, so a backend process and a changed
 * signing key last for one test only. The bad option cases go another way: they run the binary
 * directly and expect it to exit with an error.
 */
#include "support/BackendProcess.h"

#include "core/GeminiService.h"
#include "platform/Preferences.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Outcome of one request: with error unset, text is the finished reply; after a time-out text is
// empty and error unset too.
struct Result
{
    QStringList chunks;
    QString text;
    std::optional<GeminiError> error;
};
}

// The real corvane-backend process and the real client, over HTTP on loopback.
class TestBackendProcess : public QObject
{
    Q_OBJECT

    BackendProcess *m_backend = nullptr;

    // Starts the backend on a free port and points the client at it.
    void startBackend(const QStringList &extraArguments = {})
    {
        // Stored before start() is checked, so that cleanup() also deletes a backend that failed
        // to start.
        m_backend = new BackendProcess(this);
        // A failing QVERIFY2 returns from this helper only, not from the test that called it; that
        // is why callers look at currentTestFailed() before they send anything.
        QVERIFY2(m_backend->start(QStringList{"--chunk-length", "9", "--chunk-delay", "3"} + extraArguments),
                 m_backend->log().constData());
        qputenv("CORVANE_BACKEND_URL", "http://127.0.0.1:" + QByteArray::number(m_backend->port()));
    }

    // Fills a reference instead of returning a Result, because the QTRY macro leaves by a bare
    // return, which only a void function allows.
    void run(const QJsonObject &payload, Result &result)
    {
        GenerateCall *call = GeminiService::shared().generate(payload);
        // Nothing here has run the event loop since generate() returned, so the connection and the
        // spies are in place before the wait below starts delivering network events.
        connect(call, &GenerateCall::textReceived, this, [&result](const QString &text) { result.chunks << text; });
        QSignalSpy finished(call, &GenerateCall::finished);
        QSignalSpy failed(call, &GenerateCall::failed);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 10000);
        if (!finished.isEmpty())
            result.text = finished.first().first().toString();
        else
            result.error = failed.first().first().value<GeminiError>();
    }

    Result generate(const QJsonObject &payload)
    {
        Result result;
        run(payload, result);
        return result;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        // A key left in the environment could change how the client signs, and the backend would
        // answer 401 as in mismatchedKeyIsRefused.
        qunsetenv("CORVANE_SIGNING_KEY");
        QVERIFY2(QFile::exists(BackendProcess::binary()), qPrintable(BackendProcess::binary()));
    }

    void cleanup()
    {
        if (m_backend) {
            // The parent would delete it only when the whole test object goes, after later tests
            // have run. The pointer is reset because badOptions starts no backend and must not
            // delete an old one again.
            delete m_backend;
            m_backend = nullptr;
        }
        qunsetenv("CORVANE_SIGNING_KEY");
    }

    void grammarStreamsAsAccumulatedText()
    {
        startBackend();
        if (QTest::currentTestFailed())
            return;
        const Result result =
            generate({{"action", "grammar"}, {"text", "I live here since two years."}, {"native_language", "German"}});
        QVERIFY2(!result.error, qPrintable(result.error ? result.error->description() : QString()));
        QVERIFY(result.chunks.size() > 5);
        // startsWith alone would let a repeated piece through; with the inequality each piece must
        // be strictly longer than the one before, as in "ab", "abcd".
        for (qsizetype i = 1; i < result.chunks.size(); ++i)
            QVERIFY(result.chunks.at(i).startsWith(result.chunks.at(i - 1))
                    && result.chunks.at(i) != result.chunks.at(i - 1));
        QCOMPARE(result.chunks.last(), result.text);

        const TaggedOutputParser::RefineOutput parsed = GeminiService::parseRefineOutput(result.text);
        QCOMPARE(parsed.alternatives.size(), 2);
        QVERIFY(!parsed.explanation.isEmpty());
        // A sample reply about the text, explained in the native language.
        QCOMPARE(parsed.alternatives.first().expression, QStringLiteral("I live here since two years."));
        QVERIFY(parsed.explanation.contains(QStringLiteral("Beispielantwort")));

        // The log names the request but never its body.
        QTRY_VERIFY(m_backend->log().contains("[Backend] POST /api/generate action=grammar status=200"));
        // Looked at only after the request's line has arrived, since an empty log would pass as
        // well.
        QVERIFY(!m_backend->log().contains("since two years."));
    }

    // A held reply sends nothing, not even the answer's head, until its first piece is due; the
    // rest then streams as before.
    // (Qt's coarse timers may fire a few percent early: the bound only tells held from at once.)
    void firstPieceIsHeldBack()
    {
        startBackend({"--first-delay", "1500"});
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer sinceRequest;
        sinceRequest.start();
        GenerateCall *call = GeminiService::shared().generate(
            {{"action", "grammar"}, {"text", "I live here."}, {"native_language", "German"}});
        // Stays -1 if no piece ever comes, which fails the lower bound too.
        qint64 firstPieceMs = -1;
        int pieces = 0;
        connect(call, &GenerateCall::textReceived, this, [&] {
            if (pieces++ == 0)
                firstPieceMs = sinceRequest.elapsed();
        });
        QSignalSpy finished(call, &GenerateCall::finished);
        QSignalSpy failed(call, &GenerateCall::failed);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 15000);
        QVERIFY(failed.isEmpty());
        QVERIFY2(firstPieceMs >= 1000, qPrintable(QString::number(firstPieceMs)));
        QVERIFY(pieces > 5);
    }

    void translationCarriesRequestedLanguages()
    {
        startBackend();
        if (QTest::currentTestFailed())
            return;
        const Result result = generate({{"action", "translate_rich"},
                                        {"text", "I live here."},
                                        {"native_language", "German"},
                                        {"learning_language", "English"}});
        QVERIFY(!result.error);
        const RichTranslationResponse parsed = GeminiService::parseTranslateOutput(result.text);
        QVERIFY(parsed.alternatives.size() >= 2);
        // The direction runs from the learning language to the native one; a reply with the two
        // swapped would fail here.
        QCOMPARE(parsed.sourceLanguage, QStringLiteral("English"));
        QCOMPARE(parsed.targetLanguage, QStringLiteral("German"));
        QVERIFY(!parsed.explanation.isEmpty());
    }

    void fixtureFolderOption()
    {
        QTemporaryDir fixtures;
        QFile file(fixtures.filePath(QStringLiteral("word_lookup.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The backend fills a placeholder from the request field of the same name: with word
        // "enjoy" the first becomes enjoy between its asterisks. The escapes are the UTF-8 bytes
        // of the curly quotes expected below.
        file.write("**{{word}}** in \xe2\x80\x9c{{sentence}}\xe2\x80\x9d");
        file.close();
        startBackend({"--fixtures", fixtures.path()});
        if (QTest::currentTestFailed())
            return;
        const Result lookup = generate(
            {{"action", "word_lookup"}, {"word", "enjoy"}, {"sentence", "I enjoy it."}, {"native_language", "German"}});
        QCOMPARE(lookup.text, QStringLiteral("**enjoy** in “I enjoy it.”"));
        // An action the folder has no reply for fails before any text is streamed.
        const Result missing = generate({{"action", "grammar"}, {"text", "x"}, {"native_language", "German"}});
        QVERIFY(missing.error);
        QCOMPARE(missing.error->description(),
                 QStringLiteral(R"(API error (500): {"error":"no scripted reply for action grammar"})"));
    }

    void checkInIsRecorded()
    {
        startBackend();
        if (QTest::currentTestFailed())
            return;
        QSignalSpy completed(&GeminiService::shared(), &GeminiService::checkInCompleted);
        GeminiService::shared().checkIn();
        QTRY_COMPARE(completed.size(), 1);
        // Checked without waiting: the day must be stored by the time checkInCompleted has been
        // seen.
        QVERIFY(Preferences::shared().string(QStringLiteral("checkInDay")).has_value());
        QTRY_VERIFY(m_backend->log().contains("[Backend] POST /api/installs status=200"));
    }

    void mismatchedKeyIsRefused()
    {
        startBackend();
        if (QTest::currentTestFailed())
            return;
        // Set after the backend has started, so the running process keeps its own key and only the
        // client signs with the other one.
        qputenv("CORVANE_SIGNING_KEY", "wrong-key-16-byt");
        const Result result = generate({{"action", "grammar"}, {"text", "x"}, {"native_language", "German"}});
        QVERIFY(result.error);
        QCOMPARE(result.error->description(), QStringLiteral(R"(API error (401): {"error":"invalid signature"})"));
        QVERIFY(result.chunks.isEmpty());
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Variables for the child as NAME=value pairs parted by semicolons; empty adds none.
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown provider")
            << QStringList{"--provider", "magic"} << QByteArray() << QByteArray("--provider must be");
        QTest::newRow("listen without port")
            << QStringList{"--listen", "127.0.0.1"} << QByteArray() << QByteArray("--listen needs");
        QTest::newRow("no fixture folder")
            << QStringList{"--fixtures", "/nonexistent/corvane"} << QByteArray() << QByteArray("no fixture folder");
        QTest::newRow("zero time-out") << QStringList{"--header-timeout", "0"} << QByteArray()
                                       << QByteArray("--header-timeout needs");
        QTest::newRow("unknown replay store")
            << QStringList{"--replay-store", "sqlite:/tmp/x"} << QByteArray() << QByteArray("--replay-store must be");
        QTest::newRow("bad chunk length")
            << QStringList{"--chunk-length", "zero"} << QByteArray() << QByteArray("--chunk-length needs");
        // Zero is a valid delay, unlike a zero buffer budget or nonce count, so this row needs a
        // negative number.
        QTest::newRow("negative first delay")
            << QStringList{"--first-delay", "-1"} << QByteArray() << QByteArray("--first-delay one from 0");
        QTest::newRow("no buffer budget")
            << QStringList{"--buffer-budget", "0"} << QByteArray() << QByteArray("--buffer-budget needs");
        QTest::newRow("no nonces") << QStringList{"--max-nonces", "0"} << QByteArray()
                                   << QByteArray("--max-nonces needs");
        QTest::newRow("proxy not an address") << QStringList{"--trusted-proxy", "proxy.example.com"} << QByteArray()
                                              << QByteArray("--trusted-proxy needs");
        // The provider name itself is accepted; what fails is the key together with an address
        // that is not https.
        QTest::newRow("key over plain http")
            << QStringList{"--provider", "openai"}
            << QByteArray("CORVANE_OPENAI_BASE_URL=http://llm.example.com/v1;CORVANE_OPENAI_API_KEY=sk-1")
            << QByteArray("must use https");
    }

    void badOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, message);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An empty string splits into one empty entry, which is skipped. Otherwise "A=1;B=x=y"
        // gives A the value 1 and B the value x=y, since only the first equals sign separates.
        for (const QByteArray &pair : environment.split(';')) {
            if (!pair.isEmpty())
                env.insert(QString::fromLatin1(pair.left(pair.indexOf('='))),
                           QString::fromLatin1(pair.mid(pair.indexOf('=') + 1)));
        }
        process.setProcessEnvironment(env);
        process.start(BackendProcess::binary(), arguments);
        // A backend that accepted the options would keep running and fail here after five seconds.
        QVERIFY(process.waitForFinished(5000));
        QVERIFY(process.exitCode() != 0);
        const QByteArray log = process.readAllStandardError();
        QVERIFY2(log.contains(message), log.constData());
        // The error must not print the key given in the environment.
        QVERIFY(!log.contains("sk-1"));
    }
};

QTEST_GUILESS_MAIN(TestBackendProcess)
#include "tst_backendprocess.moc"
