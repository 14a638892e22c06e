#pragma once

#include "core/GeminiError.h"
#include "core/StreamLineReader.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One streamed call to the backend's generate path. The reply's "data: " lines are read as they
// arrive, and textReceived() carries the whole text so far after every line that carries text.
// The call ends with exactly one of finished(), failed() or cancelled() and then deletes itself.
// Nothing is emitted before control returns to the event loop, so a caller connects after
// starting it.
class GenerateCall : public QObject
{
    Q_OBJECT
public:
    // Sends at once. The request's transfer time-out is taken as an idle time-out of our own, so
    // that a stall ends as a visible error and not as Qt's silent cancel.
    GenerateCall(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                 QObject *parent = nullptr);
    // A call that fails with the given error on the next turn of the event loop; nothing is sent.
    explicit GenerateCall(const GeminiError &error, QObject *parent = nullptr);
    ~GenerateCall() override;

    // Ends the call silently: no further text is delivered, only cancelled() is emitted.
    void cancel();
    bool isCancelled() const { return m_cancelled; }

    // The text of one data line's first part of its first candidate, or nothing.
    static std::optional<QString> extractText(const QString &json);

Q_SIGNALS:
    // After every data line that carries text (also an empty one). A receiver may cancel or
    // delete the call, or run an event loop: the next line waits until it has returned.
    void textReceived(const QString &accumulatedText);
    void finished(const QString &text);
    void failed(const GeminiError &error);
    void cancelled();

private:
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onIdleTimeout();
    // Reads what the reply holds and hands its lines on; ends the call once the reply has finished.
    void drain();
    // Hands on the complete lines, and at the end the unterminated rest too.
    // False once no further line may be looked at (the call ended or is gone).
    bool processLines(bool atEnd);
    bool handleLine(const QByteArray &line);
    void finishWith(const GeminiError &error);
    void releaseReply();

    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    StreamLineReader m_lines;
    QString m_text;
    int m_statusCode = 0;
    // Set while textReceived() is being delivered: a receiver that spins an event loop must
    // not see the next line before it has returned.
    bool m_delivering = false;
    bool m_replyFinished = false;
    bool m_cancelled = false;
    bool m_done = false;
};
