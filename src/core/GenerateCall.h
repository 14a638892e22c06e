#pragma once

#include "core/GeminiError.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// One streamed call to the backend's generate path. The reply's "data: " lines are read as they
// arrive and the whole text so far goes to the chunk handler after every line that carries text.
// The call ends with exactly one of finished(), failed() or cancelled() and then deletes itself.
class GenerateCall : public QObject
{
    Q_OBJECT
public:
    using ChunkHandler = std::function<void(const QString &accumulatedText)>;

    // Sends at once. The request's transfer time-out is taken as an idle time-out of our own, so
    // that a stall ends as a visible error and not as Qt's silent cancel.
    GenerateCall(QNetworkAccessManager *network, const QNetworkRequest &request, const QByteArray &body,
                 ChunkHandler onChunk, QObject *parent = nullptr);
    // A call that fails with the given error on the next turn of the event loop; nothing is sent.
    GenerateCall(const GeminiError &error, QObject *parent = nullptr);
    ~GenerateCall() override;

    // Ends the call silently: no further chunk is delivered, only cancelled() is emitted.
    void cancel();
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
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
    // Splits the buffered bytes into lines; at the end the unterminated rest is a line too.
    // False once no further line may be looked at (the call ended or is gone).
    bool processLines(bool atEnd);
    bool handleLine(const QByteArray &line);
    void finishWith(const GeminiError &error);
    void releaseReply();

    QPointer<QNetworkReply> m_reply;
    ChunkHandler m_onChunk;
    QTimer m_idleTimer;
    QByteArray m_buffer;
    QString m_text;
    int m_statusCode = 0;
    bool m_skipLineFeed = false;
    // Set while the chunk handler runs: a handler that spins an event loop must not see the
    // next line before it has returned.
    bool m_delivering = false;
    bool m_replyFinished = false;
    bool m_cancelled = false;
    bool m_done = false;
};
