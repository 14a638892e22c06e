#pragma once

#include "core/BackendError.h"
#include "core/StreamLineReader.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One streamed POST to a backend, read line by line as it arrives. The life cycle every such call
// shares:
//
//     auto *call = new SomeCall(network, ...);   // sends on the next turn of the event loop
//     connect(call, &SomeCall::finished, ...);   // each subclass names its own result
//     connect(call, &SomeCall::failed, ...);
//     connect(call, &StreamedCall::cancelled, ...);
//
// Exactly one of the subclass's finished(), its failed() or cancelled() is emitted, then the call
// deletes itself. After cancel() only cancelled() follows. Nothing is emitted before control
// returns to the event loop, so a caller connects after creating it. An idle timer (restarted by
// every upload step, header and read) ends a stalled call as a visible time-out, never as Qt's
// silent abort. A refused request's body is kept up to MaxErrorBodyBytes for its error. A line
// longer than StreamLineReader::MaxLineBytes ends the call as an invalid reply.
//
// A subclass says what to send (prepare), reads its protocol's lines (handleLine) and says what a
// clean end means (handleEnd); it ends the call through complete() or fail().
class StreamedCall : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxErrorBodyBytes = 16384;

    ~StreamedCall() override;

    // Ends the call silently: no further line is handled, only cancelled() is emitted.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    bool isDone() const { return m_done; }

    // Tests shorten every backend call's idle time-out at once; 0 restores the usual ones.
    static void setIdleTimeoutForTesting(int milliseconds);
    // The time-out to use in place of a call's usual one.
    static int idleTimeout(int usualMilliseconds);

Q_SIGNALS:
    void cancelled();

protected:
    struct Outgoing {
        QNetworkRequest request;
        QByteArray body;
    };

    StreamedCall(QNetworkAccessManager *network, int idleTimeoutMs, QObject *parent);

    // What to send, made when sending starts (so a signed request is fresh). Nothing, with the
    // error set, ends the call before anything is sent.
    virtual std::optional<Outgoing> prepare(BackendError *error) = 0;
    // False while the subclass still makes what it sends off the event loop; it then calls
    // sendOnceMade() when that is done, and prepare() is asked then.
    virtual bool isMade() const { return true; }
    void sendOnceMade() { send(); }
    // One line of an accepted (200) reply. False once no further line may be looked at.
    virtual bool handleLine(const QByteArray &line) = 0;
    // The reply ended cleanly after its last line without the subclass having ended the call.
    virtual void handleEnd() = 0;
    // The error of a refused request, from its status and the start of its body.
    virtual BackendError errorFromBody(int status, const QByteArray &body) const;
    // What a failure before any answer names as not reached ("the backend"); empty: the
    // transport's own words.
    virtual QString unreachedName() const { return {}; }
    // Emits the subclass's own failure signal.
    virtual void reportFailure(const BackendError &error) = 0;

    // Ends the call; true when it was still running, and the caller then emits its result.
    bool complete();
    // Ends the call with an error: cancelled() for a cancellation, else reportFailure().
    void fail(const BackendError &error);

    // Emits through emitIt(), for receivers that may cancel the call, delete it or spin an event
    // loop: the next line waits until they have returned. False once the call ended or is gone.
    template <class Emit>
    bool deliver(Emit &&emitIt)
    {
        const QPointer<StreamedCall> self(this);
        m_delivering = true;
        emitIt();
        if (!self)
            return false;
        m_delivering = false;
        return !m_cancelled && !m_done;
    }

private:
    void send();
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void readStatus();
    void keepErrorBody();
    // Reads what the reply holds and hands its lines on; ends the call once the reply finished.
    void drain();
    bool processLines(bool atEnd);
    void releaseReply();

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    StreamLineReader m_lines;
    QByteArray m_errorBody;
    int m_statusCode = 0;
    bool m_delivering = false;
    bool m_replyFinished = false;
    bool m_sent = false;
    bool m_cancelled = false;
    bool m_done = false;
};
