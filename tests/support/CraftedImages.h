#pragma once

// Tiny image files that claim far more than they hold, built byte by byte, and the process's
// peak memory to show what decoding them cost.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QtEndian>

namespace CraftedImages {

inline QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray le16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

inline QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One chunk; declaredLength stands in for the real length when it is not -1.
inline QByteArray pngChunk(const QByteArray &type, const QByteArray &data, qint64 declaredLength = -1)
{
    return be32(quint32(declaredLength >= 0 ? declaredLength : data.size())) + type + data
        + be32(crc32(type + data));
}

inline QByteArray pngHeader(quint32 width, quint32 height, char colourType)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8)
        + pngChunk("IHDR", be32(width) + be32(height) + QByteArray(1, 8) + QByteArray(1, colourType) + QByteArray(3, '\0'));
}

// A PNG declaring width x height, with a few rows of real image data.
inline QByteArray png(quint32 width, quint32 height, char colourType = 6)
{
    const QByteArray rows = qCompress(QByteArray(4096, '\0'));
    return pngHeader(width, height, colourType) + pngChunk("IDAT", rows.mid(4)) + pngChunk("IEND", {});
}

// A 1 x 1 PNG whose chunk of this type claims declaredLength bytes but holds a few.
inline QByteArray pngWithLongChunk(const QByteArray &type, qint64 declaredLength)
{
    return pngHeader(1, 1, 0) + pngChunk(type, QByteArray("Comment", 8) + "Claims far more than it holds", declaredLength);
}

inline QByteArray gif(quint16 width, quint16 height)
{
    return "GIF89a" + le16(width) + le16(height) + QByteArray("\0\0\0", 3) + ',' + le16(0) + le16(0) + le16(width)
        + le16(height) + QByteArray("\0\x02\x02\x4c\x01\0;", 7);
}

// A real 8 x 8 JPEG whose frame header then claims width x height.
inline QByteArray jpeg(quint16 width, quint16 height)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    const qsizetype frame = bytes.indexOf("\xff\xc0");
    if (frame < 0)
        qFatal("no frame header in the JPEG");
    qToBigEndian(height, bytes.data() + frame + 5);
    qToBigEndian(width, bytes.data() + frame + 7);
    return bytes;
}

// An icon file holding this PNG as its one image.
inline QByteArray icoWithPng(const QByteArray &png)
{
    return QByteArray("\0\0\1\0", 4) + le16(1) + QByteArray("\x20\x20\0\0", 4) + le16(1) + le16(32)
        + le32(quint32(png.size())) + le32(22) + png;
}

// The peak resident memory since the last resetPeakMemory(), in kilobytes.
inline void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

inline qint64 peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 residentMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}
