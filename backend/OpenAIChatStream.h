#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One streamed chat-completions call to an OpenAI-compatible service: posts the body, reads the
// "data:" lines and hands on each delta. It ends with finished() or failed(); after cancel() with
// neither.
class OpenAIChatStream : public QObject
{
    Q_OBJECT
public:
    struct Delta {
        QString content;
        QString reasoning; // what reasoning models stream as "reasoning_content" or "reasoning"
    };

    OpenAIChatStream(QNetworkAccessManager *network, const QNetworkRequest &request, const QJsonObject &body,
                     int idleTimeoutMs, QObject *parent = nullptr);
    ~OpenAIChatStream() override;

    void cancel();

    // The pieces of one streamed chunk, or nothing when it carries neither.
    static std::optional<Delta> parseDelta(const QByteArray &eventJson);

Q_SIGNALS:
    // The service answered 200.
    void started();
    void received(const Delta &delta);
    void finished();
    void failed(int httpStatus, const QString &message);

private:
    int status() const;
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void consumeLines(bool atEnd);
    void finish();
    void fail(int httpStatus, const QString &message);
    void dropReply();

    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    QByteArray m_buffer;
    bool m_started = false;
    bool m_done = false;
};
