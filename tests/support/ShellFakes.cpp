/*
 * Keeps grabbed shortcuts and recognition requests in memory, so that a test can play the user or
 * the recogniser.
 */
#include "support/ShellFakes.h"

bool FakeGlobalShortcuts::press(qint64 keyCode, qint64 modifiers)
{
    if (!m_held.contains(Combination{keyCode, modifiers}))
        return false;
    Q_EMIT activated(keyCode, modifiers & kModifierBits);
    return true;
}

QList<QPair<GlobalShortcuts::Combination, QString>> FakeGlobalShortcuts::apply(const QList<Combination> &wanted)
{
    ++m_applyCount;
    // Each call replaces the whole set: a combination missing from wanted is let go, and a refused
    // one is not held.
    m_held.clear();
    QList<QPair<Combination, QString>> refused;
    for (const Combination &combination : wanted) {
        if (m_heldElsewhere.contains(combination))
            refused.append({combination, QStringLiteral("another program already uses this key combination")});
        else
            m_held.append(combination);
    }
    return refused;
}

quint64 FakeOCRService::recognizeText(const QImage &image, const QStringList &languages)
{
    // The caller gets the id before any answer, since nothing is emitted here.
    const quint64 id = nextRequestId();
    requests << Request{id, image, languages};
    return id;
}
