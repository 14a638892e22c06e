#pragma once

#include "platform/SpeechRecognizerEngine.h"

// On-device recognition with PocketSphinx. A locale is supported when its model is installed;
// Debian ships the US English one.
class SphinxRecognizerEngine : public SpeechRecognizerEngine
{
public:
    // modelRoot: the folder holding one folder per model ("en-us"); empty for the installed one.
    explicit SphinxRecognizerEngine(const QString &modelRoot = {});

    QStringList supportedLocales() const override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const QString &localeIdentifier) override;

    static QString installedModelRoot();

private:
    QString modelDirectory(const QString &localeIdentifier) const;

    QString m_modelRoot;
};
