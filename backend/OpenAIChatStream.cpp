#include "OpenAIChatStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

OpenAIChatStream::OpenAIChatStream(QNetworkAccessManager *network, const QNetworkRequest &request,
                                   const QJsonObject &body, int idleTimeoutMs, QObject *parent)
    : QObject(parent)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { fail(504, QStringLiteral("upstream timed out")); });
    m_reply = network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &OpenAIChatStream::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &OpenAIChatStream::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &OpenAIChatStream::onFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, &m_idle, qOverload<>(&QTimer::start));
    m_idle.start();
}

OpenAIChatStream::~OpenAIChatStream()
{
    dropReply();
}

void OpenAIChatStream::cancel()
{
    m_done = true;
    m_idle.stop();
    dropReply();
}

std::optional<OpenAIChatStream::Delta> OpenAIChatStream::parseDelta(const QByteArray &eventJson)
{
    const QJsonArray choices = QJsonDocument::fromJson(eventJson).object().value(QLatin1String("choices")).toArray();
    if (choices.isEmpty())
        return std::nullopt;
    const QJsonObject delta = choices.first().toObject().value(QLatin1String("delta")).toObject();
    Delta result;
    result.content = delta.value(QLatin1String("content")).toString();
    result.reasoning = delta.value(QLatin1String("reasoning_content")).toString();
    if (result.reasoning.isEmpty())
        result.reasoning = delta.value(QLatin1String("reasoning")).toString();
    if (result.content.isEmpty() && result.reasoning.isEmpty())
        return std::nullopt;
    return result;
}

int OpenAIChatStream::status() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void OpenAIChatStream::onMetaData()
{
    m_idle.start();
    if (!m_started && status() == 200) {
        m_started = true;
        Q_EMIT started();
    }
}

void OpenAIChatStream::onReadyRead()
{
    if (m_done)
        return;
    m_idle.start();
    onMetaData();
    if (!m_started)
        return;
    m_buffer += m_reply->readAll();
    consumeLines(false);
}

void OpenAIChatStream::onFinished()
{
    if (m_done)
        return;
    m_idle.stop();
    const int code = status();
    if (code == 0) {
        fail(502, QStringLiteral("upstream unreachable: ") + m_reply->errorString());
        return;
    }
    if (code != 200) {
        fail(502, QStringLiteral("upstream answered HTTP ") + QString::number(code));
        return;
    }
    onMetaData();
    m_buffer += m_reply->readAll();
    consumeLines(true);
    if (m_done)
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(502, QStringLiteral("upstream stream broke: ") + m_reply->errorString());
        return;
    }
    finish();
}

void OpenAIChatStream::consumeLines(bool atEnd)
{
    if (atEnd && !m_buffer.isEmpty() && !m_buffer.endsWith('\n'))
        m_buffer += '\n';
    // The consumed lines leave the buffer in one go, not one shift per line.
    const QPointer<OpenAIChatStream> self(this);
    qsizetype start = 0;
    qsizetype newline;
    while (!m_done && (newline = m_buffer.indexOf('\n', start)) >= 0) {
        QByteArray line = m_buffer.mid(start, newline - start);
        start = newline + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith("data:"))
            continue;
        const QByteArray data = line.mid(5).trimmed();
        if (data == "[DONE]") {
            finish();
            return;
        }
        if (const std::optional<Delta> piece = parseDelta(data)) {
            Q_EMIT received(*piece);
            // A listener may cancel, or delete us.
            if (!self)
                return;
        }
    }
    m_buffer.remove(0, start);
}

void OpenAIChatStream::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_idle.stop();
    dropReply();
    Q_EMIT finished();
}

void OpenAIChatStream::fail(int httpStatus, const QString &message)
{
    if (m_done)
        return;
    m_done = true;
    m_idle.stop();
    dropReply();
    Q_EMIT failed(httpStatus, message);
}

void OpenAIChatStream::dropReply()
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
