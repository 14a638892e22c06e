#pragma once

#include "platform/GlobalShortcuts.h"

// Global shortcuts in memory: records what is held, refuses what a test says another
// program holds, and delivers a press only for a combination that is held, as a grab would.
class FakeGlobalShortcuts : public GlobalShortcuts
{
    Q_OBJECT

public:
    using GlobalShortcuts::GlobalShortcuts;

    bool isAvailable() const override { return true; }

    // Another program holds this combination from now on.
    void holdElsewhere(const Combination &combination) { m_heldElsewhere.append(combination); }
    void releaseElsewhere(const Combination &combination) { m_heldElsewhere.removeAll(combination); }
    // What is grabbed now.
    QList<Combination> held() const { return m_held; }
    int applyCount() const { return m_applyCount; }
    // A key press; returns whether it reached us.
    bool press(qint64 keyCode, qint64 modifiers);

protected:
    QList<QPair<Combination, QString>> apply(const QList<Combination> &wanted) override;

private:
    QList<Combination> m_held;
    QList<Combination> m_heldElsewhere;
    int m_applyCount = 0;
};
