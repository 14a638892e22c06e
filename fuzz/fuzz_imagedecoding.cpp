// Any bytes as a site icon and as a stored preview: screened, costed and decoded within the
// bounds those use; a preview's header check on the window's thread refuses nothing the decode
// would take and tells the size the decode finds. Run with -malloc_limit_mb (scripts/fuzz does) so that an allocation
// past what the bounds allow is reported as a crash.
#include "assistant/engine/ImageDecoding.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>

namespace {
constexpr ImageDecoding::Bounds IconBounds{qint64(2048) * 2048, qint64(32) * 1024 * 1024};
constexpr ImageDecoding::Bounds PreviewBounds{qint64(1600) * 1600, qint64(1600) * 1600 * 8};
constexpr int IconSide = 32;
constexpr int PreviewSide = 440;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const std::optional<QByteArray> screened = ImageDecoding::screened(bytes, IconBounds);
    const std::optional<qint64> cost = ImageDecoding::decodeCost(bytes, IconBounds, IconSide);
    // A cost is only ever given for what the screening lets through.
    if (cost && !screened)
        __builtin_trap();

    const QImage icon = ImageDecoding::read(bytes, IconBounds, IconSide);
    if (!icon.isNull() && (!cost || *cost > IconBounds.maxBytes || icon.width() > IconSide || icon.height() > IconSide))
        __builtin_trap();

    const QImage preview = ImageDecoding::read(bytes, PreviewBounds);
    if (!preview.isNull() && qint64(preview.width()) * preview.height() > PreviewBounds.maxPixels)
        __builtin_trap();

    const std::optional<QSize> declared = ImageDecoding::declaredSize(bytes, PreviewBounds, PreviewSide);
    QSize decodedFrom;
    const QImage shown = ImageDecoding::read(bytes, PreviewBounds, PreviewSide, false, &decodedFrom);
    if (!shown.isNull()
        && (!declared || (!declared->isEmpty() && *declared != decodedFrom) || shown.width() > PreviewSide
            || shown.height() > PreviewSide))
        __builtin_trap();
    return 0;
}
