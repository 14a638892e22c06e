#include "support/FakeOCRService.h"
#include "support/testenv.h"

#include "app/AppDelegate.h"
#include "app/screenshot/ScreenshotManager.h"
#include "core/AppState.h"
#include "platform/SharedInstance.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

// The delegate's side of Screenshot Translate: a captured area goes to the recogniser, and its
// answer either continues as Translate or is explained to the user.
class TestScreenshotRoad : public QObject
{
    Q_OBJECT

    FakeOCRService *m_ocr = nullptr;

    static QMessageBox *errorBox()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (window->objectName() == QLatin1String("screenshotError") && window->isVisible())
                return qobject_cast<QMessageBox *>(window);
        }
        return nullptr;
    }

    static QImage area()
    {
        QImage image(120, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }

private slots:
    void init()
    {
        TestEnv::resetUserFolders();
        SharedInstances::resetAll();
        auto ocr = std::make_unique<FakeOCRService>();
        m_ocr = ocr.get();
        SharedInstance<OCRService>::replace(std::move(ocr));
        AppState::shared().setNativeLanguage(QStringLiteral("Spanish"));
    }

    void cleanup()
    {
        delete errorBox();
    }

    void cancelledSelectionRecognisesNothing()
    {
        AppDelegate delegate;
        Q_EMIT ScreenshotManager::shared().selectionFinished(QImage(), QRectF());
        QVERIFY(m_ocr->requests.isEmpty());
    }

    void answers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << QStringLiteral("Hola\nmundo") << false << QString();
        QTest::newRow("nothing recognised") << QString() << false << QStringLiteral("No text recognized in the selected area.");
        QTest::newRow("unreadable image") << QString() << true
                                          << QStringLiteral("OCR failed: Failed to convert image for text recognition.");
    }

    // Text goes on with its area; no text or a failure is said near the area and goes nowhere.
    void answers()
    {
        QFETCH(QString, text);
        QFETCH(bool, fails);
        QFETCH(QString, message);
        AppDelegate delegate;
        QSignalSpy recognised(&delegate, &AppDelegate::screenshotTextRecognized);
        const QRectF rect(100, 500, 120, 40);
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
            QVERIFY(!errorBox());
            return;
        }
        QCOMPARE(recognised.size(), 0);
        QMessageBox *box = errorBox();
        QVERIFY(box);
        QCOMPARE(box->text(), message);
        QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
    }

    // Only the newest area is answered; an older recognition finishing late is dropped.
    void olderRecognitionIsDropped()
    {
        AppDelegate delegate;
        QSignalSpy recognised(&delegate, &AppDelegate::screenshotTextRecognized);
        Q_EMIT ScreenshotManager::shared().selectionFinished(area(), QRectF(0, 0, 120, 40));
        Q_EMIT ScreenshotManager::shared().selectionFinished(area(), QRectF(300, 300, 120, 40));
        QCOMPARE(m_ocr->requests.size(), 2);
        m_ocr->answer(m_ocr->requests.at(1).id, QStringLiteral("newer"));
        m_ocr->answer(m_ocr->requests.at(0).id, QStringLiteral("older"));
        QCOMPARE(recognised.size(), 1);
        QCOMPARE(recognised.first().at(0).toString(), QStringLiteral("newer"));
        QCOMPARE(recognised.first().at(1).toRectF(), QRectF(300, 300, 120, 40));
    }

    void launchWarmsUpTheRecogniser()
    {
        AppDelegate delegate;
        delegate.warmUpTextRecognition();
        QCOMPARE(m_ocr->prewarms, 1);
    }
};

QTEST_MAIN(TestScreenshotRoad)
#include "tst_screenshotroad.moc"
