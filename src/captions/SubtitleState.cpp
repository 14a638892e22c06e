#include "captions/SubtitleState.h"

void SubtitleState::setLiveOriginal(const QString &text)
{
    if (text == m_liveOriginal)
        return;
    m_liveOriginal = text;
    emit liveOriginalChanged();
}

void SubtitleState::setLiveTranslated(const QString &text)
{
    if (text == m_liveTranslated)
        return;
    m_liveTranslated = text;
    emit liveTranslatedChanged();
}

void SubtitleState::setErrorMessage(const std::optional<QString> &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void SubtitleState::setTranslationConfig(const std::optional<TranslationPair> &config)
{
    if (config == m_translationConfig)
        return;
    m_translationConfig = config;
    emit translationConfigChanged();
}

void SubtitleState::setTranslationSession(std::shared_ptr<TranslationSession> session)
{
    m_translationSession = std::move(session);
    emit translationSessionChanged();
}

void SubtitleState::reset()
{
    setLiveOriginal(QString());
    setLiveTranslated(QString());
    setErrorMessage(std::nullopt);
    setTranslationConfig(std::nullopt);
    setTranslationSession(nullptr);
}
