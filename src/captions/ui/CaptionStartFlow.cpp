/*
 * Leads the user from the toggle to running captions: language picker, sound server probe, speech
 * permission, then the translation pack if the pair needs one. m_preparing is true from the start
 * of the checks until endPreparation(), which startService() also calls. It stays true across the
 * event loop steps, the pack dialog and an installation, and refuses a second start for that time.
 * Each path through the checks must therefore reach one of those two calls, or later starts stay
 * refused. After that the service's own isStarting() and isActive() take over as guards.
 */
#include "captions/ui/CaptionStartFlow.h"

#include "captions/CaptionLog.h"
#include "captions/LiveCaptionService.h"
#include "captions/ui/CaptionLanguagePicker.h"
#include "captions/ui/MessageBoxCaptionAlerts.h"
#include "captions/ui/SubtitleOverlayHost.h"
#include "captions/ui/SubtitleOverlayView.h"
#include "captions/ui/TranslationPackInstaller.h"
#include "captions/ui/TranslationPackRequiredView.h"
#include "core/AppState.h"
#include "core/LanguageTables.h"
#include "platform/SharedInstance.h"
#include "platform/Unavailable.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

namespace {
const QString prefix = QStringLiteral("[LiveCaption] ");

void centreOnScreen(QWidget *window)
{
    // The window must have its final size here. On an available area of 1920 x 1040 at (0, 40),
    // the 300 x 420 picker goes to x = 810 and y = 40 + 310 = 350.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.x() + (area.width() - window->width()) / 2,
                     area.y() + (area.height() - window->height()) / 2);
    }
}

void bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
}

CaptionStartFlow &CaptionStartFlow::shared()
{
    return SharedInstance<CaptionStartFlow>::get();
}

CaptionStartFlow::CaptionStartFlow()
    : CaptionStartFlow(LiveCaptionService::shared(), std::make_unique<UnavailableSoundServerProbe>(),
                       std::make_unique<UnavailableWindowHints>(), std::make_unique<MessageBoxCaptionAlerts>(), nullptr)
{
}

// The service is held by reference and must outlive the flow. m_windowHints has to be declared
// before m_overlayHost, which is built from what it points to. Without an installer the flow
// creates its own as a child.
CaptionStartFlow::CaptionStartFlow(LiveCaptionService &service, std::unique_ptr<SoundServerProbe> probe,
                                   std::unique_ptr<WindowHints> windowHints, std::unique_ptr<CaptionAlerts> alerts,
                                   TranslationPackInstaller *installer, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_probe(std::move(probe))
    , m_alerts(std::move(alerts))
    , m_windowHints(std::move(windowHints))
    , m_installer(installer ? installer : new TranslationPackInstaller(this))
    , m_overlayHost(std::make_unique<SubtitleOverlayHost>(service.subtitleController(), *m_windowHints))
{
    connect(m_installer, &TranslationPackInstaller::finished, this, &CaptionStartFlow::installFinished);
    // Captions end with the application; the capture thread must not outlive it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_service.isActive() || m_service.isStarting())
            m_service.stop();
    });
}

CaptionStartFlow::~CaptionStartFlow()
{
    // Both windows are created without a parent, so they have to be deleted here.
    delete m_captionLanguageWindow;
    delete m_translationPackWindow;
}

CaptionLanguagePicker *CaptionStartFlow::captionLanguageWindow() const
{
    return m_captionLanguageWindow;
}

TranslationPackRequiredView *CaptionStartFlow::translationPackWindow() const
{
    return m_translationPackWindow;
}

void CaptionStartFlow::toggleLiveCaption()
{
    if (m_service.isActive()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Read again, as toggles can queue up: the first of two stops the captions, and
                // the second, once it finds them inactive, starts anew with the stored language
                // and no picker.
                if (m_service.isActive())
                    m_service.stop();
                else if (!m_preparing && !m_service.isStarting())
                    // Stopped meanwhile: a start again, through the same checks and pack dialog as
                    // one from the picker.
                    beginPreparation(AppState::shared().captionLanguage());
            },
            Qt::QueuedConnection);
        return;
    }
    if (m_preparing || m_service.isStarting()) {
        // One start at a time: the one in progress is brought forward instead.
        captionLog(prefix + QStringLiteral("A start is already in progress"));
        // During the probe or an installation the pack dialog is not visible, so the log line is
        // all that happens.
        if (m_translationPackWindow && m_translationPackWindow->isVisible())
            bringToFront(m_translationPackWindow);
        return;
    }
    showCaptionLanguagePicker();
}

QList<QWidget *> CaptionStartFlow::windows() const
{
    QList<QWidget *> held;
    // The picker and the pack dialog below are listed even while hidden, as they are held until
    // replaced.
    if (QWidget *subtitles = m_overlayHost->view())
        held << subtitles;
    if (m_captionLanguageWindow)
        held << m_captionLanguageWindow;
    if (m_translationPackWindow)
        held << m_translationPackWindow;
    return held;
}

void CaptionStartFlow::showCaptionLanguagePicker()
{
    // An open picker keeps its search and selection; a closed one is replaced, so that the stored
    // language and the available models are read anew.
    if (m_captionLanguageWindow && m_captionLanguageWindow->isVisible()) {
        bringToFront(m_captionLanguageWindow);
        return;
    }
    delete m_captionLanguageWindow;
    auto *picker = new CaptionLanguagePicker(supportedLanguages(), AppState::shared().captionLanguage());
    picker->setUnavailableLanguages(languagesWithoutSpeechModel());
    connect(picker, &CaptionLanguagePicker::startRequested, this, [this](const QString &language) {
        // Closing only hides the picker, which must survive because its signal is still being
        // delivered. It is deleted when the next one opens, or with the flow.
        closeCaptionLanguagePicker();
        startLiveCaption(language);
    });
    connect(picker, &CaptionLanguagePicker::cancelRequested, this, &CaptionStartFlow::closeCaptionLanguagePicker);
    centreOnScreen(picker);
    m_captionLanguageWindow = picker;
    bringToFront(picker);
}

QStringList CaptionStartFlow::languagesWithoutSpeechModel() const
{
    const QStringList locales = m_service.supportedSpeechLocales();
    QStringList missing;
    for (const QString &language : supportedLanguages()) {
        // Another locale of the same language is enough, so a language counts as missing only when
        // none of its locales is supported.
        if (!SpeechRecognitionManager::resolveLocale(speechLocaleIdentifier(language), locales))
            missing << language;
    }
    return missing;
}

void CaptionStartFlow::closeCaptionLanguagePicker()
{
    if (m_captionLanguageWindow)
        m_captionLanguageWindow->close();
}

void CaptionStartFlow::startLiveCaption(const QString &language)
{
    if (m_preparing || m_service.isActive() || m_service.isStarting()) {
        captionLog(prefix + QStringLiteral("A start is already in progress"));
        return;
    }
    // Set before the signal, so a listener that calls back in is turned away.
    m_preparing = true;
    Q_EMIT languageChosen(language);
    // Stored before any check, so the next picker offers it whatever happens next.
    AppState::shared().setCaptionLanguage(language);
    beginPreparation(language);
}

void CaptionStartFlow::beginPreparation(const QString &language)
{
    // Set here too, because the toggle comes straight to this method without startLiveCaption().
    m_preparing = true;
    QMetaObject::invokeMethod(
        this, [this, language] { prepareLiveCaption(language); }, Qt::QueuedConnection);
}

void CaptionStartFlow::prepareLiveCaption(const QString &language)
{
    m_probe->probe().then(this, [this, language](bool reachable) {
        // The probe answers later; an answer that comes after the preparation has ended is
        // ignored.
        if (!m_preparing)
            return;
        if (!reachable) {
            showSoundServerAlert();
            endPreparation();
            return;
        }
        checkSpeechAndTranslation(language);
    });
}

void CaptionStartFlow::checkSpeechAndTranslation(const QString &language)
{
    if (m_service.speechManager().requestAuthorization() != SpeechRecognizerEngine::AuthorizationStatus::Authorized) {
        showSpeechPermissionAlert();
        endPreparation();
        return;
    }
    const QString native = AppState::shared().nativeLanguage();
    if (language == native) {
        startService(true);
        return;
    }
    switch (m_service.translator().availability({languageCode(language), languageCode(native)})) {
    case OnDeviceTranslator::Availability::Supported:
        // The preparation stays open here: the decision taken in the dialog resumes or ends it.
        showTranslationPackDialog(language, native, false);
        return;
    case OnDeviceTranslator::Availability::Unsupported:
        showTranslationPackDialog(language, native, true);
        return;
    case OnDeviceTranslator::Availability::Installed:
        startService(true);
        return;
    }
}

void CaptionStartFlow::showSoundServerAlert()
{
    CaptionAlert alert;
    alert.style = CaptionAlert::Style::Warning;
    alert.message = tr("Sound Server Unavailable");
    alert.informativeText = tr("Live Caption needs the sound server (PulseAudio or PipeWire) to capture system "
                               "audio.\n\nPlease make sure it is running and has an output device, then try again.");
    const QString mixer = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
    // Button 0 means the mixer in one case and OK in the other, which is why the answer below is
    // checked against the mixer path as well.
    alert.buttons = mixer.isEmpty() ? QStringList{tr("OK")} : QStringList{tr("Open Sound Settings"), tr("Cancel")};
    m_alerts->present(alert).then(this, [mixer](int button) {
        if (button == 0 && !mixer.isEmpty())
            QProcess::startDetached(mixer, {});
    });
}

void CaptionStartFlow::showSpeechPermissionAlert()
{
    CaptionAlert alert;
    alert.style = CaptionAlert::Style::Warning;
    alert.message = tr("Speech Recognition Permission Required");
    alert.informativeText = tr("Live Caption needs speech recognition access.\n\nPlease make sure the speech "
                               "recognition models are installed and allowed on this computer.");
    alert.buttons = {tr("OK")};
    m_alerts->present(alert);
}

void CaptionStartFlow::showTranslationPackDialog(const QString &spokenLanguage, const QString &nativeLanguage,
                                                 bool isUnsupported)
{
    const QString package =
        m_service.translator().packageFor({languageCode(spokenLanguage), languageCode(nativeLanguage)});
    // Only a name of the fixed table, and of the expected form, ever reaches the installer.
    m_pendingPackage = TranslationPackInstaller::isPackageName(package) ? package : QString();
    // Kept for installFinished(), which gets only the package name and must ask about the same
    // pair.
    m_pendingLanguage = spokenLanguage;
    m_pendingNative = nativeLanguage;
    const bool canInstall = m_installer && m_installer->canInstall() && !m_pendingPackage.isEmpty();

    delete m_translationPackWindow;
    auto *dialog =
        new TranslationPackRequiredView(spokenLanguage, nativeLanguage, isUnsupported, m_pendingPackage, canInstall);
    // The dialog's signals all end in the same method, so its guard covers every way out connected
    // below.
    const auto resolveWith = [this](TranslationPackDecision decision) {
        return [this, decision] { resolveTranslationPackDecision(decision); };
    };
    connect(dialog, &TranslationPackRequiredView::openSettingsRequested, this,
            resolveWith(TranslationPackDecision::openSettings));
    connect(dialog, &TranslationPackRequiredView::skipRequested, this,
            resolveWith(TranslationPackDecision::skipTranslation));
    connect(dialog, &TranslationPackRequiredView::cancelRequested, this, resolveWith(TranslationPackDecision::cancel));
    // Closed from its title bar: the start is cancelled.
    connect(dialog, &TranslationPackRequiredView::closed, this, resolveWith(TranslationPackDecision::cancel));
    centreOnScreen(dialog);
    m_translationPackWindow = dialog;
    bringToFront(dialog);
}

void CaptionStartFlow::resolveTranslationPackDecision(TranslationPackDecision decision)
{
    if (!m_preparing || !m_translationPackWindow || !m_translationPackWindow->isVisible())
        return;
    // Hidden before acting, so any further signal from this dialog fails the visibility test above
    // and one dialog gives one decision.
    m_translationPackWindow->hide();
    switch (decision) {
    case TranslationPackDecision::openSettings:
        // Installing keeps the preparation open until installFinished(). When the flow cannot
        // install, the command goes to the clipboard and the start ends, so the user has to start
        // again after installing by hand; with no package name there is nothing to copy.
        if (m_installer && m_installer->canInstall() && !m_pendingPackage.isEmpty()) {
            installPackAndStart(m_pendingPackage);
            return;
        }
        if (!m_pendingPackage.isEmpty()) {
            QGuiApplication::clipboard()->setText(TranslationPackRequiredView::installCommand(m_pendingPackage));
            captionLog(prefix + QStringLiteral("Install command copied: ")
                       + TranslationPackRequiredView::installCommand(m_pendingPackage));
        }
        endPreparation();
        return;
    case TranslationPackDecision::skipTranslation:
        startService(false);
        return;
    case TranslationPackDecision::cancel:
        endPreparation();
        return;
    }
}

void CaptionStartFlow::installPackAndStart(const QString &package)
{
    captionLog(prefix + QStringLiteral("Installing ") + package);
    // An installer that refuses is treated like a failed run, so the user gets the same alert and
    // choices.
    if (!m_installer->install(package))
        installFinished(package, false, tr("The installation could not be started."));
}

void CaptionStartFlow::installFinished(const QString &package, bool ok, const QString &message)
{
    // Drops a result that comes after the preparation ended or that belongs to another package
    // than the one waited for.
    if (!m_preparing || package != m_pendingPackage)
        return;
    const TranslationPair pair{languageCode(m_pendingLanguage), languageCode(m_pendingNative)};
    // The translator decides, not ok: a run reported as failed still starts if the pair is
    // installed, and a successful one that did not bring the pair counts as a failure.
    if (m_service.translator().availability(pair) == OnDeviceTranslator::Availability::Installed) {
        // Logged first, because package can refer to m_pendingPackage itself, which startService()
        // clears.
        captionLog(prefix + QStringLiteral("Installed ") + package);
        startService(true);
        return;
    }
    captionLog(prefix + QStringLiteral("Installing ") + package + QStringLiteral(" failed: ")
               + (ok ? QStringLiteral("no translation mode after the installation") : message));
    CaptionAlert alert;
    alert.style = CaptionAlert::Style::Warning;
    alert.message = tr("The Language Pack Was Not Installed");
    // Here ok means that the package went in without bringing the pair; otherwise the message
    // passed in is shown.
    alert.informativeText = (ok ? tr("The package was installed, but it brought no translation from %1 to %2.")
                                      .arg(m_pendingLanguage, m_pendingNative)
                                : message)
        + QStringLiteral("\n\n") + tr("You can install it in a terminal with:") + u'\n'
        + TranslationPackRequiredView::installCommand(package);
    alert.buttons = {tr("Start Without Translation"), tr("Cancel")};
    // The preparation stays open until the alert is answered; any button but the first ends it.
    m_alerts->present(alert).then(this, [this](int button) {
        if (button == 0)
            startService(false);
        else
            endPreparation();
    });
}

void CaptionStartFlow::startService(std::optional<bool> translate)
{
    // Ended before the service starts, so directly connected listeners of preparationEnded run
    // first and find m_preparing false.
    endPreparation();
    m_service.start(translate);
}

void CaptionStartFlow::endPreparation()
{
    // Cleared even when no preparation is open. The test below keeps the signal to one per
    // preparation, so a second call emits nothing.
    m_pendingPackage.clear();
    if (!m_preparing)
        return;
    m_preparing = false;
    Q_EMIT preparationEnded();
}
