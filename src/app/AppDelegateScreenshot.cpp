// Screenshot Translate from the delegate's side: the area selection, the recognition of its
// text, and the hand-over to Translate.
#include "app/AppDelegate.h"

#include "app/screenshot/ScreenSpace.h"
#include "app/screenshot/ScreenshotManager.h"
#include "core/AppState.h"
#include "core/LanguageTables.h"
#include "platform/OCRService.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

void AppDelegate::connectScreenshotRoad()
{
    connect(&ScreenshotManager::shared(), &ScreenshotManager::selectionFinished, this, &AppDelegate::recognizeScreenshot);
    OCRService &ocr = OCRService::shared();
    connect(&ocr, &OCRService::textRecognized, this,
            [this](quint64 id, const QString &text) { screenshotRecognitionFinished(id, text, {}); });
    connect(&ocr, &OCRService::recognitionFailed, this, [this](quint64 id, const OCRService::OCRError &error) {
        screenshotRecognitionFinished(id, {}, error.description());
    });
}

void AppDelegate::startScreenshotTranslate()
{
    ScreenshotManager::shared().startSelection();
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
    const QStringList languages{languageCode(m_appState->nativeLanguage()), languageCode(m_appState->learningLanguage())};
    m_recognitionRequest = OCRService::shared().recognizeText(image, languages);
}

void AppDelegate::screenshotRecognitionFinished(quint64 requestId, const QString &text, const QString &error)
{
    if (requestId != m_recognitionRequest)
        return;
    m_recognitionRequest = 0;
    if (!error.isEmpty())
        showScreenshotError(tr("OCR failed: ") + error, m_recognitionArea);
    else if (text.isEmpty())
        showScreenshotError(tr("No text recognized in the selected area."), m_recognitionArea);
    else
        handleRecognizedScreenshotText(text, m_recognitionArea);
}

void AppDelegate::handleRecognizedScreenshotText(const QString &text, const QRectF &area)
{
    qCInfo(lcShell, "[Corvane] Screenshot text recognized (%lld characters).", qlonglong(text.size()));
    // The text itself only when asked for: screen content can be private.
    qCDebug(lcScreenshot).noquote() << "[Corvane] Screenshot text:" << text;
    Q_EMIT screenshotTextRecognized(text, area);
    // It goes on as Translate, without replacement.
    translateRecognizedText(text, area);
}

void AppDelegate::showScreenshotError(const QString &message, const QRectF &area)
{
    qCInfo(lcShell, "[Corvane] Screenshot Translate: %s", qUtf8Printable(message));
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Error"), message, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("screenshotError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->adjustSize();
    // Just below the area, kept on its screen.
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary && !area.isEmpty()) {
        const QRect qtArea = ScreenSpace::toQt(area, primary->geometry()).toAlignedRect();
        const QScreen *screen = QGuiApplication::screenAt(qtArea.center());
        const QRect available = (screen ? screen : primary)->availableGeometry();
        QPoint position(qtArea.left(), qtArea.bottom() + 8);
        position.setX(qBound(available.left(), position.x(), available.right() - box->width()));
        position.setY(qBound(available.top(), position.y(), available.bottom() - box->height()));
        box->move(position);
    }
    box->show();
}
