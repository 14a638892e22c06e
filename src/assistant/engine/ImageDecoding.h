#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QStringList>

#include <optional>

// Decodes images from outside (attachments, site icons, stored previews) within bounds known
// before any pixel is allocated. The headers are walked first, each byte at most once: for PNG
// (also inside an ICO) every chunk's length against the bytes present, since libpng allocates
// what a chunk claims before reading it; for JPEG the frame and the number of scans, since every
// scan walks the whole image again; for GIF the logical screen, which is what the decoder
// allocates whatever the frame says. From what they declare comes the memory the decode takes:
// a format that decodes straight to a smaller size (JPEG, most PNGs, SVG) is charged for that
// size, any other for the whole picture and the copy that shrinks it.
// Only the formats walked here are decoded (PNG, JPEG, GIF, ICO, BMP), each by its own decoder
// named explicitly: any other (SVG, SVGZ, TIFF, WebP, whatever image plugin is installed) is
// refused from its first bytes, so a decoder without a bound of ours never sees outside data.
// Qt's own decode limit is process-wide, so nothing here changes it. Stateless; any thread.
namespace ImageDecoding {

// What one decode may take.
struct Bounds
{
    // Pixels an image may declare: a decoder works through every one, also when it decodes to a
    // smaller size, so this bounds the time.
    qint64 maxPixels = 0;
    // Memory the decode may allocate, as estimated from the headers before decoding.
    qint64 maxBytes = 0;
};

// A JPEG with more scans is refused: each one walks every block of the image again. Encoders
// write about ten.
constexpr int MaxJpegScans = 48;
// An ICO with more images is refused; one walks each distinct image once.
constexpr int MaxIconEntries = 64;
// A PNG with more chunks is refused (a 25 MB PNG written in 8 KiB chunks has about 3,000).
constexpr int MaxPngChunks = 65536;

// Qt's names of the formats decoded, and their MIME types, in the order a message names them.
QList<QByteArray> decodedFormats();
QStringList decodedMimeTypes();

// Why a decode gave no image.
enum class Result { Decoded, UnsupportedFormat, TooManyPixels, TooMuchMemory, Unreadable };

// One decode and what was learnt on the way.
struct Decoded
{
    Result result = Result::Unreadable;
    QImage image;
    // Qt's name of the format ("png", "jpeg", ...); for a format that is refused, the name it is
    // known by when its first bytes tell it ("SVG", "TIFF", ...), else empty.
    QByteArray format;
    // The size the image declares, when the headers tell it.
    QSize declared;
    // The memory the decode takes, as estimated before it (TooMuchMemory, Decoded), and the bound
    // it was held to: the decode's, or, when wholePicture, the size of one picture Qt allows
    // (QImageReader::allocationLimit()), which the picture the decoder allocates is over.
    qint64 bytes = 0;
    qint64 limit = 0;
    bool wholePicture = false;
    // What makes the decode take the whole picture (the reason of a TooMuchMemory).
    bool progressive = false;
    bool interlaced = false;
    int bitDepth = 0;
};

// The bytes as the decoder may see them (PNG text chunks dropped: nothing reads them), or none
// when the headers fail the checks above or declare more than bounds.maxPixels.
std::optional<QByteArray> screened(const QByteArray &data, const Bounds &bounds);

// The memory decoding the data takes, at most longestSide on the longer side when longestSide > 0,
// or none when screened() refuses it or the decoder finds no size.
std::optional<qint64> decodeCost(const QByteArray &data, const Bounds &bounds, int longestSide = 0,
                                 bool autoTransform = false);

// The size a PNG, JPEG, GIF or BMP declares, from the walk over its headers alone: no decoder is
// asked and nothing is copied, so it is quick enough for any thread. None when read() would
// refuse the data from its headers (decoded at most longestSide on its longer side when
// longestSide > 0), a format that is not decoded included; an empty size when only a decoder can
// tell (icons, headers without a size), and read() then decides.
std::optional<QSize> declaredSize(const QByteArray &data, const Bounds &bounds, int longestSide = 0);

// The first image, at most longestSide on its longer side when longestSide > 0; null when the
// data fails screened() or its decode would take more than bounds.maxBytes. *declared, when
// given, gets the size the image declares whenever it is decoded.
QImage read(const QByteArray &data, const Bounds &bounds, int longestSide = 0, bool autoTransform = false,
            QSize *declared = nullptr);
// As read(), with the reason when there is no image.
Decoded decode(const QByteArray &data, const Bounds &bounds, int longestSide = 0, bool autoTransform = false);
}
