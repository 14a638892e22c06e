/*
 * Checks the coordinate arithmetic of ScreenSpace on plain numbers, without opening a window. One
 * data table takes rectangles from Qt's space to desktop space and back, another turns a desktop
 * selection into a crop rectangle and a pixel size. A third test follows a drag from view points
 * to global coordinates.
 */
#include "app/screenshot/ScreenSpace.h"

#include <QTest>

// Desktop space (origin at the primary screen's lower-left corner, y up) against Qt's and the
// screens' own top-left spaces.
class TestScreenSpace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromQt_data()
    {
        QTest::addColumn<QRectF>("primary");
        QTest::addColumn<QRectF>("qtRect");
        // Here y is the primary's bottom edge minus the rectangle's bottom edge: in the second row
        // 982 - (82 + 200) = 700.
        QTest::addColumn<QRectF>("desktop");
        QTest::newRow("primary itself") << QRectF(0, 0, 1512, 982) << QRectF(0, 0, 1512, 982)
                                        << QRectF(0, 0, 1512, 982);
        QTest::newRow("area near the top")
            << QRectF(0, 0, 1512, 982) << QRectF(100, 82, 300, 200) << QRectF(100, 700, 300, 200);
        // A second screen to the right whose top is 200 px lower than the primary's bottom-aligned one.
        QTest::newRow("screen beside") << QRectF(0, 0, 1512, 982) << QRectF(1512, 102, 1920, 1080)
                                       << QRectF(1512, -200, 1920, 1080);
        // Both axes depend on the primary: x is 0 - 1920 = -1920 and y is 768 - 1080 = -312.
        QTest::newRow("primary not at the origin")
            << QRectF(1920, 0, 1024, 768) << QRectF(0, 0, 1920, 1080) << QRectF(-1920, -312, 1920, 1080);
    }

    void fromQt()
    {
        QFETCH(QRectF, primary);
        QFETCH(QRectF, qtRect);
        QFETCH(QRectF, desktop);
        QCOMPARE(ScreenSpace::fromQt(qtRect, primary), desktop);
        QCOMPARE(ScreenSpace::toQt(desktop, primary), qtRect);
    }

    void viewRectangleToGlobal()
    {
        // Released on the second screen's overlay at view origin (100, 200), 300 by 150.
        const QRectF view = ScreenSpace::rectBetween(QPointF(400, 200), QPointF(100, 350));
        // The drag went leftwards, yet width and height must come out positive.
        QCOMPARE(view, QRectF(100, 200, 300, 150));
        QCOMPARE(ScreenSpace::toGlobal(view, QRectF(1440, 0, 1920, 1080)), QRectF(1540, 200, 300, 150));
        QCOMPARE(ScreenSpace::viewPoint(QPointF(30, 100), 900), QPointF(30, 800));
    }

    void capture_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QRectF>("selection");
        // Measured down from the frame's top edge: the second screen's top is -200 + 1080 = 880,
        // so y is 880 - (0 + 100) = 780.
        QTest::addColumn<QRectF>("source");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("high density") << QRectF(0, 0, 1512, 982) << 2.0 << QRectF(100, 700, 300, 200)
                                      << QRectF(100, 82, 300, 200) << QSize(600, 400);
        QTest::newRow("second screen") << QRectF(1512, -200, 1920, 1080) << 1.0 << QRectF(1612, 0, 400, 100)
                                       << QRectF(100, 780, 400, 100) << QSize(400, 100);
        // 10.7 * 2 = 21.4 gives 21 pixels, while the source rectangle keeps its fraction.
        QTest::newRow("fractions truncate") << QRectF(0, 0, 1512, 982) << 2.0 << QRectF(10, 10, 10.7, 10.7)
                                            << QRectF(10, 961.3, 10.7, 10.7) << QSize(21, 21);
    }

    void capture()
    {
        QFETCH(QRectF, frame);
        QFETCH(qreal, scale);
        QFETCH(QRectF, selection);
        QFETCH(QRectF, source);
        QFETCH(QSize, pixels);
        QCOMPARE(ScreenSpace::sourceRect(selection, frame), source);
        QCOMPARE(ScreenSpace::outputPixels(selection.size(), scale), pixels);
    }
};

QTEST_GUILESS_MAIN(TestScreenSpace)
#include "tst_screenspace.moc"
