/*
 * Stands in for the audio capture, speech recognition, translation and alerts behind captions, so
 * a test can play the platform's side. The test sets public fields first, lets the code under test
 * make its calls, then reads what those calls left in lists, counters and flags. Input goes the
 * other way through small helpers that emit inherited signals or answer an open request. Tasks and
 * sessions that others may destroy are watched through QPointer, so a stale one reads as null.
 */
#pragma once

#include "captions/CaptionAlerts.h"
#include "platform/OnDeviceTranslator.h"
#include "platform/SpeechRecognizerEngine.h"
#include "platform/SystemAudioCapture.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QPromise>

#include <deque>
#include <memory>

// Capture that starts when told to (or at once with autoStart) and plays what the test gives it.
class FakeAudioCapture : public SystemAudioCapture
{
    Q_OBJECT
public:
    void start() override;
    void stop() override;

    // This helper and the three after it only emit: startCount and stopCount stay as they are, and
    // directly connected slots have run when the call returns.
    void succeedStart() { Q_EMIT started(); }
    void failStart(const QString &message) { Q_EMIT startFailed(message); }
    void play(const AudioBlock &block) { Q_EMIT audioReceived(block); }
    void endStream(const QString &message) { Q_EMIT streamStopped(message); }

    bool autoStart = true;
    QString failWith; // when set, a start fails with it
    int startCount = 0;
    int stopCount = 0;
};

class FakeRecognitionTask : public RecognitionTask
{
    Q_OBJECT
public:
    using RecognitionTask::RecognitionTask;

    // Blocks are kept in arrival order whatever audioEnded and cancelled say, so audio that
    // arrives late still shows up in received.
    void appendAudio(const AudioBlock &block) override { received << block; }
    void endAudio() override { audioEnded = true; }
    void cancel() override;

    void deliverText(const QString &text, bool isFinal = false);
    void deliverError(RecognitionError::Kind kind, int code = 0, const QString &description = {});
    void deliver(const RecognitionResult &result) { Q_EMIT resultReady(result); }

    QList<AudioBlock> received;
    bool audioEnded = false;
    bool cancelled = false;
};

class FakeRecognizer : public SpeechRecognizer
{
    Q_OBJECT
public:
    FakeRecognizer(const QString &locale, QList<QPointer<FakeRecognitionTask>> *tasks)
        : m_locale(locale)
        , m_tasks(tasks)
    {
    }
    QString localeIdentifier() const override { return m_locale; }
    RecognitionTask *startTask() override;

private:
    QString m_locale;
    // Borrowed, not owned: the list has to outlive the recognizer that holds its address.
    QList<QPointer<FakeRecognitionTask>> *m_tasks;
};

class FakeSpeechEngine : public SpeechRecognizerEngine
{
public:
    AuthorizationStatus requestAuthorization() override { return status; }
    QStringList supportedLocales() const override { return locales; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &locale) override;

    // The task the manager made last, if it still exists.
    FakeRecognitionTask *lastTask() const { return tasks.isEmpty() ? nullptr : tasks.last().data(); }

    AuthorizationStatus status = AuthorizationStatus::Authorized;
    QStringList locales{QStringLiteral("en-US")};
    bool makesRecognizers = true;
    // Entries stay when their task is destroyed and turn null, so lastTask() then returns null
    // instead of falling back to an earlier task.
    QList<QPointer<FakeRecognitionTask>> tasks;
};

// A session whose answers the test gives, or that answers at once with a marked text.
class FakeTranslationSession : public TranslationSession
{
    Q_OBJECT
public:
    explicit FakeTranslationSession(const TranslationPair &pair)
        : m_pair(pair)
    {
    }
    TranslationPair pair() const override { return m_pair; }
    QFuture<TranslationOutcome> translate(const QString &text) override;

    // Answers the oldest open request.
    void answer(const std::optional<QString> &text, const QString &error = {});

    bool answersAtOnce = true;
    QStringList requests;

private:
    TranslationPair m_pair;
    // A QPromise can be moved but not copied. Destroying an unfinished one cancels its future, so
    // requests still open end cancelled when the session goes.
    std::deque<QPromise<TranslationOutcome>> m_open;
};

class FakeTranslator : public OnDeviceTranslator
{
public:
    Availability availability(const TranslationPair &pair) const override;
    QList<TranslationPair> installedPairs() const override { return installed; }
    QString packageFor(const TranslationPair &) const override { return QStringLiteral("apertium-fake"); }
    SessionOrError makeSession(const TranslationPair &pair) override;

    QList<TranslationPair> installed;
    QList<TranslationPair> supported;
    bool sessionsAnswerAtOnce = true;
    QPointer<FakeTranslationSession> lastSession;
};

class FakeCaptionAlerts : public CaptionAlerts
{
public:
    QFuture<int> present(const CaptionAlert &alert) override
    {
        shown << alert;
        // The future is finished on return and holds the answer of this moment, so the test sets
        // answer before the alert is raised.
        return QtFuture::makeReadyFuture(answer);
    }
    int answer = -1;
    QList<CaptionAlert> shown;
};

// Collects the console lines of live captions while it exists.
class CaptionLogRecorder
{
public:
    CaptionLogRecorder();
    ~CaptionLogRecorder();
    QStringList lines() const;
    // Matches a whole line, case included; a part of a line is not enough.
    bool contains(const QString &line) const { return lines().contains(line); }
    bool hasLineStartingWith(const QString &start) const;
    void clear();
};
