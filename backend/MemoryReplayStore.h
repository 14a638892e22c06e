#pragma once

#include "ReplayStore.h"

#include <QHash>

#include <mutex>
#include <queue>
#include <utility>
#include <vector>

// The nonces of one process, each with its expiry; an expiry queue drops the old ones, so a
// request costs the same however much traffic came before it.
class MemoryReplayStore : public ReplayStore
{
public:
    Claim claim(const QByteArray &nonce, qint64 expiresAt, qint64 nowSeconds) override;
    QString describe() const override { return QStringLiteral("memory"); }

    qsizetype size() const;

private:
    using Entry = std::pair<qint64, QByteArray>;

    mutable std::mutex m_mutex;
    QHash<QByteArray, qint64> m_expiry;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> m_queue;
};
