#pragma once

#include "assistant/engine/AssistantReply.h"
#include "assistant/engine/ImageDecoding.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QVariant>

#include <optional>

// Turns an image the user attaches into one JPEG small enough for a request and a chat file: the
// first frame, upright, at most 1600, 1200 or 900 pixels on its longer side, at quality 82, 65
// or 45, whichever comes first at or under 458,752 bytes. Stateless; any thread.
namespace AttachmentImage {
constexpr qsizetype MaxInputBytes = 25000000;
constexpr qsizetype MaxOutputBytes = 458752;
// What decoding an attachment may take. The memory is the bound that matters: a photo of any
// size that decodes to a smaller size within it (JPEG, non-interlaced PNG) is taken. The pixel
// count only keeps the work of a decode bounded, well above what cameras take.
constexpr ImageDecoding::Bounds DecodeBounds{qint64(16384) * 16384, qint64(256) * 1024 * 1024};
// What a prepared image can hold at most; stored images declaring more are not shown.
constexpr qint64 MaxStoredPixels = qint64(1600) * 1600;
constexpr ImageDecoding::Bounds StoredBounds{MaxStoredPixels, MaxStoredPixels * 4 * 2};

// An image that cannot be read (or encoded).
QString failureMessage();
// An image of more than MaxInputBytes.
QString tooLargeMessage();
// An image on the clipboard only in a type the decoder does not read, e.g. "image/tiff".
QString unreadTypeMessage(const QString &mimeType);
// Why this decode gave no image, said so that the user knows what to attach instead.
QString refusalMessage(const ImageDecoding::Decoded &decoded);
// Fails with the attachment message.
std::optional<QByteArray> prepare(const QByteArray &imageData, AssistantError *error = nullptr);
// Reads at most MaxInputBytes + 1 bytes; a file that cannot be opened or read fails with the file
// system's message, anything else as prepare() does.
std::optional<QByteArray> load(const QString &filePath, AssistantError *error = nullptr);
}

// Prepares images one after another on a worker thread and hands each result back on the
// thread it lives on. A tag given with each image comes back with its result.
class AttachmentPreparer : public QObject
{
    Q_OBJECT
public:
    explicit AttachmentPreparer(QObject *parent = nullptr);
    ~AttachmentPreparer() override;

    void addFile(const QString &filePath, const QVariant &tag = {});
    void addImageData(const QByteArray &imageData, const QVariant &tag = {});
    // A pasted bitmap; it is encoded losslessly first, off this thread too.
    void addImage(const QImage &image, const QVariant &tag = {});

    bool isBusy() const;

Q_SIGNALS:
    void prepared(const QByteArray &jpeg, const QVariant &tag);
    void failed(const AssistantError &error, const QVariant &tag);
    // The queue ran empty.
    void idle();

private:
    struct Job
    {
        enum class Kind { File, Data, Image } kind;
        QString filePath;
        QByteArray data;
        QImage image;
        QVariant tag;
    };
    struct Outcome
    {
        std::optional<QByteArray> jpeg;
        AssistantError error;
    };

    void enqueue(Job job);
    void startNext();
    static Outcome run(const Job &job);

    QQueue<Job> m_queue;
    QFutureWatcher<Outcome> m_watcher;
    QVariant m_runningTag;
    bool m_running = false;
};
