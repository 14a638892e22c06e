/*
 * Answers each request with an empty result from a zero-delay timer, so the signal fires only
 * after the request call has returned.
 */
#include "platform/UnavailableDesktop.h"

#include <QTimer>

void UnavailableAccessibility::requestFocusedElement(int requestId, qint64)
{
    QTimer::singleShot(0, this, [this, requestId] { emit focusedElementReady(requestId, FocusedElementSnapshot{}); });
}

void UnavailableSyntheticKeys::waitForKeysReleased(int requestId)
{
    QTimer::singleShot(0, this, [this, requestId] { emit keysReleased(requestId); });
}
