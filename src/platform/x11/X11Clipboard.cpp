/*
 * Reads the clipboard without blocking the caller. Each request runs a blocking read on m_readers
 * and watches it; once it ends, a handler in this object's thread logs any trouble, disposes of
 * the watcher and emits the result under the caller's requestId. Readings run side by side and may
 * finish out of order, so that id is what pairs an answer with its request. The ownership check is
 * separate: it asks the server directly, on a connection kept in m_display.
 */
#include "platform/x11/X11Clipboard.h"
#include "platform/PlatformLog.h"

#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11ClipboardReading.h"
#include "platform/x11/X11SelectionReader.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <xcb/xcb.h>

#include <cstdlib>

X11Clipboard::X11Clipboard(QObject *parent)
    : SystemClipboard(parent)
{
    // An owner slow to answer holds up one thread, not the other readings; a fifth reading waits
    // until a thread is free.
    m_readers.setMaxThreadCount(4);
    m_readers.setExpiryTimeout(-1); // a thread keeps its connection for the next reading
}

// Readings not started yet are dropped; the ones under way end within their budget.
X11Clipboard::~X11Clipboard()
{
    // The pool's destructor waits for readings under way, so clearing the queue first limits that
    // wait to those already started.
    m_readers.clear();
}

void X11Clipboard::requestText(int requestId, qsizetype maxBytes)
{
    auto *watcher = new QFutureWatcher<X11SelectionText>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, requestId] {
        const X11SelectionText reading = watcher->result();
        watcher->deleteLater();
        // A timeout is only logged, and textRead still goes out with whatever text the reading
        // holds. A text that is too large has its own signal and returns, so one request gets one
        // of the two signals.
        if (reading.outcome == X11SelectionText::Outcome::TimedOut)
            qCInfo(lcPlatform).noquote() << "[Corvane] The clipboard's owner did not give its text in time";
        if (reading.outcome == X11SelectionText::Outcome::TooLarge) {
            qCInfo(lcPlatform).noquote() << "[Corvane] The clipboard's text is too long to take";
            Q_EMIT textTooLarge(requestId);
            return;
        }
        Q_EMIT textRead(requestId, reading.text);
    });
    // Set after the handler is connected, so that even a reading that ends at once is reported.
    watcher->setFuture(
        QtConcurrent::run(&m_readers, &X11SelectionText::read, "CLIPBOARD", quint32(0), maxBytes, int(TextAnswerMs)));
}

void X11Clipboard::requestFormats(int requestId, qsizetype maxBytes)
{
    auto *watcher = new QFutureWatcher<X11ClipboardReading>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, requestId, maxBytes] {
        const X11ClipboardReading reading = watcher->result();
        watcher->deleteLater();
        reportLeftOut(reading.tooLarge, reading.unread, maxBytes);
        // At most one of these two messages is logged, tooMany before unlisted; formatsRead
        // follows in either case.
        if (reading.tooMany)
            qCInfo(lcPlatform).noquote() << "[Corvane] The clipboard's owner offers more formats than are kept: none "
                                            "of them are kept across the copy";
        else if (reading.unlisted)
            qCInfo(lcPlatform).noquote() << "[Corvane] The clipboard's owner does not say what it holds: none of it "
                                            "is kept across the copy";
        Q_EMIT formatsRead(requestId, reading.formats, reading.whole());
    });
    watcher->setFuture(QtConcurrent::run(&m_readers, &X11ClipboardReading::read, maxBytes, int(ReadBudgetMs)));
}

void X11Clipboard::requestFirstOf(int requestId, const QStringList &types, qsizetype maxBytes)
{
    auto *watcher = new QFutureWatcher<ClipboardOffer>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, requestId] {
                const ClipboardOffer offer = watcher->result();
                watcher->deleteLater();
                // Without a type the message reads "did not say what it holds in time", with one
                // "did not say image/png in time".
                const QString what =
                    offer.format.mimeType.isEmpty() ? QStringLiteral("what it holds") : offer.format.mimeType;
                if (offer.outcome == ClipboardOffer::Outcome::TimedOut)
                    qCInfo(lcPlatform).noquote()
                        << QStringLiteral("[Corvane] The clipboard's owner did not say %1 in time").arg(what);
                else if (offer.outcome == ClipboardOffer::Outcome::TooLarge)
                    qCInfo(lcPlatform).noquote()
                        << QStringLiteral("[Corvane] The clipboard's %1 is too large to take").arg(what);
                // Sent for every outcome; the offer carries the outcome, so the receiver can tell
                // a timeout from an answer.
                Q_EMIT offerRead(requestId, offer);
            });
    watcher->setFuture(
        QtConcurrent::run(&m_readers, &X11ClipboardReading::readFirstOf, types, maxBytes, int(FirstOfBudgetMs)));
}

bool X11Clipboard::ownerSharesClientWith(quint64 windowId) const
{
    if (!windowId)
        return false;
    // Opened on first use and again after the connection has failed, for instance when the server
    // went away.
    if (!m_display || xcb_connection_has_error(m_display->connection()))
        m_display = X11CaptureDisplay::open();
    if (!m_display)
        return false;
    xcb_connection_t *c = m_display->connection();
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_display->atom("CLIPBOARD")), nullptr);
    // A failed query counts as no owner, and both give false below.
    const quint32 owner = reply ? reply->owner : quint32(XCB_NONE);
    std::free(reply);
    // Every window of a client has the client's bits outside the server's resource id mask.
    const quint32 clientBits = ~m_display->resourceIdMask();
    // With a mask of 0x001fffff, owner 0x03a00007 and window 0x03a00012 both reduce to 0x03a00000
    // and match; 0x03c00012 reduces to 0x03c00000 and does not. The owner is often a hidden
    // window, so comparing whole ids would miss it.
    return owner != XCB_NONE && (owner & clientBits) == (quint32(windowId) & clientBits);
}
