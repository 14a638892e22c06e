#pragma once

#include "platform/OnDeviceTranslator.h"

#include <QMap>
#include <QString>

// Translation with Apertium: the installed pairs are the installed modes; a pair whose Debian
// package exists but is not installed is "supported".
class ApertiumTranslator : public OnDeviceTranslator
{
public:
    // modesDirectory: where the mode files live; empty for the system's.
    explicit ApertiumTranslator(const QString &modesDirectory = {});

    Availability availability(const TranslationPair &pair) const override;
    QList<TranslationPair> installedPairs() const override;
    QString packageFor(const TranslationPair &pair) const override;
    SessionOrError makeSession(const TranslationPair &pair) override;

    static QString systemModesDirectory();
    // The installed mode for a pair, "" when none.
    QString modeFor(const TranslationPair &pair) const;

private:
    // Mode name ("eng-spa") to its pair, read from the folder each time (packages come and go).
    QMap<QString, TranslationPair> installedModes() const;

    QString m_modesDirectory;
};
