#pragma once

#include "platform/OCRService.h"

#include <QImage>

#include <memory>

class TesseractEnginePool;

// Text recognition with Tesseract on the global thread pool; the results come back on the
// main thread. Loaded engines are kept, so only the first request (or the warm-up) loads a model.
class TesseractOCRService : public OCRService
{
    Q_OBJECT

public:
    explicit TesseractOCRService(QObject *parent = nullptr);
    ~TesseractOCRService() override;

    quint64 recognizeText(const QImage &image, const QStringList &languages = {}) override;
    void prewarm() override;

    struct Outcome {
        QString text;
        std::optional<OCRError> error;
    };
    // The blocking recognition, on the calling thread.
    static Outcome performRecognition(const QImage &image, const QStringList &languages, TesseractEnginePool &pool);
    // Grey, and enlarged when the text is likely small: Tesseract reads text of screen size
    // (11 to 16 px) far more reliably at twice that.
    static QImage prepareForRecognition(const QImage &image);
    // The warm-up's sample: one black sentence on white, 800 by 100 pixels.
    static QImage prewarmSample();

    TesseractEnginePool &enginePool() { return *m_pool; }

private:
    std::shared_ptr<TesseractEnginePool> m_pool;
};
