#include "platform/x11/X11Selection.h"
#include "platform/PlatformLog.h"

#include "platform/x11/X11SelectionReader.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QtConcurrent>

X11Selection::X11Selection(QObject *parent)
    : PrimarySelection(parent)
{
    m_readers.setMaxThreadCount(4);
    m_readers.setExpiryTimeout(-1); // a thread keeps its connection for the next reading
    // The first capture finds a thread and its connection ready.
    m_readers.start([] { X11SelectionReader::threadDisplay(); });
}

// Readings not started yet are dropped; the ones under way end within their bound.
X11Selection::~X11Selection()
{
    m_readers.clear();
}

void X11Selection::requestTextOwnedBy(int requestId, quint64 windowId)
{
    if (!windowId) {
        QMetaObject::invokeMethod(
            this, [this, requestId] { Q_EMIT textRead(requestId, QString()); }, Qt::QueuedConnection);
        return;
    }
    auto *watcher = new QFutureWatcher<X11SelectionText>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, requestId] {
        const X11SelectionText reading = watcher->result();
        watcher->deleteLater();
        if (reading.outcome == X11SelectionText::Outcome::TimedOut)
            qCInfo(lcPlatform).noquote() << "[Corvane] The selection's owner did not answer in time";
        if (reading.outcome == X11SelectionText::Outcome::TooLarge) {
            qCInfo(lcPlatform).noquote() << "[Corvane] The selection is too long to take";
            Q_EMIT textTooLarge(requestId);
            return;
        }
        Q_EMIT textRead(requestId, reading.text);
    });
    watcher->setFuture(QtConcurrent::run(&m_readers, &X11SelectionText::read, "PRIMARY", quint32(windowId),
                                         MaxTextBytes, int(OwnerAnswerMs)));
}
