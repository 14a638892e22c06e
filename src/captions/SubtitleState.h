#pragma once

#include "platform/OnDeviceTranslator.h"

#include <QObject>

#include <memory>
#include <optional>

// What the subtitle panel shows, and the translation session wanted for it. Main thread only.
// The texts, the error and the configuration notify only when they change.
class SubtitleState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString liveOriginal READ liveOriginal WRITE setLiveOriginal NOTIFY liveOriginalChanged)
    Q_PROPERTY(QString liveTranslated READ liveTranslated WRITE setLiveTranslated NOTIFY liveTranslatedChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorMessageChanged)
public:
    using QObject::QObject;

    QString liveOriginal() const { return m_liveOriginal; }
    void setLiveOriginal(const QString &text);
    QString liveTranslated() const { return m_liveTranslated; }
    void setLiveTranslated(const QString &text);
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);
    QString errorText() const { return m_errorMessage.value_or(QString()); }

    std::optional<TranslationPair> translationConfig() const { return m_translationConfig; }
    void setTranslationConfig(const std::optional<TranslationPair> &config);
    std::shared_ptr<TranslationSession> translationSession() const { return m_translationSession; }
    // Always notifies: a new session for the same configuration is still news.
    void setTranslationSession(std::shared_ptr<TranslationSession> session);

    void reset();

Q_SIGNALS:
    void liveOriginalChanged();
    void liveTranslatedChanged();
    void errorMessageChanged();
    void translationConfigChanged();
    void translationSessionChanged();

private:
    QString m_liveOriginal;
    QString m_liveTranslated;
    std::optional<QString> m_errorMessage;
    std::optional<TranslationPair> m_translationConfig;
    std::shared_ptr<TranslationSession> m_translationSession;
};
