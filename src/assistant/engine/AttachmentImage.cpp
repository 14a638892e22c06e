/*
 * Turns attached image bytes, files or bitmaps into a JPEG under a fixed byte limit, or into a
 * message the user can act on. The attachment functions check the input size, decode through
 * ImageDecoding, flatten transparency onto white, then try smaller sizes and lower qualities until
 * one encoding fits. The preparer class queues such work: startNext() hands a job to QtConcurrent,
 * and the watcher's finished signal reports the outcome and asks for the next job. Its queue, tag
 * and running flag stay with the object's own thread, while the worker sees just its copy of the
 * job.
 */
#include "assistant/engine/AttachmentImage.h"

#include "assistant/engine/ImageDecoding.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QtConcurrent>

namespace {
// Both lists run from best to worst because prepare() returns the first result that fits. The
// first side is also the size asked of the decoder, so it has to stay the largest.
constexpr int LongestSides[] = {1600, 1200, 900};
constexpr int Qualities[] = {82, 65, 45};

// Callers may pass no error object, as prepare() and load() default it to null; the message is
// then dropped.
bool fail(AssistantError *error, const QString &message = AttachmentImage::failureMessage())
{
    if (error)
        *error = AssistantError{message};
    return false;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("AssistantAttachment", text);
}

QString chooseAnother()
{
    return tr("Choose a PNG, JPEG, GIF, BMP or ICO image.");
}

// Rounds up to whole units of 1024 * 1024, so a need one byte over a 256 MB limit reads as 257 and
// not as "256, more than 256".
QString megabytes(qint64 bytes)
{
    return QLocale().toString((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

// A size that fits within longest x longest, keeping proportions, never larger than size.
QSize fitted(const QSize &size, int longest)
{
    if (size.width() <= longest && size.height() <= longest)
        return size;
    // A very thin picture would otherwise lose a side: 5000 x 1 scaled to 1600 gives 1600 x 0,
    // which is raised to 1600 x 1.
    return size.scaled(longest, longest, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// JPEG has no transparency: what shows through becomes white, as on a page, not black.
QImage opaque(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

// Keeps two failures apart: *encoderMissing is set when no JPEG writer is available, which no
// other quality can cure, while a failed write just returns nothing. The flag is never reset here,
// so the caller must start it at false.
std::optional<QByteArray> encodeJpeg(const QImage &image, int quality, bool *encoderMissing)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    if (!writer.canWrite()) {
        *encoderMissing = true;
        return std::nullopt;
    }
    writer.setQuality(quality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}
}

QString AttachmentImage::failureMessage()
{
    return tr("Couldn\u2019t attach this image; the file may be damaged.") + QLatin1Char(' ') + chooseAnother();
}

QString AttachmentImage::unreadTypeMessage(const QString &mimeType)
{
    // Keeps what stands between the slash and any plus sign: "image/svg+xml" becomes "svg", shown
    // as "SVG". Without a slash, indexOf() gives -1 and the text is taken from its start.
    const QString name = mimeType.mid(mimeType.indexOf(QLatin1Char('/')) + 1).section(QLatin1Char('+'), 0, 0);
    return tr("Corvane doesn\u2019t attach %1 images.").arg(name.toUpper()) + QLatin1Char(' ') + chooseAnother();
}

QString AttachmentImage::tooLargeMessage()
{
    // Counted in decimal millions, unlike megabytes(), so 25,000,000 bytes reads as 25 MB.
    return tr("This file is larger than %1 MB, more than Corvane attaches. Choose a smaller image.")
        .arg(QLocale().toString(MaxInputBytes / 1000000));
}

QString AttachmentImage::refusalMessage(const ImageDecoding::Decoded &decoded)
{
    const QLocale locale;
    const QSize size = decoded.declared;
    // Left empty when the decode learnt no usable size; the messages below then leave the
    // dimensions out.
    const QString dimensions = size.isEmpty()
        ? QString()
        : tr("%1 \u00d7 %2 pixels").arg(locale.toString(size.width()), locale.toString(size.height()));
    switch (decoded.result) {
    case ImageDecoding::Result::UnsupportedFormat:
        if (decoded.format.isEmpty())
            return tr("This file isn\u2019t an image Corvane can attach.") + QLatin1Char(' ') + chooseAnother();
        return tr("Corvane doesn\u2019t attach %1 images.").arg(QString::fromLatin1(decoded.format)) + QLatin1Char(' ')
            + chooseAnother();
    case ImageDecoding::Result::TooManyPixels: {
        // Whole millions, rounded down: 16384 x 16384 is 268,435,456 pixels, shown as 268.
        const QString limit = locale.toString(DecodeBounds.maxPixels / 1000000);
        if (dimensions.isEmpty())
            return tr("This image has more pixels than Corvane can attach (%1 megapixels). Choose a smaller image.")
                .arg(limit);
        return tr("This image is %1, more than the %2 megapixels Corvane can attach. Choose a smaller image.")
            .arg(dimensions, limit);
    }
    case ImageDecoding::Result::TooMuchMemory: {
        // The formats a decoder cannot shrink as it reads, said as the user can change them.
        QString what = tr("This image");
        QString remedy = tr("Choose a smaller image.");
        // The first match wins, so a PNG that is both 16-bit and interlaced gets the advice about
        // bit depth.
        if (decoded.format == "jpeg" && decoded.progressive) {
            what = tr("This progressive JPEG");
            remedy = tr("Save it as a standard (baseline) JPEG or at a smaller size, then attach it.");
        } else if (decoded.format == "png" && decoded.bitDepth == 16) {
            what = tr("This 16-bit PNG");
            remedy = tr("Save it with 8 bits per channel or at a smaller size, then attach it.");
        } else if (decoded.format == "png" && decoded.interlaced) {
            what = tr("This interlaced PNG");
            remedy = tr("Save it without interlacing or at a smaller size, then attach it.");
        }
        // With wholePicture set, bytes and limit describe one picture against Qt's allocation
        // limit; otherwise they are the estimated total for the decode against the caller's bound.
        const QString need = decoded.wholePicture
            ? tr("a picture of about %1 MB to open, more than the %2 MB Corvane allows for one picture.")
                  .arg(megabytes(decoded.bytes), megabytes(decoded.limit))
            : tr("about %1 MB of memory to open, more than the %2 MB Corvane allows for an image.")
                  .arg(megabytes(decoded.bytes), megabytes(decoded.limit));
        const QString sized = dimensions.isEmpty() ? what : tr("%1 (%2)").arg(what, dimensions);
        return tr("%1 needs %2").arg(sized, need) + QLatin1Char(' ') + remedy;
    }
    case ImageDecoding::Result::Decoded:
    case ImageDecoding::Result::Unreadable:
        break;
    }
    return failureMessage();
}

std::optional<QByteArray> AttachmentImage::prepare(const QByteArray &imageData, AssistantError *error)
{
    if (imageData.size() > MaxInputBytes) {
        fail(error, tooLargeMessage());
        return std::nullopt;
    }
    if (imageData.isEmpty()) {
        fail(error);
        return std::nullopt;
    }
    // Decoded straight at the largest size where the format can, so memory follows that size.
    ImageDecoding::Decoded decoded = ImageDecoding::decode(imageData, DecodeBounds, LongestSides[0], true);
    if (decoded.image.isNull()) {
        fail(error, refusalMessage(decoded));
        return std::nullopt;
    }
    // Flattened once, before the loop, so every attempt starts from the same opaque pixels.
    const QImage full = opaque(decoded.image);
    // Lets go of the decoded picture before scaling and encoding need memory of their own.
    decoded.image = QImage();

    // Each size is scaled from full, not from the previous thumbnail, so losses don't add up. A
    // 4000 x 3000 photo is tried at 1600 x 1200, 1200 x 900 and 900 x 675, with all three
    // qualities at one size before the next.
    for (const int longest : LongestSides) {
        const QSize size = fitted(full.size(), longest);
        const QImage thumbnail =
            size == full.size() ? full : full.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Also catches a null full image: its size is 0 x 0, which fitted() returns unchanged, so
        // it arrives here as the thumbnail.
        if (thumbnail.isNull()) {
            fail(error);
            return std::nullopt;
        }
        for (const int quality : Qualities) {
            bool encoderMissing = false;
            const std::optional<QByteArray> jpeg = encodeJpeg(thumbnail, quality, &encoderMissing);
            if (encoderMissing) {
                fail(error);
                return std::nullopt;
            }
            // A failed write is treated like an oversized result: the next quality is tried.
            if (jpeg && jpeg->size() <= MaxOutputBytes)
                return jpeg;
        }
    }
    fail(error);
    return std::nullopt;
}

std::optional<QByteArray> AttachmentImage::load(const QString &filePath, AssistantError *error)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = AssistantError{file.errorString()};
        return std::nullopt;
    }
    // The one extra byte lets prepare() tell a file of exactly the limit, which is accepted, from
    // a longer one, without reading all of a huge file.
    const QByteArray bytes = file.read(MaxInputBytes + 1);
    // read() can return part of the data before an error, so the error state is checked before
    // anything is decoded.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = AssistantError{file.errorString()};
        return std::nullopt;
    }
    file.close();
    return prepare(bytes, error);
}

AttachmentPreparer::AttachmentPreparer(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, [this] {
        const Outcome outcome = m_watcher.result();
        const QVariant tag = m_runningTag;
        m_running = false;
        if (outcome.jpeg)
            Q_EMIT prepared(*outcome.jpeg, tag);
        else
            Q_EMIT failed(outcome.error, tag);
        startNext();
    });
}

// Drops the jobs still waiting, then blocks until the running one ends.
AttachmentPreparer::~AttachmentPreparer()
{
    m_queue.clear();
    m_watcher.waitForFinished();
}

void AttachmentPreparer::addFile(const QString &filePath, const QVariant &tag)
{
    // Job is filled by position, here and in the two methods below, so these lists must follow the
    // order of its fields.
    enqueue(Job{Job::Kind::File, filePath, {}, {}, tag});
}

void AttachmentPreparer::addImageData(const QByteArray &imageData, const QVariant &tag)
{
    enqueue(Job{Job::Kind::Data, {}, imageData, {}, tag});
}

void AttachmentPreparer::addImage(const QImage &image, const QVariant &tag)
{
    enqueue(Job{Job::Kind::Image, {}, {}, image, tag});
}

bool AttachmentPreparer::isBusy() const
{
    return m_running || !m_queue.isEmpty();
}

// Nothing here is locked, so the add methods must be called on the thread this object lives on.
void AttachmentPreparer::enqueue(Job job)
{
    m_queue.enqueue(std::move(job));
    if (!m_running)
        startNext();
}

void AttachmentPreparer::startNext()
{
    // enqueue() adds a job before calling, so idle() comes from the finished handler, after the
    // last result was emitted.
    if (m_queue.isEmpty()) {
        Q_EMIT idle();
        return;
    }
    const Job job = m_queue.dequeue();
    m_running = true;
    m_runningTag = job.tag;
    // run() is static and gets its own copy of the job, so the worker touches no member of this
    // object.
    m_watcher.setFuture(QtConcurrent::run(&AttachmentPreparer::run, job));
}

// Runs on the worker thread. An outcome without a jpeg carries its reason in error, and the
// finished handler chooses its signal by that.
AttachmentPreparer::Outcome AttachmentPreparer::run(const Job &job)
{
    Outcome outcome;
    switch (job.kind) {
    case Job::Kind::File:
        outcome.jpeg = AttachmentImage::load(job.filePath, &outcome.error);
        break;
    case Job::Kind::Data:
        outcome.jpeg = AttachmentImage::prepare(job.data, &outcome.error);
        break;
    case Job::Kind::Image: {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // prepare() takes encoded bytes, so a bitmap goes through PNG first. The input limit then
        // applies to the PNG's size, not to the bitmap's size in memory.
        if (job.image.isNull() || !job.image.save(&buffer, "PNG"))
            outcome.error = AssistantError{AttachmentImage::failureMessage()};
        else
            outcome.jpeg = AttachmentImage::prepare(png, &outcome.error);
        break;
    }
    }
    return outcome;
}
