#include "platform/tesseract/TesseractEnginePool.h"
#include "platform/tesseract/TesseractLanguages.h"
#include "platform/tesseract/TesseractOCRService.h"

#include <QFont>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

// Real Tesseract (the installed English model) on images drawn here.
class TestTesseractOCR : public QObject
{
    Q_OBJECT

    struct Text {
        QPoint baseline;
        QString text;
    };

    static QImage render(QSize size, int pixelSize, const QList<Text> &texts)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(pixelSize);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (const Text &text : texts)
            painter.drawText(text.baseline, text.text);
        return image;
    }

    TesseractEnginePool m_pool;

private Q_SLOTS:
    void recognisesRenderedText_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one line") << render({700, 80}, 28, {{{10, 50}, QStringLiteral("Hello world, this is a test.")}})
                                  << QStringLiteral("Hello world, this is a test.");
        QTest::newRow("screen-size text") << render({400, 40}, 13, {{{6, 25}, QStringLiteral("The meeting starts at nine.")}})
                                          << QStringLiteral("The meeting starts at nine.");
        // Read after the enlargement; as it is, a stray quote mark comes in and the full stop is lost.
        QTest::newRow("small text") << render({400, 40}, 10, {{{6, 25}, QStringLiteral("The meeting starts at nine.")}})
                                    << QStringLiteral("The meeting starts at nine.");
        // Two columns with their rows offset: interleaved by height, not read column by column.
        QTest::newRow("two columns") << render({900, 260}, 26,
                                               {{{20, 50}, QStringLiteral("Apples grow")},
                                                {{20, 170}, QStringLiteral("Cherries ripen")},
                                                {{560, 110}, QStringLiteral("Bananas travel")},
                                                {{560, 230}, QStringLiteral("Dates keep")}})
                                     << QStringLiteral("Apples grow\nBananas travel\nCherries ripen\nDates keep");
        QTest::newRow("blank") << render({300, 200}, 20, {}) << QString();
    }

    void recognisesRenderedText()
    {
        QFETCH(QImage, image);
        QFETCH(QString, expected);
        const TesseractOCRService::Outcome outcome = TesseractOCRService::performRecognition(image, {}, m_pool);
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.text, expected);
    }

    // Through the service: off the main thread, answered with the request's id.
    void serviceAnswersEachRequest()
    {
        TesseractOCRService service;
        QSignalSpy recognised(&service, &OCRService::textRecognized);
        QSignalSpy failed(&service, &OCRService::recognitionFailed);
        service.prewarm();
        const quint64 first = service.recognizeText(render({500, 70}, 30, {{{10, 48}, QStringLiteral("Good morning")}}),
                                                    {QStringLiteral("en"), QStringLiteral("xx")});
        const quint64 second = service.recognizeText(QImage());
        QVERIFY(first != second);
        QTRY_COMPARE_WITH_TIMEOUT(recognised.size(), 1, 20000);
        QCOMPARE(recognised.first().at(0).toULongLong(), first);
        QCOMPARE(recognised.first().at(1).toString(), QStringLiteral("Good morning"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toULongLong(), second);
        QCOMPARE(failed.first().at(1).value<OCRService::OCRError>().kind, OCRService::OCRError::Kind::invalidImage);
    }

    void warmUpSampleIsReadable()
    {
        const TesseractOCRService::Outcome outcome =
            TesseractOCRService::performRecognition(TesseractOCRService::prewarmSample(), {}, m_pool);
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.text, QStringLiteral("The quick brown fox jumps over the lazy dog"));
    }

    void models_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");
        const QStringList installed{QStringLiteral("eng"), QStringLiteral("spa"), QStringLiteral("chi_sim"), QStringLiteral("osd")};
        QTest::newRow("none asked") << QStringList{} << installed << QStringLiteral("eng");
        QTest::newRow("English first, once") << QStringList{QStringLiteral("es"), QStringLiteral("en")} << installed
                                             << QStringLiteral("eng+spa");
        QTest::newRow("script variants") << QStringList{QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant")} << installed
                                         << QStringLiteral("eng+chi_sim");
        QTest::newRow("region ignored, missing dropped")
            << QStringList{QStringLiteral("es-MX"), QStringLiteral("de"), QStringLiteral("klingon")} << installed
            << QStringLiteral("eng+spa");
    }

    void models()
    {
        QFETCH(QStringList, languages);
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        QCOMPARE(TesseractLanguages::modelsFor(languages, installed), expected);
    }

    void installedModelsIncludeEnglish() { QVERIFY(m_pool.installedModels().contains(QStringLiteral("eng"))); }
};

QTEST_MAIN(TestTesseractOCR)
#include "tst_tesseractocr.moc"
