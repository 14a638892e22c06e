#pragma once

// A history store of many records, written in the application's own format before it starts.
#include "core/HistoryContainer.h"

#include <QDir>
#include <QString>
#include <QUuid>

#include <memory>

namespace BenchHistory {

// count translation records in the history store of a corvane run under home (its data folder).
inline void fill(const QString &home, int count)
{
    const QString folder = home + QStringLiteral("/data/com.dunvik.corvane");
    QDir().mkpath(folder);
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(folder + QStringLiteral("/history.store"));
    for (int i = 0; i < count; ++i) {
        const QString original =
            QStringLiteral("Sentence number %1 that the user wrote in a hurry, with a few mistakes in it.").arg(i);
        container->insert(
            HistoryRecord(TranslationResult{QUuid::createUuid(), original, original.toUpper(),
                                            QStringLiteral("Spanish"), QStringLiteral("English"), RefDate{double(i)}}));
    }
    if (!container->save())
        qFatal("could not write the history");
}

} // namespace BenchHistory
