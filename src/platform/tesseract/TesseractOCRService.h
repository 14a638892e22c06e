#pragma once

#include "platform/OCRService.h"
#include "platform/RestTimer.h"

#include <QImage>

#include <memory>
#include <vector>

class TesseractEnginePool;

// Text recognition with Tesseract on the global thread pool, a dense area read in bands by
// several engines at once; the results come back on the main thread. Loaded engines are kept
// while the recogniser is used, so only the first request (or the warm-up) loads a model; after
// a minute at rest they go, and the next request or warm-up loads them again.
class TesseractOCRService : public OCRService
{
    Q_OBJECT

public:
    explicit TesseractOCRService(QObject *parent = nullptr, std::chrono::milliseconds rest = RestTimer::DefaultRest);
    ~TesseractOCRService() override;

    quint64 recognizeText(const QImage &image, const QStringList &languages = {}) override;
    void prewarm() override;

    struct Outcome
    {
        QString text;
        std::optional<OCRError> error;
    };
    // The blocking recognition: the area is cut into bands between its text lines, read at once
    // by up to maxBands engines, the first on the calling thread. With 0, one per core (at most
    // four) when that many are loaded; the others then load in the background.
    static Outcome performRecognition(const QImage &image, const QStringList &languages, TesseractEnginePool &pool,
                                      int maxBands = 0);
    // Whether text with these line heights (pixels) is enlarged before it is read: small screen
    // text (under 12 px) is read far more reliably at twice its size.
    static bool isSmallText(std::vector<int> lineHeights);
    // The warm-up's sample: one black sentence on white, 800 by 100 pixels.
    static QImage prewarmSample();

    TesseractEnginePool &enginePool() { return *m_pool; }
    RestTimer &restTimer() { return m_rest; }

private:
    void releaseEngines();

    std::shared_ptr<TesseractEnginePool> m_pool;
    RestTimer m_rest;
};
