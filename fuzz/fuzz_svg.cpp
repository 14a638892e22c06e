// SVG and SVGZ from outside, as a site icon, an attachment and a stored preview: whatever the
// document holds, it is refused from its first bytes, within the bounds, and no file is opened
// for it. Each input goes in three forms: as it is, inside an SVG document whose <image> names
// a pipe nobody writes (a decoder that opens it waits there, which -timeout reports), and that
// document compressed as SVGZ.
#include "assistant/engine/ImageDecoding.h"

#include <QByteArray>
#include <QDir>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr ImageDecoding::Bounds IconBounds{qint64(2048) * 2048, qint64(32) * 1024 * 1024};
constexpr ImageDecoding::Bounds AttachmentBounds{qint64(16384) * 16384, qint64(256) * 1024 * 1024};
constexpr ImageDecoding::Bounds PreviewBounds{qint64(1600) * 1600, qint64(1600) * 1600 * 8};

QByteArray &pipePath()
{
    static QByteArray path;
    return path;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

QByteArray gzip(const QByteArray &bytes)
{
    const QByteArray zlib = qCompress(bytes, 1).mid(4);
    return QByteArray("\x1f\x8b\x08\0\0\0\0\0\x02\xff", 10) + zlib.mid(2).chopped(4) + le32(crc32(bytes))
        + le32(quint32(bytes.size()));
}

bool refused(const QByteArray &bytes)
{
    for (const ImageDecoding::Bounds &bounds : {IconBounds, AttachmentBounds, PreviewBounds}) {
        const ImageDecoding::Decoded decoded = ImageDecoding::decode(bytes, bounds, 440, true);
        if (!decoded.image.isNull() || decoded.result != ImageDecoding::Result::UnsupportedFormat)
            return false;
        if (ImageDecoding::declaredSize(bytes, bounds, 440) || ImageDecoding::decodeCost(bytes, bounds))
            return false;
    }
    return true;
}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QByteArray folder = QDir::tempPath().toLocal8Bit() + "/corvane-fuzz-svg-" + QByteArray::number(::getpid());
    ::mkdir(folder.constData(), 0700);
    pipePath() = folder + "/private.png";
    if (::mkfifo(pipePath().constData(), 0600) != 0) {
        std::perror("mkfifo");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // As it is: anything an allowed format does not start with is refused by its bytes.
    const ImageDecoding::Decoded plain = ImageDecoding::decode(bytes, IconBounds, 32);
    if (bytes.trimmed().startsWith("<svg") && (!plain.image.isNull() || plain.format != "SVG"))
        __builtin_trap();

    const QByteArray document =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "width=\"64\" height=\"64\"><image width=\"64\" height=\"64\" xlink:href=\""
        + pipePath() + "\"/>" + bytes + "</svg>";
    if (!refused(document) || !refused(gzip(document)))
        __builtin_trap();
    return 0;
}
