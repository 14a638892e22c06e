#include "platform/tesseract/TesseractBands.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {
// Below this many pixels, splitting costs more in hand-over than it saves.
constexpr qint64 kMinBandedPixels = 40'000;
// Each band gets at least two lines, so a lone short line never waits for a whole engine.
constexpr int kMinLinesPerBand = 2;
// Thinner gaps may be the space between a letter and its accent or dot: not a line gap.
constexpr int kMinGapRows = 3;

struct Run
{
    int top;
    int bottom; // one past the last ink row
};

// Otsu's threshold over the grey histogram.
int threshold(const std::array<qint64, 256> &histogram, qint64 total)
{
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += double(i) * double(histogram[i]);
    double sumBelow = 0;
    qint64 below = 0;
    double best = -1;
    int level = 127;
    for (int i = 0; i < 256; ++i) {
        below += histogram[i];
        if (below == 0)
            continue;
        const qint64 above = total - below;
        if (above == 0)
            break;
        sumBelow += double(i) * double(histogram[i]);
        const double meanBelow = sumBelow / double(below);
        const double meanAbove = (sum - sumBelow) / double(above);
        const double between = double(below) * double(above) * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            level = i;
        }
    }
    return level;
}
}

QList<int> TesseractBands::cutRows(const QImage &grey, int maxBands)
{
    const int height = grey.height();
    const int width = grey.width();
    const QList<int> whole{0, height};
    if (maxBands < 2 || grey.format() != QImage::Format_Grayscale8 || qint64(width) * height < kMinBandedPixels)
        return whole;

    std::array<qint64, 256> histogram{};
    for (int y = 0; y < height; ++y) {
        const uchar *row = grey.constScanLine(y);
        for (int x = 0; x < width; ++x)
            ++histogram[row[x]];
    }
    const int level = threshold(histogram, qint64(width) * height);
    qint64 dark = 0;
    for (int i = 0; i <= level; ++i)
        dark += histogram[i];
    // Text is the smaller class: dark on light, or light on dark.
    const bool inkIsDark = dark * 2 <= qint64(width) * height;

    std::vector<Run> runs;
    for (int y = 0; y < height; ++y) {
        const uchar *row = grey.constScanLine(y);
        const bool ink = std::any_of(row, row + width, [&](uchar v) { return inkIsDark ? v <= level : v > level; });
        if (!ink)
            continue;
        if (!runs.empty() && y - runs.back().bottom < kMinGapRows)
            runs.back().bottom = y + 1;
        else
            runs.push_back({y, y + 1});
    }
    if (runs.size() < size_t(2 * kMinLinesPerBand))
        return whole;

    // Runs much thinner than a line (a row of dots, an underline, accents standing apart) join
    // the nearer neighbour, so no cut separates them from their line.
    std::vector<int> heights;
    for (const Run &run : runs)
        heights.push_back(run.bottom - run.top);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int lineHeight = heights[heights.size() / 2];
    for (size_t i = 0; i < runs.size() && runs.size() > 1;) {
        if ((runs[i].bottom - runs[i].top) * 2 >= lineHeight) {
            ++i;
            continue;
        }
        const int gapAbove = i > 0 ? runs[i].top - runs[i - 1].bottom : height;
        const int gapBelow = i + 1 < runs.size() ? runs[i + 1].top - runs[i].bottom : height;
        if (gapAbove <= gapBelow) {
            runs[i - 1].bottom = runs[i].bottom;
            runs.erase(runs.begin() + qsizetype(i));
        } else {
            runs[i + 1].top = runs[i].top;
            runs.erase(runs.begin() + qsizetype(i));
        }
    }

    const int bands = std::min(maxBands, int(runs.size()) / kMinLinesPerBand);
    if (bands < 2)
        return whole;
    QList<int> edges{0};
    for (int band = 1; band < bands; ++band) {
        const size_t first = size_t(band) * runs.size() / size_t(bands);
        // The middle of the gap, so each band keeps some blank margin around its text.
        edges << (runs[first - 1].bottom + runs[first].top) / 2;
    }
    edges << height;
    return edges;
}
