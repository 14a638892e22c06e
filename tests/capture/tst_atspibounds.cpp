/*
 * Feeds corner and size numbers to boundedRect as 64-bit values, wide enough to hold sums past
 * INT_MAX, and checks whether a rectangle comes back. Each row of the data slot becomes one run of
 * the test slot, with kept as the expected outcome.
 */
#include "platform/atspi/AtspiBus.h"

#include <QTest>

#include <climits>

// An application's answer for where a text range is: numbers past any screen are refused rather
// than made into a rectangle whose corners overflow.
class TestAtspiBounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boundsAreKeptOrRefused_data()
    {
        QTest::addColumn<qint64>("x");
        QTest::addColumn<qint64>("y");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<bool>("kept");

        QTest::newRow("on the screen") << qint64(500) << qint64(300) << qint64(120) << qint64(18) << true;
        QTest::newRow("left of the screen") << qint64(-200) << qint64(-40) << qint64(120) << qint64(18) << true;
        QTest::newRow("empty range") << qint64(10) << qint64(10) << qint64(0) << qint64(0) << true;
        // The sum of x and width is INT_MAX + 90, more than an int edge can hold.
        QTest::newRow("right edge overflows")
            << qint64(INT_MAX - 10) << qint64(0) << qint64(100) << qint64(18) << false;
        QTest::newRow("bottom edge overflows")
            << qint64(0) << qint64(INT_MAX) << qint64(10) << qint64(INT_MAX) << false;
        // Here 0 + INT_MAX still fits an int, so the refusal has to come from a limit tighter than
        // overflow; the same goes for INT_MIN + 10 below.
        QTest::newRow("huge width") << qint64(0) << qint64(0) << qint64(INT_MAX) << qint64(18) << false;
        QTest::newRow("far left") << qint64(INT_MIN) << qint64(0) << qint64(10) << qint64(10) << false;
        QTest::newRow("negative size") << qint64(0) << qint64(0) << qint64(-5) << qint64(10) << false;
    }

    void boundsAreKeptOrRefused()
    {
        QFETCH(qint64, x);
        QFETCH(qint64, y);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(bool, kept);
        const std::optional<QRect> rect = boundedRect(x, y, width, height);
        QCOMPARE(rect.has_value(), kept);
        // A refused row ends here, since there is no rectangle to read.
        if (kept) {
            QCOMPARE(rect->x(), int(x));
            QCOMPARE(rect->y(), int(y));
            QCOMPARE(rect->width(), int(width));
            QCOMPARE(rect->height(), int(height));
        }
    }
};

QTEST_GUILESS_MAIN(TestAtspiBounds)
#include "tst_atspibounds.moc"
