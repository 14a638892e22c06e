/*
 * Answers as a computer without a keyring does: each request gets a number and then fails with one
 * shared message. The signal is queued, so the caller holds the number before the answer arrives.
 */
#include "platform/SecretStore.h"

#include "platform/SharedInstance.h"

#include <QMetaObject>

SecretStore &SecretStore::shared()
{
    return SharedInstance<SecretStore>::get();
}

QString SecretStore::unavailableMessage()
{
    return tr("No keyring is available on this computer.");
}

int SecretStore::read(const QString &)
{
    const int request = nextRequest();
    QMetaObject::invokeMethod(
        this, [this, request] { Q_EMIT readFinished(request, std::nullopt, unavailableMessage()); },
        Qt::QueuedConnection);
    return request;
}

// The value is dropped unseen, and the error tells the caller it was not kept.
int SecretStore::write(const QString &, const std::optional<QString> &)
{
    const int request = nextRequest();
    QMetaObject::invokeMethod(
        this, [this, request] { Q_EMIT writeFinished(request, unavailableMessage()); }, Qt::QueuedConnection);
    return request;
}
