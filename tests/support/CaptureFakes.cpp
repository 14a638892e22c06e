#include "support/CaptureFakes.h"

#include <QTimer>

#include <utility>

void FakeAccessibility::requestFocusedElement(int requestId, qint64 processId)
{
    requestedProcesses.append(processId);
    QTimer::singleShot(answerDelayMs, this, [this, requestId] { emit focusedElementReady(requestId, snapshot); });
}

std::optional<QString> FakePrimarySelection::textOwnedBy(quint64 windowId) const
{
    if (!windowId || windowId != ownerWindow)
        return std::nullopt;
    return text;
}

void FakeClipboard::setPlainText(const QString &t)
{
    text = t;
    ++count;
    ++ourWrites;
}

void FakeClipboard::takenBy(const std::optional<QString> &t)
{
    text = t;
    ++count;
}

void FakeSyntheticKeys::waitForKeysReleased(int requestId)
{
    waiting.append(requestId);
    if (!keysHeld)
        QTimer::singleShot(0, this, &FakeSyntheticKeys::release);
}

void FakeSyntheticKeys::release()
{
    keysHeld = false;
    const QList<int> ids = std::exchange(waiting, {});
    for (int id : ids)
        emit keysReleased(id);
}

bool FakeSyntheticKeys::post(EditChord chord)
{
    if (!available)
        return false;
    posted.append(chord);
    emit chordPosted(chord);
    return true;
}
