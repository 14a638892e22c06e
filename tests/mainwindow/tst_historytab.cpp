/*
 * Fills the shared history store with records and checks what the history tab makes of them: the
 * rows and footer, the search, deleting and clearing, and the detail view with its copying. Each
 * case starts from reset folders and a newly opened container; seed() saves the records, and a tab
 * then reads them from the store. Searches answer later, so searchFor() waits for searchFinished
 * before results are read. Cases that look at the detail wait until it has slid into place,
 * because pictures and clicks depend on its position.
 */
#include "support/testenv.h"

#include "core/AppState.h"
#include "core/HistoryStore.h"
#include "core/WindowFonts.h"
#include "mainwindow/HistoryDetailView.h"
#include "mainwindow/HistoryRow.h"
#include "mainwindow/HistoryTab.h"
#include "mainwindow/RelativeTime.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/content/AlternativeRow.h"
#include "panel/content/ContentLabel.h"
#include "panel/content/GrammarContent.h"
#include "panel/content/ResultCardBackground.h"
#include "panel/content/TranslationContent.h"
#include "panel/content/WordMeaningPanel.h"
#include "panel/text/SelectableResultText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

// A short form of a record. By default it becomes a translation; with grammar set it becomes a
// refinement.
struct Seed
{
    QString original;
    QString result;
    bool grammar = false;
};

// Gives each record a new id, so two seeds with equal texts remain two records. Translations are
// always Spanish to English, and refinements carry no issues and no alternatives, which the detail
// checks rely on.
HistoryRecord makeRecord(const Seed &seed, double seconds)
{
    if (seed.grammar)
        return HistoryRecord(GrammarResult{
            QUuid::createUuid(), seed.original, seed.result, {}, {}, QStringLiteral("**Why:** ok"), RefDate{seconds}});
    return HistoryRecord(TranslationResult{QUuid::createUuid(), seed.original, seed.result, QStringLiteral("Spanish"),
                                           QStringLiteral("English"), RefDate{seconds}});
}

// Keeps the order of the records, so comparing with a list checks the sorting as well as the
// selection.
QStringList originalsOf(const QList<HistoryRecord> &records)
{
    QStringList originals;
    for (const HistoryRecord &record : records)
        originals << record.originalText;
    return originals;
}

// Types the query and waits for its results: the search runs off the UI thread.
bool searchFor(HistoryTab &tab, const QString &query)
{
    // The spy has to exist before the text is set, or an early answer would be missed. The result
    // is false if no answer comes within ten seconds.
    QSignalSpy finished(&tab, &HistoryTab::searchFinished);
    tab.setSearchText(query);
    return finished.wait(10000) && tab.searchText() == query;
}

} // namespace

class TestHistoryTab : public QObject
{
    Q_OBJECT

private:
    // Seeds are stored oldest first: the last one is the newest.
    static void seed(const QList<Seed> &seeds)
    {
        HistoryContainer *container = HistoryStore::shared().container();
        // Begins one hour per seed in the past and moves on by a minute for each. With three seeds
        // the start is 10800 seconds ago and the records are 10740, 10680 and 10620 seconds old.
        // The times are distinct, so the order is definite, and none lies in the future.
        double seconds = RefDate::now().seconds - 3600.0 * seeds.size();
        for (const Seed &s : seeds)
            container->insert(makeRecord(s, seconds += 60));
        QVERIFY(container->save());
    }

    static void seedNumbered(int count)
    {
        QList<Seed> seeds;
        // Even numbers become refinements and odd ones translations. The highest number is the
        // newest record.
        for (int i = 0; i < count; ++i)
            seeds.append({QStringLiteral("text %1").arg(i), QStringLiteral("texto %1").arg(i), i % 2 == 0});
        seed(seeds);
    }

    static void storeRefinedRecord()
    {
        HistoryContainer *container = HistoryStore::shared().container();
        // Two alternatives, the second without an explanation, so the detail has to cope with an
        // empty one. The first repeats the corrected text, so the copy test uses the second to
        // tell the two apart.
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
                          QStringLiteral("**Since** takes a point in time; a length of time takes **for**.\n\n"
                                         "- *am living* → *have lived*\n- *since* → *for*"),
                          RefDate::now()}));
        QVERIFY(container->save());
    }

    // Shows the tab and opens the newest record once the detail has slid into place.
    static void openNewest(HistoryTab &tab)
    {
        tab.resize(600, 480);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // Rows are sorted newest first, so the first one is the newest record.
        tab.openItem(tab.rows().first()->item());
        // The detail slides in; the position (0, 0) marks the end of that movement.
        QTRY_COMPARE(tab.detailView()->pos(), QPoint(0, 0));
    }

    static void saveShot(QWidget *widget, const QString &name)
    {
        QVERIFY(widget->grab().toImage().save(TestEnv::outputDir() + QStringLiteral("/history-%1.png").arg(name)));
    }

    static QMessageBox *waitForAlert(HistoryTab &tab)
    {
        // The confirmation may appear only once the event loop runs, so it is polled for. A null
        // result means that it did not become visible in time.
        if (!QTest::qWaitFor([&tab] { return tab.clearConfirmation() && tab.clearConfirmation()->isVisible(); }))
            return nullptr;
        return tab.clearConfirmation();
    }

    static QAbstractButton *alertButton(QMessageBox *box, const QString &text)
    {
        for (QAbstractButton *button : box->buttons()) {
            // A button text may contain an ampersand marking its shortcut letter. It is removed
            // from a copy, so the button itself stays unchanged.
            if (button->text().remove(QLatin1Char('&')) == text)
                return button;
        }
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::resetUserFolders();
        // Opened after the folders are reset, so the container does not carry over the records of
        // the case before.
        QCOMPARE(HistoryStore::openStandardContainer(), QString());
    }

    void relativeTimes_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        // The limit lies between 59 and 60 seconds: the first is still "just now", the second
        // already a minute.
        QTest::newRow("seconds") << qint64(59) << QStringLiteral("just now");
        QTest::newRow("a minute") << qint64(60) << QStringLiteral("1 min. ago");
        // 7259 seconds are two hours and 59 seconds; the rest is dropped, not rounded up.
        QTest::newRow("hours") << qint64(2 * 3600 + 59) << QStringLiteral("2 hr. ago");
        QTest::newRow("one day") << qint64(24 * 3600) << QStringLiteral("1 day ago");
        QTest::newRow("days") << qint64(6 * 24 * 3600) << QStringLiteral("6 days ago");
        // Six days are still given in days, 14 days as two weeks.
        QTest::newRow("weeks") << qint64(14 * 24 * 3600) << QStringLiteral("2 wk. ago");
        // 800 days are two full years of 365 days and 70 days more; the remainder is dropped.
        QTest::newRow("years") << qint64(800 * 24 * 3600) << QStringLiteral("2 yr. ago");
        // A clock set back shows the newest wording rather than a negative time.
        QTest::newRow("future") << qint64(-30) << QStringLiteral("just now");
    }

    void relativeTimes()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // Both times derive from one fixed moment, so the result does not depend on how long the
        // test takes. A negative secondsAgo gives a time after it.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        QCOMPARE(RelativeTime::text(now.addSecs(-secondsAgo), now), text);
    }

    void emptyStoreShowsTheEmptyState()
    {
        HistoryTab tab;
        tab.resize(600, 480);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QVERIFY(tab.isEmptyStateShown());
        // With no records there is nothing to clear or to search, so the button, the footer and
        // the search field all stay away.
        QVERIFY(tab.clearAllButton()->isHidden());
        QVERIFY(tab.footerText().isEmpty());
        QVERIFY(!tab.searchField()->isVisible());
        // The hint names the shortcuts as they are bound now.
        QCOMPARE(HistoryTab::emptyHint(), QStringLiteral("Use Alt + E or Ctrl + E to refine or translate text"));
        // Changed while the tab is open: the label already on screen must follow, from Alt + E to
        // Alt + R.
        AppState::shared().setRefineShortcut({15, ShortcutBinding::Modifiers::Option});
        QVERIFY(tab.findChild<QLabel *>() != nullptr);
        bool shown = false;
        // The hint is looked for by its text among all labels, so the case does not depend on
        // where in the tab it sits.
        for (QLabel *label : tab.findChildren<QLabel *>())
            shown |= label->text() == QStringLiteral("Use Alt + R or Ctrl + E to refine or translate text");
        QVERIFY(shown);
        saveShot(&tab, QStringLiteral("empty"));
    }

    // While the store opens at start the tab shows no "No history yet", and a search typed
    // meanwhile shows its matches once the records are there.
    void searchTypedWhileTheStoreOpens()
    {
        seed({{QStringLiteral("needle in the hay"), QStringLiteral("aguja"), false},
              {QStringLiteral("other"), QStringLiteral("otro"), true}});
        // Drops the open container after the records were saved, so the background opening has to
        // read them back. The spy is created after this line and does not count the change to
        // null.
        HistoryStore::shared().setContainer(nullptr);
        QSignalSpy ready(&HistoryStore::shared(), &HistoryStore::containerChanged);
        HistoryStore::shared().openStandardContainerInBackground();
        HistoryTab tab;
        // No container is not the same as an empty one: the tab must not claim that the history is
        // empty before it knows.
        QVERIFY(!tab.isEmptyStateShown());
        tab.setSearchText(QStringLiteral("needle"));
        QVERIFY(tab.displayedRecords().isEmpty());
        QVERIFY(ready.wait(20000));
        // The store being ready does not mean that the search has answered, so the result is
        // waited for on its own.
        QTRY_COMPARE_WITH_TIMEOUT(originalsOf(tab.displayedRecords()), QStringList{"needle in the hay"}, 10000);
        tab.setSearchText(QString());
        // Clearing the search shows the list at once, newest first, without a wait.
        QCOMPARE(originalsOf(tab.displayedRecords()), (QStringList{"other", "needle in the hay"}));
    }

    void footerFrom51Records_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("footer");
        // 50 records just fit in the list, so the footer is empty; the 51st makes it appear.
        QTest::newRow("50") << 50 << QString();
        QTest::newRow("51") << 51 << QStringLiteral("Showing latest 50 of 51 — use search to find older entries");
    }

    void footerFrom51Records()
    {
        QFETCH(int, count);
        QFETCH(QString, footer);
        seedNumbered(count);
        HistoryTab tab;
        tab.resize(600, 480);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QCOMPARE(tab.recordCount(), count);
        QCOMPARE(tab.rows().size(), 50);
        // Numbering starts at 0, so with 51 records the newest is "text 50".
        QCOMPARE(tab.rows().first()->record().originalText, QStringLiteral("text %1").arg(count - 1));
        QCOMPARE(tab.footerText(), footer);
        QVERIFY(!tab.clearAllButton()->isHidden());
        if (count == 51)
            saveShot(&tab, QStringLiteral("list"));
        // A search hides the footer.
        QVERIFY(searchFor(tab, QStringLiteral("text")));
        QVERIFY(tab.footerText().isEmpty());
        // Each seeded text contains "text", and a search is not held to the 50 rows of the plain
        // list: with 51 records all 51 are found.
        QCOMPARE(tab.rows().size(), count);
        tab.clearSearchButton()->click();
        QCOMPARE(tab.searchText(), QString());
        // Back to the latest 50 immediately; emptying the field needs no search and no wait.
        QCOMPARE(tab.rows().size(), 50);
        QCOMPARE(tab.footerText(), footer);
    }

    void searchMatches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("capitals find lower case") << QStringLiteral("HELLO") << QStringList{"say hello"};
        QTest::newRow("result text, any case") << QStringLiteral("mundo") << QStringList{"big world"};
        QTest::newRow("percent is literal") << QStringLiteral("%") << QStringList{"100% sure"};
        // As a wildcard for one character this would find every record. Only the one with a real
        // underscore may come up.
        QTest::newRow("underscore is literal") << QStringLiteral("_") << QStringList{"snake_case"};
        // Read as a pattern this would match "100% sure", from the 1 to the e. Taken literally it
        // is in none of the texts.
        QTest::newRow("percent is no wildcard") << QStringLiteral("1%e") << QStringList{};
        // Read as a pattern this would match "say hello". Literally it occurs nowhere.
        QTest::newRow("underscore is no wildcard") << QStringLiteral("S_Y") << QStringList{};
        // The C++ literal stands for one backslash and a T, found in "C:\temp" regardless of case.
        QTest::newRow("backslash is literal") << QStringLiteral("\\T") << QStringList{"C:\\temp"};
        QTest::newRow("quote is literal") << QStringLiteral("' OR 1=1 --") << QStringList{"it' OR 1=1 --"};
        // The matching record has two spaces in its original and one in its result, so the query
        // must be neither trimmed nor collapsed.
        QTest::newRow("spaces are searched as they are") << QStringLiteral("  ") << QStringList{"two  spaces"};
        QTest::newRow("unicode lower-casing") << QStringLiteral("ÉTÉ") << QStringList{"un été"};
        QTest::newRow("unicode in the result text") << QStringLiteral("ÜBER") << QStringList{"over it"};
        // The order is the reverse of the seeding. "un été" is here because of the e in its
        // result, "a summer", not because é counts as e. "big world" and the record with the quote
        // have no e in either text and are missing.
        QTest::newRow("newest first") << QStringLiteral(
            "e") << QStringList{"over it", "C:\\temp", "un été", "two  spaces", "snake_case", "100% sure", "say hello"};
        QTest::newRow("no match") << QStringLiteral("zebra") << QStringList{};
    }

    void searchMatches()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        // The order of these seeds is the order of age, the last being the newest, and the "newest
        // first" row depends on it. Changing a text can alter the matches of several rows.
        seed({{QStringLiteral("say hello"), QStringLiteral("di hola")},
              {QStringLiteral("big world"), QStringLiteral("Gran Mundo")},
              {QStringLiteral("100% sure"), QStringLiteral("seguro"), true},
              {QStringLiteral("snake_case"), QStringLiteral("snake case")},
              {QStringLiteral("it' OR 1=1 --"), QStringLiteral("x")},
              {QStringLiteral("two  spaces"), QStringLiteral("two spaces"), true},
              {QStringLiteral("un été"), QStringLiteral("a summer")},
              {QStringLiteral("C:\\temp"), QStringLiteral("carpeta")},
              {QStringLiteral("over it"), QStringLiteral("Über alles")}});
        HistoryTab tab;
        QVERIFY(searchFor(tab, query));
        QCOMPARE(originalsOf(tab.displayedRecords()), found);
        QCOMPARE(tab.rows().size(), found.size());
        // A search without matches is not an empty history, so the empty state must not appear.
        QVERIFY(!tab.isEmptyStateShown());
        QVERIFY(tab.footerText().isEmpty());
        if (found.isEmpty()) {
            tab.resize(600, 480);
            saveShot(&tab, QStringLiteral("search-no-match"));
        }
    }

    void ctrlFFocusesTheSearch()
    {
        HistoryTab tab;
        tab.resize(600, 480);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // Keyboard focus needs an active window, and activation may take a moment; that is why the
        // last check is retried.
        tab.activateWindow();
        QTest::keyClick(&tab, Qt::Key_F, Qt::ControlModifier);
        // Without records the search field is hidden, so the shortcut must not move the focus into
        // it.
        QVERIFY(!tab.searchField()->hasFocus());
        seedNumbered(2);
        // The tab was already open when the records were saved, so it has to pick up the change
        // from the store by itself.
        QVERIFY(tab.searchField()->isVisible());
        QTest::keyClick(&tab, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(tab.searchField()->hasFocus());
    }

    // Every record can be found, however old; a broad search shows the newest 100 matches.
    void searchReachesOlderRecords()
    {
        QList<Seed> seeds{{QStringLiteral("ancient needle"), QStringLiteral("aguja")},
                          {QStringLiteral("old"), QStringLiteral("Ágil y viejo")}};
        // Two hundred newer records push the first two far beyond the 50 of the plain list and the
        // 100 of a search. Together that makes 202.
        for (int i = 0; i < 2 * HistoryStore::searchLimit; ++i)
            seeds.append({QStringLiteral("hay %1").arg(i), QStringLiteral("heno")});
        seed(seeds);
        HistoryTab tab;
        QCOMPARE(tab.footerText(), HistoryTab::footerFormat(50, 202));
        QVERIFY(searchFor(tab, QStringLiteral("NEEDLE")));
        QCOMPARE(originalsOf(tab.displayedRecords()), QStringList{"ancient needle"});
        QVERIFY(searchFor(tab, QStringLiteral("ágil")));
        QCOMPARE(originalsOf(tab.displayedRecords()), QStringList{"old"});
        // 200 records match and the newest 100 are shown, from "hay 199" down to "hay 100". The
        // footer stays empty even though the matches were cut.
        QVERIFY(searchFor(tab, QStringLiteral("hay")));
        QCOMPARE(tab.displayedRecords().size(), 100);
        QCOMPARE(tab.displayedRecords().first().originalText, QStringLiteral("hay 199"));
        QCOMPARE(tab.displayedRecords().last().originalText, QStringLiteral("hay 100"));
        QCOMPARE(tab.footerText(), QString());

        // Found, so it can be deleted on its own.
        QVERIFY(searchFor(tab, QStringLiteral("needle")));
        tab.rows().first()->deleteButton()->click();
        // 202 less the deleted record. The search result must be empty without a new search.
        QCOMPARE(*HistoryStore::shared().container()->count(), 201);
        QVERIFY(tab.displayedRecords().isEmpty());
    }

    // Typing fast searches once, when the typing pauses, and shows what the last text finds;
    // the answer comes later, while the UI thread goes on.
    void typedTextIsSearchedOnceWhenTypingPauses()
    {
        // The first query below would find all three records, the second two, and the last only
        // the middle one. The single match at the end therefore shows that the last text was
        // searched.
        seed({{QStringLiteral("\u0436\u0443\u0440"), QStringLiteral("-")},
              {QStringLiteral("\u0416\u0423\u041a"), QStringLiteral("-")},
              {QStringLiteral("\u0436"), QStringLiteral("-")}});
        HistoryTab tab;
        QSignalSpy finished(&tab, &HistoryTab::searchFinished);
        tab.setSearchText(QStringLiteral("\u0436"));
        tab.setSearchText(QStringLiteral("\u0436\u0443"));
        tab.setSearchText(QStringLiteral("\u0416\u0423\u041a"));
        // Setting the text only schedules the search. Nothing may have answered before the event
        // loop runs.
        QVERIFY(finished.isEmpty());
        QVERIFY(tab.displayedRecords().isEmpty());
        QVERIFY(finished.wait(10000));
        QCOMPARE(originalsOf(tab.displayedRecords()), QStringList{"\u0416\u0423\u041a"});
        // Emptied while a search is under way: its answer is not shown.
        tab.setSearchText(QStringLiteral("\u0436\u0443\u0440"));
        tab.setSearchText(QString());
        // One signal came from the search above, the other from emptying the field, which finishes
        // without a wait. The abandoned search adds none.
        QCOMPARE(finished.size(), 2);
        QCOMPARE(tab.displayedRecords().size(), 3);
    }

    void deleteOneRecord()
    {
        seed({{QStringLiteral("keep"), QStringLiteral("guardar")},
              {QStringLiteral("drop me"), QStringLiteral("suelta")}});
        HistoryTab tab;
        // Both records contain an e, so both are shown as search results when the first one is
        // deleted.
        QVERIFY(searchFor(tab, QStringLiteral("e")));
        QCOMPARE(tab.rows().size(), 2);
        HistoryRow *row = tab.rows().first();
        QCOMPARE(row->record().originalText, QStringLiteral("drop me"));
        row->deleteButton()->click();
        // Gone from the store and at once from the search results too.
        QCOMPARE(originalsOf(*HistoryStore::shared().container()->fetch()), QStringList{"keep"});
        QCOMPARE(originalsOf(tab.displayedRecords()), QStringList{"keep"});
        tab.setSearchText(QString());
        QCOMPARE(tab.rows().size(), 1);
        // Delete on a focused row does the same.
        QTest::keyClick(tab.rows().first(), Qt::Key_Delete);
        QCOMPARE(HistoryStore::shared().container()->count(), 0);
        QVERIFY(tab.isEmptyStateShown());
    }

    void clearAllAsksFirst()
    {
        seedNumbered(3);
        HistoryTab tab;
        tab.resize(600, 480);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));

        tab.clearAllButton()->click();
        QMessageBox *alert = waitForAlert(tab);
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Clear All History?"));
        QCOMPARE(alert->informativeText(), QStringLiteral("This action cannot be undone."));
        // Cancel comes first because the records have to survive it for the second half of the
        // case.
        QAbstractButton *cancel = alertButton(alert, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QVERIFY(alertButton(alert, QStringLiteral("Clear All")));
        QVERIFY(alert->grab().toImage().save(TestEnv::outputDir() + QStringLiteral("/history-clear-alert.png")));
        cancel->click();
        // The tab gives the confirmation up only after it has closed. From then on the old pointer
        // must not be used, and the second round fetches a new one.
        QTRY_VERIFY(!tab.clearConfirmation());
        QCOMPARE(HistoryStore::shared().container()->count(), 3);
        QCOMPARE(tab.rows().size(), 3);

        tab.clearAllButton()->click();
        alert = waitForAlert(tab);
        QVERIFY(alert);
        alertButton(alert, QStringLiteral("Clear All"))->click();
        QTRY_VERIFY(!tab.clearConfirmation());
        QCOMPARE(HistoryStore::shared().container()->count(), 0);
        QVERIFY(tab.isEmptyStateShown());
        QVERIFY(tab.clearAllButton()->isHidden());
    }

    void rowsSayWhatTheResultIs_data()
    {
        QTest::addColumn<bool>("grammar");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("title");
        QTest::newRow("refined") << true << "I has a cat"
                                 << "I have a cat"
                                 << "Refine"
                                 << "I have a cat"
                                 << "Refined";
        // The result equals the original, so the row reports that there is nothing to correct
        // instead of repeating the text, and the detail gets a different title.
        QTest::newRow("unchanged") << true << "All good."
                                   << "All good."
                                   << "Refine"
                                   << "No issues found"
                                   << "Looks good!";
        // Canonically equivalent texts count as unchanged: a composed é against e + U+0301.
        QTest::newRow("canonically equal")
            << true << QString::fromUtf8("caf\xc3\xa9") << QString::fromUtf8("cafe\xcc\x81") << "Refine"
            << "No issues found"
            << "Looks good!";
        QTest::newRow("translation") << false << "hola"
                                     << "hello"
                                     << "Translate"
                                     << "hello"
                                     << "Spanish → English";
    }

    void rowsSayWhatTheResultIs()
    {
        QFETCH(bool, grammar);
        QFETCH(QString, original);
        QFETCH(QString, result);
        QFETCH(QString, badge);
        QFETCH(QString, summary);
        QFETCH(QString, title);
        seed({{original, result, grammar}});
        HistoryTab tab;
        tab.resize(600, 480);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        HistoryRow *row = tab.rows().first();
        QCOMPARE(HistoryRow::badgeText(row->item()), badge);
        QCOMPARE(row->summaryShown(), summary);
        QCOMPARE(row->originalShown(), original);
        // A single seed is stored 3600 - 60 = 3540 seconds in the past. That is about 59 minutes,
        // well clear of "just now", which would not end in "ago".
        QVERIFY(row->timeText().endsWith(QStringLiteral(" ago")));

        QTest::mouseClick(row, Qt::LeftButton);
        HistoryDetailView *detail = tab.detailView();
        QVERIFY(detail);
        QVERIFY(tab.selectedItem().has_value());
        QCOMPARE(detail->shownTitle(), title);
        // The detail builds content for one kind only; the other accessor returns null.
        QCOMPARE(detail->grammarContent() != nullptr, grammar);
        QCOMPARE(detail->translationContent() != nullptr, !grammar);
        if (grammar) {
            QVERIFY(detail->grammar()->isComplete());
            // A stored result no longer has a text selection to be put back into, so replacing is
            // not offered.
            QVERIFY(!detail->grammar()->canReplace());
            // Zero even in the "refined" row, because makeRecord() stores no list of issues.
            QCOMPARE(detail->grammar()->issueCount(), 0);
            QCOMPARE(detail->grammar()->correctedText(), result);
        } else {
            QVERIFY(detail->translation()->isComplete());
            QVERIFY(!detail->translation()->canReplace());
            QVERIFY(!detail->translation()->isRichMode());
            QCOMPARE(detail->translation()->translatedText(), result);
            // Opening a stored translation must not start a word lookup.
            QVERIFY(!detail->wordLookup()->isLoading() && detail->wordLookup()->word().isEmpty());
        }
        QTRY_COMPARE(detail->pos(), QPoint(0, 0));
        // The row's tag becomes part of the file name, with hyphens for spaces, so each row keeps
        // its own picture: "canonically equal" gives "detail-canonically-equal".
        saveShot(&tab,
                 QStringLiteral("detail-")
                     + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));

        detail->findChild<QToolButton *>(QStringLiteral("historyBack"))->click();
        QVERIFY(!tab.selectedItem());
        // Going back removes the detail at once, so the pointer taken above must not be used after
        // this click.
        QVERIFY(!tab.detailView());
        QCOMPARE(tab.rows().size(), 1);
    }

    // The result-panel font size does not reach the history detail.
    void detailKeepsTheDefaultSize()
    {
        AppState::shared().setResultPanelFontSize(20);
        seed({{QStringLiteral("hola"), QStringLiteral("hello")}});
        HistoryTab tab;
        tab.openItem(tab.rows().first()->item());
        // The panel is set to 20, but the detail must stay at 13.
        QCOMPARE(WindowFonts::of(tab.detailView()).bodySize, 13);
    }

    // Copy and replace both copy: the corrected card and an alternative row alike.
    void copyAndReplaceBothCopy()
    {
        storeRefinedRecord();
        HistoryTab tab;
        openNewest(tab);
        GrammarContent *content = tab.detailView()->grammarContent();
        QVERIFY(content);
        content->flush();
        QCOMPARE(content->correctedLabel()->text(), QStringLiteral("Corrected · Double-click to copy"));
        QCOMPARE(content->alternativeRows().size(), 2);
        QVERIFY(content->explanationSection()->isVisible());
        saveShot(&tab, QStringLiteral("detail-refine"));

        // Started before the first copy. The toast is therefore on screen for no longer than this
        // timer runs, and the lower limit at the end holds although a second copy follows.
        QElapsedTimer shown;
        shown.start();
        // The point lies near the corner of the card; without it QTest would click the centre.
        QTest::mouseDClick(content->correctedCard(), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("I have lived here for two years."));
        QVERIFY(tab.isToastShown());
        saveShot(&tab, QStringLiteral("copied"));
        // The second alternative differs from the corrected text already on the clipboard, so the
        // comparison shows that this copy really took place.
        QTest::mouseDClick(content->alternativeRows().at(1)->card(), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("I've been living here for two years."));
        QTRY_VERIFY_WITH_TIMEOUT(!tab.isToastShown(), 4000);
        // The 200 ms leave room for timers that fire a little early.
        QVERIFY(shown.elapsed() >= HistoryTab::toastDurationMs - 200);
    }

    // A clicked word of a stored translation looks nothing up, and no meaning card is left
    // waiting for an answer that never comes.
    void wordClickStartsNoLookup()
    {
        HistoryContainer *container = HistoryStore::shared().container();
        container->insert(HistoryRecord(TranslationResult{
            QUuid::createUuid(), QStringLiteral("Vivo aquí desde hace dos años y me encanta el barrio."),
            QStringLiteral("I have lived here for two years and I love the neighbourhood."), QStringLiteral("Spanish"),
            QStringLiteral("English"), RefDate::now()}));
        QVERIFY(container->save());
        HistoryTab tab;
        openNewest(tab);
        HistoryDetailView *detail = tab.detailView();
        TranslationContent *content = detail->translationContent();
        QVERIFY(content && !detail->grammarContent());
        saveShot(&tab, QStringLiteral("detail-translation"));

        // The range says where the word lies in the original: "barrio" starts at position 46 and
        // is 6 characters long. The signal is emitted directly, so no pixel position has to be
        // worked out.
        Q_EMIT content->originalText()->wordClicked(ResultWordHit{QStringLiteral("barrio"), {46, 6}});
        QVERIFY(!content->showsWordMeaning());
        QVERIFY(!content->wordMeaningPanel()->isVisible());
        QCOMPARE(content->highlightedLookup(), std::nullopt);
        QVERIFY(detail->wordLookup()->word().isEmpty());
        QVERIFY(!detail->wordLookup()->isLoading());
        // Copying has to go on working after a word click that led to nothing.
        QTest::mouseDClick(content->translationCard(), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("I have lived here for two years and I love the neighbourhood."));
        QVERIFY(tab.isToastShown());
    }

    // A stored single word shows as the translation it was stored as.
    void singleWordRecord()
    {
        seed({{QStringLiteral("serendipia"), QStringLiteral("serendipity")}});
        HistoryTab tab;
        openNewest(tab);
        TranslationContent *content = tab.detailView()->translationContent();
        content->flush();
        QVERIFY(content->translationCard()->isVisible());
        // One word alone could suggest a dictionary entry, but the record holds a plain
        // translation, so the definition card stays hidden.
        QVERIFY(!content->definitionCard()->isVisible());
        saveShot(&tab, QStringLiteral("detail-single-word"));
    }
};

QTEST_MAIN(TestHistoryTab)
#include "tst_historytab.moc"
