#pragma once

#include "ClientKey.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class BufferBudget;
class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class UpstreamNetworks;
class UpstreamSlots;

// One streamed chat-completions call to an OpenAI-compatible service. Only a well-formed event
// stream passes: HTTP 200 with text/event-stream, "data:" lines holding JSON objects with
// "choices", ended by "data: [DONE]". Anything else fails. The answer is read in bounded pieces
// and not at all while paused, so a slow reader holds the service back through TCP instead of
// its answer piling up here. It ends with finished() or failed(); after cancel() with neither.
class OpenAIChatStream : public QObject
{
    Q_OBJECT
public:
    struct Delta
    {
        QString content;
        QString reasoning; // what reasoning models stream as "reasoning_content" or "reasoning"
    };

    // Upstream bytes are taken in pieces of this size, and one event line may not grow past the limit.
    static constexpr qint64 ReadPiece = 64 * 1024;
    static constexpr qint64 MinPiece = 1024;
    static constexpr qsizetype MaxLineLength = 256 * 1024;
    // What may wait unread while the client is slow. Qt does not always hold its read buffer to
    // the size we set, so this is checked on what has arrived; above it the stream fails.
    static constexpr qint64 MaxPending = 1024 * 1024;
    // Counted for every stream once its answer has begun: what Qt's read buffer and one piece read
    // but not yet passed on hold, so that a pause costs no new reservation.
    static constexpr qint64 Window = 2 * ReadPiece;
    // What a piece read from the upstream may become on its way to the client, as events and
    // chunks, at most: reserved in the budget before the piece is read.
    static constexpr qint64 credit(qint64 piece) { return 3 * piece + 4096; }
    // How often a stream that found the budget spent looks again; meanwhile the upstream is not read.
    static constexpr int BudgetRetryMs = 20;

    struct Deadlines
    {
        int idleMs = 60'000; // silence while not paused
        int firstTextMs = 60'000; // from the request to the first text or reasoning
        int totalMs = 300'000; // the whole answer
    };

    // With slots, the call waits for one of them before it goes out (503 when none comes soon);
    // the wait counts toward the first-text deadline. With a budget, what has arrived from the
    // upstream and waits is counted in it, and what is passed on is reserved before it is read:
    // while the budget is spent the upstream is not read, and a paused stream whose answer does
    // not fit fails.
    OpenAIChatStream(UpstreamNetworks *networks, const QNetworkRequest &request, const QByteArray &body,
                     const Deadlines &deadlines, UpstreamSlots *slots = nullptr,
                     std::shared_ptr<BufferBudget> budget = {}, QObject *parent = nullptr);
    ~OpenAIChatStream() override;

    void cancel();
    // While paused nothing is read or emitted, and silence is no time-out.
    void setPaused(bool paused);

Q_SIGNALS:
    // The service answered with an event stream.
    void started();
    void received(const OpenAIChatStream::Delta &delta);
    // The service said [DONE].
    void finished();
    void failed(int httpStatus, const QString &message);

private:
    friend class UpstreamSlots;
    enum class Slot { None, Waiting, Held };

    void slotGranted();
    void post();
    void releaseSlot();
    int status() const;
    void checkHead();
    void pump();
    void onFinished();
    void consumeLines();
    void handleLine(const QByteArray &line);
    void handleEvent(const QJsonObject &event);
    void finish();
    void fail(int httpStatus, const QString &message);
    void dropReply();
    void stopTimers();
    bool account();
    void waitForBudget();

    QPointer<UpstreamNetworks> m_networks;
    QNetworkAccessManager *m_network = nullptr;
    UpstreamSlots *m_slots;
    std::optional<ClientKey> m_client;
    Slot m_slot = Slot::None;
    QNetworkRequest m_request;
    QByteArray m_body; // until it goes out
    QTimer m_queue;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    QTimer m_firstText;
    QTimer m_total;
    QByteArray m_buffer;
    std::shared_ptr<BufferBudget> m_budget;
    qint64 m_counted = 0; // of what waits here and in the reply, the bytes counted in the budget
    QTimer m_budgetRetry;
    bool m_headChecked = false;
    bool m_paused = false;
    bool m_replyFinished = false;
    bool m_done = false;
};
