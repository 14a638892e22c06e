#pragma once

#include "platform/OCRService.h"

#include <QImage>
#include <QList>

// A recogniser the test answers by hand: it records each request and replies only when told.
class FakeOCRService : public OCRService
{
    Q_OBJECT

public:
    struct Request {
        quint64 id;
        QImage image;
        QStringList languages;
    };
    QList<Request> requests;
    int prewarms = 0;

    quint64 recognizeText(const QImage &image, const QStringList &languages = {}) override;
    void prewarm() override { ++prewarms; }

    void answer(quint64 id, const QString &text) { Q_EMIT textRecognized(id, text); }
    void fail(quint64 id, const OCRError &error) { Q_EMIT recognitionFailed(id, error); }
};
