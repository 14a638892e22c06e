/*
 * Records the request under a fresh id and emits nothing itself; a later answer() or fail() has to
 * name that id.
 */
#include "support/FakeOCRService.h"

quint64 FakeOCRService::recognizeText(const QImage &image, const QStringList &languages)
{
    const quint64 id = nextRequestId();
    requests << Request{id, image, languages};
    return id;
}
