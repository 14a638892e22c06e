#include "assistant/engine/ImageDecoding.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QImageReader>
#include <QtEndian>

namespace {
constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype PngSignatureSize = 8;

quint32 bigEndian32(QByteArrayView data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.data() + at);
}

quint32 littleEndian32(QByteArrayView data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.data() + at);
}

bool isPng(QByteArrayView data)
{
    return data.startsWith(QByteArrayView(PngSignature, PngSignatureSize));
}

bool isText(QByteArrayView type)
{
    return type == "tEXt" || type == "zTXt" || type == "iTXt";
}

// Walks the chunk list up to IEND; kept chunks go to *kept when given.
bool pngChunksFit(QByteArrayView data, qint64 maxPixels, QByteArray *kept)
{
    if (kept)
        kept->append(data.first(PngSignatureSize));
    qsizetype at = PngSignatureSize;
    while (at < data.size()) {
        if (data.size() - at < 12)
            return false;
        const quint32 length = bigEndian32(data, at);
        if (length > 0x7fffffffu || qint64(length) > data.size() - at - 12)
            return false;
        const QByteArrayView type = data.sliced(at + 4, 4);
        if (type == "IHDR") {
            if (length < 8)
                return false;
            const qint64 pixels = qint64(bigEndian32(data, at + 8)) * bigEndian32(data, at + 12);
            if (pixels > maxPixels)
                return false;
        }
        if (kept && !isText(type))
            kept->append(data.sliced(at, 12 + qsizetype(length)));
        at += 12 + qsizetype(length);
        if (type == "IEND")
            break;
    }
    return true;
}

// An ICO may hold PNGs; each one found is walked as a PNG of its own.
bool icoEntriesFit(QByteArrayView data, qint64 maxPixels)
{
    if (data.size() < 6 || data[0] != 0 || data[1] != 0 || (data[2] != 1 && data[2] != 2) || data[3] != 0)
        return true;
    const int count = quint8(data[4]) | quint8(data[5]) << 8;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = 6 + 16 * qsizetype(i);
        if (data.size() - entry < 16)
            break;
        const qint64 size = littleEndian32(data, entry + 8);
        const qint64 offset = littleEndian32(data, entry + 12);
        if (offset >= data.size())
            continue;
        const QByteArrayView image = data.sliced(offset, qMin(size, data.size() - offset));
        if (isPng(image) && !pngChunksFit(image, maxPixels, nullptr))
            return false;
    }
    return true;
}

QSize fitted(const QSize &size, int longest)
{
    if (size.width() <= longest && size.height() <= longest)
        return size;
    return size.scaled(longest, longest, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}
}

std::optional<QByteArray> ImageDecoding::screened(const QByteArray &data, qint64 maxPixels)
{
    if (isPng(data)) {
        QByteArray kept;
        if (!pngChunksFit(data, maxPixels, &kept))
            return std::nullopt;
        return kept;
    }
    if (!icoEntriesFit(data, maxPixels))
        return std::nullopt;
    return data;
}

QImage ImageDecoding::read(const QByteArray &data, qint64 maxPixels, int longestSide, bool autoTransform)
{
    std::optional<QByteArray> bytes = screened(data, maxPixels);
    if (!bytes)
        return {};
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(autoTransform);
    // The size the image declares, read from its header before anything is allocated for it.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty() || qint64(declared.width()) * declared.height() > maxPixels)
        return {};
    if (longestSide > 0 && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(fitted(declared, longestSide));
    return reader.read();
}
