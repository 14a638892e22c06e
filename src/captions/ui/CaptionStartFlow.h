#pragma once

#include "captions/CaptionAlerts.h"
#include "platform/SoundServerProbe.h"
#include "platform/WindowHints.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class CaptionLanguagePicker;
class LiveCaptionService;
class SubtitleOverlayHost;
class TranslationPackInstaller;
class TranslationPackRequiredView;

// Starting and stopping live captions from the tray: the language picker, the sound-server
// and speech checks, the translation-pack decision (with the pack's installation), and the
// start of the caption service. One start at a time. Main thread only.
class CaptionStartFlow : public QObject
{
    Q_OBJECT
public:
    enum class TranslationPackDecision { openSettings, skipTranslation, cancel };

    static CaptionStartFlow &shared();
    // Without a sound server to ask or window hints to give (the application hands in the
    // desktop's).
    CaptionStartFlow();
    CaptionStartFlow(LiveCaptionService &service, std::unique_ptr<SoundServerProbe> probe,
                     std::unique_ptr<WindowHints> windowHints, std::unique_ptr<CaptionAlerts> alerts,
                     TranslationPackInstaller *installer, QObject *parent = nullptr);
    ~CaptionStartFlow() override;

    LiveCaptionService &service() const { return m_service; }
    // A start between the chosen language and the service's start (checks, dialog, install).
    bool isPreparing() const { return m_preparing; }

    void toggleLiveCaption();
    void showCaptionLanguagePicker();
    void closeCaptionLanguagePicker();
    void startLiveCaption(const QString &language);
    void resolveTranslationPackDecision(TranslationPackDecision decision);

    // The caption languages whose speech cannot be recognised here: no model is installed.
    QStringList languagesWithoutSpeechModel() const;

    CaptionLanguagePicker *captionLanguageWindow() const;
    TranslationPackRequiredView *translationPackWindow() const;
    SubtitleOverlayHost *overlayHost() const { return m_overlayHost.get(); }
    // Every window of live captions that exists: the subtitles, the language picker and the
    // translation pack's dialog.
    QList<QWidget *> windows() const;

Q_SIGNALS:
    // A language was chosen in the picker (the shell runs its install check-in on it).
    void languageChosen(const QString &language);
    // The preparation of a start ended, whatever its outcome.
    void preparationEnded();

private:
    void beginPreparation(const QString &language);
    void prepareLiveCaption(const QString &language);
    void checkSpeechAndTranslation(const QString &language);
    void showSoundServerAlert();
    void showSpeechPermissionAlert();
    void showTranslationPackDialog(const QString &spokenLanguage, const QString &nativeLanguage, bool isUnsupported);
    void installPackAndStart(const QString &package);
    void installFinished(const QString &package, bool ok, const QString &message);
    void startService(std::optional<bool> translate);
    void endPreparation();

    LiveCaptionService &m_service;
    std::unique_ptr<SoundServerProbe> m_probe;
    std::unique_ptr<CaptionAlerts> m_alerts;
    std::unique_ptr<WindowHints> m_windowHints;
    QPointer<TranslationPackInstaller> m_installer;
    std::unique_ptr<SubtitleOverlayHost> m_overlayHost;
    QPointer<CaptionLanguagePicker> m_captionLanguageWindow;
    QPointer<TranslationPackRequiredView> m_translationPackWindow;
    bool m_preparing = false;
    QString m_pendingPackage; // the pair's package while the dialog is open or installing
    QString m_pendingLanguage;
    QString m_pendingNative;
};
