/*
 * Builds the history tab over a real store and measures what it draws, then checks that icons are
 * shared. The store is shared by the whole process, so init() replaces its contents before each
 * test and each data row. The layout test depends on that: it looks at a tab without records
 * first, stores two, and builds a second tab that has to list exactly those. At each stage it
 * waits for the window or the detail view to reach its place, saves a picture and then runs the
 * clipping check.
 */
#include "support/ClippedText.h"
#include "support/testenv.h"

#include "core/AppState.h"
#include "core/HistoryStore.h"
#include "mainwindow/HistoryDetailView.h"
#include "mainwindow/HistoryRow.h"
#include "mainwindow/HistoryTab.h"
#include "mainwindow/MainWindowStyle.h"

#include <QTest>

// The history's list, its empty state and its details give every text the room it asks for,
// at the default and the largest font size, in the first window and at 1280x800.
class TestHistoryViews : public QObject
{
    Q_OBJECT

    static void storeRecords()
    {
        // Fetched on each call and not kept, because init() opens the container again before the
        // next data row.
        HistoryContainer *container = HistoryStore::shared().container();
        // Starts two hours back and moves on 60 seconds before each use: the grammar record gets
        // now - 7140 and the translation now - 7080. Both lie in the past, and their order is
        // fixed.
        double seconds = RefDate::now().seconds - 7200;
        // The first alternative has an explanation, the second has none, so the details are laid
        // out both with and without that text.
        const QList<GrammarAlternative> alternatives{
            {QUuid::createUuid(), QStringLiteral("Natural"), QStringLiteral("I have lived here for two years."),
             QStringLiteral("The present perfect for a time that goes on.")},
            {QUuid::createUuid(), QStringLiteral("Casual"), QStringLiteral("I've been living here for two years."),
             QString()},
        };
        container->insert(HistoryRecord(
            GrammarResult{QUuid::createUuid(),
                          QStringLiteral("I am living here since two years."),
                          QStringLiteral("I have lived here for two years."),
                          {},
                          alternatives,
                          QStringLiteral("**Since** takes a point in time; a length of time takes **for**."),
                          RefDate{seconds += 60}}));
        container->insert(HistoryRecord(TranslationResult{
            QUuid::createUuid(), QStringLiteral("Where is the station?"), QStringLiteral("¿Dónde está la estación?"),
            QStringLiteral("English"), QStringLiteral("Spanish"), RefDate{seconds += 60}}));
        QVERIFY(container->save());
    }

private Q_SLOTS:
    // The folders are emptied before the container is opened; the other way round, records of an
    // earlier data row could remain and the count of two rows would fail.
    void init()
    {
        TestEnv::resetUserFolders();
        QCOMPARE(HistoryStore::openStandardContainer(), QString());
    }

    void readable_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QSize>("window");
        // Two font sizes times two windows make four rows. The size given is that of the tab
        // itself: 1248x720 in the row named 1280x800.
        for (const int size : {13, 26}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 pt, first window").arg(size))) << size << QSize(668, 470);
            QTest::newRow(qPrintable(QStringLiteral("%1 pt, 1280x800").arg(size))) << size << QSize(1248, 720);
        }
    }

    void readable()
    {
        QFETCH(int, size);
        QFETCH(QSize, window);
        // Set in the shared state before either tab is built, so both are laid out with this size.
        AppState::shared().setResultPanelFontSize(size);
        const QString suffix = QStringLiteral("%1pt-%2").arg(size).arg(window.width());
        {
            // The block destroys this tab before the records are stored, so it plays no part in
            // the checks of the second one.
            HistoryTab empty;
            empty.resize(window);
            empty.show();
            QVERIFY(QTest::qWaitForWindowExposed(&empty));
            QVERIFY(empty.isEmptyStateShown());
            ClippedText::saveShot(&empty, QStringLiteral("history-empty-") + suffix);
            VERIFY_NOTHING_CLIPPED(&empty);
        }
        storeRecords();
        HistoryTab tab;
        tab.resize(window);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // Also guards the loop below, which takes rows 0 and 1 by index.
        QCOMPARE(tab.rows().size(), 2);
        ClippedText::saveShot(&tab, QStringLiteral("history-list-") + suffix);
        VERIFY_NOTHING_CLIPPED(&tab);
        for (int row = 0; row < 2; ++row) {
            tab.openItem(tab.rows().at(row)->item());
            // The view counts as open once it rests at the origin; a picture taken earlier could
            // show it on its way.
            QTRY_COMPARE(tab.detailView()->pos(), QPoint(0, 0));
            ClippedText::saveShot(&tab, QStringLiteral("history-detail%1-").arg(row) + suffix);
            VERIFY_NOTHING_CLIPPED(tab.detailView());
            tab.closeDetail();
            // Closed means either gone or hidden. The null test has to come first, and the next
            // item opens only after this holds.
            QTRY_VERIFY(!tab.detailView() || !tab.detailView()->isVisible());
        }
    }

    // Every row asks for the same tinted icons: one picture each is made and shared, not one
    // more per row (a history scrolled through thousands of rows kept them all).
    void tintedIconsAreMadeOnce()
    {
        using namespace MainWindowStyle;
        // cacheKey() names the pixel data, not its look: copies of one pixmap share it, while two
        // pixmaps painted separately differ even if they look alike. Equal keys therefore prove
        // that the icon was reused.
        const QPixmap trash = tintedIcon(QStringLiteral("trash"), red(), 12);
        QVERIFY(!trash.isNull());
        QCOMPARE(tintedIcon(QStringLiteral("trash"), red(), 12).cacheKey(), trash.cacheKey());
        QVERIFY(tintedIcon(QStringLiteral("trash"), blue(), 12).cacheKey() != trash.cacheKey());
        // The size is in logical pixels and the last argument scales it: 12 * 2.0 gives 24 real
        // pixels per side.
        QCOMPARE(tintedIcon(QStringLiteral("trash"), red(), 12, 2.0).size(), QSize(24, 24));
    }
};

QTEST_MAIN(TestHistoryViews)
#include "tst_historyviews.moc"
