#pragma once

#include "core/GeminiError.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include "core/GenerateCall.h"

// What the text actions' requests share: one generate call, cancelled together with the task,
// and exactly one ended() whatever the outcome. A cancelled task reports no failure and applies
// nothing more, also not what was already received but not yet applied.
class TextRequestTask : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Succeeded, Failed, Cancelled };
    Q_ENUM(Outcome)

    explicit TextRequestTask(QObject *parent = nullptr);

    // Sends the request; the answer arrives through the kind's handlers.
    void start();
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    bool isRunning() const { return m_running; }
    // The call under way; none before start() and once it has ended.
    GenerateCall *call() const { return m_call; }

    // The JSON object this task sends, with the settings read when it was made.
    virtual QJsonObject payload() const = 0;

Q_SIGNALS:
    // A failure the user must see; never sent for a cancellation.
    void failed(const GeminiError &error);
    void ended(TextRequestTask::Outcome outcome);

protected:
    // Chunks of the accumulated text and the final text, in the order received.
    virtual void applyChunk(const QString &accumulatedText) = 0;
    virtual void complete(const QString &text) = 0;
    // Hands chunks and the end over through the event queue instead of at once.
    void setQueuedDelivery(bool queued) { m_queued = queued; }
    // From complete(): the request failed after all (a reply that cannot be used).
    void fail(const GeminiError &error);

private:
    void onFinished(const QString &text);
    void onFailed(const GeminiError &error);
    void end(Outcome outcome);

    QPointer<GenerateCall> m_call;
    bool m_queued = false;
    bool m_cancelled = false;
    bool m_running = false;
};
