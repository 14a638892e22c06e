#pragma once

#include "core/GeminiError.h"
#include "core/StreamedCall.h"

#include <QJsonObject>

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <optional>

class QNetworkAccessManager;

// One streamed call to the backend's generate path. The reply's "data: " lines are read as they
// arrive, and textReceived() carries the whole text so far once the lines of a read were handled
// (at most once a turn of the event loop). A text past MaxTextChars ends the call with an error.
// The life cycle is StreamedCall's: it sends on the next turn and ends with exactly one of
// finished(), failed() or cancelled().
class GenerateCall : public StreamedCall
{
    Q_OBJECT
public:
    static constexpr int IdleTimeoutMs = 60000;
    // Far above any answer a model gives (its output is some ten thousand words at most).
    static constexpr qsizetype MaxTextChars = 1024 * 1024;
    // The backend's body limit for a generate request.
    static constexpr qsizetype MaxBodyBytes = 1024 * 1024;

    GenerateCall(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                 QObject *parent = nullptr);
    // Sends the payload once it is serialised and signed on a worker thread: its text may be long.
    GenerateCall(QNetworkAccessManager *network, const QString &path, const QJsonObject &payload,
                 QObject *parent = nullptr);
    // A call that fails with the given error on the next turn of the event loop; nothing is sent.
    explicit GenerateCall(const GeminiError &error, QObject *parent = nullptr);

    // The text of one data line's first part of its first candidate, or nothing.
    static std::optional<QString> extractText(const QString &json);

Q_SIGNALS:
    // After the lines of one read, when one of them carried text (also an empty one). A receiver
    // may cancel or delete the call, or run an event loop: the next line waits until it has
    // returned. The text is shared, not copied: a receiver that keeps it makes the next piece's
    // append copy it once, so keeping it across turns costs one copy a turn, not one a line.
    void textReceived(const QString &accumulatedText);
    void finished(const QString &text);
    void failed(const GeminiError &error);

protected:
    std::optional<Outgoing> prepare(BackendError *error) override;
    bool isMade() const override { return m_made; }
    bool handleLine(const QByteArray &line) override;
    bool linesHandled() override;
    void handleEnd() override;
    void reportFailure(const BackendError &error) override { Q_EMIT failed(error); }
    QString unreachedName() const override { return QStringLiteral("the backend"); }

private:
    std::optional<Outgoing> m_outgoing;
    GeminiError m_error;
    bool m_made = true;
    QString m_text;
    // A line carried text since textReceived() was last emitted.
    bool m_textPending = false;
};
