/*
 * Checks the arithmetic that sizes, places, zooms and grows a panel, using plain rectangles with
 * no window or screen. A data slot lists inputs with the expected result and the slot of the
 * matching name passes them to one PanelGeometry function. Frames go in and come out in desktop
 * space, where y grows upwards; spacesFlip covers the conversion to and from Qt's downward y. The
 * visible frame is constant and shared, so no test depends on another having run.
 */
#include "panel/window/PanelGeometry.h"

#include <QTest>

using namespace PanelGeometry;

// Desktop space throughout: a QRectF's y() is its bottom edge. The visible frame below is a
// 1440 by 875 screen area starting 25 above the bottom (as above a dock).
class TestPanelGeometry : public QObject
{
    Q_OBJECT

    const QRectF visible{0, 25, 1440, 850};

private Q_SLOTS:
    // A font step away from 13 changes the size by 13 in width and 16 in height: at 10 it is 620 -
    // 39 = 581 by 520 - 48 = 472, at 26 it is 620 + 169 = 789 by 520 + 208 = 728. A fitted width
    // replaces the computed one between the base width and 1000, and the height still follows the
    // font size.
    void initialSize_data()
    {
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<bool>("scales");
        QTest::addColumn<qreal>("requested");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("13") << 13 << true << 0.0 << QSizeF(620, 520);
        QTest::newRow("10") << 10 << true << 0.0 << QSizeF(581, 472);
        QTest::newRow("26") << 26 << true << 0.0 << QSizeF(789, 728);
        QTest::newRow("error panel ignores size") << 26 << false << 0.0 << QSizeF(620, 520);
        QTest::newRow("fitted narrower than base") << 13 << true << 400.0 << QSizeF(620, 520);
        QTest::newRow("fitted") << 13 << true << 812.5 << QSizeF(812.5, 520);
        QTest::newRow("fitted capped") << 13 << true << 1400.0 << QSizeF(1000, 520);
        QTest::newRow("fitted at 26 capped") << 26 << true << 1400.0 << QSizeF(1000, 728);
    }
    void initialSize()
    {
        QFETCH(int, fontSize);
        QFETCH(bool, scales);
        QFETCH(qreal, requested);
        QFETCH(QSizeF, expected);
        // A requested width of 0 in the table stands for no fitted width and is passed as an empty
        // optional.
        const std::optional<qreal> width = requested > 0 ? std::optional<qreal>(requested) : std::nullopt;
        QCOMPARE(initialContentSize(fontSize, scales, width), expected);
    }

    // The place below the anchor is tried first, then the one above, then the bottom of the
    // visible frame. For the second row, below would start at 200 - 8 - 520 = -328, under the
    // frame's 25, so the panel goes to 200 + 18 + 8 = 226. The tall anchor leaves no room above
    // either, as 708 + 520 passes the top at 875.
    void placement_data()
    {
        QTest::addColumn<QSizeF>("panel");
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<bool>("fromSelection");
        QTest::addColumn<QRectF>("expected");
        // Top of the panel 8 below the selection, left edges aligned.
        QTest::newRow("below selection") << QSizeF(620, 520) << QRectF(300, 700, 200, 18) << true
                                         << QRectF(300, 700 - 8 - 520, 620, 520);
        // Not enough room below: bottom 8 above the selection.
        QTest::newRow("above selection") << QSizeF(620, 520) << QRectF(300, 200, 200, 18) << true
                                         << QRectF(300, 226, 620, 520);
        // Fits neither below nor above: at the bottom of the visible frame.
        QTest::newRow("tall anchor") << QSizeF(620, 520) << QRectF(300, 300, 200, 400) << true
                                     << QRectF(300, 25, 620, 520);
        // Pointer at (700, 600): centred on it, top 20 below it.
        QTest::newRow("mouse") << QSizeF(620, 520) << mouseAnchor(QPointF(700, 600)) << false
                               << QRectF(700 - 310, 600 - 20 - 520, 620, 520);
        // Centring would put the left edge at 10 - 310 = -300, so the panel is moved right to 0.
        // The selection row below is moved left in the same way, from 1300 to 820.
        QTest::newRow("mouse at left edge")
            << QSizeF(620, 520) << mouseAnchor(QPointF(10, 600)) << false << QRectF(0, 60, 620, 520);
        QTest::newRow("selection at right edge")
            << QSizeF(620, 520) << QRectF(1300, 700, 100, 18) << true << QRectF(1440 - 620, 172, 620, 520);
        // Larger than the visible frame: shrunk to it, at its bottom left.
        QTest::newRow("too large") << QSizeF(2000, 1200) << QRectF(300, 700, 10, 10) << true
                                   << QRectF(0, 25, 1440, 850);
    }
    void placement()
    {
        QFETCH(QSizeF, panel);
        QFETCH(QRectF, anchor);
        QFETCH(bool, fromSelection);
        QFETCH(QRectF, expected);
        QCOMPARE(placedFrame(panel, visible, anchor, fromSelection), expected);
    }

    // A rectangle's y changes from its top edge to its bottom edge, so its height is subtracted as
    // well: 768 - 50 - 548 = 170. A point has no height: 768 - 700 = 68. Converting back must give
    // the first rectangle again.
    void spacesFlip()
    {
        // A 1024 by 768 primary screen: Qt's top-left (100, 50) panel of 620 by 548.
        const QRectF qt(100, 50, 620, 548);
        const QRectF desktop = toDesktopSpace(qt, 768);
        QCOMPARE(desktop, QRectF(100, 768 - 50 - 548, 620, 548));
        QCOMPARE(toQtSpace(desktop, 768), qt);
        QCOMPARE(toDesktopSpace(QPointF(10, 700), 768), QPointF(10, 68));
    }

    // The frame spans 100 to 720 across and 100 to 700 upwards. A press up to 4 beyond an edge
    // still counts as inside and one 6 beyond is outside; the rows leave the exact limit between
    // them open.
    void outsidePress_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("outside");
        QTest::newRow("inside") << QPointF(300, 300) << false;
        QTest::newRow("4 left of the edge") << QPointF(96, 300) << false;
        QTest::newRow("6 left of the edge") << QPointF(94, 300) << true;
        QTest::newRow("4 above the top") << QPointF(300, 704) << false;
        QTest::newRow("6 above the top") << QPointF(300, 706) << true;
        QTest::newRow("6 right of the edge") << QPointF(726, 300) << true;
    }
    void outsidePress()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, outside);
        QCOMPARE(isOutsidePress(QRectF(100, 100, 620, 600), point), outside);
    }

    // Shift is accepted with plus, which many keyboard layouts type with it, but not with minus.
    // The keypad flag is ignored, while Alt or the Meta key rules a zoom out.
    void zoomKeys_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("step");
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("ctrl =") << ctrl << int(Qt::Key_Equal) << 1;
        QTest::newRow("ctrl +") << ctrl << int(Qt::Key_Plus) << 1;
        QTest::newRow("ctrl shift +") << (ctrl | shift) << int(Qt::Key_Plus) << 1;
        QTest::newRow("ctrl keypad +") << (ctrl | int(Qt::KeypadModifier)) << int(Qt::Key_Plus) << 1;
        QTest::newRow("ctrl -") << ctrl << int(Qt::Key_Minus) << -1;
        QTest::newRow("ctrl shift -") << (ctrl | shift) << int(Qt::Key_Minus) << 0;
        QTest::newRow("ctrl alt =") << (ctrl | int(Qt::AltModifier)) << int(Qt::Key_Equal) << 0;
        QTest::newRow("super =") << int(Qt::MetaModifier) << int(Qt::Key_Equal) << 0;
        QTest::newRow("plain =") << 0 << int(Qt::Key_Equal) << 0;
        QTest::newRow("ctrl a") << ctrl << int(Qt::Key_A) << 0;
    }
    void zoomKeys()
    {
        QFETCH(int, modifiers);
        QFETCH(int, key);
        QFETCH(int, step);
        // A key that doesn't zoom gives an empty optional, which the table writes as step 0.
        QCOMPARE(fontZoomStep(Qt::KeyboardModifiers(modifiers), key).value_or(0), step);
    }

    // Sizes run from 10 to 26. A step past either end gives an empty optional and not the limit
    // itself, so a caller can tell that nothing changes.
    void zoomLimits()
    {
        QCOMPARE(zoomedFontSize(13, 1), std::optional<int>(14));
        QCOMPARE(zoomedFontSize(25, 1), std::optional<int>(26));
        QCOMPARE(zoomedFontSize(26, 1), std::nullopt);
        QCOMPARE(zoomedFontSize(11, -1), std::optional<int>(10));
        QCOMPARE(zoomedFontSize(10, -1), std::nullopt);
    }

    // A step adds or removes 13 by 16, as in initialSize, with the top edge held: growing from 520
    // to 536 moves y from 180 to 700 - 536 = 164. Keeping the frame visible comes before holding
    // the top: at the bottom, y would be 545 - 536 = 9 and is raised to 25, so the top moves up
    // instead.
    void resizeOnStep_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<int>("step");
        QTest::addColumn<QRectF>("expected");
        // The top edge (y + height = 700) stays.
        QTest::newRow("grow") << QRectF(100, 180, 620, 520) << 1 << QRectF(100, 164, 633, 536);
        QTest::newRow("shrink") << QRectF(100, 180, 620, 520) << -1 << QRectF(100, 196, 607, 504);
        QTest::newRow("shrink stops at minimum") << QRectF(100, 280, 580, 420) << -1 << QRectF(100, 280, 580, 420);
        // Growing past the bottom of the visible frame is pushed back into it.
        QTest::newRow("grow at bottom") << QRectF(100, 25, 620, 520) << 1 << QRectF(100, 25, 633, 536);
        QTest::newRow("grow at right edge") << QRectF(820, 180, 620, 520) << 1 << QRectF(807, 164, 633, 536);
        QTest::newRow("capped by visible") << QRectF(0, 25, 1440, 850) << 1 << QRectF(0, 25, 1440, 850);
    }
    void resizeOnStep()
    {
        QFETCH(QRectF, frame);
        QFETCH(int, step);
        QFETCH(QRectF, expected);
        QCOMPARE(resizedForFontStep(frame, QSizeF(580, 420), visible, step), expected);
    }

    // The height grows towards 720 but by no more than 220, downwards first and then upwards for
    // the rest. A height of 420 would need 300 and gets 220, reaching 640. A frame already 720
    // high stays as it is.
    void wordMeaningGrowth_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QRectF>("expected");
        // 100 free below, plenty above: 100 down and 100 up.
        QTest::newRow("down then up") << QRectF(100, 125, 620, 520) << QRectF(100, 25, 620, 720);
        QTest::newRow("all down") << QRectF(100, 300, 620, 520) << QRectF(100, 100, 620, 720);
        QTest::newRow("cap 220") << QRectF(100, 400, 620, 420) << QRectF(100, 180, 620, 640);
        QTest::newRow("tall enough") << QRectF(100, 100, 620, 720) << QRectF(100, 100, 620, 720);
        QTest::newRow("at bottom grows up") << QRectF(100, 25, 620, 520) << QRectF(100, 25, 620, 720);
        // Below the visible frame: grows only upwards, by the full extra.
        QTest::newRow("below visible") << QRectF(100, 0, 620, 520) << QRectF(100, 0, 620, 720);
        // Just the 145 that are needed are added, all downwards: 300 - 145 = 155, and the top
        // stays at 875.
        QTest::newRow("top at visible top") << QRectF(100, 300, 620, 575) << QRectF(100, 155, 620, 720);
    }
    void wordMeaningGrowth()
    {
        QFETCH(QRectF, frame);
        QFETCH(QRectF, expected);
        QCOMPARE(grownForWordMeaning(frame, visible), expected);
    }

    // The chip is 80 by 24, centred on the anchor and 1 above it: x is 450 - 40 = 410 and y is 500
    // + 16 + 1 = 517. In the second row its top would reach 860 + 14 + 1 + 24 = 899, past 875, so
    // it goes 1 below the line. Sideways it is kept within the visible frame.
    void chipPlacement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("above the line") << QRectF(400, 500, 100, 16) << QPointF(450 - 40, 517);
        // Near the top of the visible frame: below the line.
        QTest::newRow("below near top") << QRectF(400, 860, 100, 14) << QPointF(410, 860 - 24 - 1);
        QTest::newRow("right edge") << QRectF(1400, 500, 40, 16) << QPointF(1440 - 80, 517);
        QTest::newRow("left edge") << QRectF(0, 500, 10, 16) << QPointF(0, 517);
    }
    void chipPlacement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(QPointF, expected);
        QCOMPARE(chipOrigin(anchor, QSizeF(80, 24), visible), expected);
    }
};

// No application object is created, which suffices while the tests do nothing but arithmetic; a
// test that opens a widget would need another macro.
QTEST_APPLESS_MAIN(TestPanelGeometry)
#include "tst_panelgeometry.moc"
