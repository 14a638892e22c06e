#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <deque>
#include <mutex>

class OpenAIChatStream;
class QNetworkAccessManager;

// The calls to the upstream service the whole process makes at once. A call that finds no free
// slot waits in line for a short while (then it fails with 503), so a crowd of requests is told
// at once to come back instead of timing out late. Safe to use from every worker thread.
class UpstreamSlots
{
public:
    static constexpr int DefaultCapacity = 64;
    // How long a call may wait for a slot; its wait counts toward its first-text deadline.
    static constexpr int MaxWaitMs = 5000;

    explicit UpstreamSlots(int capacity)
        : m_free(capacity)
        , m_capacity(capacity)
    {
    }

    int capacity() const { return m_capacity; }

    // True: the caller holds a slot now. False: it waits in line and is handed one later on its
    // own thread (OpenAIChatStream::slotGranted).
    bool acquire(OpenAIChatStream *caller);
    // Gives back the caller's slot, or takes it out of the line.
    void release(OpenAIChatStream *caller);

private:
    std::mutex m_mutex;
    int m_free;
    const int m_capacity;
    std::deque<OpenAIChatStream *> m_waiting;
};

// The network managers of one thread. Qt opens at most six connections to a host per manager,
// so calls beyond that are spread over more managers instead of queueing inside Qt, where their
// wait would count against their deadlines unseen.
class UpstreamNetworks : public QObject
{
    Q_OBJECT
public:
    static constexpr int CallsPerManager = 6;

    using QObject::QObject;

    QNetworkAccessManager *acquire();
    void release(QNetworkAccessManager *network);

private:
    QList<QPair<QNetworkAccessManager *, int>> m_managers;
};
