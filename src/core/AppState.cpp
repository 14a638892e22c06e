/*
 * Holds the user's settings in memory, loads them from Preferences on construction and writes them
 * back through the setters. A persisted setter updates the member, writes the preference and then
 * signals if the value changed, so a listener that reads either place finds the new value.
 * Processing state, status message and pending tab live in memory alone and start afresh with each
 * object. The three shortcuts are saved together by saveShortcuts(), which reads the members.
 */
#include "core/AppState.h"

#include "core/LanguageTables.h"
#include "core/Observable.h"
#include "core/PreferenceKeys.h"
#include "platform/Preferences.h"

#include <QLocale>

namespace {

ShortcutBinding loadBinding(const QString &key, const ShortcutBinding &fallback)
{
    // Missing, non-data or undecodable values fall back silently and are left as they are.
    const std::optional<QByteArray> data = Preferences::shared().data(key);
    if (!data)
        return fallback;
    return ShortcutBinding::fromJsonBytes(*data).value_or(fallback);
}

} // namespace

AppState::AppState(const QStringList &preferredLanguages, QObject *parent)
    : QObject(parent)
    , m_statusMessage(QStringLiteral("Ready"))
{
    // Members are filled directly and not through the setters, so loading writes nothing and emits
    // nothing. A default therefore stays unstored, and the native language is derived again at the
    // next start until one is saved.
    Preferences &preferences = Preferences::shared();
    m_nativeLanguage =
        preferences.string(PreferenceKeys::nativeLanguage).value_or(defaultNativeLanguage(preferredLanguages));
    m_learningLanguage = preferences.string(PreferenceKeys::learningLanguage).value_or(QStringLiteral("English"));
    m_captionLanguage = preferences.string(PreferenceKeys::captionLanguage).value_or(QStringLiteral("English"));

    // Only a stored integer within range counts; strings, doubles and out-of-range values give 13.
    const qint64 size = preferences.integer(PreferenceKeys::resultPanelFontSize).value_or(defaultFontSize);
    // Both bounds are included: 10 and 26 are kept, while 9 and 27 give 13.
    m_resultPanelFontSize = (size >= minimumFontSize && size <= maximumFontSize) ? size : defaultFontSize;

    m_refineShortcut = loadBinding(PreferenceKeys::refineShortcut, ShortcutBinding::defaultRefine());
    m_translateShortcut = loadBinding(PreferenceKeys::translateShortcut, ShortcutBinding::defaultTranslate());
    m_screenshotTranslateShortcut =
        loadBinding(PreferenceKeys::screenshotTranslateShortcut, ShortcutBinding::defaultScreenshotTranslate());
}

AppState::AppState()
    : AppState(QLocale::system().uiLanguages())
{
}

QString AppState::defaultNativeLanguage()
{
    return defaultNativeLanguage(QLocale::system().uiLanguages());
}

// Maps the first preferred language to a name from the app's list; later entries are not tried.
// "zh-TW" gives "Chinese (Traditional)", "zh-CN" gives "Chinese (Simplified)", and an empty list
// or an unlisted language gives "English".
QString AppState::defaultNativeLanguage(const QStringList &preferredLanguages)
{
    if (preferredLanguages.isEmpty())
        return QStringLiteral("English");
    const QString &first = preferredLanguages.first();
    // Chinese is handled before the prefix lookup because "zh" alone cannot tell the two scripts
    // apart; the script or region part decides.
    if (first.startsWith(QLatin1String("zh"))) {
        if (first.contains(QLatin1String("Hant")) || first.contains(QLatin1String("TW"))
            || first.contains(QLatin1String("HK")))
            return QStringLiteral("Chinese (Traditional)");
        return QStringLiteral("Chinese (Simplified)");
    }
    // Every other language of the list has a two-letter code, which the prefix is looked up as.
    const QString prefix = first.left(2);
    for (const QString &name : supportedLanguages()) {
        if (languageCode(name) == prefix)
            return name;
    }
    return QStringLiteral("English");
}

void AppState::setProcessing(bool processing)
{
    assignAndNotify(this, m_isProcessing, processing, &AppState::isProcessingChanged);
}

void AppState::setNativeLanguage(const QString &language)
{
    // The result is kept until after the write, because the preference is stored even when the
    // value is unchanged while the signal depends on a change.
    const bool changed = assign(m_nativeLanguage, language);
    Preferences::shared().setString(PreferenceKeys::nativeLanguage, language);
    if (changed)
        Q_EMIT nativeLanguageChanged();
}

void AppState::setLearningLanguage(const QString &language)
{
    const bool changed = assign(m_learningLanguage, language);
    Preferences::shared().setString(PreferenceKeys::learningLanguage, language);
    if (changed)
        Q_EMIT learningLanguageChanged();
}

void AppState::setCaptionLanguage(const QString &language)
{
    const bool changed = assign(m_captionLanguage, language);
    Preferences::shared().setString(PreferenceKeys::captionLanguage, language);
    if (changed)
        Q_EMIT captionLanguageChanged();
}

void AppState::setResultPanelFontSize(qint64 size)
{
    const bool changed = assign(m_resultPanelFontSize, size);
    Preferences::shared().setInteger(PreferenceKeys::resultPanelFontSize, size);
    if (changed)
        Q_EMIT resultPanelFontSizeChanged();
}

void AppState::setStatusMessage(const QString &message)
{
    assignAndNotify(this, m_statusMessage, message, &AppState::statusMessageChanged);
}

void AppState::setPendingTabIndex(std::optional<int> index)
{
    // An empty optional means no tab is pending. Setting the same index twice signals once, so the
    // index must be cleared in between for a repeated request to be noticed.
    assignAndNotify(this, m_pendingTabIndex, index, &AppState::pendingTabIndexChanged);
}

void AppState::setRefineShortcut(const ShortcutBinding &binding)
{
    // The member must be assigned before saveShortcuts(), which serialises the members and would
    // otherwise store the old binding.
    const bool changed = assign(m_refineShortcut, binding);
    saveShortcuts();
    if (changed)
        Q_EMIT refineShortcutChanged();
}

void AppState::setTranslateShortcut(const ShortcutBinding &binding)
{
    const bool changed = assign(m_translateShortcut, binding);
    saveShortcuts();
    if (changed)
        Q_EMIT translateShortcutChanged();
}

void AppState::setScreenshotTranslateShortcut(const ShortcutBinding &binding)
{
    const bool changed = assign(m_screenshotTranslateShortcut, binding);
    saveShortcuts();
    if (changed)
        Q_EMIT screenshotTranslateShortcutChanged();
}

// Changing one shortcut also stores the current values of the other two, so a default that stood
// in for a missing or undecodable entry becomes a stored value here.
void AppState::saveShortcuts()
{
    Preferences &preferences = Preferences::shared();
    preferences.setData(PreferenceKeys::refineShortcut, m_refineShortcut.toJsonBytes());
    preferences.setData(PreferenceKeys::translateShortcut, m_translateShortcut.toJsonBytes());
    preferences.setData(PreferenceKeys::screenshotTranslateShortcut, m_screenshotTranslateShortcut.toJsonBytes());
}
