#include "core/GenerateCall.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

namespace {
const QByteArray DataPrefix = QByteArrayLiteral("data: ");
}

GenerateCall::GenerateCall(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                           QObject *parent)
    : StreamedCall(network, IdleTimeoutMs, parent)
    , m_outgoing(Outgoing{request, body})
{
    // A data line carries at least a few dozen bytes of JSON around its text.
    setReplyLimits({.bytes = 32 * 1024 * 1024, .lines = 262144});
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
    if (m_text.size() + text->size() > MaxTextChars) {
        fail(tooLongError(tr("%1 characters").arg(QLocale().toString(MaxTextChars))));
        return false;
    }
    m_text += *text;
    m_textPending = true;
    return true;
}

bool GenerateCall::linesHandled()
{
    if (!m_textPending)
        return true;
    m_textPending = false;
    // Shared, not copied; held here because a receiver may delete the call meanwhile.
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
