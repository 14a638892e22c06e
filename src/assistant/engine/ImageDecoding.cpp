#include "assistant/engine/ImageDecoding.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QImageReader>
#include <QVarLengthArray>
#include <QtEndian>
#include <QtMath>

#include <cstring>
#include <limits>

namespace {
constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype PngSignatureSize = 8;
constexpr qint64 Unbounded = std::numeric_limits<qint64>::max();

enum class Kind { Other, Png, Jpeg, Gif, Ico, Bmp };

// What the walk over the headers learnt.
struct Header
{
    Kind kind = Kind::Other;
    // PNG: the IHDR; JPEG: the frame; GIF: the canvas the decoder allocates. Empty when unknown.
    QSize size;
    // PNG: the format Qt decodes it to, and whether rows can be shrunk as they are read.
    QImage::Format format = QImage::Format_ARGB32;
    bool interlaced = false;
    // JPEG: the whole-image coefficient buffers a progressive or multi-scan JPEG needs.
    qint64 coefficientBytes = 0;
    // ICO: what its costliest image takes at its full size.
    qint64 iconBytes = 0;
    // PNG: bits per sample; JPEG: progressive.
    int bitDepth = 0;
    bool progressive = false;
};

// How a walk over the headers ended.
enum class Walk { Ok, Damaged, TooManyPixels };

struct Screened
{
    QByteArray bytes;
    Header header;
};

using ImageDecoding::Result;

struct PngInfo
{
    quint32 width = 0;
    quint32 height = 0;
    quint8 depth = 0;
    quint8 colour = 0;
    bool interlaced = false;
    bool hasHeader = false;
    bool hasTransparency = false;
    bool hasPalette = false;
};

quint32 bigEndian32(QByteArrayView data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.data() + at);
}

quint16 bigEndian16(QByteArrayView data, qsizetype at)
{
    return qFromBigEndian<quint16>(data.data() + at);
}

quint32 littleEndian32(QByteArrayView data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.data() + at);
}

quint16 littleEndian16(QByteArrayView data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.data() + at);
}

quint8 byteAt(QByteArrayView data, qsizetype at)
{
    return quint8(data[at]);
}

// Products and sums that saturate instead of overflowing: past any bound either way.
qint64 times(qint64 a, qint64 b)
{
    qint64 result = 0;
    if (a < 0 || b < 0 || qMulOverflow(a, b, &result))
        return Unbounded;
    return result;
}

qint64 plus(qint64 a, qint64 b)
{
    qint64 result = 0;
    if (qAddOverflow(a, b, &result))
        return Unbounded;
    return result;
}

qint64 pixels(const QSize &size)
{
    return times(qMax(0, size.width()), qMax(0, size.height()));
}

// A QImage's bytes: rows padded to 32 bits.
qint64 imageBytes(const QSize &size, int bitsPerPixel)
{
    const qint64 row = times(plus(times(qMax(0, size.width()), bitsPerPixel), 31) / 32, 4);
    return times(row, qMax(0, size.height()));
}

bool isPng(QByteArrayView data)
{
    return data.startsWith(QByteArrayView(PngSignature, PngSignatureSize));
}

bool isJpeg(QByteArrayView data)
{
    return data.size() >= 3 && byteAt(data, 0) == 0xff && byteAt(data, 1) == 0xd8;
}

bool isGif(QByteArrayView data)
{
    return data.startsWith("GIF87a") || data.startsWith("GIF89a");
}

bool isIco(QByteArrayView data)
{
    return data.size() >= 6 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0;
}

bool isBmp(QByteArrayView data)
{
    return data.size() >= 26 && data.startsWith("BM");
}

// The name of a format that is not decoded, for the message that refuses it: from the first
// bytes, where they tell it.
QByteArray refusedFormatName(QByteArrayView data)
{
    QByteArrayView start = data.first(qMin<qsizetype>(data.size(), 1024));
    if (start.startsWith("\xef\xbb\xbf"))
        start = start.sliced(3);
    while (!start.isEmpty() && QChar::isSpace(uchar(start.front())))
        start = start.sliced(1);
    if (start.startsWith("<svg") || ((start.startsWith("<?xml") || start.startsWith("<!")) && start.contains("<svg")))
        return "SVG";
    if (data.startsWith("\x1f\x8b"))
        return "SVGZ";
    if (data.startsWith("II*") || data.startsWith(QByteArrayView("MM\0*", 4)))
        return "TIFF";
    if (data.size() >= 12 && data.startsWith("RIFF") && data.sliced(8, 4) == "WEBP")
        return "WebP";
    if (data.size() >= 12 && data.sliced(4, 4) == "ftyp") {
        const QByteArrayView brand = data.sliced(8, 4);
        if (brand == "avif" || brand == "avis")
            return "AVIF";
        if (brand.startsWith("hei") || brand.startsWith("mif") || brand.startsWith("hev"))
            return "HEIF";
    }
    if (data.startsWith("icns"))
        return "ICNS";
    if (data.startsWith("8BPS"))
        return "PSD";
    if (data.startsWith("DDS "))
        return "DDS";
    if (data.startsWith("\xff\x0a") || data.startsWith(QByteArrayView("\0\0\0\x0cJXL ", 8)))
        return "JPEG XL";
    if (data.startsWith(QByteArrayView("\0\0\0\x0cjP  ", 8)))
        return "JPEG 2000";
    if (data.startsWith("#define "))
        return "XBM";
    if (data.startsWith("/* XPM */"))
        return "XPM";
    if (data.size() >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' && QChar::isSpace(uchar(data[2])))
        return "PNM";
    return {};
}

bool isText(QByteArrayView type)
{
    return type == "tEXt" || type == "zTXt" || type == "iTXt";
}

// Walks the chunk list up to IEND, each chunk once; kept chunks go to *kept when given.
Walk walkPng(QByteArrayView data, qint64 maxPixels, PngInfo *info, QByteArray *kept)
{
    if (kept)
        kept->append(data.first(PngSignatureSize));
    qsizetype at = PngSignatureSize;
    int chunks = 0;
    while (at < data.size()) {
        if (++chunks > ImageDecoding::MaxPngChunks || data.size() - at < 12)
            return Walk::Damaged;
        const quint32 length = bigEndian32(data, at);
        if (length > 0x7fffffffu || qint64(length) > data.size() - at - 12)
            return Walk::Damaged;
        const QByteArrayView type = data.sliced(at + 4, 4);
        if (type == "IHDR") {
            if (length < 13)
                return Walk::Damaged;
            const quint32 width = bigEndian32(data, at + 8);
            const quint32 height = bigEndian32(data, at + 12);
            // Both at most 2^31 - 1, so the product cannot overflow; more is no PNG.
            if (width > 0x7fffffffu || height > 0x7fffffffu)
                return Walk::Damaged;
            if (qint64(width) * qint64(height) > maxPixels) {
                info->width = width;
                info->height = height;
                return Walk::TooManyPixels;
            }
            if (!info->hasHeader) {
                info->width = width;
                info->height = height;
                info->depth = byteAt(data, at + 16);
                info->colour = byteAt(data, at + 17);
                info->interlaced = byteAt(data, at + 20) != 0;
                info->hasHeader = true;
            }
        } else if (type == "tRNS") {
            info->hasTransparency = true;
        } else if (type == "PLTE") {
            info->hasPalette = true;
        }
        if (kept && !isText(type))
            kept->append(data.sliced(at, 12 + qsizetype(length)));
        at += 12 + qsizetype(length);
        if (type == "IEND")
            break;
    }
    return Walk::Ok;
}

// The format Qt's PNG reader decodes to.
QImage::Format pngFormat(const PngInfo &info)
{
    const bool alpha = (info.colour & 4) || info.hasTransparency;
    switch (info.colour) {
    case 0:
        if (info.depth == 1)
            return QImage::Format_Mono;
        if (info.depth == 16)
            return info.hasTransparency ? QImage::Format_RGBA64 : QImage::Format_Grayscale16;
        return info.depth == 8 && !info.hasTransparency ? QImage::Format_Grayscale8 : QImage::Format_Indexed8;
    case 3:
        if (info.hasPalette)
            return info.depth == 1 ? QImage::Format_Mono : QImage::Format_Indexed8;
        return QImage::Format_ARGB32;
    default:
        if (info.depth == 16)
            return alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
        return alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    }
}

// The memory an image of this format at full size takes, and shrinking it to target: smooth
// scaling works on a copy in another format unless the format is one it reads directly.
qint64 scaledCost(QImage::Format format, const QSize &full, const QSize &target)
{
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    qint64 bytes = imageBytes(full, qMax(bits, 1));
    if (target == full)
        return bytes;
    const int working = bits > 32 ? 64 : 32;
    const bool scaledDirectly = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied
        || format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64_Premultiplied;
    if (!scaledDirectly)
        bytes = plus(bytes, imageBytes(full, working));
    return plus(bytes, imageBytes(target, working));
}

// Each distinct image of an ICO is walked once: PNGs as PNGs, bitmaps by the size the decoder
// takes from them.
Walk walkIco(QByteArrayView data, qint64 maxPixels, Header *header)
{
    const int count = littleEndian16(data, 4);
    if (count > ImageDecoding::MaxIconEntries)
        return Walk::Damaged;
    QVarLengthArray<quint64, ImageDecoding::MaxIconEntries> seen;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = 6 + 16 * qsizetype(i);
        if (data.size() - entry < 16)
            break;
        const quint32 size = littleEndian32(data, entry + 8);
        const quint32 offset = littleEndian32(data, entry + 12);
        if (offset >= data.size())
            continue;
        const quint64 key = quint64(offset) << 32 | size;
        if (seen.contains(key))
            continue;
        seen.append(key);
        const QByteArrayView image = data.sliced(offset, qMin(qint64(size), data.size() - qint64(offset)));
        qint64 cost = 0;
        if (isPng(image)) {
            PngInfo info;
            if (const Walk walk = walkPng(image, maxPixels, &info, nullptr); walk != Walk::Ok)
                return walk;
            cost = imageBytes(QSize(int(info.width), int(info.height)),
                              QImage::toPixelFormat(pngFormat(info)).bitsPerPixel());
        } else if (image.size() >= 40) {
            // A bitmap's size is its directory entry's, where that is not 0 (256 or more).
            const qint64 width = byteAt(data, entry) ? byteAt(data, entry) : qint32(littleEndian32(image, 4));
            const qint64 height =
                byteAt(data, entry + 1) ? byteAt(data, entry + 1) : qint32(littleEndian32(image, 8)) / 2;
            if (width <= 0 || height <= 0)
                continue;
            if (times(width, height) > maxPixels)
                return Walk::TooManyPixels;
            // The image, a copy when its mask becomes its alpha channel, and the mask.
            cost = plus(times(times(width, height), 8), times(width, height) / 8);
        }
        header->iconBytes = qMax(header->iconBytes, cost);
    }
    return Walk::Ok;
}

// Walks the markers of a JPEG, each byte once: the frame's size and components, and the scans.
bool walkJpeg(QByteArrayView data, Header *header)
{
    struct Component
    {
        int h = 1;
        int v = 1;
    };
    QVarLengthArray<Component, 4> components;
    bool hasFrame = false;
    bool progressive = false;
    int width = 0;
    int height = 0;
    int scans = 0;
    const qsizetype size = data.size();
    qsizetype at = 2;
    while (at < size) {
        // Whatever stands between segments is skipped up to the next marker, as the decoder does.
        const void *mark = std::memchr(data.data() + at, 0xff, size_t(size - at));
        if (!mark)
            break;
        at = static_cast<const char *>(mark) - data.data();
        while (at < size && byteAt(data, at) == 0xff)
            ++at;
        if (at >= size)
            break;
        const quint8 marker = byteAt(data, at++);
        if (marker == 0xd9)
            break;
        if (marker == 0x00 || marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7))
            continue;
        if (size - at < 2)
            break;
        const qsizetype length = bigEndian16(data, at);
        if (length < 2 || length > size - at)
            break;
        const bool isFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (isFrame && !hasFrame && length >= 8) {
            height = bigEndian16(data, at + 3);
            width = bigEndian16(data, at + 5);
            const int count = byteAt(data, at + 7);
            for (int i = 0; i < count && 8 + 3 * i + 3 <= length; ++i) {
                const quint8 factors = byteAt(data, at + 8 + 3 * i + 1);
                components.append({qMax(1, factors >> 4), qMax(1, factors & 0x0f)});
            }
            progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
            hasFrame = true;
        }
        at += length;
        if (marker != 0xda)
            continue;
        if (++scans > ImageDecoding::MaxJpegScans)
            return false;
        // The scan's data runs to the next marker that is neither a stuffed 0xff nor a restart.
        while (at < size) {
            const void *next = std::memchr(data.data() + at, 0xff, size_t(size - at));
            if (!next) {
                at = size;
                break;
            }
            at = static_cast<const char *>(next) - data.data();
            if (at + 1 >= size) {
                at = size;
                break;
            }
            const quint8 following = byteAt(data, at + 1);
            if (following == 0x00 || (following >= 0xd0 && following <= 0xd7)) {
                at += 2;
                continue;
            }
            if (following == 0xff) {
                ++at;
                continue;
            }
            break;
        }
    }
    if (!hasFrame)
        return true;
    header->size = QSize(width, height);
    header->progressive = progressive;
    if (progressive || scans > 1) {
        // Every coefficient of every component is kept until the last scan: 128 bytes a block.
        int hMax = 1;
        int vMax = 1;
        for (const Component &component : components) {
            hMax = qMax(hMax, component.h);
            vMax = qMax(vMax, component.v);
        }
        qint64 bytes = 0;
        for (const Component &component : components) {
            const qint64 columns = (qint64(width) * component.h + hMax - 1) / hMax;
            const qint64 rows = (qint64(height) * component.v + vMax - 1) / vMax;
            const qint64 blockColumns = ((columns + 7) / 8 + component.h - 1) / component.h * component.h;
            const qint64 blockRows = ((rows + 7) / 8 + component.v - 1) / component.v * component.v;
            bytes = plus(bytes, times(times(blockColumns, blockRows), 128));
        }
        header->coefficientBytes = bytes;
    }
    return true;
}

// A bitmap's size and the format Qt's reader decodes it to; rows are never shrunk as read.
Walk walkBmp(QByteArrayView data, Header *header)
{
    const quint32 infoSize = littleEndian32(data, 14);
    qint64 width = 0;
    qint64 height = 0;
    int bits = 0;
    if (infoSize == 12) {
        width = littleEndian16(data, 18);
        height = littleEndian16(data, 20);
        bits = littleEndian16(data, 24);
    } else if (infoSize >= 16 && data.size() >= 30) {
        width = qint32(littleEndian32(data, 18));
        // A negative height is a picture stored top down.
        height = qAbs(qint64(qint32(littleEndian32(data, 22))));
        bits = littleEndian16(data, 28);
    } else {
        return Walk::Damaged;
    }
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff)
        return Walk::Damaged;
    header->size = QSize(int(width), int(height));
    header->bitDepth = bits;
    header->format = bits == 1 ? QImage::Format_Mono : bits <= 8 ? QImage::Format_Indexed8 : QImage::Format_ARGB32;
    return Walk::Ok;
}

// The canvas Qt's GIF reader allocates: the logical screen, or where the first frame ends when
// the screen says 0.
QSize gifCanvas(QByteArrayView data)
{
    if (data.size() < 13)
        return {};
    const int screenWidth = littleEndian16(data, 6);
    const int screenHeight = littleEndian16(data, 8);
    const quint8 flags = byteAt(data, 10);
    qsizetype at = 13 + ((flags & 0x80) ? 3 * (qsizetype(2) << (flags & 7)) : 0);
    int frameRight = 0;
    int frameBottom = 0;
    while (at < data.size()) {
        const char introducer = data[at];
        if (introducer == ',') {
            if (data.size() - at >= 9) {
                frameRight = littleEndian16(data, at + 1) + littleEndian16(data, at + 5);
                frameBottom = littleEndian16(data, at + 3) + littleEndian16(data, at + 7);
            }
            break;
        }
        if (introducer != '!')
            break;
        at += 2;
        while (at < data.size()) {
            const int length = byteAt(data, at);
            at += 1 + length;
            if (length == 0)
                break;
        }
    }
    return QSize(screenWidth > 0 ? screenWidth : frameRight, screenHeight > 0 ? screenHeight : frameBottom);
}

Result resultOf(Walk walk)
{
    return walk == Walk::TooManyPixels ? Result::TooManyPixels : Result::Unreadable;
}

// keep: whether the bytes the decoder may see are wanted; a PNG's are a copy. None with the
// reason in *refusal when the headers alone refuse the data, and the size they declare, when
// known, in *declared.
std::optional<Screened> screen(const QByteArray &data, const ImageDecoding::Bounds &bounds, Result *refusal,
                               QSize *declared = nullptr, bool keep = true)
{
    Screened result;
    Header &header = result.header;
    Walk walk = Walk::Ok;
    if (isPng(data)) {
        header.kind = Kind::Png;
        PngInfo info;
        walk = walkPng(data, bounds.maxPixels, &info, keep ? &result.bytes : nullptr);
        if (walk == Walk::Ok && info.hasHeader) {
            header.size = QSize(int(info.width), int(info.height));
            header.format = pngFormat(info);
            header.interlaced = info.interlaced;
            header.bitDepth = info.depth;
        }
        if (walk != Walk::Ok) {
            *refusal = resultOf(walk);
            if (declared && walk == Walk::TooManyPixels && info.width <= 0x7fffffffu && info.height <= 0x7fffffffu)
                *declared = QSize(int(info.width), int(info.height));
            return std::nullopt;
        }
        return result;
    }
    if (isJpeg(data)) {
        header.kind = Kind::Jpeg;
        walk = walkJpeg(data, &header) ? Walk::Ok : Walk::Damaged;
    } else if (isGif(data)) {
        header.kind = Kind::Gif;
        header.size = gifCanvas(data);
    } else if (isIco(data)) {
        header.kind = Kind::Ico;
        walk = walkIco(data, bounds.maxPixels, &header);
    } else if (isBmp(data)) {
        header.kind = Kind::Bmp;
        walk = walkBmp(data, &header);
    } else {
        *refusal = Result::UnsupportedFormat;
        return std::nullopt;
    }
    if (walk == Walk::Ok && pixels(header.size) > bounds.maxPixels)
        walk = Walk::TooManyPixels;
    if (walk != Walk::Ok) {
        *refusal = resultOf(walk);
        if (declared)
            *declared = header.size;
        return std::nullopt;
    }
    result.bytes = data;
    return result;
}

const char *formatName(Kind kind)
{
    switch (kind) {
    case Kind::Png:
        return "png";
    case Kind::Jpeg:
        return "jpeg";
    case Kind::Gif:
        return "gif";
    case Kind::Ico:
        return "ico";
    case Kind::Bmp:
        return "bmp";
    case Kind::Other:
        break;
    }
    return "";
}

// The decoder of the format the walk found, and no other: the reader never guesses the format
// from the bytes, so no installed plugin of another format ever reads them.
void pinFormat(QImageReader *reader, Kind kind)
{
    reader->setAutoDetectImageFormat(false);
    reader->setFormat(formatName(kind));
}

QSize fitted(const QSize &size, int longest)
{
    if (longest <= 0 || (size.width() <= longest && size.height() <= longest))
        return size;
    return size.scaled(longest, longest, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// What the decode will look like before it starts.
struct Plan
{
    QByteArray bytes;
    Header header;
    // The size the image declares, and the size it is decoded to.
    QSize declared;
    QSize target;
    qint64 cost = 0;
};

qint64 decodeBytes(const Header &header, const QSize &declared, const QSize &target)
{
    const bool shrinks = target != declared;
    switch (header.kind) {
    case Kind::Jpeg: {
        // Decoded at M/8 of its size, the smallest that still covers the target, then shrunk.
        QSize decoded = declared;
        if (shrinks) {
            const double factor =
                qMin(double(declared.width()) / target.width(), double(declared.height()) / target.height());
            const int eighths = qBound(1, qCeil(8 / factor), 8);
            decoded = QSize((declared.width() * eighths + 7) / 8, (declared.height() * eighths + 7) / 8);
        }
        qint64 bytes = plus(header.coefficientBytes, times(declared.width(), 64));
        bytes = plus(bytes, imageBytes(decoded, 32));
        if (decoded != target)
            bytes = plus(bytes, plus(imageBytes(decoded, 32), imageBytes(target, 32)));
        return bytes;
    }
    case Kind::Png:
        // Eight-bit colour rows are shrunk as they are read, unless interlaced.
        if (shrinks && !header.interlaced && target.width() <= declared.width() && target.height() <= declared.height()
            && (header.format == QImage::Format_RGB32 || header.format == QImage::Format_ARGB32))
            return plus(imageBytes(target, 32), times(declared.width(), 24));
        return scaledCost(header.format, declared, target);
    case Kind::Gif:
        // The canvas, and a backing store as large for frames that restore what they covered.
        return plus(imageBytes(declared, 32), scaledCost(QImage::Format_ARGB32, declared, target));
    case Kind::Ico:
        return plus(times(header.iconBytes, 2), imageBytes(target, 32));
    case Kind::Bmp:
        return scaledCost(header.format, declared, target);
    case Kind::Other:
        break;
    }
    return Unbounded;
}

// The largest picture the decoder allocates at once: Qt's allocation limit refuses a larger one.
qint64 pictureBytes(const Header &header, const QSize &declared, const QSize &target)
{
    switch (header.kind) {
    case Kind::Jpeg: {
        if (target == declared)
            return imageBytes(declared, 32);
        const double factor =
            qMin(double(declared.width()) / target.width(), double(declared.height()) / target.height());
        const int eighths = qBound(1, qCeil(8 / factor), 8);
        return imageBytes(QSize((declared.width() * eighths + 7) / 8, (declared.height() * eighths + 7) / 8), 32);
    }
    case Kind::Png:
        if (target != declared && !header.interlaced && target.width() <= declared.width()
            && target.height() <= declared.height()
            && (header.format == QImage::Format_RGB32 || header.format == QImage::Format_ARGB32))
            return imageBytes(target, 32);
        return imageBytes(declared, qMax(1, int(QImage::toPixelFormat(header.format).bitsPerPixel())));
    case Kind::Gif:
        return imageBytes(declared, 32);
    case Kind::Ico:
        return header.iconBytes;
    case Kind::Bmp:
        return imageBytes(declared, qMax(1, int(QImage::toPixelFormat(header.format).bitsPerPixel())));
    case Kind::Other:
        break;
    }
    return Unbounded;
}

std::optional<Plan> plan(const QByteArray &data, const ImageDecoding::Bounds &bounds, int longestSide,
                         bool autoTransform, ImageDecoding::Decoded *outcome)
{
    std::optional<Screened> screened = screen(data, bounds, &outcome->result, &outcome->declared);
    if (!screened) {
        if (outcome->result == Result::UnsupportedFormat)
            outcome->format = refusedFormatName(data);
        return std::nullopt;
    }
    Plan result;
    result.bytes = std::move(screened->bytes);
    result.header = screened->header;
    outcome->format = formatName(result.header.kind);
    QBuffer buffer(&result.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    pinFormat(&reader, result.header.kind);
    reader.setAutoTransform(autoTransform);
    // The size the image declares, read from its header before anything is allocated for it;
    // turned as the image asks when autoTransform, as the scaled size is then taken.
    const QSize reported = reader.size();
    if (!reported.isValid() || reported.isEmpty()) {
        outcome->result = Result::Unreadable;
        return std::nullopt;
    }
    if (pixels(reported) > bounds.maxPixels) {
        outcome->declared = reported;
        outcome->result = Result::TooManyPixels;
        return std::nullopt;
    }
    // What the walk found is what the decoder allocates, where the two differ (a GIF's screen).
    const QSize own = screened->header.size;
    result.declared = own.isEmpty() || own.transposed() == reported ? reported : own;
    result.target = fitted(result.declared, longestSide);
    result.cost = decodeBytes(screened->header, result.declared, result.target);
    if (autoTransform)
        result.cost = plus(result.cost, imageBytes(result.target, 32));
    outcome->declared = result.declared;
    outcome->bytes = result.cost;
    return result;
}
}

QList<QByteArray> ImageDecoding::decodedFormats()
{
    return {"png", "jpeg", "gif", "bmp", "ico"};
}

QStringList ImageDecoding::decodedMimeTypes()
{
    return {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
            QStringLiteral("image/bmp"), QStringLiteral("image/vnd.microsoft.icon")};
}

std::optional<QByteArray> ImageDecoding::screened(const QByteArray &data, const Bounds &bounds)
{
    Result refusal = Result::Decoded;
    std::optional<Screened> result = screen(data, bounds, &refusal);
    if (!result)
        return std::nullopt;
    return std::move(result->bytes);
}

std::optional<qint64> ImageDecoding::decodeCost(const QByteArray &data, const Bounds &bounds, int longestSide,
                                                bool autoTransform)
{
    Decoded outcome;
    const std::optional<Plan> planned = plan(data, bounds, longestSide, autoTransform, &outcome);
    if (!planned)
        return std::nullopt;
    return planned->cost;
}

std::optional<QSize> ImageDecoding::declaredSize(const QByteArray &data, const Bounds &bounds, int longestSide)
{
    Result refusal = Result::Decoded;
    const std::optional<Screened> screened = screen(data, bounds, &refusal, nullptr, false);
    if (!screened)
        return std::nullopt;
    const Header &header = screened->header;
    // An icon's images are walked, but which one the decoder picks is its own choice.
    if (header.kind == Kind::Ico && decodeBytes(header, {}, {}) > bounds.maxBytes)
        return std::nullopt;
    if (header.kind == Kind::Ico || header.size.isEmpty())
        return QSize();
    if (decodeBytes(header, header.size, fitted(header.size, longestSide)) > bounds.maxBytes)
        return std::nullopt;
    return header.size;
}

QImage ImageDecoding::read(const QByteArray &data, const Bounds &bounds, int longestSide, bool autoTransform,
                           QSize *declared)
{
    Decoded outcome = decode(data, bounds, longestSide, autoTransform);
    if (declared && outcome.result == Result::Decoded)
        *declared = outcome.declared;
    return std::move(outcome.image);
}

ImageDecoding::Decoded ImageDecoding::decode(const QByteArray &data, const Bounds &bounds, int longestSide,
                                             bool autoTransform)
{
    Decoded outcome;
    std::optional<Plan> planned = plan(data, bounds, longestSide, autoTransform, &outcome);
    if (!planned)
        return outcome;
    outcome.progressive = planned->header.progressive;
    outcome.interlaced = planned->header.interlaced;
    outcome.bitDepth = planned->header.bitDepth;
    outcome.limit = bounds.maxBytes;
    if (planned->cost > bounds.maxBytes) {
        outcome.result = Result::TooMuchMemory;
        return outcome;
    }
    // Qt refuses, process-wide, any one picture over its allocation limit: said here, with why.
    const qint64 picture = pictureBytes(planned->header, planned->declared, planned->target);
    const qint64 pictureLimit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (pictureLimit > 0 && picture > pictureLimit) {
        outcome.result = Result::TooMuchMemory;
        outcome.bytes = picture;
        outcome.limit = pictureLimit;
        outcome.wholePicture = true;
        return outcome;
    }
    QBuffer buffer(&planned->bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    pinFormat(&reader, planned->header.kind);
    reader.setAutoTransform(autoTransform);
    if (planned->target != planned->declared)
        reader.setScaledSize(planned->target);
    outcome.image = reader.read();
    outcome.result = outcome.image.isNull() ? Result::Unreadable : Result::Decoded;
    return outcome;
}
