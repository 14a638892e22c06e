#include "UpstreamSlots.h"

#include "OpenAIChatStream.h"

#include <QNetworkAccessManager>

#include <algorithm>

bool UpstreamSlots::acquire(OpenAIChatStream *caller)
{
    const std::lock_guard lock(m_mutex);
    if (m_free > 0) {
        --m_free;
        return true;
    }
    m_waiting.push_back(caller);
    return false;
}

void UpstreamSlots::release(OpenAIChatStream *caller)
{
    const std::lock_guard lock(m_mutex);
    const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), caller);
    if (waiting != m_waiting.end()) {
        m_waiting.erase(waiting);
        return;
    }
    if (m_waiting.empty()) {
        ++m_free;
        return;
    }
    // The slot passes straight on. The next caller is alive: it leaves the line (under this lock)
    // before it is destroyed, and a grant it no longer wants it gives back.
    OpenAIChatStream *next = m_waiting.front();
    m_waiting.pop_front();
    QMetaObject::invokeMethod(
        next, [next] { next->slotGranted(); }, Qt::QueuedConnection);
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
