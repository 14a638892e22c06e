#pragma once

#include "core/StreamedCall.h"
#include "readaloud/GeminiTTSError.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

// What a synthesis stream feeds: chunks are handed over synchronously, and only while the
// receiver's playback generation is still the one the stream was started for. A direct call and
// not a signal, because the generation must be compared at the very moment a chunk is handed on.
class SpeechAudioSink
{
public:
    virtual ~SpeechAudioSink() = default;
    virtual int playbackID() const = 0;
    virtual void receiveAudioChunk(const QByteArray &bytes) = 0;
};

// One streamed synthesis request, with StreamedCall's life cycle: audio chunks go to the sink as
// their lines arrive, and the call ends with exactly one of finished(), failed() or cancelled().
class SpeechStream : public StreamedCall
{
    Q_OBJECT
public:
    static constexpr int IdleTimeoutMs = 60000;

    // The sink must outlive the stream (its owner is normally the stream's parent).
    SpeechStream(QNetworkAccessManager *network, const QString &text, const QString &voice, const QString &apiKey,
                 int playbackID, SpeechAudioSink *sink, QObject *parent = nullptr);

    // The synthesis body (compact JSON).
    static QByteArray requestBody(const QString &text, const QString &voice);

Q_SIGNALS:
    void finished();
    void failed(const GeminiTTSError &error);

protected:
    std::optional<Outgoing> prepare(BackendError *error) override;
    bool handleLine(const QByteArray &line) override;
    void handleEnd() override;
    BackendError errorFromBody(int status, const QByteArray &body) const override;
    void reportFailure(const BackendError &error) override;

private:
    void succeed();

    std::optional<Outgoing> m_outgoing;
    SpeechAudioSink *m_sink;
    int m_playbackID;
    bool m_deliveredAudio = false;
};

// The key check: a GET of the model's description with the key. Ends with succeeded() or
// failed() (invalidKey for 400, 401 and 403) and then deletes itself; deleting it earlier
// abandons the check silently.
class SpeechKeyCheck : public QObject
{
    Q_OBJECT
public:
    // The most of an answer that is read; a longer one ends the check as an invalid reply.
    static constexpr qint64 MaxAnswerBytes = 1024 * 1024;

    SpeechKeyCheck(QNetworkAccessManager *network, const QString &key, QObject *parent = nullptr);
    ~SpeechKeyCheck() override;

Q_SIGNALS:
    void succeeded();
    void failed(const GeminiTTSError &error);

private:
    void onReadyRead();
    void onFinished();
    void finishWith(const std::optional<GeminiTTSError> &error);

    QPointer<QNetworkReply> m_reply;
    QTimer m_timeout;
    // The start of the answer, for a refusal's message.
    QByteArray m_body;
    qint64 m_received = 0;
    bool m_done = false;
};

// The two operations of the speech service client.
namespace SpeechServiceClient {
SpeechStream *streamSpeech(QNetworkAccessManager *network, const QString &text, const QString &voice,
                           const QString &apiKey, int playbackID, SpeechAudioSink *sink, QObject *parent = nullptr);
SpeechKeyCheck *validateAPIKey(QNetworkAccessManager *network, const QString &key, QObject *parent = nullptr);
}
