#include "OpenAIProvider.h"

#include "ActionPrompts.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>

namespace {
// Upstream bytes are taken in pieces of this size, and one event line may not grow past the limit.
constexpr qint64 ReadPiece = 64 * 1024;
constexpr qsizetype MaxLineLength = 256 * 1024;

class OpenAIStream : public ReplyStream
{
public:
    OpenAIStream(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                 int idleTimeoutMs)
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { fail(504, QStringLiteral("upstream timed out")); });
        m_reply = network->post(request, body);
        // Bounded, so a paused stream stops reading from the upstream socket instead of piling up.
        m_reply->setReadBufferSize(ReadPiece);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &OpenAIStream::checkHead);
        connect(m_reply, &QNetworkReply::readyRead, this, &OpenAIStream::pump);
        connect(m_reply, &QNetworkReply::finished, this, &OpenAIStream::onFinished);
        m_idle.start();
    }

    ~OpenAIStream() override { dropReply(); }

    void cancel() override
    {
        m_done = true;
        m_idle.stop();
        dropReply();
    }

    void setPaused(bool paused) override
    {
        if (m_done || m_paused == paused)
            return;
        m_paused = paused;
        if (paused) {
            m_idle.stop();
            return;
        }
        m_idle.start();
        QMetaObject::invokeMethod(this, [this] {
            pump();
            if (m_replyFinished)
                onFinished();
        }, Qt::QueuedConnection);
    }

private:
    int status() const
    {
        return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

    void checkHead()
    {
        if (m_done || m_headChecked || status() == 0)
            return;
        m_headChecked = true;
        m_idle.start();
        // Again now: Qt's HTTP thread drops the setting made before its request has started.
        m_reply->setReadBufferSize(ReadPiece);
        if (status() != 200) {
            fail(502, QStringLiteral("upstream answered HTTP ") + QString::number(status()));
            return;
        }
        const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString().trimmed().toLower();
        if (!type.startsWith(QLatin1String("text/event-stream")))
            fail(502, QStringLiteral("upstream did not answer with an event stream"));
    }

    void pump()
    {
        checkHead();
        if (m_done || m_paused || !m_headChecked)
            return;
        m_idle.start();
        while (!m_done && !m_paused && m_reply && m_reply->bytesAvailable() > 0) {
            m_buffer += m_reply->read(ReadPiece);
            consumeLines();
            if (!m_done && m_buffer.size() > MaxLineLength)
                fail(502, QStringLiteral("upstream sent an overlong line"));
        }
    }

    void onFinished()
    {
        m_replyFinished = true;
        if (m_done || m_paused)
            return;
        m_idle.stop();
        if (status() == 0) {
            fail(502, QStringLiteral("upstream unreachable: ") + m_reply->errorString());
            return;
        }
        pump();
        if (m_done || m_paused)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            fail(502, QStringLiteral("upstream stream broke: ") + m_reply->errorString());
            return;
        }
        if (!m_buffer.isEmpty()) {
            m_buffer += '\n';
            consumeLines();
            if (m_done || m_paused)
                return;
        }
        fail(502, QStringLiteral("upstream ended the stream without [DONE]"));
    }

    void consumeLines()
    {
        // The consumed lines leave the buffer in one go, not one shift per line.
        qsizetype start = 0;
        qsizetype newline;
        while (!m_done && !m_paused && (newline = m_buffer.indexOf('\n', start)) >= 0) {
            QByteArray line = m_buffer.mid(start, newline - start);
            start = newline + 1;
            if (line.endsWith('\r'))
                line.chop(1);
            handleLine(line);
        }
        m_buffer.remove(0, start);
    }

    void handleLine(const QByteArray &line)
    {
        if (line.isEmpty() || line.startsWith(':') || line.startsWith("event:") || line.startsWith("id:")
            || line.startsWith("retry:"))
            return;
        if (!line.startsWith("data:")) {
            fail(502, QStringLiteral("upstream sent a malformed stream"));
            return;
        }
        const QByteArray data = line.mid(5).trimmed();
        if (data == "[DONE]") {
            if (m_sentText)
                finish();
            else
                fail(502, QStringLiteral("upstream sent no text"));
            return;
        }
        const QJsonObject event = QJsonDocument::fromJson(data).object();
        if (event.contains(QLatin1String("error"))) {
            fail(502, QStringLiteral("upstream reported an error"));
            return;
        }
        if (!event.value(QLatin1String("choices")).isArray()) {
            fail(502, QStringLiteral("upstream sent a malformed event"));
            return;
        }
        const std::optional<QString> text = OpenAIProvider::deltaText(data);
        if (text && !text->isEmpty()) {
            m_sentText = true;
            Q_EMIT chunk(*text);
        }
    }

    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        m_idle.stop();
        dropReply();
        Q_EMIT finished();
    }

    void fail(int httpStatus, const QString &message)
    {
        if (m_done)
            return;
        m_done = true;
        m_idle.stop();
        dropReply();
        Q_EMIT failed(httpStatus, message);
    }

    void dropReply()
    {
        if (!m_reply)
            return;
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }

    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    QByteArray m_buffer;
    bool m_headChecked = false;
    bool m_sentText = false;
    bool m_paused = false;
    bool m_replyFinished = false;
    bool m_done = false;
};

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
}

OpenAIProvider::Options OpenAIProvider::optionsFromEnvironment()
{
    Options options;
    options.baseUrl = qEnvironmentVariable("CORVANE_OPENAI_BASE_URL", QStringLiteral("http://127.0.0.1:8080/v1"));
    options.model = qEnvironmentVariable("CORVANE_OPENAI_MODEL", QStringLiteral("default"));
    options.apiKey = qgetenv("CORVANE_OPENAI_API_KEY");
    return options;
}

std::optional<QString> OpenAIProvider::checkOptions(const Options &options)
{
    const QUrl url(options.baseUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("CORVANE_OPENAI_BASE_URL is not an http(s) address");
    if (scheme == QLatin1String("http") && !options.apiKey.isEmpty() && !isLoopbackHost(url.host()))
        return QStringLiteral("CORVANE_OPENAI_BASE_URL must use https when an API key is set and the host is not "
                              "this machine");
    if (options.model.isEmpty())
        return QStringLiteral("CORVANE_OPENAI_MODEL is empty");
    return std::nullopt;
}

OpenAIProvider::OpenAIProvider(const Options &options, QObject *parent)
    : ReplyProvider(parent)
    , m_options(options)
{
}

OpenAIProvider::~OpenAIProvider()
{
    // This thread's manager goes now; the workers' went with their threads.
    if (m_networks.hasLocalData())
        m_networks.setLocalData(nullptr);
}

QNetworkAccessManager *OpenAIProvider::network()
{
    // One per worker thread: a network manager serves only the thread it lives in.
    if (!m_networks.hasLocalData())
        m_networks.setLocalData(new QNetworkAccessManager);
    return m_networks.localData();
}

QString OpenAIProvider::completionsUrl() const
{
    return completionsRequest(m_options).url().toString();
}

QNetworkRequest OpenAIProvider::completionsRequest(const Options &options)
{
    QString base = options.baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QNetworkRequest request{QUrl(base + QStringLiteral("/chat/completions"))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    if (!options.apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + options.apiKey);
    return request;
}

QJsonObject OpenAIProvider::requestBody(const QString &model, const QString &action, const QJsonObject &payload)
{
    const QJsonArray messages{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                    {QStringLiteral("content"), ActionPrompts::systemPrompt(action, payload)}},
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                    {QStringLiteral("content"), ActionPrompts::userMessage(action, payload)}},
    };
    return QJsonObject{{QStringLiteral("model"), model},
                       {QStringLiteral("stream"), true},
                       {QStringLiteral("messages"), messages}};
}

std::optional<QString> OpenAIProvider::deltaText(const QByteArray &eventJson)
{
    const QJsonDocument document = QJsonDocument::fromJson(eventJson);
    const QJsonArray choices = document.object().value(QLatin1String("choices")).toArray();
    if (choices.isEmpty())
        return std::nullopt;
    const QJsonValue content =
        choices.first().toObject().value(QLatin1String("delta")).toObject().value(QLatin1String("content"));
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}

ReplyStream *OpenAIProvider::start(const QString &action, const QJsonObject &payload)
{
    const QNetworkRequest request = completionsRequest(m_options);
    const QByteArray body = QJsonDocument(requestBody(m_options.model, action, payload)).toJson(QJsonDocument::Compact);
    return new OpenAIStream(network(), request, body, m_options.idleTimeoutMs);
}
