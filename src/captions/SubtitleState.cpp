/*
 * Stores what the panel displays and tells listeners through one signal per value. The setters
 * hand the member, the new value and the signal to assignAndNotify; the session alone is assigned
 * by hand.
 */
#include "captions/SubtitleState.h"

#include "core/Observable.h"
void SubtitleState::setLiveOriginal(const QString &text)
{
    assignAndNotify(this, m_liveOriginal, text, &SubtitleState::liveOriginalChanged);
}

void SubtitleState::setLiveTranslated(const QString &text)
{
    assignAndNotify(this, m_liveTranslated, text, &SubtitleState::liveTranslatedChanged);
}

void SubtitleState::setErrorMessage(const std::optional<QString> &message)
{
    assignAndNotify(this, m_errorMessage, message, &SubtitleState::errorMessageChanged);
}

void SubtitleState::setTranslationConfig(const std::optional<TranslationPair> &config)
{
    assignAndNotify(this, m_translationConfig, config, &SubtitleState::translationConfigChanged);
}

void SubtitleState::setTranslationSession(std::shared_ptr<TranslationSession> session)
{
    m_translationSession = std::move(session);
    Q_EMIT translationSessionChanged();
}

void SubtitleState::reset()
{
    // Each setter signals on its own, so a directly connected listener of the first change still
    // reads the old values of the rest.
    setLiveOriginal(QString());
    setLiveTranslated(QString());
    setErrorMessage(std::nullopt);
    setTranslationConfig(std::nullopt);
    setTranslationSession(nullptr);
}
