/*
 * Checks the text built from recognised lines and the wording of recognition errors. Each data row
 * gives a hand-made list of lines with the text expected from it, and one static call per row is
 * compared with that, so no image or engine is needed.
 */
#include "platform/OCRService.h"

#include <QTest>

// The order in which recognised lines are joined: by the lower edge of their box, from the top.
class TestOCRLineOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void joinLinesByHeight_data()
    {
        QTest::addColumn<QList<OCRService::Line>>("lines");
        QTest::addColumn<QString>("expected");
        // The y of the rectangle is the lower edge, measured upwards: 0.8 lies above 0.3 and is
        // joined first.
        auto line = [](qreal x, qreal lowerEdge, const char *text) {
            return OCRService::Line{QRectF(x, lowerEdge, 0.3, 0.05), QString::fromUtf8(text)};
        };
        QTest::newRow("none") << QList<OCRService::Line>{} << QString();
        QTest::newRow("two lines, given bottom first")
            << QList<OCRService::Line>{line(0.1, 0.3, "second"), line(0.1, 0.8, "first")}
            << QStringLiteral("first\nsecond");
        // Columns side by side are interleaved by height; x plays no part.
        QTest::newRow("two columns") << QList<OCRService::Line>{line(0.05, 0.9, "L1"), line(0.05, 0.7, "L2"),
                                                                line(0.55, 0.85, "R1"), line(0.55, 0.65, "R2")}
                                     << QStringLiteral("L1\nR1\nL2\nR2");
        // Ties need a stable sort: both lines at 0.5 stay as given, although "right" has the
        // larger x.
        QTest::newRow("equal lower edges keep their order")
            << QList<OCRService::Line>{line(0.6, 0.5, "right"), line(0.1, 0.5, "left"), line(0.1, 0.2, "below")}
            << QStringLiteral("right\nleft\nbelow");
        QTest::newRow("a line without text adds nothing") << QList<OCRService::Line>{
            line(0.1, 0.8, "top"), OCRService::Line{QRectF(0.1, 0.5, 0.2, 0.1), std::nullopt},
            line(0.1, 0.2, "bottom")} << QStringLiteral("top\nbottom");
    }

    void joinLinesByHeight()
    {
        QFETCH(QList<OCRService::Line>, lines);
        QFETCH(QString, expected);
        QCOMPARE(OCRService::joinLinesByHeight(lines), expected);
    }

    void errorTexts()
    {
        // The invalid-image kind has its own text, while a failed engine's detail comes back
        // unchanged. The outer parentheses keep the commas in braces from splitting the macro's
        // arguments.
        QCOMPARE((OCRService::OCRError{OCRService::OCRError::Kind::invalidImage, {}}.description()),
                 QStringLiteral("Failed to convert image for text recognition."));
        QCOMPARE(
            (OCRService::OCRError{OCRService::OCRError::Kind::engineFailed, QStringLiteral("no model")}.description()),
            QStringLiteral("no model"));
    }
};

QTEST_GUILESS_MAIN(TestOCRLineOrder)
#include "tst_ocrlineorder.moc"
