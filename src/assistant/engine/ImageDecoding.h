#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// Decodes images from outside (attachments, site icons) within a bound known before any pixel is
// allocated: the size the image declares, and for PNG (also inside an ICO) every chunk's length
// against the bytes present, since libpng allocates what a chunk claims before reading it.
// Qt's own decode limit is process-wide, so nothing here changes it. Stateless; any thread.
namespace ImageDecoding {

// The bytes as the decoder may see them (PNG text chunks dropped: nothing reads them), or none
// when a PNG chunk runs past the data or a PNG header declares more than maxPixels.
std::optional<QByteArray> screened(const QByteArray &data, qint64 maxPixels);

// The first image, refused (null) when the data fails screened() or declares more than maxPixels.
// With longestSide > 0, formats that can decode straight to a smaller size (JPEG, SVG) do so.
QImage read(const QByteArray &data, qint64 maxPixels, int longestSide = 0, bool autoTransform = false);

}
