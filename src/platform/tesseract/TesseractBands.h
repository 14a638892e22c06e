#pragma once

#include <QImage>
#include <QList>

// Where a screen area is cut into horizontal bands that separate engines can read at once.
// Cuts lie only in blank rows between text lines, never through one. Pure.
namespace TesseractBands {
// Row edges of at most maxBands bands over a greyscale image: the first is 0, the last its
// height; just those two when the area is small, has few lines or no clear gaps.
QList<int> cutRows(const QImage &grey, int maxBands);
}
