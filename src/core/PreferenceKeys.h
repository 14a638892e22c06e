#pragma once

#include <QString>

// Every key of the preferences file, in one place. A key equals the name of the setting it
// stores; the stored file depends on these texts, so they never change.
namespace PreferenceKeys {
// AppState's fields, each under its own name.
inline const QString nativeLanguage = QStringLiteral("nativeLanguage");
inline const QString learningLanguage = QStringLiteral("learningLanguage");
inline const QString captionLanguage = QStringLiteral("captionLanguage");
inline const QString resultPanelFontSize = QStringLiteral("resultPanelFontSize");
inline const QString refineShortcut = QStringLiteral("refineShortcut");
inline const QString translateShortcut = QStringLiteral("translateShortcut");
inline const QString screenshotTranslateShortcut = QStringLiteral("screenshotTranslateShortcut");

// The install check-in.
inline const QString installID = QStringLiteral("installID");
inline const QString checkInBuild = QStringLiteral("checkInBuild");
inline const QString checkInDay = QStringLiteral("checkInDay");

// The history of the first versions, read once and then removed.
inline const QString legacyHistory = QStringLiteral("history");

// The main window: whether the first-start onboarding was finished.
inline const QString hasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");

// Read aloud: the chosen voice.
inline const QString readAloudVoice = QStringLiteral("readAloudVoice");
}
