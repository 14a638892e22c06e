#pragma once

// Tiny image files that claim far more than they hold, built byte by byte, and the process's
// peak memory to show what decoding them cost.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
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
    return be32(quint32(declaredLength >= 0 ? declaredLength : data.size())) + type + data + be32(crc32(type + data));
}

inline QByteArray pngHeader(quint32 width, quint32 height, char colourType, char depth = 8, bool interlaced = false)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8)
        + pngChunk("IHDR",
                   be32(width) + be32(height) + QByteArray(1, depth) + QByteArray(1, colourType) + QByteArray(2, '\0')
                       + QByteArray(1, interlaced ? 1 : 0));
}

// A PNG declaring width x height, with a few rows of real image data.
inline QByteArray png(quint32 width, quint32 height, char colourType = 6, char depth = 8, bool interlaced = false)
{
    const QByteArray rows = qCompress(QByteArray(4096, '\0'));
    return pngHeader(width, height, colourType, depth, interlaced) + pngChunk("IDAT", rows.mid(4))
        + pngChunk("IEND", {});
}

// A bitmap declaring width x height at 32 bits a pixel, with a few rows of data.
inline QByteArray bmp(qint32 width, qint32 height)
{
    const QByteArray info =
        le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) + le16(32) + QByteArray(24, '\0');
    const QByteArray pixels(4096, '\0');
    return "BM" + le32(quint32(14 + info.size() + pixels.size())) + le32(0) + le32(quint32(14 + info.size())) + info
        + pixels;
}

// A 1 x 1 PNG whose chunk of this type claims declaredLength bytes but holds a few.
inline QByteArray pngWithLongChunk(const QByteArray &type, qint64 declaredLength)
{
    return pngHeader(1, 1, 0)
        + pngChunk(type, QByteArray("Comment", 8) + "Claims far more than it holds", declaredLength);
}

// A GIF whose logical screen is width x height, holding one frame of frameWidth x frameHeight
// (by default as large as the screen) that ends after its first pixels.
inline QByteArray gif(quint16 width, quint16 height, quint16 frameWidth = 0, quint16 frameHeight = 0)
{
    if (!frameWidth || !frameHeight) {
        frameWidth = width;
        frameHeight = height;
    }
    return "GIF89a" + le16(width) + le16(height) + QByteArray("\0\0\0", 3) + ',' + le16(0) + le16(0) + le16(frameWidth)
        + le16(frameHeight) + QByteArray("\0\x02\x02\x4c\x01\0;", 7);
}

// A 1 x 1 PNG carrying this many empty ancillary chunks before its image.
inline QByteArray pngWithEmptyChunks(int count)
{
    const QByteArray empty = pngChunk("zeRo", {});
    const QByteArray full = png(1, 1, 0);
    return full.left(33) + empty.repeated(count) + full.mid(33);
}

// An icon file whose entries all point at the same PNG.
inline QByteArray icoWithEntries(int entries, const QByteArray &png)
{
    QByteArray bytes = QByteArray("\0\0\1\0", 4) + le16(quint16(entries));
    const quint32 offset = quint32(6 + 16 * entries);
    for (int i = 0; i < entries; ++i)
        bytes += QByteArray("\x20\x20\0\0", 4) + le16(1) + le16(32) + le32(quint32(png.size())) + le32(offset);
    return bytes + png;
}

// An icon file whose one bitmap says 0 x 0 in its entry and width x 2 height in its own header,
// with a few rows of data.
inline QByteArray icoWithBitmap(qint32 width, qint32 height)
{
    const QByteArray header =
        le32(40) + le32(quint32(width)) + le32(quint32(height) * 2) + le16(1) + le16(32) + QByteArray(24, '\0');
    return QByteArray("\0\0\1\0", 4) + le16(1) + QByteArray(4, '\0') + le16(1) + le16(32)
        + le32(quint32(header.size() + 4096)) + le32(22) + header + QByteArray(4096, '\0');
}

// The JPEG with its frame header claiming width x height.
inline QByteArray declaring(QByteArray jpeg, quint16 width, quint16 height)
{
    qsizetype frame = jpeg.indexOf("\xff\xc0");
    if (frame < 0)
        frame = jpeg.indexOf("\xff\xc2");
    if (frame < 0)
        qFatal("no frame header in the JPEG");
    qToBigEndian(height, jpeg.data() + frame + 5);
    qToBigEndian(width, jpeg.data() + frame + 7);
    return jpeg;
}

// The JPEG with every component sampled at full resolution, as its frame header says.
inline QByteArray withoutSubsampling(QByteArray jpeg)
{
    qsizetype frame = jpeg.indexOf("\xff\xc0");
    if (frame < 0)
        frame = jpeg.indexOf("\xff\xc2");
    if (frame < 0)
        qFatal("no frame header in the JPEG");
    const int components = quint8(jpeg[frame + 9]);
    for (int i = 0; i < components; ++i)
        jpeg[frame + 10 + 3 * i + 1] = '\x11';
    return jpeg;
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
    return declaring(bytes, width, height);
}

// A real progressive JPEG of width x height, then its last scan repeated extraScans times: a
// decoder walks the whole image once for every scan.
inline QByteArray progressiveJpeg(int width, int height, int extraScans = 0)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        qFatal("cannot write a progressive JPEG");
    const qsizetype lastScan = bytes.lastIndexOf("\xff\xda");
    const qsizetype end = bytes.lastIndexOf("\xff\xd9");
    if (lastScan < 0 || end < lastScan)
        qFatal("no scan in the progressive JPEG");
    return bytes.left(end) + bytes.mid(lastScan, end - lastScan).repeated(extraScans) + bytes.mid(end);
}

// A real JPEG photo of width x height, encoded without holding more than one band of it: bands of
// sky, land and stripes, each with its own gradient, about 1 MB for 60 megapixels.
inline QByteArray jpegPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        const int band = y * 3 / height;
        const int shade = (y * 255 / height);
        for (int x = 0; x < width; ++x) {
            const bool stripe = band == 2 && (x / 97) % 3 == 0;
            line[3 * x] = uchar(band == 0 ? 40 + shade / 3 : stripe ? 200 : 90);
            line[3 * x + 1] = uchar(band == 0 ? 90 + shade / 4 : 60 + (x * 120 / width));
            line[3 * x + 2] = uchar(band == 0 ? 200 : 50 + shade / 5);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image))
        qFatal("cannot write the photo");
    return bytes;
}

// A black 8-bit RGB PNG of width x height, its rows deflated by hand as runs of zeros (about 1 MB
// for 60 megapixels), so the test never holds the picture; interlaced, its seven passes.
inline QByteArray blackPng(quint32 width, quint32 height, bool interlaced = false)
{
    QByteArray deflated;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](quint32 value, int length) { // least significant bit first
        bits |= value << count;
        count += length;
        while (count >= 8) {
            deflated.append(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    const auto putCode = [&](quint32 code, int length) { // Huffman codes go most significant bit first
        for (int i = length - 1; i >= 0; --i)
            put((code >> i) & 1, 1);
    };
    quint64 total = quint64(height) * (1 + 3 * quint64(width));
    if (interlaced) {
        // Adam7: each pass's rows and columns start and step as below; a row is its filter byte
        // and its pixels.
        static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
        static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
        total = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const quint64 columns =
                width > quint32(start[pass][0]) ? (width - start[pass][0] + step[pass][0] - 1) / step[pass][0] : 0;
            const quint64 rows =
                height > quint32(start[pass][1]) ? (height - start[pass][1] + step[pass][1] - 1) / step[pass][1] : 0;
            if (columns > 0)
                total += rows * (1 + 3 * columns);
        }
    }
    put(1, 1); // the last block
    put(1, 2); // fixed codes
    putCode(0x30, 8); // a literal 0
    quint64 left = total - 1;
    for (; left >= 258; left -= 258) {
        putCode(0xc5, 8); // length 258
        putCode(0, 5); // distance 1
    }
    for (; left > 0; --left)
        putCode(0x30, 8);
    putCode(0, 7); // end of block
    if (count > 0)
        put(0, 8 - count);
    const quint32 adler = quint32(total % 65521) << 16 | 1;
    const QByteArray zlib = QByteArray("\x78\x01", 2) + deflated + be32(adler);
    return QByteArray("\x89PNG\r\n\x1a\n", 8)
        + pngChunk("IHDR",
                   be32(width) + be32(height) + QByteArray(1, 8) + QByteArray(1, 2) + QByteArray(2, '\0')
                       + QByteArray(1, interlaced ? 1 : 0))
        + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

// An icon file holding this PNG as its one image.
inline QByteArray icoWithPng(const QByteArray &png)
{
    return QByteArray("\0\0\1\0", 4) + le16(1) + QByteArray("\x20\x20\0\0", 4) + le16(1) + le16(32)
        + le32(quint32(png.size())) + le32(22) + png;
}

// An SVG of width x height whose one <image> names href (a data: URL, a path, a web address).
inline QByteArray svgWithImage(const QByteArray &href, int width = 64, int height = 64)
{
    const QByteArray size = "width=\"" + QByteArray::number(width) + "\" height=\"" + QByteArray::number(height) + "\"";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + size
        + "><image x=\"0\" y=\"0\" " + size + " xlink:href=\"" + href + "\" href=\"" + href + "\"/></svg>";
}

// The 260-byte SVG whose embedded 35-byte GIF has a 5790 x 5790 screen (134 MB when decoded).
inline QByteArray svgWithGifBomb()
{
    return svgWithImage("data:image/gif;base64," + gif(5790, 5790, 1, 1).toBase64());
}

// bytes as a gzip file, as SVGZ is stored.
inline QByteArray gzip(const QByteArray &bytes)
{
    // qCompress gives a length and a zlib stream: its raw deflate data is what gzip wraps.
    const QByteArray zlib = qCompress(bytes, 9).mid(4);
    return QByteArray("\x1f\x8b\x08\0\0\0\0\0\x02\xff", 10) + zlib.mid(2).chopped(4) + le32(crc32(bytes))
        + le32(quint32(bytes.size()));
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
