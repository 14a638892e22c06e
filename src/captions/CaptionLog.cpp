/*
 * Sends each caption line to one logging category at info level, unquoted.
 */
#include "captions/CaptionLog.h"

Q_LOGGING_CATEGORY(lcCaptions, "corvane.captions")

void captionLog(const QString &line)
{
    qCInfo(lcCaptions).noquote() << line;
}
