/*
 * Plays the accessibility, selection, clipboard and key services from plain fields that a test
 * sets. Requests are answered, unless held, from the event loop under the id they came with, so a
 * caller gets control back before its answer comes. Changes to the clipboard work at once: fields
 * and count are updated first, then changed() is emitted, so a slot sees the new state.
 */
#include "support/CaptureFakes.h"

#include "platform/SelectionLimit.h"

#include <QTimer>

#include <algorithm>

#include <utility>

void FakeAccessibility::requestFocusedElement(int requestId, qint64 processId)
{
    requestedProcesses.append(processId);
    // The snapshot is read when the timer fires, so a change made during the delay is what the
    // answer carries.
    QTimer::singleShot(answerDelayMs, this, [this, requestId] { Q_EMIT focusedElementReady(requestId, snapshot); });
}

void FakePrimarySelection::requestTextOwnedBy(int requestId, quint64 windowId)
{
    requests.append(requestId);
    if (holdAnswers)
        return;
    // Window 0 never matches, even while ownerWindow is 0; a mismatch is answered with empty text
    // rather than silence.
    const QString answer = windowId && windowId == ownerWindow ? text.value_or(QString()) : QString();
    const bool tooLarge = answer.toUtf8().size() > SelectionLimit::MaxBytes;
    QMetaObject::invokeMethod(
        this,
        [this, requestId, answer, tooLarge] {
            if (tooLarge)
                Q_EMIT textTooLarge(requestId);
            else
                Q_EMIT textRead(requestId, answer);
        },
        Qt::QueuedConnection);
}

void FakeClipboard::setPlainText(const QString &t)
{
    text = t;
    others.clear();
    owner = 0;
    ++count;
    ++ourWrites;
    Q_EMIT changed();
}

QList<ClipboardFormat> FakeClipboard::formats(qsizetype maxBytes) const
{
    QList<ClipboardFormat> all = others;
    if (text)
        all.prepend({QStringLiteral("text/plain"), text->toUtf8()});
    QList<ClipboardFormat> kept;
    qsizetype total = 0;
    for (const ClipboardFormat &format : all) {
        // What does not fit is skipped without ending the search: with maxBytes 10 and sizes 6, 5
        // and 4, the 6 leaves room for 4, the 5 is dropped and the 4 is kept.
        if (format.data.size() <= maxBytes - total) {
            total += format.data.size();
            kept.append(format);
        }
    }
    return kept;
}

void FakeClipboard::requestText(int requestId, qsizetype maxBytes)
{
    textRequests.append(requestId);
    if (holdTextAnswers)
        return;
    const bool tooLarge = text && text->toUtf8().size() > maxBytes;
    const QString answer = text && !tooLarge ? *text : QString();
    QTimer::singleShot(readDelayMs, this, [this, requestId, answer, tooLarge] {
        if (tooLarge)
            Q_EMIT textTooLarge(requestId);
        else
            Q_EMIT textRead(requestId, answer);
    });
}

void FakeClipboard::requestFormats(int requestId, qsizetype maxBytes)
{
    // Unlike in a text request, the formats are gathered when the delay is over. keptWhole goes
    // out as the test set it, whatever was dropped for size.
    QTimer::singleShot(readDelayMs, this,
                       [this, requestId, maxBytes] { Q_EMIT formatsRead(requestId, formats(maxBytes), keptWhole); });
}

void FakeClipboard::requestFirstOf(int requestId, const QStringList &types, qsizetype maxBytes)
{
    firstOfRequests.append(types);
    QList<ClipboardFormat> all = others;
    if (text)
        all.prepend({QStringLiteral("text/plain"), text->toUtf8()});
    ClipboardOffer offer;
    for (const ClipboardFormat &format : all)
        offer.types << format.mimeType;
    for (const QString &type : types) {
        const auto found = std::find_if(all.cbegin(), all.cend(), [&](const auto &f) { return f.mimeType == type; });
        if (found == all.cend())
            continue;
        offer.format.mimeType = type;
        if (found->data.size() > maxBytes) {
            offer.outcome = ClipboardOffer::Outcome::TooLarge;
        } else {
            offer.outcome = ClipboardOffer::Outcome::Read;
            offer.format.data = found->data;
        }
        // The caller's order decides, and the first type present ends the search even when it is
        // too large.
        break;
    }
    if (firstOfOutcome) {
        offer.outcome = *firstOfOutcome;
        offer.format.data.clear();
    }
    QTimer::singleShot(readDelayMs, this, [this, requestId, offer] { Q_EMIT offerRead(requestId, offer); });
}

bool FakeClipboard::setFormats(const QList<ClipboardFormat> &formats)
{
    // A failed restore returns before any field changes, so count stays and no signal goes out.
    if (restoreFails)
        return false;
    text.reset();
    others.clear();
    for (const ClipboardFormat &format : formats) {
        if (format.mimeType == QLatin1String("text/plain"))
            text = QString::fromUtf8(format.data);
        else
            others.append(format);
    }
    owner = 0;
    ++count;
    ++ourWrites;
    Q_EMIT changed();
    return true;
}

void FakeClipboard::takenBy(const std::optional<QString> &t, quint64 byWindow)
{
    text = t;
    others.clear();
    owner = byWindow;
    ++count;
    Q_EMIT changed();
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
    // The list is emptied before the signals go out, so a slot that waits again joins a fresh list
    // instead of changing the one being walked.
    const QList<int> ids = std::exchange(waiting, {});
    for (int id : ids)
        Q_EMIT keysReleased(id);
}

bool FakeSyntheticKeys::post(EditChord chord)
{
    if (!available)
        return false;
    posted.append(chord);
    Q_EMIT chordPosted(chord);
    return true;
}
