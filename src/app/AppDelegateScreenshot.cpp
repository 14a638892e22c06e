// Screenshot Translate from the delegate's side: the area selection, the recognition of its
// text, and the hand-over to Translate.
#include "app/AppDelegate.h"

#include "app/screenshot/ScreenshotManager.h"
#include "core/AppState.h"
#include "core/LanguageTables.h"
#include "platform/OCRService.h"

void AppDelegate::connectScreenshotRoad()
{
    connect(&ScreenshotManager::shared(), &ScreenshotManager::selectionFinished, this,
            &AppDelegate::recognizeScreenshot);
    OCRService &ocr = OCRService::shared();
    connect(&ocr, &OCRService::textRecognized, this,
            [this](quint64 id, const QString &text) { screenshotRecognitionFinished(id, text, {}); });
    connect(&ocr, &OCRService::recognitionFailed, this, [this](quint64 id, const OCRService::OCRError &error) {
        screenshotRecognitionFinished(id, {}, error.description());
    });
}

void AppDelegate::startScreenshotTranslate()
{
    ScreenshotManager &manager = ScreenshotManager::shared();
    // The recogniser's libraries and models stay out of memory until Screenshot Translate is
    // used; they load while the user drags, which takes longer. Not before the overlay is up: the
    // load would compete with its showing.
    if (!m_recognitionWarmedUp) {
        m_recognitionWarmedUp = true;
        connect(&manager, &ScreenshotManager::overlaysShown, this, &AppDelegate::warmUpTextRecognition,
                Qt::SingleShotConnection);
    }
    manager.startSelection();
}

void AppDelegate::warmUpTextRecognition()
{
    OCRService::shared().prewarm();
}

void AppDelegate::recognizeScreenshot(const QImage &image, const QRectF &rect)
{
    // Cancelled, or the capture failed (it said so on the console).
    if (image.isNull())
        return;
    m_recognitionArea = rect;
    // Tesseract has no language detection: read with the user's two languages (English always).
    const QStringList languages{languageCode(m_appState->nativeLanguage()),
                                languageCode(m_appState->learningLanguage())};
    m_recognitionRequest = OCRService::shared().recognizeText(image, languages);
}

void AppDelegate::screenshotRecognitionFinished(quint64 requestId, const QString &text, const QString &error)
{
    if (requestId != m_recognitionRequest)
        return;
    m_recognitionRequest = 0;
    // A failure or an empty area goes to the result panel's error view, like a failed request.
    if (!error.isEmpty()) {
        qCInfo(lcShell, "[Corvane] Screenshot Translate: OCR failed: %s", qUtf8Printable(error));
        screenshotRecognitionFailed(error, m_recognitionArea);
    } else if (text.isEmpty()) {
        qCInfo(lcShell, "[Corvane] Screenshot Translate: No text recognized in the selected area.");
        translateRecognizedText(text, m_recognitionArea);
    } else {
        handleRecognizedScreenshotText(text, m_recognitionArea);
    }
}

void AppDelegate::handleRecognizedScreenshotText(const QString &text, const QRectF &area)
{
    qCInfo(lcShell, "[Corvane] Screenshot text recognized (%lld characters).", qlonglong(text.size()));
    // The text itself only when asked for: screen content can be private.
    qCDebug(lcShell).noquote() << "[Corvane] Screenshot text:" << text;
    Q_EMIT screenshotTextRecognized(text, area);
    // It goes on as Translate, without replacement.
    translateRecognizedText(text, area);
}
