/*
 * Provides the fallback that answers a request with a queued failure, and the helper that puts
 * recognised lines into reading order as one text.
 */
#include "platform/OCRService.h"

#include "platform/SharedInstance.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

OCRService &OCRService::shared()
{
    return SharedInstance<OCRService>::get();
}

QString OCRService::OCRError::description() const
{
    switch (kind) {
    case Kind::invalidImage:
        return QCoreApplication::translate("OCRService", "Failed to convert image for text recognition.");
    case Kind::engineFailed:
        break;
    }
    return detail;
}

quint64 OCRService::recognizeText(const QImage &, const QStringList &)
{
    const quint64 id = nextRequestId();
    const OCRError error{OCRError::Kind::engineFailed, tr("Text recognition is not available on this desktop.")};
    // Answers after the caller has stored the id, as a real request would.
    QMetaObject::invokeMethod(
        this, [this, id, error] { Q_EMIT recognitionFailed(id, error); }, Qt::QueuedConnection);
    return id;
}

QString OCRService::joinLinesByHeight(QList<Line> lines)
{
    // y grows upward, so the larger lower edge comes first: boxes at 0.1, 0.8 and 0.5 are joined
    // as 0.8, 0.5, 0.1.
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.box.y() > b.box.y(); });
    QStringList texts;
    for (const Line &line : std::as_const(lines)) {
        // A line without text adds nothing, not even a line feed; one with an empty text leaves a
        // blank line.
        if (line.text)
            texts << *line.text;
    }
    return texts.join(QLatin1Char('\n'));
}
