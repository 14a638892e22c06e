#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcCaptions)

// One console line of live captions; the text carries its own "[...] " prefix.
void captionLog(const QString &line);
