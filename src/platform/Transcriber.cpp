/*
 * Reports a failed install from the event loop, after the call has returned.
 */
#include "platform/Transcriber.h"

#include <QMetaObject>

void Transcriber::installModel()
{
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT installFinished(false); }, Qt::QueuedConnection);
}
