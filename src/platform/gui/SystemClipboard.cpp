/*
 * Serves the clipboard interface through QClipboard. The request methods read on the calling
 * thread, then queue the signal that carries the result, so it arrives only after the caller has
 * returned to the event loop. Sizes are checked against the caller's limit once the bytes have
 * been fetched, so the limit bounds what is handed on, not what is transferred. Writes go straight
 * to QClipboard, whose change signal drives the change count.
 */
#include "platform/gui/SystemClipboard.h"
#include "platform/PlatformLog.h"

#include <QClipboard>
#include <QDebug>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>

SystemClipboard::SystemClipboard(QObject *parent)
    : Clipboard(parent)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        // QClipboard also reports the primary selection, which must not count as a clipboard
        // change. The count rises before the signal goes out, so a slot that calls changeCount()
        // sees the new value.
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard)
                return;
            ++m_changeCount;
            Q_EMIT changed();
        });
    }
}

void SystemClipboard::requestText(int requestId, qsizetype maxBytes)
{
    bool tooLarge = false;
    QString read = text(maxBytes, &tooLarge);
    // With this object as context, the queued call is dropped if the object is destroyed first.
    // Otherwise exactly one of the two signals answers the request.
    QMetaObject::invokeMethod(
        this,
        [this, requestId, read, tooLarge] {
            if (tooLarge)
                Q_EMIT textTooLarge(requestId);
            else
                Q_EMIT textRead(requestId, read);
        },
        Qt::QueuedConnection);
}

// Returns a null string both for no text and for too much; only tooLarge tells them apart. It is
// written only when the limit is passed, so the caller must set it to false first.
QString SystemClipboard::text(qsizetype maxBytes, bool *tooLarge) const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasText())
        return QString();
    QString text = data->text();
    // UTF-8 never needs fewer bytes than the string has UTF-16 units, so the cheap test spares
    // converting a text that is surely too long. With a limit of 4, "né€" passes the first test
    // with 3 units and fails the second with 1 + 2 + 3 = 6 bytes.
    if (text.size() > maxBytes || text.toUtf8().size() > maxBytes) {
        *tooLarge = true;
        return QString();
    }
    return text;
}

void SystemClipboard::setPlainText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

void SystemClipboard::requestFormats(int requestId, qsizetype maxBytes)
{
    bool whole = true;
    QList<ClipboardFormat> kept = formats(maxBytes, &whole);
    QMetaObject::invokeMethod(
        this, [this, requestId, kept = std::move(kept), whole] { Q_EMIT formatsRead(requestId, kept, whole); },
        Qt::QueuedConnection);
}

void SystemClipboard::reportLeftOut(int tooLarge, int unread, qsizetype maxBytes)
{
    // The C locale keeps the log line the same on every system; the size is in steps of 1024, so
    // 1048576 reads as 1 MB.
    if (tooLarge > 0)
        qCInfo(lcPlatform).noquote() << QStringLiteral(
                                            "[Corvane] The clipboard holds more than %1: %2 of its formats are not "
                                            "kept across the copy")
                                            .arg(QLocale::c().formattedDataSize(maxBytes, 0,
                                                                                QLocale::DataSizeTraditionalFormat))
                                            .arg(tooLarge);
    // AllUnread is negative and needs its own test before the count. formats() passes real counts
    // only.
    if (unread == AllUnread)
        qCInfo(lcPlatform).noquote()
            << "[Corvane] The clipboard's owner answers too slowly: none of its formats are kept "
               "across the copy";
    else if (unread > 0)
        qCInfo(lcPlatform).noquote() << QStringLiteral(
                                            "[Corvane] The clipboard's owner answers too slowly: %1 of its formats are "
                                            "not kept across the copy")
                                            .arg(unread);
}

// An empty or absent clipboard gives an empty list with whole still true, since nothing was left
// out.
QList<ClipboardFormat> SystemClipboard::formats(qsizetype maxBytes, bool *whole) const
{
    *whole = true;
    QList<ClipboardFormat> kept;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data)
        return kept;
    // Each format is asked of its owner while the capture waits: an owner that stops answering
    // costs one wait, not one per format.
    QElapsedTimer reading;
    reading.start();
    qsizetype total = 0;
    int tooLarge = 0;
    int unread = 0;
    for (const QString &type : data->formats()) {
        // Only MIME types: X11's own targets (TARGETS, TIMESTAMP, ...) are the protocol, and the
        // image Qt offers besides the owner's own image formats would be decoded here.
        if (!type.contains(u'/') || type == QLatin1String("application/x-qt-image"))
            continue;
        // The budget is shared by the whole loop and tested only between reads; a read under way
        // isn't cut short. One that starts at 1900 ms and ends at 5000 ms can still be kept, and
        // the formats after it are counted as unread.
        if (reading.hasExpired(ReadBudgetMs)) {
            ++unread;
            continue;
        }
        const QByteArray bytes = data->data(type);
        if (bytes.isEmpty())
            continue; // the owner could not give it after all
        // Comparing with what remains avoids overflow in a sum. A format that doesn't fit is
        // skipped without ending the loop: with a limit of 100 and sizes 60, 50 and 30, the 50 is
        // left out and the others are kept, 90 in total.
        if (bytes.size() > maxBytes - total) {
            ++tooLarge;
            continue;
        }
        total += bytes.size();
        kept.append({type, bytes});
    }
    reportLeftOut(tooLarge, unread, maxBytes);
    *whole = tooLarge == 0 && unread == 0;
    return kept;
}

bool SystemClipboard::setFormats(const QList<ClipboardFormat> &formats)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // Nothing to put back means an empty clipboard, which counts as success.
    if (formats.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return true;
    }
    auto *data = new QMimeData;
    for (const ClipboardFormat &format : formats)
        data->setData(format.mimeType, format.data);
    // The clipboard takes ownership of data here, so it must not be deleted or changed afterwards.
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // Where the X server refused us the selection, the formats are held by nobody.
    return !clipboard->supportsSelection() || clipboard->ownsClipboard();
}

// Through QClipboard, as the rest here: the bound is applied once the bytes are in.
void SystemClipboard::requestFirstOf(int requestId, const QStringList &types, qsizetype maxBytes)
{
    ClipboardOffer offer;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (data) {
        for (const QString &type : data->formats()) {
            if (type.contains(u'/') && type != QLatin1String("application/x-qt-image"))
                offer.types << type;
        }
        // The order of types is the caller's preference, and the first one on offer settles the
        // outcome. If it is too large, the search still ends, with no fall back to a later type.
        // When none is on offer, the offer goes out with its initial outcome and the list of types
        // found.
        for (const QString &type : types) {
            if (!offer.types.contains(type))
                continue;
            offer.format.mimeType = type;
            QByteArray bytes = data->data(type);
            if (bytes.size() > maxBytes) {
                offer.outcome = ClipboardOffer::Outcome::TooLarge;
            } else {
                offer.outcome = ClipboardOffer::Outcome::Read;
                offer.format.data = std::move(bytes);
            }
            break;
        }
    }
    QMetaObject::invokeMethod(
        this, [this, requestId, offer = std::move(offer)] { Q_EMIT offerRead(requestId, offer); },
        Qt::QueuedConnection);
}
