#include "UpstreamSlots.h"

#include "OpenAIChatStream.h"

#include <QNetworkAccessManager>

#include <algorithm>

UpstreamSlots::Grant UpstreamSlots::acquire(OpenAIChatStream *caller, const std::optional<ClientKey> &client)
{
    const std::lock_guard lock(m_mutex);
    Count *count = nullptr;
    if (client) {
        count = &m_clients[*client];
        if (m_share > 0 && count->held + count->waiting >= m_share) {
            if (count->held + count->waiting == 0)
                m_clients.remove(*client);
            return Grant::OverShare;
        }
    }
    if (m_free > 0) {
        --m_free;
        if (count)
            ++count->held;
        return Grant::Held;
    }
    if (count)
        ++count->waiting;
    m_waiting.push_back({caller, client});
    return Grant::Waiting;
}

void UpstreamSlots::release(OpenAIChatStream *caller, const std::optional<ClientKey> &client)
{
    const std::lock_guard lock(m_mutex);
    // What a client holds or waits for; forgotten once it is nothing.
    const auto change = [this](const std::optional<ClientKey> &key, int held, int waiting) {
        if (!key)
            return;
        const auto entry = m_clients.find(*key);
        if (entry == m_clients.end())
            return;
        entry->held += held;
        entry->waiting += waiting;
        if (entry->held <= 0 && entry->waiting <= 0)
            m_clients.erase(entry);
    };
    const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(),
                                      [caller](const Waiting &entry) { return entry.caller == caller; });
    if (waiting != m_waiting.end()) {
        change(waiting->client, 0, -1);
        m_waiting.erase(waiting);
        return;
    }
    change(client, -1, 0);
    if (m_waiting.empty()) {
        ++m_free;
        return;
    }
    // The slot passes straight on, to the first in line of the clients that hold the fewest, so
    // a client with many calls waiting cannot keep one with none at the back of the line.
    const auto heldBy = [this](const Waiting &entry) { return entry.client ? m_clients.value(*entry.client).held : 0; };
    auto next = m_waiting.begin();
    int fewest = heldBy(*next);
    for (auto candidate = std::next(next); candidate != m_waiting.end() && fewest > 0; ++candidate) {
        const int held = heldBy(*candidate);
        if (held < fewest) {
            fewest = held;
            next = candidate;
        }
    }
    change(next->client, 1, -1);
    // The next caller is alive: it leaves the line (under this lock) before it is destroyed, and
    // a grant it no longer wants it gives back.
    OpenAIChatStream *granted = next->caller;
    m_waiting.erase(next);
    QMetaObject::invokeMethod(
        granted, [granted] { granted->slotGranted(); }, Qt::QueuedConnection);
}

QNetworkAccessManager *UpstreamNetworks::acquire()
{
    for (auto &manager : m_managers) {
        if (manager.second < CallsPerManager) {
            ++manager.second;
            return manager.first;
        }
    }
    m_managers.append({new QNetworkAccessManager(this), 1});
    return m_managers.last().first;
}

void UpstreamNetworks::release(QNetworkAccessManager *network)
{
    for (auto &manager : m_managers) {
        if (manager.first == network) {
            --manager.second;
            return;
        }
    }
}
