/*
 * Checks an image's headers on the calling thread, decodes its pixels on a small pool shared by
 * all previews, and paints the result scaled and centred. startDecode hands the bytes to the
 * static decode(), which touches no widget; a future watcher brings the outcome back to
 * decodeArrived in the preview's own thread. Only that method and the constructor that copies from
 * another preview set the image, so painting needs no lock.
 */
#include "assistant/window/AssistantImagePreview.h"

#include "assistant/engine/AttachmentImage.h"
#include "assistant/engine/ImageDecoding.h"
#include "platform/SharedInstance.h"

#include <QPainter>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtMath>

#include <utility>

namespace {
// The previews' own workers: the shared pool runs attachment preparation, word alignment and
// module loads, which a chat of many images must not keep waiting.
class PreviewDecoders : public QObject
{
public:
    PreviewDecoders() { pool.setMaxThreadCount(AssistantImagePreview::DecodeThreads); }
    ~PreviewDecoders() override
    {
        // Decodes not yet started are dropped; the ones under way end within their bounds.
        pool.clear();
        pool.waitForDone();
    }

    QThreadPool pool;
};
}

// What a worker hands back in one piece: the pixels, the size the reader reported and the thread
// it ran on.
struct AssistantImagePreview::Decoded
{
    QImage image;
    QSize declared;
    QThread *thread = nullptr;
};

AssistantImagePreview::AssistantImagePreview(const QByteArray &data, const QSize &frame, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(tr("Attached image"));
    startDecode(data, frame);
}

AssistantImagePreview::AssistantImagePreview(const QByteArray &data, const QSize &frame,
                                             const AssistantImagePreview *decoded, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(tr("Attached image"));
    // Copying a QImage shares its pixels, so this is cheap. No decodeFinished() follows on this
    // path; a source that is still decoding or has failed leads to a decode of its own.
    if (decoded && decoded->isDecoded()) {
        m_image = decoded->m_image;
        m_imageSize = decoded->m_imageSize;
        m_decodeThread = decoded->m_decodeThread;
        return;
    }
    startDecode(data, frame);
}

// The frame's longer side in device pixels limits the decode: 200 by 100 at a ratio of 1.5 gives
// 300. An empty frame gives 0, which stands for no limit from the frame.
void AssistantImagePreview::startDecode(const QByteArray &data, const QSize &frame)
{
    const int longestSide = frame.isEmpty() ? 0 : qCeil(qMax(frame.width(), frame.height()) * devicePixelRatioF());
    // What the headers refuse is refused here; no worker is asked for it.
    const std::optional<QSize> declared = ImageDecoding::declaredSize(data, AttachmentImage::StoredBounds, longestSide);
    // Refused bytes leave the preview without image, size or decode, and decodeFinished() is not
    // emitted; isDecoding() is false right after construction.
    if (!declared)
        return;
    // May still be empty when the headers passed without telling a size; decodeArrived fills it in
    // then.
    m_imageSize = *declared;
    m_decoding = new QFutureWatcher<Decoded>(this);
    // Connected before the future is set, so that even a very quick decode is reported.
    connect(m_decoding, &QFutureWatcher<Decoded>::finished, this, &AssistantImagePreview::decodeArrived);
    m_decoding->setFuture(QtConcurrent::run(&SharedInstance<PreviewDecoders>::get().pool,
                                            &AssistantImagePreview::decode, data, longestSide));
}

AssistantImagePreview::~AssistantImagePreview()
{
    // A decode that has not started never does; one under way runs out and is dropped with the
    // watcher, which goes with this preview.
    if (m_decoding) {
        // Disconnected first, so the cancel cannot call back into a preview that is being
        // destroyed.
        m_decoding->disconnect(this);
        m_decoding->cancel();
    }
}

AssistantImagePreview::Decoded AssistantImagePreview::decode(const QByteArray &data, int longestSide)
{
    Decoded result;
    result.image = ImageDecoding::read(data, AttachmentImage::StoredBounds, longestSide, false, &result.declared);
    result.thread = QThread::currentThread();
    return result;
}

void AssistantImagePreview::decodeArrived()
{
    // Cleared before the signal goes out, so a receiver of decodeFinished() already sees
    // isDecoding() as false.
    QFutureWatcher<Decoded> *watcher = std::exchange(m_decoding, nullptr);
    watcher->deleteLater();
    // A cancelled future may hold no result, and asking it for one is not allowed.
    if (!watcher->isCanceled() && watcher->future().resultCount() > 0) {
        const Decoded decoded = watcher->result();
        m_image = decoded.image;
        m_decodeThread = decoded.thread;
        if (!m_image.isNull() && m_imageSize.isEmpty())
            m_imageSize = decoded.declared.isEmpty() ? m_image.size() : decoded.declared;
    }
    // A declared size counts only with pixels behind it: a failed decode takes back what the
    // headers promised.
    if (m_image.isNull())
        m_imageSize = QSize();
    update();
    Q_EMIT decodeFinished();
}

// Waits for the workers only. The images reach the previews through the event loop, which must
// still run afterwards.
bool AssistantImagePreview::waitForDecodesForTesting(int msecs)
{
    return SharedInstance<PreviewDecoders>::get().pool.waitForDone(msecs);
}

void AssistantImagePreview::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    drawImage(painter);
}

void AssistantImagePreview::drawImage(QPainter &painter) const
{
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Small images are enlarged as well as large ones reduced. An image of 400 by 200 in a 100 by
    // 100 widget becomes 100 by 50, drawn from y = 25.
    QSizeF size = m_image.size();
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, m_image);
}
