/*
 * Plays both neighbours of AppDelegate: the tests emit the screenshot manager's selectionFinished
 * themselves and answer as the recogniser through a fake that records each request. init() puts
 * that fake in place of the shared OCRService before a test builds its delegate, so the delegate's
 * requests land in the fake. A test then replies by request id and checks where the outcome went:
 * the delegate's screenshotTextRecognized signal or the error view of the shared result panel.
 */
#include "support/ShellFakes.h"
#include "support/testenv.h"

#include "app/AppDelegate.h"
#include "app/screenshot/ScreenshotManager.h"
#include "core/AppState.h"
#include "panel/window/ErrorView.h"
#include "panel/window/ResultPanelController.h"
#include "platform/SharedInstance.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

// The delegate's side of Screenshot Translate: a captured area goes to the recogniser, and its
// answer either continues as Translate or is explained in the result panel.
class TestScreenshotRoad : public QObject
{
    Q_OBJECT

    FakeOCRService *m_ocr = nullptr;

    // The message of the result panel's error view, while one is shown.
    static QString panelError()
    {
        // The panel is found by its content among all top-level widgets. Both the window and the
        // view must be visible, so an ErrorView inside a hidden panel does not count. An empty
        // result means no error is showing. The label is looked up by its object name, which has
        // to stay "errorMessage".
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            const auto *view = window->findChild<ErrorView *>();
            if (window->isVisible() && view && view->isVisible())
                return view->findChild<QLabel *>(QStringLiteral("errorMessage"))->text();
        }
        return {};
    }

    // A message box of its own is what the panel's error view replaces.
    static bool messageBoxShown()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        // The cast gives null for other widgets and stops the test there; a box that exists but is
        // hidden does not count either.
        return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
            return qobject_cast<const QMessageBox *>(window) && window->isVisible();
        });
    }

    static QImage area()
    {
        // A new QImage has uninitialised pixels, hence the fill. The 120 by 40 size is what
        // answers() expects to find in the request.
        QImage image(120, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        SharedInstances::resetAll();
        auto ocr = std::make_unique<FakeOCRService>();
        // The raw pointer is taken before the move, since SharedInstance owns the fake afterwards.
        // It stays usable until the next init() replaces the service.
        m_ocr = ocr.get();
        SharedInstance<OCRService>::replace(std::move(ocr));
        // The native language decides the request's language list: Spanish gives "es", followed by
        // "en", as answers() checks.
        AppState::shared().setNativeLanguage(QStringLiteral("Spanish"));
    }

    // The panel is shared and outlives the delegate of a test, so an error left open would be
    // found by panelError() in the next row.
    void cleanup() { ResultPanelController::shared().dismiss(); }

    void cancelledSelectionRecognisesNothing()
    {
        AppDelegate delegate;
        // A null image is how a cancelled selection arrives.
        Q_EMIT ScreenshotManager::shared().selectionFinished(QImage(), QRectF());
        QVERIFY(m_ocr->requests.isEmpty());
    }

    void answers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fails");
        // An empty message marks the row whose text must go on; otherwise it is the exact wording
        // expected in the panel.
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << QStringLiteral("Hola\nmundo") << false << QString();
        QTest::newRow("nothing recognised")
            << QString() << false << QStringLiteral("No text recognized in the selected area.");
        QTest::newRow("unreadable image")
            << QString() << true << QStringLiteral("OCR failed: Failed to convert image for text recognition.");
    }

    // Text goes on with its area; no text or a failure shows in the panel's error view and goes nowhere.
    void answers()
    {
        QFETCH(QString, text);
        QFETCH(bool, fails);
        QFETCH(QString, message);
        AppDelegate delegate;
        QSignalSpy recognised(&delegate, &AppDelegate::screenshotTextRecognized);
        const QRectF rect(100, 500, 120, 40);
        // The fake holds the request open, so its contents can be checked before the test decides
        // on the reply.
        Q_EMIT ScreenshotManager::shared().selectionFinished(area(), rect);
        QCOMPARE(m_ocr->requests.size(), 1);
        QCOMPARE(m_ocr->requests.first().image.size(), QSize(120, 40));
        QCOMPARE(m_ocr->requests.first().languages, (QStringList{QStringLiteral("es"), QStringLiteral("en")}));
        if (fails)
            m_ocr->fail(m_ocr->requests.first().id, {OCRService::OCRError::Kind::invalidImage, {}});
        else
            m_ocr->answer(m_ocr->requests.first().id, text);
        if (message.isEmpty()) {
            QCOMPARE(recognised.size(), 1);
            QCOMPARE(recognised.first().at(0).toString(), text);
            QCOMPARE(recognised.first().at(1).toRectF(), rect);
            QVERIFY(panelError().isEmpty());
            return;
        }
        QCOMPARE(recognised.size(), 0);
        // Polled, because the panel may appear only after the event loop has run.
        QTRY_COMPARE(panelError(), message);
        QVERIFY(!messageBoxShown());
    }

    // Only the newest area is answered; an older recognition finishing late is dropped.
    void olderRecognitionIsDropped()
    {
        AppDelegate delegate;
        QSignalSpy recognised(&delegate, &AppDelegate::screenshotTextRecognized);
        Q_EMIT ScreenshotManager::shared().selectionFinished(area(), QRectF(0, 0, 120, 40));
        Q_EMIT ScreenshotManager::shared().selectionFinished(area(), QRectF(300, 300, 120, 40));
        // Both requests are still open here: the second selection does not withdraw the first.
        QCOMPARE(m_ocr->requests.size(), 2);
        // Answered in reverse order. The reply for the area at (300, 300) is passed on, and the
        // late one for (0, 0) must leave the signal count at 1.
        m_ocr->answer(m_ocr->requests.at(1).id, QStringLiteral("newer"));
        m_ocr->answer(m_ocr->requests.at(0).id, QStringLiteral("older"));
        QCOMPARE(recognised.size(), 1);
        QCOMPARE(recognised.first().at(0).toString(), QStringLiteral("newer"));
        QCOMPARE(recognised.first().at(1).toRectF(), QRectF(300, 300, 120, 40));
    }

    // The recogniser loads once the overlay first shows, once.
    void overlayWarmsUpTheRecogniser()
    {
        AppDelegate delegate;
        QCOMPARE(m_ocr->prewarms, 0);
        QSignalSpy shown(&ScreenshotManager::shared(), &ScreenshotManager::overlaysShown);
        delegate.startScreenshotTranslate();
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(m_ocr->prewarms, 1);
        // The first overlay has to be gone before the second start, so that overlaysShown fires
        // again and the spy goes from 1 to 2 while prewarms stays at 1.
        ScreenshotManager::shared().cancelSelection();
        delegate.startScreenshotTranslate();
        QTRY_COMPARE(shown.size(), 2);
        ScreenshotManager::shared().cancelSelection();
        QCOMPARE(m_ocr->prewarms, 1);
    }
};

// The panel and message boxes are widgets, so the test needs the QApplication this macro creates.
QTEST_MAIN(TestScreenshotRoad)
#include "tst_screenshotroad.moc"
