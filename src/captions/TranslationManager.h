#pragma once

#include "captions/SubtitleState.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <optional>

// Sets the translation wanted in the subtitle state and translates through the session that
// TranslationSessionProvider delivers there. Main thread only.
class TranslationManager : public QObject
{
    Q_OBJECT
public:
    explicit TranslationManager(SubtitleState *state, QObject *parent = nullptr);

    // Language display names ("English"); applied later on the main thread, in call order.
    void configure(const QString &sourceName, const QString &targetName);
    void reset();
    // The translation, or nothing (no session yet, not configured, or the session failed).
    QFuture<std::optional<QString>> translate(const QString &text);

private:
    QPointer<SubtitleState> m_state;
};

// Delivers a session for each new configuration of the state, as the translation framework's
// task would: the installed pair's resident translator, or a log line when there is none.
class TranslationSessionProvider : public QObject
{
    Q_OBJECT
public:
    TranslationSessionProvider(SubtitleState *state, OnDeviceTranslator *translator, QObject *parent = nullptr);

private:
    void deliver();

    QPointer<SubtitleState> m_state;
    OnDeviceTranslator *m_translator;
};
