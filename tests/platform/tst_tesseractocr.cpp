#include "platform/ProcessMemory.h"
#include "platform/tesseract/TesseractBands.h"
#include "platform/tesseract/TesseractEnginePool.h"
#include "platform/tesseract/TesseractLanguages.h"
#include "platform/tesseract/TesseractOCRService.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

// Real Tesseract (the installed English model) on images drawn here.
class TestTesseractOCR : public QObject
{
    Q_OBJECT

    // The process's own resident memory (heap, stacks), in kB.
    static qint64 ownMemoryKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("RssAnon:"))
                return line.mid(8).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

    struct Text
    {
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

    // Bars standing in for text lines: {top, height} each, ink on a plain ground.
    static QImage bars(QSize size, const QList<QPair<int, int>> &rows, bool lightOnDark = false)
    {
        QImage image(size, QImage::Format_Grayscale8);
        image.fill(lightOnDark ? 30 : 250);
        QPainter painter(&image);
        for (const auto &[top, height] : rows)
            painter.fillRect(10, top, size.width() / 3, height,
                             lightOnDark ? QColor(220, 220, 220) : QColor(20, 20, 20));
        return image;
    }

    static QList<QPair<int, int>> evenRows(int count, int first, int pitch, int height)
    {
        QList<QPair<int, int>> rows;
        for (int i = 0; i < count; ++i)
            rows.append({first + i * pitch, height});
        return rows;
    }

    static QStringList denseLines()
    {
        return {
            QStringLiteral("Screenshots of a dialog often hold text that cannot be selected at all."),
            QStringLiteral("Each line of this area is read by one engine or another, at the same time."),
            QStringLiteral("The order of the lines must not change when they come back from the threads."),
            QStringLiteral("Numbers such as 1024, 3.14 and 2026 keep their digits and their points."),
            QStringLiteral("Punctuation: commas, semicolons; quotes \"like these\" and (brackets)."),
            QStringLiteral("A band never cuts through a line, so no letter loses its top or bottom."),
            QStringLiteral("Small areas stay whole, since a second engine would only cost time."),
            QStringLiteral("The last line ends the paragraph with a plain full stop at its end."),
        };
    }

    static QImage denseArea()
    {
        QList<Text> texts;
        int baseline = 18;
        for (const QString &line : denseLines()) {
            texts.append({{8, baseline}, line});
            baseline += 23;
        }
        return render({700, 196}, 15, texts);
    }

    // Characters inserted, dropped or changed between the two texts.
    static qsizetype editDistance(const QString &a, const QString &b)
    {
        QList<qsizetype> previous(b.size() + 1), current(b.size() + 1);
        for (qsizetype j = 0; j <= b.size(); ++j)
            previous[j] = j;
        for (qsizetype i = 1; i <= a.size(); ++i) {
            current[0] = i;
            for (qsizetype j = 1; j <= b.size(); ++j)
                current[j] =
                    std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            std::swap(previous, current);
        }
        return previous[b.size()];
    }

    TesseractEnginePool m_pool;

private Q_SLOTS:
    void recognisesRenderedText_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one line") << render({700, 80}, 28, {{{10, 50}, QStringLiteral("Hello world, this is a test.")}})
                                  << QStringLiteral("Hello world, this is a test.");
        QTest::newRow("screen-size text")
            << render({400, 40}, 13, {{{6, 25}, QStringLiteral("The meeting starts at nine.")}})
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

    // After its rest the recogniser lets its engines go, the memory goes back to the system, and
    // the next request loads them again and reads as before.
    void enginesGoAfterRestAndComeBack()
    {
        // Drawn first: the fonts they load stay with the process, as in the application.
        const QImage image = render({500, 70}, 30, {{{10, 48}, QStringLiteral("Good morning")}});
        TesseractOCRService::prewarmSample();
        const qint64 before = ownMemoryKb();
        QVERIFY(before > 0);
        TesseractOCRService service(nullptr, std::chrono::milliseconds(300));
        QSignalSpy recognised(&service, &OCRService::textRecognized);
        QSignalSpy released(&service, &OCRService::enginesReleased);
        service.prewarm();
        service.recognizeText(image);
        QTRY_COMPARE_WITH_TIMEOUT(recognised.size(), 1, 20000);
        QCOMPARE(recognised.last().at(1).toString(), QStringLiteral("Good morning"));
        const qint64 loaded = ownMemoryKb();
        // An engine holds its models' data, some 16 MB.
        QVERIFY2(loaded - before > 8 * 1024, qPrintable(QStringLiteral("%1 -> %2 kB").arg(before).arg(loaded)));

        QVERIFY(released.wait(20000));
        QCOMPARE(service.enginePool().idleCount(QStringLiteral("eng")), 0);
        const qint64 rested = ownMemoryKb();
        // At least half of it is back; what stays is the allocator's, more when two engines were
        // loaded side by side on a busy machine (the bench measures the whole process).
        QVERIFY2(loaded - rested > (loaded - before) / 2,
                 qPrintable(QStringLiteral("%1 -> %2 -> %3 kB").arg(before).arg(loaded).arg(rested)));

        service.recognizeText(image);
        QTRY_COMPARE_WITH_TIMEOUT(recognised.size(), 2, 20000);
        QCOMPARE(recognised.last().at(1).toString(), QStringLiteral("Good morning"));
        QVERIFY(released.wait(20000));
    }

    void bandCuts_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("maxBands");
        QTest::addColumn<QList<int>>("expected");
        const QImage tenLines = bars({700, 240}, evenRows(10, 10, 23, 15));
        QTest::newRow("ten lines, four bands") << tenLines << 4 << QList<int>{0, 52, 121, 167, 240};
        QTest::newRow("ten lines, two bands") << tenLines << 2 << QList<int>{0, 121, 240};
        QTest::newRow("one band asked") << tenLines << 1 << QList<int>{0, 240};
        QTest::newRow("light on dark") << bars({700, 240}, evenRows(10, 10, 23, 15), true) << 4
                                       << QList<int>{0, 52, 121, 167, 240};
        // Each line has a thin mark 3 rows above it (accents, a row of dots): it stays with its line.
        QTest::newRow("marks stay with their line")
            << bars({400, 260}, evenRows(8, 20, 30, 15) + evenRows(8, 15, 30, 2)) << 3 << QList<int>{0, 70, 160, 260};
        QTest::newRow("small area") << bars({300, 100}, evenRows(4, 4, 23, 15)) << 4 << QList<int>{0, 100};
        QTest::newRow("too few lines") << bars({700, 240}, evenRows(3, 10, 60, 15)) << 4 << QList<int>{0, 240};
        // Two rows apart may be a letter and its dot: no cut.
        QTest::newRow("lines two rows apart") << bars({700, 180}, evenRows(10, 5, 17, 15)) << 4 << QList<int>{0, 180};
        QTest::newRow("blank") << bars({700, 240}, {}) << 4 << QList<int>{0, 240};
    }

    void bandCuts()
    {
        QFETCH(QImage, image);
        QFETCH(int, maxBands);
        QFETCH(QList<int>, expected);
        QCOMPARE(TesseractBands::cutRows(image, maxBands), expected);
    }

    // A dense area read in bands by several engines gives the lines one engine reads, in order,
    // and reads them no worse (here the bands keep two full stops one engine drops).
    void bandsReadAsOneEngine()
    {
        const QImage image = denseArea();
        QVERIFY(TesseractBands::cutRows(image.convertToFormat(QImage::Format_Grayscale8), 4).size() > 2);
        const TesseractOCRService::Outcome single = TesseractOCRService::performRecognition(image, {}, m_pool, 1);
        const TesseractOCRService::Outcome banded = TesseractOCRService::performRecognition(image, {}, m_pool, 4);
        QVERIFY(!single.error);
        QVERIFY(!banded.error);
        const QStringList singleLines = single.text.split(QLatin1Char('\n'));
        const QStringList bandedLines = banded.text.split(QLatin1Char('\n'));
        QCOMPARE(bandedLines.size(), denseLines().size());
        QCOMPARE(bandedLines.size(), singleLines.size());
        // Line by line: each banded line is its single-engine line give or take a few marks.
        for (qsizetype i = 0; i < bandedLines.size(); ++i)
            QVERIFY2(editDistance(bandedLines[i], singleLines[i]) <= 2,
                     qPrintable(bandedLines[i] + QStringLiteral(" / ") + singleLines[i]));
        const QString drawn = denseLines().join(QLatin1Char('\n'));
        QVERIFY2(editDistance(banded.text, drawn) <= editDistance(single.text, drawn), qPrintable(banded.text));
    }

    // The first dense area is read by the one engine there is; the band engines load after it.
    void bandEnginesLoadAfterFirstArea()
    {
        TesseractEnginePool pool;
        const QImage image = denseArea();
        const qsizetype bands =
            TesseractBands::cutRows(image.convertToFormat(QImage::Format_Grayscale8), pool.bandCount()).size() - 1;
        QVERIFY(!TesseractOCRService::performRecognition(image, {}, pool).error);
        QVERIFY(pool.bandThreads().waitForDone(60000));
        QCOMPARE(pool.idleCount(QStringLiteral("eng")), int(bands));
        const TesseractOCRService::Outcome banded = TesseractOCRService::performRecognition(image, {}, pool);
        QVERIFY(!banded.error);
        QCOMPARE(banded.text.count(QLatin1Char('\n')), denseLines().size() - 1);
        QCOMPARE(pool.idleCount(QStringLiteral("eng")), int(bands));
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
        const QStringList installed{QStringLiteral("eng"), QStringLiteral("spa"), QStringLiteral("chi_sim"),
                                    QStringLiteral("osd")};
        QTest::newRow("none asked") << QStringList{} << installed << QStringLiteral("eng");
        QTest::newRow("English first, once")
            << QStringList{QStringLiteral("es"), QStringLiteral("en")} << installed << QStringLiteral("eng+spa");
        QTest::newRow("script variants") << QStringList{QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant")}
                                         << installed << QStringLiteral("eng+chi_sim");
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
