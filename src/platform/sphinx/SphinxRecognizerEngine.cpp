/*
 * Maps a locale to a model folder on disk and makes recognizers for the locales whose model is
 * present. One table drives both the path lookup and the list of supported locales, so a new
 * locale starts with a row there.
 */
#include "platform/sphinx/SphinxRecognizerEngine.h"

#include "platform/sphinx/SphinxRecognizer.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Model folders of the installed models, by the locale they recognise.
struct ModelFolder
{
    const char *locale;
    const char *folder;
};
constexpr ModelFolder knownModels[] = {{"en-US", "en-us"}};
}

SphinxRecognizerEngine::SphinxRecognizerEngine(const QString &modelRoot)
    : m_modelRoot(modelRoot.isEmpty() ? installedModelRoot() : modelRoot)
{
}

QString SphinxRecognizerEngine::installedModelRoot()
{
    return QStringLiteral(CORVANE_SPHINX_MODELDIR);
}

QString SphinxRecognizerEngine::modelDirectory(const QString &localeIdentifier) const
{
    // The match is exact: "en-US" under a root "/m" gives "/m/en-us", while "en" or "en-GB" gives
    // an empty path.
    for (const ModelFolder &model : knownModels) {
        if (localeIdentifier == QLatin1String(model.locale))
            return QDir(m_modelRoot).filePath(QLatin1String(model.folder));
    }
    return {};
}

QStringList SphinxRecognizerEngine::supportedLocales() const
{
    QStringList locales;
    for (const ModelFolder &model : knownModels) {
        const QString dir = modelDirectory(QLatin1String(model.locale));
        if (QFileInfo(QDir(dir).filePath(QStringLiteral("en-us.lm.bin"))).isFile())
            locales << QLatin1String(model.locale);
    }
    return locales;
}

std::unique_ptr<SpeechRecognizer> SphinxRecognizerEngine::makeRecognizer(const QString &localeIdentifier)
{
    // Checks the disk again at each call, so a model installed while the program runs is found.
    // The decoder itself loads later, at its first task.
    if (!supportedLocales().contains(localeIdentifier))
        return nullptr;
    return std::make_unique<SphinxRecognizer>(localeIdentifier, modelDirectory(localeIdentifier));
}
