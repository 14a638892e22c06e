#pragma once

#include "platform/RestTimer.h"

#include <QNetworkAccessManager>
#include <QSet>

#include <chrono>

// A network access manager that lets its connections go once it has been at rest for a few
// seconds: Qt keeps a finished request's connection open, with the thread that serves it, for two
// minutes, and that thread keeps waking meanwhile. The next request opens a new connection. The
// rest counts from the last reply deleted (callers delete theirs once read).
class RestingNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // Short enough that the network is quiet within ten seconds of the last use; a user's next
    // request after longer than that pays one new connection.
    static constexpr std::chrono::seconds DefaultRest{5};

    explicit RestingNetworkAccessManager(QObject *parent = nullptr, std::chrono::milliseconds rest = DefaultRest);
    ~RestingNetworkAccessManager() override;

    int requestsRunning() const { return int(m_running.size()); }

Q_SIGNALS:
    // The connections and their thread were let go after the rest.
    void connectionsReleased();

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    void ended(QObject *reply);

    RestTimer m_rest;
    QSet<QObject *> m_running;
};
