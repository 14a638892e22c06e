#pragma once

#include "platform/AccessibilityTrust.h"
#include "platform/GlobalShortcuts.h"
#include "platform/OCRService.h"
#include "platform/SoundServerProbe.h"
#include "platform/Unavailable.h"

#include <QImage>
#include <QList>
#include <QPromise>
#include <memory>
#include <optional>

// In-memory stand-ins for the shell's platform facilities: the global shortcuts, the clicks outside
// the panel, the accessibility trust, text recognition and the sound server probe. Each records
// what it was asked and answers as the test says.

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

// Presses in "another application" on demand.
class FakeOutsidePressMonitor : public UnavailableOutsidePressMonitor
{
    Q_OBJECT
public:
    using UnavailableOutsidePressMonitor::UnavailableOutsidePressMonitor;

    bool isAvailable() const override { return true; }

    // Reports a press only while watching, as the real monitor does.
    void press(const QPoint &position)
    {
        if (isWatching())
            Q_EMIT pressedOutside(position);
    }
};

// An accessibility trust the test sets by hand; counts how often it was asked.
class FakeAccessibilityTrust : public AccessibilityTrust
{
public:
    bool trusted = false;
    int checks = 0;

    Status status() override
    {
        ++checks;
        return {trusted, trusted ? QString() : QStringLiteral("The fake says no.")};
    }
};

// A recogniser the test answers by hand: it records each request and replies only when told.
class FakeOCRService : public OCRService
{
    Q_OBJECT

public:
    struct Request
    {
        quint64 id;
        QImage image;
        QStringList languages;
    };
    QList<Request> requests;
    int prewarms = 0;

    quint64 recognizeText(const QImage &image, const QStringList &languages = {}) override;
    void prewarm() override { ++prewarms; }

    void answer(quint64 id, const QString &text) { Q_EMIT textRecognized(id, text); }
    void fail(quint64 id, const OCRError &error) { Q_EMIT recognitionFailed(id, error); }
};

// Answers what the test says, or holds the answer (answer unset) until the test gives it
// through pending.
class FakeSoundServerProbe : public SoundServerProbe
{
public:
    QFuture<bool> probe() override
    {
        ++probes;
        if (answer)
            return QtFuture::makeReadyFuture(*answer);
        pending = std::make_unique<QPromise<bool>>();
        pending->start();
        return pending->future();
    }
    std::optional<bool> answer = true;
    std::unique_ptr<QPromise<bool>> pending;
    int probes = 0;
};
