#include "BackendServer.h"
#include "OpenAIProvider.h"
#include "ScriptedProvider.h"

#include "core/GeminiService.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

namespace {
const QByteArray Key = "corvane-dev-key!";
constexpr qint64 Now = 1'800'000'000;

struct Reply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

QStringList s_logLines;
void collectLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_logLines << message;
}

QJsonObject payload(const QString &action)
{
    if (action == QLatin1String("grammar"))
        return {{"action", action}, {"text", "She go to school."}, {"native_language", "German"}};
    if (action == QLatin1String("translate_rich"))
        return {{"action", action}, {"text", "I live here."}, {"native_language", "German"}, {"learning_language", "English"}};
    if (action == QLatin1String("word_definition"))
        return {{"action", action}, {"word", "ephemeral"}, {"native_language", "German"}, {"learning_language", "English"}};
    return {{"action", action}, {"word", "enjoy"}, {"sentence", "I enjoy it."}, {"native_language", "German"}};
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
}

// The backend server: who gets in, what it refuses, and what it streams back.
class TestBackendServer : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_network;
    ScriptedProvider *m_scripted = nullptr;
    BackendServer *m_server = nullptr;
    QString m_base;

    BackendServer *startServer(ReplyProvider *provider)
    {
        auto *server = new BackendServer(provider, Key, this);
        server->setClock([] { return Now; });
        auto *tcp = new QTcpServer(server);
        tcp->listen(QHostAddress::LocalHost, 0);
        server->bind(tcp);
        m_base = QStringLiteral("http://127.0.0.1:") + QString::number(tcp->serverPort());
        return server;
    }

    // Replaces the server with one over the provider for the real client, judged by the real clock.
    void serveRealClient(ReplyProvider *provider)
    {
        delete m_server;
        m_server = startServer(provider);
        m_server->setClock([] { return QDateTime::currentSecsSinceEpoch(); });
        qputenv("CORVANE_BACKEND_URL", m_base.toUtf8());
    }

    Reply post(const QString &path, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers,
               const QByteArray &method = "POST")
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        for (const auto &header : headers)
            request.setRawHeader(header.first, header.second);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!done.wait(10000))
            return {};
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        result.body = reply->readAll();
        reply->deleteLater();
        return result;
    }

    static QList<QPair<QByteArray, QByteArray>> signedHeaders(const QByteArray &body, qint64 timestamp = Now,
                                                             const QByteArray &key = Key,
                                                             const QByteArray &nonce = QByteArray())
    {
        const QByteArray ts = QByteArray::number(timestamp);
        const QByteArray n = nonce.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() : nonce;
        return {{"X-Timestamp", ts}, {"X-Nonce", n}, {"X-Signature", RequestVerifier::expectedSignature(key, ts, n, body)}};
    }

    Reply signedPost(const QString &path, const QByteArray &body)
    {
        return post(path, body, signedHeaders(body));
    }

    static QString errorOf(const Reply &reply)
    {
        return QJsonDocument::fromJson(reply.body).object().value("error").toString();
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        ScriptedProvider::Options options;
        options.chunkLength = 17;
        options.chunkDelayMs = 1;
        m_scripted = new ScriptedProvider(options, this);
        m_server = startServer(m_scripted);
    }

    void cleanup()
    {
        delete m_server;
        delete m_scripted;
        qInstallMessageHandler(nullptr);
    }

    void signatureChecks_data()
    {
        QTest::addColumn<int>("clockOffset");
        QTest::addColumn<QByteArray>("key"); // empty: no signature headers at all
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("valid") << 0 << Key << false << 200 << QString();
        QTest::newRow("unsigned") << 0 << QByteArray() << false << 401 << "missing signature headers";
        QTest::newRow("wrong key") << 0 << QByteArray("not-the-right-ky") << false << 401 << "invalid signature";
        QTest::newRow("body changed after signing") << 0 << Key << true << 401 << "invalid signature";
        QTest::newRow("stale") << -301 << Key << false << 401 << "timestamp outside the allowed window";
        QTest::newRow("oldest accepted") << -300 << Key << false << 200 << QString();
        QTest::newRow("from the future") << 301 << Key << false << 401 << "timestamp outside the allowed window";
    }

    void signatureChecks()
    {
        QFETCH(int, clockOffset);
        QFETCH(QByteArray, key);
        QFETCH(bool, tamper);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QByteArray body = compact({{"install_id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}, {"build", "140"}});
        auto headers = key.isEmpty() ? QList<QPair<QByteArray, QByteArray>>{} : signedHeaders(body, Now + clockOffset, key);
        const Reply reply = post(QStringLiteral("/api/installs"), tamper ? QByteArray(body).replace("140", "141") : body, headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(errorOf(reply), error);
    }

    void replayIsRefused()
    {
        const QByteArray body = compact(payload(QStringLiteral("grammar")));
        const auto headers = signedHeaders(body);
        QCOMPARE(post(QStringLiteral("/api/generate"), body, headers).status, 200);
        const Reply replay = post(QStringLiteral("/api/generate"), body, headers);
        QCOMPARE(replay.status, 401);
        QCOMPARE(errorOf(replay), QStringLiteral("nonce already used"));

        // A forged request cannot use up a nonce that a real one needs later.
        const QByteArray nonce = "5C1E0F7A-2B3D-4E5F-8A9B-0C1D2E3F4A5B";
        QCOMPARE(post(QStringLiteral("/api/installs"), "{\"install_id\":\"x\"}",
                      signedHeaders("{\"install_id\":\"x\"}", Now, "forged-key-16-by", nonce)).status,
                 401);
        QCOMPARE(post(QStringLiteral("/api/installs"), "{\"install_id\":\"x\"}",
                      signedHeaders("{\"install_id\":\"x\"}", Now, Key, nonce)).status,
                 200);
    }

    void badRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown action") << QByteArray("POST") << "/api/generate" << QByteArray(R"({"action":"summarise","text":"x"})") << 400;
        QTest::newRow("missing action") << QByteArray("POST") << "/api/generate" << QByteArray(R"({"text":"x"})") << 400;
        QTest::newRow("missing key") << QByteArray("POST") << "/api/generate" << QByteArray(R"({"action":"grammar","text":"x"})") << 400;
        QTest::newRow("value not text") << QByteArray("POST") << "/api/generate"
                                        << QByteArray(R"({"action":"grammar","text":1,"native_language":"German"})") << 400;
        QTest::newRow("not json") << QByteArray("POST") << "/api/generate" << QByteArray("action=grammar") << 400;
        QTest::newRow("json array") << QByteArray("POST") << "/api/generate" << QByteArray("[]") << 400;
        QTest::newRow("check-in without id") << QByteArray("POST") << "/api/installs" << QByteArray(R"({"build":"1"})") << 400;
        QTest::newRow("over 1 MiB") << QByteArray("POST") << "/api/generate"
                                    << QByteArray(R"({"action":"grammar","native_language":"German","text":")")
                                           + QByteArray(BackendServer::MaxBodySize, 'a') + "\"}"
                                    << 413;
        QTest::newRow("unknown path") << QByteArray("POST") << "/api/other" << QByteArray("{}") << 404;
        QTest::newRow("wrong method") << QByteArray("GET") << "/api/generate" << QByteArray() << 405;
    }

    void badRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Reply reply = post(path, body, signedHeaders(body), method);
        QCOMPARE(reply.status, status);
        QVERIFY(!errorOf(reply).isEmpty());
    }

    void streamsFixtureInPieces_data()
    {
        QTest::addColumn<QString>("action");
        for (const char *action : {"grammar", "translate_rich", "word_definition", "word_lookup"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }

    void streamsFixtureInPieces()
    {
        QFETCH(QString, action);
        const Reply reply = signedPost(QStringLiteral("/api/generate"), compact(payload(action)));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.contentType, QByteArray("text/event-stream"));
        QString text;
        int dataLines = 0;
        for (const QByteArray &line : reply.body.split('\n')) {
            if (!line.startsWith("data: "))
                continue;
            ++dataLines;
            text += GeminiService::extractText(QString::fromUtf8(line.mid(6).trimmed())).value();
        }
        const QString expected = m_scripted->replyText(action, payload(action)).value();
        QCOMPARE(text, expected);
        QVERIFY(dataLines > 3);
        QVERIFY(!text.contains(QStringLiteral("{{")));
    }

    void fixturePiecesKeepSurrogatePairs()
    {
        const QString text = QStringLiteral("a😀b😀😀c");
        for (int length = 1; length <= 4; ++length) {
            const QStringList pieces = ScriptedProvider::split(text, length);
            QCOMPARE(pieces.join(QString()), text);
            for (const QString &piece : pieces)
                QVERIFY2(!piece.back().isHighSurrogate() && !piece.front().isLowSurrogate(), qPrintable(piece));
        }
    }

    void logsOneLineWithoutSecrets()
    {
        s_logLines.clear();
        qInstallMessageHandler(collectLog);
        const QByteArray body = compact(payload(QStringLiteral("grammar")));
        const auto headers = signedHeaders(body);
        QCOMPARE(post(QStringLiteral("/api/generate"), body, headers).status, 200);
        QCOMPARE(post(QStringLiteral("/api/generate"), body, headers).status, 401);
        // Whatever the path holds, it stays on its one line.
        QCOMPARE(post(QStringLiteral("/api/x%0A%5BBackend%5D%20POST%20/api/installs%20status=200%1B[2K"), body, headers).status, 404);
        qInstallMessageHandler(nullptr);
        QCOMPARE(s_logLines.size(), 3);
        QVERIFY(s_logLines.at(2).startsWith(QStringLiteral("[Backend] POST /api/x%0A")));
        QVERIFY(s_logLines.at(0).startsWith(QStringLiteral("[Backend] POST /api/generate action=grammar status=200 duration=")));
        QVERIFY(s_logLines.at(1).startsWith(QStringLiteral("[Backend] POST /api/generate status=401")));
        for (const QString &line : std::as_const(s_logLines)) {
            QVERIFY(!line.contains(QStringLiteral("She go")));
            QVERIFY(!line.contains(QString::fromLatin1(headers.at(2).second)));
            QVERIFY(!line.contains(QString::fromLatin1(Key)));
            QVERIFY(!line.contains(QLatin1Char('\n')) && !line.contains(QChar(0x1b)));
        }
    }

    void openAIUpstream()
    {
        ScriptedHttpPeer upstream;
        const QByteArray role = R"(data: {"choices":[{"index":0,"delta":{"role":"assistant"}}]})" "\n\n";
        auto delta = [](const QString &text) {
            return "data: " + compact({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}}}}}}) + "\n\n";
        };
        const QByteArray second = delta(QStringLiteral("note=\"B\">Sie geht"));
        upstream.setScript(ScriptedHttpPeer::chunkedStream(
            {role + delta(QStringLiteral("<refine label=\"A\" ")), second.left(20), second.mid(20),
             delta(QStringLiteral(" zur Schule.</refine>\n---\nÜ")) + "data: [DONE]\n\n"}));

        OpenAIProvider::Options options;
        options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1/");
        options.model = QStringLiteral("test-model");
        options.apiKey = "sk-test";
        QVERIFY(!OpenAIProvider::checkOptions(options));
        OpenAIProvider provider(options);
        serveRealClient(&provider);
        QStringList chunks;
        GenerateCall *call = GeminiService::shared().generate(payload(QStringLiteral("grammar")));
        connect(call, &GenerateCall::textReceived, this, [&chunks](const QString &text) { chunks << text; });
        QSignalSpy finished(call, &GenerateCall::finished);
        QVERIFY(finished.wait(10000));
        const QString expected = QStringLiteral("<refine label=\"A\" note=\"B\">Sie geht zur Schule.</refine>\n---\nÜ");
        QCOMPARE(finished.first().first().toString(), expected);
        QCOMPARE(chunks.size(), 3);
        QCOMPARE(chunks.last(), expected);

        QCOMPARE(upstream.requests().size(), 1);
        const ScriptedHttpPeer::Request request = upstream.requests().first();
        QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer sk-test"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("test-model"));
        QCOMPARE(body.value("stream").toBool(), true);
        const QJsonArray messages = body.value("messages").toArray();
        QVERIFY(messages.at(0).toObject().value("content").toString().contains(QStringLiteral("<refine label=\"LABEL\" note=\"NOTE\">")));
        QVERIFY(messages.at(0).toObject().value("content").toString().contains(QStringLiteral("German")));
        QCOMPARE(messages.at(1).toObject().value("content").toString(), QStringLiteral("She go to school."));
    }

    void openAIUpstreamFailures_data()
    {
        QTest::addColumn<bool>("midStream");
        QTest::newRow("upstream refuses") << false;
        QTest::newRow("upstream breaks off") << true;
    }

    void openAIUpstreamFailures()
    {
        QFETCH(bool, midStream);
        ScriptedHttpPeer upstream;
        if (midStream) {
            auto script = ScriptedHttpPeer::chunkedStream({R"(data: {"choices":[{"delta":{"content":"Hal"}}]})" "\n\n"});
            script.removeLast();
            upstream.setScript(script, ScriptedHttpPeer::Ending::Reset);
        } else {
            upstream.setReply(500, R"({"error":"model not loaded"})");
        }
        OpenAIProvider::Options options;
        options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1");
        options.model = QStringLiteral("m");
        OpenAIProvider provider(options);
        serveRealClient(&provider);

        GenerateCall *call = GeminiService::shared().generate(payload(QStringLiteral("word_lookup")));
        QSignalSpy failed(call, &GenerateCall::failed);
        QVERIFY(failed.wait(10000));
        const GeminiError error = failed.first().first().value<GeminiError>();
        if (midStream) {
            // A cut stream must not pass for a complete answer.
            QCOMPARE(error.kind(), GeminiError::Kind::Transport);
        } else {
            QCOMPARE(error.description(), QStringLiteral(R"(API error (502): {"error":"upstream answered HTTP 500"})"));
        }
    }

    void clientLeavingStopsUpstream()
    {
        ScriptedHttpPeer upstream;
        auto script = ScriptedHttpPeer::chunkedStream({R"(data: {"choices":[{"delta":{"content":"Hal"}}]})" "\n\n"});
        script.removeLast();
        upstream.setScript(script, ScriptedHttpPeer::Ending::Stall);
        OpenAIProvider::Options options;
        options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1");
        options.model = QStringLiteral("m");
        OpenAIProvider provider(options);
        serveRealClient(&provider);

        QStringList chunks;
        QPointer<GenerateCall> call = GeminiService::shared().generate(payload(QStringLiteral("grammar")));
        connect(call, &GenerateCall::textReceived, this, [&chunks](const QString &text) { chunks << text; });
        QTRY_COMPARE(chunks, QStringList{"Hal"});
        QVERIFY(!upstream.peerClosed());
        call->cancel();
        QTRY_VERIFY(upstream.peerClosed());
    }

    void openAIOptions_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("usable");
        QTest::newRow("local llama.cpp") << "http://127.0.0.1:8080/v1" << QByteArray() << true;
        QTest::newRow("hosted with key") << "https://api.example.com/v1" << QByteArray("sk-1") << true;
        QTest::newRow("key over plain http") << "http://api.example.com/v1" << QByteArray("sk-1") << false;
        QTest::newRow("not a url") << "llama" << QByteArray() << false;
    }

    void openAIOptions()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, key);
        QFETCH(bool, usable);
        OpenAIProvider::Options options;
        options.baseUrl = url;
        options.model = QStringLiteral("m");
        options.apiKey = key;
        QCOMPARE(!OpenAIProvider::checkOptions(options).has_value(), usable);
    }
};

QTEST_GUILESS_MAIN(TestBackendServer)
#include "tst_backendserver.moc"
