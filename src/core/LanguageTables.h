#pragma once

#include <QString>
#include <QStringList>

// The 20 languages offered everywhere, by English display name, with their translation
// codes and speech-recognition locales. Pure and safe on any thread.

// The names in picker order.
QStringList supportedLanguages();
// Name -> translation language code ("zh-Hans"); "en" for a name not in the list.
QString languageCode(const QString &name);
// Name -> speech-recognition locale ("pt-BR"); "en-US" for a name not in the list.
QString speechLocaleIdentifier(const QString &name);
// Locale identifier -> name: an exact locale match first, then the first language whose locale
// has the same language part; "English" when nothing matches.
QString languageName(const QString &localeIdentifier);
