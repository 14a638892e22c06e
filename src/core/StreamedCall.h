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
// A reply is read in bounded pieces: Qt holds at most ReadBufferBytes of it that were not read
// (the transfer waits past that), one turn of the event loop takes at most PassBytes of it, and a
// reply past its limits (bytes and lines, ReplyLimits) ends the call with an error that says so.
//
// A subclass says what to send (prepare), reads its protocol's lines (handleLine) and says what a
// clean end means (handleEnd); it ends the call through complete() or fail().
class StreamedCall : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxErrorBodyBytes = 16384;
    // What Qt keeps of a reply that was not read yet; the transfer waits past it.
    static constexpr qint64 ReadBufferBytes = 1024 * 1024;
    // What one turn of the event loop reads of a reply; the rest waits for the next turn.
    static constexpr qsizetype PassBytes = 64 * 1024;

    // The most a whole reply may be; past either the call fails with tooLongError().
    struct ReplyLimits
    {
        qint64 bytes = 32 * 1024 * 1024;
        qint64 lines = 262144;
    };
    const ReplyLimits &replyLimits() const { return m_limits; }
    // The error of a reply that ran past a limit: what was exceeded, with the figure.
    static BackendError tooLongError(const QString &what);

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
    struct Outgoing
    {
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
    // Set by a subclass's constructor when its replies are larger or smaller than the usual.
    void setReplyLimits(const ReplyLimits &limits) { m_limits = limits; }
    // After the lines of one turn were handled and the call goes on: a subclass that gathers
    // what its lines carried hands it on here, once a turn rather than once a line. False once
    // the call ended or is gone.
    virtual bool linesHandled() { return true; }

    // Emits through emitIt(), for receivers that may cancel the call, delete it or spin an event
    // loop: the next line waits until they have returned. False once the call ended or is gone.
    template <class Emit> bool deliver(Emit &&emitIt)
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
    void failTooLong(const BackendError &error);
    // Reads on at the next turn when a pass left part of the reply unread.
    void scheduleDrain();
    void releaseReply();

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    // Takes up the reply again at the next turn after a pass that stopped at PassBytes.
    QTimer m_nextPass;
    StreamLineReader m_lines;
    ReplyLimits m_limits;
    qint64 m_replyBytes = 0;
    qint64 m_replyLines = 0;
    QByteArray m_errorBody;
    int m_statusCode = 0;
    bool m_delivering = false;
    bool m_replyFinished = false;
    bool m_sent = false;
    bool m_cancelled = false;
    bool m_done = false;
};
