#include "core/GenerateCall.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {
const QByteArray DataPrefix = QByteArrayLiteral("data: ");
}

GenerateCall::GenerateCall(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                           QObject *parent)
    : StreamedCall(network, IdleTimeoutMs, parent)
    , m_outgoing(Outgoing{request, body})
{
}

GenerateCall::GenerateCall(const GeminiError &error, QObject *parent)
    : StreamedCall(nullptr, IdleTimeoutMs, parent)
    , m_error(error)
{
}

std::optional<QString> GenerateCall::extractText(const QString &json)
{
    // A missing level, another type or an empty array all end in an undefined value.
    const QJsonValue text = QJsonDocument::fromJson(json.toUtf8())[QLatin1String("candidates")][0]
        [QLatin1String("content")][QLatin1String("parts")][0][QLatin1String("text")];
    if (!text.isString())
        return std::nullopt;
    return text.toString();
}

std::optional<StreamedCall::Outgoing> GenerateCall::prepare(BackendError *error)
{
    if (!m_outgoing)
        *error = m_error;
    return m_outgoing;
}

bool GenerateCall::handleLine(const QByteArray &line)
{
    if (!line.startsWith(DataPrefix))
        return true;
    const std::optional<QString> text = extractText(QString::fromUtf8(line.mid(DataPrefix.size())));
    if (!text)
        return true;
    m_text += *text;
    const QString accumulated = m_text;
    return deliver([&] { Q_EMIT textReceived(accumulated); });
}

void GenerateCall::handleEnd()
{
    if (m_text.isEmpty()) {
        fail(GeminiError::parsingError(QStringLiteral("No text received from stream")));
        return;
    }
    const QString text = m_text;
    if (complete())
        Q_EMIT finished(text);
}
