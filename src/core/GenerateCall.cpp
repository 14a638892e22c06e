#include "core/GenerateCall.h"

#include "core/SignedEndpoint.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QtConcurrent>

namespace {
const QByteArray DataPrefix = QByteArrayLiteral("data: ");

struct Made
{
    std::optional<QNetworkRequest> request;
    QByteArray body;
    GeminiError error;
};

Made make(const QString &path, const QJsonObject &payload)
{
    Made made;
    // Serialised once: the signature must cover exactly the bytes that are sent.
    made.body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    // The backend refuses a larger body whole; escaping can take a text within the selection's
    // limit past it.
    if (made.body.size() > GenerateCall::MaxBodyBytes) {
        // Shown as it is, as a transport's own words are.
        made.error = GeminiError::transport(
            QNetworkReply::UnknownContentError,
            QCoreApplication::translate("GenerateCall",
                                        "The text is too long to send. Select a shorter part and try again."));
        return made;
    }
    made.request = SignedEndpoint::makeSignedRequest(path, made.body, &made.error);
    return made;
}
} // namespace

GenerateCall::GenerateCall(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                           QObject *parent)
    : StreamedCall(network, IdleTimeoutMs, parent)
    , m_outgoing(Outgoing{request, body})
{
    // A data line carries at least a few dozen bytes of JSON around its text.
    setReplyLimits({.bytes = 32 * 1024 * 1024, .lines = 262144});
}

GenerateCall::GenerateCall(QNetworkAccessManager *network, const QString &path, const QJsonObject &payload,
                           QObject *parent)
    : StreamedCall(network, IdleTimeoutMs, parent)
    , m_made(false)
{
    auto *making = new QFutureWatcher<Made>(this);
    connect(making, &QFutureWatcherBase::finished, this, [this, making] {
        const Made made = making->result();
        making->deleteLater();
        if (made.request)
            m_outgoing = Outgoing{*made.request, made.body};
        else
            m_error = made.error;
        m_made = true;
        sendOnceMade();
    });
    making->setFuture(QtConcurrent::run(&make, path, payload));
}

GenerateCall::GenerateCall(const GeminiError &error, QObject *parent)
    : StreamedCall(nullptr, IdleTimeoutMs, parent)
    , m_error(error)
{
}

std::optional<QString> GenerateCall::extractText(const QString &json)
{
    // A missing level, another type or an empty array all end in an undefined value.
    const QJsonValue text =
        QJsonDocument::fromJson(json.toUtf8())[QLatin1String("candidates")][0][QLatin1String("content")]
                                              [QLatin1String("parts")][0][QLatin1String("text")];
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
