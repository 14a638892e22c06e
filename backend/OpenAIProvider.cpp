#include "OpenAIProvider.h"

#include "ActionPrompts.h"
#include "OpenAIChatStream.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QUrl>

namespace {
// A generate reply fed by the upstream call's content deltas.
class OpenAIStream : public ReplyStream
{
public:
    OpenAIStream(OpenAIChatStream *call, QObject *parent)
        : ReplyStream(parent)
        , m_call(call)
    {
        call->setParent(this);
        connect(call, &OpenAIChatStream::started, this, &ReplyStream::started);
        connect(call, &OpenAIChatStream::received, this, [this](const OpenAIChatStream::Delta &delta) {
            if (!delta.content.isEmpty())
                Q_EMIT chunk(delta.content);
        });
        connect(call, &OpenAIChatStream::finished, this, &ReplyStream::finished);
        connect(call, &OpenAIChatStream::failed, this, &ReplyStream::failed);
    }

    void cancel() override { m_call->cancel(); }

private:
    OpenAIChatStream *m_call;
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
    , m_network(new QNetworkAccessManager(this))
{
}

QString OpenAIProvider::completionsUrl() const
{
    return completionsRequest(m_options).url().toString();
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

ReplyStream *OpenAIProvider::start(const QString &action, const QJsonObject &payload)
{
    auto *call = new OpenAIChatStream(m_network, completionsRequest(m_options), requestBody(m_options.model, action, payload),
                                      m_options.idleTimeoutMs);
    return new OpenAIStream(call, this);
}
