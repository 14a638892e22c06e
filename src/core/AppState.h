#pragma once

#include "core/ShortcutBinding.h"
#include "platform/SharedInstance.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// The one observable settings object. Persisted fields load from the preferences when the
// object is made and are written under their own names on every assignment, also when the
// value is unchanged; change signals fire only when a value actually changes.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isProcessing READ isProcessing WRITE setProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString nativeLanguage READ nativeLanguage WRITE setNativeLanguage NOTIFY nativeLanguageChanged)
    Q_PROPERTY(QString learningLanguage READ learningLanguage WRITE setLearningLanguage NOTIFY learningLanguageChanged)
    Q_PROPERTY(QString captionLanguage READ captionLanguage WRITE setCaptionLanguage NOTIFY captionLanguageChanged)
    Q_PROPERTY(qint64 resultPanelFontSize READ resultPanelFontSize WRITE setResultPanelFontSize NOTIFY
                   resultPanelFontSizeChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(
        std::optional<int> pendingTabIndex READ pendingTabIndex WRITE setPendingTabIndex NOTIFY pendingTabIndexChanged)
    Q_PROPERTY(ShortcutBinding refineShortcut READ refineShortcut WRITE setRefineShortcut NOTIFY refineShortcutChanged)
    Q_PROPERTY(ShortcutBinding translateShortcut READ translateShortcut WRITE setTranslateShortcut NOTIFY
                   translateShortcutChanged)
    Q_PROPERTY(ShortcutBinding screenshotTranslateShortcut READ screenshotTranslateShortcut WRITE
                   setScreenshotTranslateShortcut NOTIFY screenshotTranslateShortcutChanged)

public:
    static constexpr qint64 defaultFontSize = 13;
    static constexpr qint64 minimumFontSize = 10;
    static constexpr qint64 maximumFontSize = 26;

    // Loads every persisted field from Preferences::shared(); the native-language default
    // comes from the given preferred UI languages, first entry first.
    explicit AppState(const QStringList &preferredLanguages, QObject *parent = nullptr);

    // The process-wide instance, made on first use from the system's preferred languages.
    static AppState &shared() { return SharedInstance<AppState>::get(); }

    // The default native language for the system's preferred UI languages.
    static QString defaultNativeLanguage();
    static QString defaultNativeLanguage(const QStringList &preferredLanguages);

    bool isProcessing() const { return m_isProcessing; }
    QString nativeLanguage() const { return m_nativeLanguage; }
    QString learningLanguage() const { return m_learningLanguage; }
    QString captionLanguage() const { return m_captionLanguage; }
    qint64 resultPanelFontSize() const { return m_resultPanelFontSize; }
    QString statusMessage() const { return m_statusMessage; }
    std::optional<int> pendingTabIndex() const { return m_pendingTabIndex; }
    ShortcutBinding refineShortcut() const { return m_refineShortcut; }
    ShortcutBinding translateShortcut() const { return m_translateShortcut; }
    ShortcutBinding screenshotTranslateShortcut() const { return m_screenshotTranslateShortcut; }

    void setProcessing(bool processing);
    void setNativeLanguage(const QString &language);
    void setLearningLanguage(const QString &language);
    void setCaptionLanguage(const QString &language);
    // Not clamped: a size outside 10...26 is kept and written, and loads as 13 next time.
    void setResultPanelFontSize(qint64 size);
    void setStatusMessage(const QString &message);
    void setPendingTabIndex(std::optional<int> index);
    // Each writes all three shortcut keys.
    void setRefineShortcut(const ShortcutBinding &binding);
    void setTranslateShortcut(const ShortcutBinding &binding);
    void setScreenshotTranslateShortcut(const ShortcutBinding &binding);

    // Writes the three bindings as JSON data under their keys.
    void saveShortcuts();

Q_SIGNALS:
    void isProcessingChanged();
    void nativeLanguageChanged();
    void learningLanguageChanged();
    void captionLanguageChanged();
    void resultPanelFontSizeChanged();
    void statusMessageChanged();
    void pendingTabIndexChanged();
    void refineShortcutChanged();
    void translateShortcutChanged();
    void screenshotTranslateShortcutChanged();

private:
    friend class SharedInstance<AppState>;
    AppState();

    bool m_isProcessing = false;
    QString m_nativeLanguage;
    QString m_learningLanguage;
    QString m_captionLanguage;
    qint64 m_resultPanelFontSize = defaultFontSize;
    QString m_statusMessage;
    std::optional<int> m_pendingTabIndex;
    ShortcutBinding m_refineShortcut;
    ShortcutBinding m_translateShortcut;
    ShortcutBinding m_screenshotTranslateShortcut;
};
