/*
 * Turns an action and its payload into one streamed chat-completions call and hands the text back
 * as a generate reply. start() builds the request and the JSON body from the options copied at
 * construction, gives them to an OpenAIChatStream on the calling thread's own networks, and wraps
 * that call in an OpenAIStream, which translates its signals. optionsFromEnvironment() only reads
 * settings and checkOptions() only judges them; neither the constructor nor start() runs that
 * check, so it belongs before construction.
 */
#include "OpenAIProvider.h"

#include "ActionPrompts.h"
#include "OpenAIChatStream.h"
#include "UpstreamSlots.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QThreadStorage>
#include <QUrl>

namespace {
// A generate reply fed by the upstream call's content deltas; reasoning is not part of it.
class OpenAIStream : public ReplyStream
{
public:
    explicit OpenAIStream(OpenAIChatStream *call)
        : m_call(call)
    {
        // The reply owns the call from here on: deleting the reply deletes the call, and m_call
        // stays valid as long as the reply does.
        call->setParent(this);
        connect(call, &OpenAIChatStream::received, this, [this](const OpenAIChatStream::Delta &delta) {
            // A delta holding only reasoning must not count as text, or the check for an answer
            // without text would pass.
            if (delta.content.isEmpty())
                return;
            m_sentText = true;
            Q_EMIT chunk(delta.content);
        });
        // A proper end is not enough: a stream that sent only reasoning before [DONE] fails with
        // 502.
        connect(call, &OpenAIChatStream::finished, this, [this] {
            if (m_sentText)
                Q_EMIT finished();
            else
                Q_EMIT failed(502, QStringLiteral("upstream sent no text"));
        });
        connect(call, &OpenAIChatStream::failed, this, &ReplyStream::failed);
    }

    void cancel() override { m_call->cancel(); }
    void setPaused(bool paused) override { m_call->setPaused(paused); }

private:
    OpenAIChatStream *m_call;
    bool m_sentText = false;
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
    // The fallback applies only when the variable is unset; one set to nothing gives an empty
    // model, which checkOptions() refuses.
    options.model = qEnvironmentVariable("CORVANE_OPENAI_MODEL", QStringLiteral("default"));
    options.apiKey = qgetenv("CORVANE_OPENAI_API_KEY");
    // "2.5" gives 2500 ms; unset, malformed, zero, negative or above one day keeps the fallback.
    // The upper bound also keeps the product within int.
    const auto seconds = [](const char *name, int fallbackMs) {
        bool ok = false;
        const double value = qEnvironmentVariable(name).toDouble(&ok);
        return ok && value > 0 && value <= 86400 ? int(value * 1000) : fallbackMs;
    };
    options.firstTextTimeoutMs = seconds("CORVANE_OPENAI_FIRST_TEXT_TIMEOUT", options.firstTextTimeoutMs);
    options.maxDurationMs = seconds("CORVANE_OPENAI_MAX_DURATION", options.maxDurationMs);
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

UpstreamNetworks *OpenAIProvider::networks()
{
    // One set per worker thread: a network manager serves only the thread it lives in.
    if (!m_networks.hasLocalData())
        m_networks.setLocalData(new UpstreamNetworks);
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
    // "stream" has to be true, since OpenAIChatStream fails on anything but an event stream.
    return QJsonObject{
        {QStringLiteral("model"), model}, {QStringLiteral("stream"), true}, {QStringLiteral("messages"), messages}};
}

// The reply has no parent, so the caller owns it. The slots go in as a raw pointer and must
// outlive the call; the budget is passed as a share of its own.
ReplyStream *OpenAIProvider::start(const QString &action, const QJsonObject &payload)
{
    const QNetworkRequest request = completionsRequest(m_options);
    const QByteArray body = QJsonDocument(requestBody(m_options.model, action, payload)).toJson(QJsonDocument::Compact);
    return new OpenAIStream(
        new OpenAIChatStream(networks(), request, body, deadlines(m_options), m_options.slots.get(), m_options.budget));
}
