#include "platform/x11/X11Clipboard.h"

#include "platform/x11/X11ClipboardReading.h"

#include <QFutureWatcher>
#include <QtConcurrent>

void X11Clipboard::requestFormats(int requestId, qsizetype maxBytes)
{
    auto *watcher = new QFutureWatcher<X11ClipboardReading>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, requestId, maxBytes] {
        const X11ClipboardReading reading = watcher->result();
        watcher->deleteLater();
        reportLeftOut(reading.tooLarge, reading.unread, maxBytes);
        Q_EMIT formatsRead(requestId, reading.formats);
    });
    watcher->setFuture(QtConcurrent::run(&X11ClipboardReading::read, maxBytes, int(ReadBudgetMs)));
}
