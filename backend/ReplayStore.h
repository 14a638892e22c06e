#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The answer of a replay store to one nonce, given once through answered(); it may come at once
// or later on the thread that asked.
class ReplayCheck : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        Fresh,
        Replayed,
        BeforeEpoch, // signed before the store began: what it saw then is gone
        Full,
        Unavailable,
    };
    Q_ENUM(Claim)

    using QObject::QObject;

    void answer(Claim claim);
    bool isAnswered() const { return m_answered; }
    Claim result() const { return m_result; }

Q_SIGNALS:
    void answered(ReplayCheck::Claim claim);

private:
    bool m_answered = false;
    Claim m_result = Claim::Unavailable;
};

// Remembers the nonces of accepted requests until their timestamps have left the window, and
// refuses timestamps from before the moment its memory begins. Implementations are safe to call
// from several threads.
class ReplayStore
{
public:
    using Claim = ReplayCheck::Claim;

    virtual ~ReplayStore() = default;

    // Records the nonce unless it is already there; it is kept at least until expiresAt.
    virtual Claim claim(const QByteArray &nonce, qint64 sentAt, qint64 expiresAt, qint64 nowSeconds) = 0;
    // The same without blocking the calling thread: the answer goes to check, at once or later.
    virtual void claimLater(ReplayCheck *check, const QByteArray &nonce, qint64 sentAt, qint64 expiresAt,
                            qint64 nowSeconds)
    {
        check->answer(claim(nonce, sentAt, expiresAt, nowSeconds));
    }
    virtual QString describe() const = 0;
};
