/*
 * Checks the history from its SQLite file upwards: saving, fetching, deleting and searching in a
 * HistoryContainer, the search index and its build in batches, and HistoryStore, which opens the
 * standard file and moves the old preferences entry into it. Each test works in folders that
 * init() makes afresh. To bring about failures and old file formats, helpers change the store file
 * through connections of their own, beside or before the container under test. One test kills a
 * real writing process; for that, main() lets this same program run as the writer.
 */
#include "core/HistoryMatch.h"
#include "core/HistorySearch.h"
#include "core/HistorySearchIndex.h"
#include "core/HistoryStore.h"
#include "core/JsonCoding.h"
#include "platform/Preferences.h"
#include "platform/SharedInstance.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <mutex>

namespace {

// Passed by killedWriterLosesAtMostOneRecord() and recognised in main(), so both ends share this
// constant.
const char writerOption[] = "--write-history";

// The translated text is the original in upper case. Both contain the same words, so a
// case-insensitive search that finds one finds the other.
HistoryRecord translationRecord(const QString &text, double seconds)
{
    return HistoryRecord(TranslationResult{QUuid::createUuid(), text, text.toUpper(), QStringLiteral("Spanish"),
                                           QStringLiteral("English"), RefDate{seconds}});
}

// Has no corrections, one alternative and a character outside ASCII, so an empty list, a filled
// list and UTF-8 text all pass through the file.
HistoryRecord grammarRecord(const QString &text, double seconds)
{
    const GrammarAlternative alternative{QUuid::createUuid(), QStringLiteral("Natural"), text + QStringLiteral("!"),
                                         QStringLiteral("note")};
    return HistoryRecord(GrammarResult{QUuid::createUuid(),
                                       text,
                                       text + QStringLiteral("!"),
                                       {},
                                       {alternative},
                                       QStringLiteral("**why** ✓"),
                                       RefDate{seconds}});
}

QStringList originalsOf(const QList<HistoryRecord> &records)
{
    QStringList texts;
    for (const HistoryRecord &record : records)
        texts.append(record.originalText);
    return texts;
}

// A file that can't be opened reads as empty bytes, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failing QVERIFY records the failure and leaves only this helper; the calling test goes on. The
// file is closed when the helper returns, so the bytes are written out before the caller's next
// step.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs SQL on the store file through a separate connection, as another process would.
void execOnFile(const QString &path, const QString &sql)
{
    {
        // The handle and the query live in an inner block because removeDatabase() expects that
        // nothing uses the connection any more. QSqlQuery runs one statement at a time on SQLite,
        // so callers pass several statements in separate calls.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-side"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-side"));
}

// A connection of the test's own to the store file, as the index's build has.
class SideConnection
{
public:
    // The local handle ends with the constructor and later uses fetch the connection by name. That
    // leaves no lasting handle in the way when the destructor removes it.
    explicit SideConnection(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
    }
    ~SideConnection() { QSqlDatabase::removeDatabase(name); }
    QSqlDatabase db() const { return QSqlDatabase::database(name); }
    // The store ids a query gives, in order.
    QList<qint64> ids(const QString &sql, const QVariantList &values = {}) const
    {
        // Values are bound to the question marks by position. A query that fails gives {-1}, which
        // differs both from "no rows" and from a real store id, as those are above zero.
        QSqlQuery query(db());
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        QList<qint64> found;
        if (!query.exec())
            return {-1};
        while (query.next())
            found.append(query.value(0).toLongLong());
        return found;
    }

private:
    // Connection names are global to the process, and adding a name again replaces the earlier
    // connection. The counter gives each object a name of its own, even when two exist at once.
    static inline int next = 0;
    const QString name = QStringLiteral("test-side-connection-%1").arg(next++);
};

// Records "entry 0." ... whose store ids run from 1, the oldest first, in a store as a version
// without the search index left it.
void makeUnindexedStore(const QString &path, int count)
{
    {
        // Entry i gets the time i and the store id i + 1, so "entry 9." has id 10. The full stop
        // keeps a search for "entry 12." from finding "entry 120." too. The block closes the
        // container before the index is dropped underneath it.
        std::unique_ptr<HistoryContainer> container = HistoryContainer::open(path);
        QVERIFY(container);
        for (int i = 0; i < count; ++i)
            container->insert(translationRecord(QStringLiteral("entry %1.").arg(i), i));
        QVERIFY(container->save());
    }
    // The triggers have to go as well as the table: left behind, they would still refer to
    // history_search on the next insert or delete.
    for (const char *drop : {"DROP TRIGGER history_search_insert", "DROP TRIGGER history_search_delete",
                             "DROP TRIGGER history_search_update", "DROP TABLE history_search",
                             "DROP TABLE IF EXISTS history_search_build"})
        execOnFile(path, QString::fromLatin1(drop));
}

// Every record is in the search index exactly once, and nothing else is: every text has
// "entry" in it.
void verifyIndexMatchesRecords(const QString &path)
{
    // Compares two sorted lists of ids, so a record that isn't indexed, a stale index row and a
    // double entry would each make them differ. This relies on the index using the store id as its
    // rowid.
    SideConnection side(path);
    const QList<qint64> records = side.ids(QStringLiteral("SELECT store_id FROM history_record ORDER BY store_id"));
    QVERIFY(records.size() > 0);
    const QList<qint64> indexed = side.ids(
        QStringLiteral("SELECT rowid FROM history_search WHERE history_search MATCH '\"entry\"' ORDER BY rowid"));
    QCOMPARE(indexed, records);
    // This insert adds no row. Naming the table as the column makes it a command to the full-text
    // index, which checks its own structure and fails if that is inconsistent.
    QSqlQuery check(side.db());
    QVERIFY2(check.exec(QStringLiteral("INSERT INTO history_search (history_search) VALUES ('integrity-check')")),
             qPrintable(check.lastError().text()));
}

// Messages with their thread, for the lines that must come from a worker.
struct LoggedLine
{
    // Kept to be compared with the current thread, not to be used: the worker may have ended by
    // the time the test reads it.
    QThread *thread;
    QString text;
};
// Guards loggedLines, because the message handler runs on whichever thread logs.
std::mutex loggedMutex;
QList<LoggedLine> loggedLines;
// What qInstallMessageHandler() returned. recordMessage() passes other messages on to it, and the
// test puts it back at the end.
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Lines about the history store are collected and go no further, so that a test can count
    // them. The rest takes the usual way to the test log.
    if (text.startsWith(QLatin1String("[Corvane] The history store"))) {
        const std::lock_guard<std::mutex> lock(loggedMutex);
        loggedLines.append({QThread::currentThread(), text});
        return;
    }
    previousHandler(type, context, text);
}

// The child of the crash test: saves one record at a time and reports each committed index.
int writeHistoryUntilKilled(const QString &path)
{
    // The return values 2 and 3 mean that opening or saving failed. The process then ends by
    // itself, and the parent notices that the reports stop.
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(path);
    if (!container)
        return 2;
    for (int i = 0;; ++i) {
        container->insert(translationRecord(QStringLiteral("record %1").arg(i), i));
        if (!container->save())
            return 3;
        // Printed only after save() has returned, so a number the parent reads stands for a record
        // that must survive the kill.
        std::printf("%d\n", i);
        // Standard output is a pipe here and would be buffered in blocks. Without the flush the
        // parent would get the numbers late or, after the kill, not at all.
        std::fflush(stdout);
    }
}

}

class TestHistoryStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void savedRecordsComeBackNewestFirst();
    void failedSaveKeepsRecordsPending();
    void deletes();
    void searchReachesEveryRecord_data();
    void searchReachesEveryRecord();
    void searchMatchesAlikeAtAnyAge_data();
    void searchMatchesAlikeAtAnyAge();
    void indexAnswersWordsOfManySpellings_data();
    void indexAnswersWordsOfManySpellings();
    void searchOffTheThreadAnswersTheNewestOnly();
    void storeWithoutSearchIndexGetsOne();
    void damagedFileIsKeptAside_data();
    void damagedFileIsKeptAside();
    void storeOfANewerVersionIsLeftAlone();
    void folderInPlaceOfTheStoreIsLeftAlone();
    void openStandardContainer();
    void openStandardContainerFailure();
    void storeWithoutContainerDropsTheRecord();
    void migrateLegacyHistory_data();
    void migrateLegacyHistory();
    void failedMigrationKeepsTheKey();
    void killedWriterLosesAtMostOneRecord();
    void searchIndexBuildKeepsUpWithChanges();
    void searchIndexBuildsBesideSavesAndDeletes();
    void quitDuringIndexBuildLosesNothing();
    void storeOpensOffTheCallingThread_data();
    void storeOpensOffTheCallingThread();
    void resultWaitingAtQuitIsSaved();
    void damagedStoreMidBuildIsKeptAsItWas();

private:
    // 2,500 records, the newest first: "filler 2499" ... "filler 0", some of them "rare", and
    // five older than all of them.
    void seedSearchedStore(HistoryContainer &container);
    QString storePath() const { return m_dir->filePath(QStringLiteral("history.store")); }
    // Made anew for each test, so that no store file is carried over from one to the next.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryStore::init()
{
    TestEnv::resetUserFolders();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestHistoryStore::cleanup()
{
    // The container goes first, so that its file is closed before the folder that may hold it is
    // removed.
    HistoryStore::shared().setContainer(nullptr);
    m_dir.reset();
}

void TestHistoryStore::savedRecordsComeBackNewestFirst()
{
    QString error;
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath(), &error);
    QVERIFY2(container, qPrintable(error));
    QSignalSpy changed(container.get(), &HistoryContainer::changed);

    // The times are out of order, and include a negative one, a long fraction and a tie at 200.25,
    // so neither the order of insertion nor whole seconds could give the expected result.
    const QList<HistoryRecord> inserted{translationRecord(QStringLiteral("middle"), 200.25),
                                        grammarRecord(QStringLiteral("oldest"), -3.5),
                                        grammarRecord(QStringLiteral("newest"), 987654321.000123),
                                        translationRecord(QStringLiteral("tie, inserted last"), 200.25)};
    for (const HistoryRecord &record : inserted)
        container->insert(record);
    // Inserted records are only pending until save(), and a fetch doesn't show them.
    QCOMPARE(container->fetch()->size(), 0);
    QVERIFY(container->save(&error));
    // Four records in one save make one signal, not four.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(container->pendingCount(), 0);

    // At equal times the record inserted last comes first.
    QCOMPARE(originalsOf(*container->fetch()), (QStringList{"newest", "tie, inserted last", "middle", "oldest"}));
    QCOMPARE(originalsOf(*container->fetch(2)), (QStringList{"newest", "tie, inserted last"}));
    // The -1 stands for no limit; the type filter keeps the order by time.
    QCOMPARE(originalsOf(*container->fetch(-1, QStringLiteral("grammar"))), (QStringList{"newest", "oldest"}));
    QCOMPARE(*container->count(), 4);

    // Every property survives the file, and so after reopening.
    container.reset();
    // The first container has been closed by now, so these values come from the file and not from
    // memory.
    container = HistoryContainer::open(storePath(), &error);
    QVERIFY(container && container->movedAsidePath().isEmpty());
    const QList<HistoryRecord> fetched = *container->fetch();
    for (const HistoryRecord &record : inserted) {
        const auto found = std::find_if(fetched.cbegin(), fetched.cend(),
                                        [&](const HistoryRecord &r) { return r.recordId == record.recordId; });
        QVERIFY(found != fetched.cend());
        QVERIFY(found->storeId > 0);
        // The store hands out the id on saving, so it's the one value that may differ from the
        // inserted record. Everything else has to be equal.
        HistoryRecord expected = record;
        expected.storeId = found->storeId;
        QCOMPARE(*found, expected);
    }
}

void TestHistoryStore::failedSaveKeepsRecordsPending()
{
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
    QVERIFY(container);
    // The trigger makes SQLite refuse each insert with the message "disk full", so a failing save
    // can be had without filling a disk.
    execOnFile(storePath(),
               QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON history_record "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));

    container->insert(translationRecord(QStringLiteral("a"), 1));
    container->insert(translationRecord(QStringLiteral("b"), 2));
    QString error;
    QVERIFY(!container->save(&error));
    QVERIFY2(error.contains(QStringLiteral("disk full")), qPrintable(error));
    // Neither record is lost and neither is half written: both stay pending while the file holds
    // none.
    QCOMPARE(container->pendingCount(), 2);
    QCOMPARE(*container->count(), 0);

    execOnFile(storePath(), QStringLiteral("DROP TRIGGER refuse"));
    // Of the two pending records, "a", which was inserted first, is left after this, and the next
    // save writes it alone.
    container->rollback(1);
    QVERIFY(container->save());
    QCOMPARE(originalsOf(*container->fetch()), QStringList{"a"});
}

void TestHistoryStore::deletes()
{
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
    QVERIFY(container);
    for (int i = 0; i < 3; ++i)
        container->insert(translationRecord(QString::number(i), i));
    QVERIFY(container->save());
    // The spy starts after the save, so the two signals counted at the end belong to remove() and
    // removeAll().
    QSignalSpy changed(container.get(), &HistoryContainer::changed);

    const QList<HistoryRecord> records = *container->fetch();
    // The fetch is newest first, so "2", "1", "0", and index 1 is the record "1" in the middle.
    QVERIFY(container->remove(records.at(1).storeId));
    QCOMPARE(originalsOf(*container->fetch()), (QStringList{"2", "0"}));
    QVERIFY(container->removeAll());
    QCOMPARE(*container->count(), 0);
    QCOMPARE(changed.count(), 2);
}

// The five special records get the times 0 to 4 and the fillers 10 to 2509, so all fillers are
// newer. Among the newest 2,000 records are the rare numbers 2300 and 2450, while 5, 200 and 400
// lie behind them.
void TestHistoryStore::seedSearchedStore(HistoryContainer &container)
{
    const QStringList oldest{"Ancient NEEDLE", "50% off", "snake_case old", "Été indien", "zq"};
    for (int i = 0; i < oldest.size(); ++i)
        container.insert(translationRecord(oldest.at(i), i));
    const QList<int> rare{5, 200, 400, 2300, 2450};
    for (int i = 0; i < 2500; ++i) {
        const QString text =
            QStringLiteral("filler %1").arg(i) + (rare.contains(i) ? QStringLiteral(" rare") : QString());
        // Odd numbers become translations and even ones grammar records, so a search has to find
        // both kinds.
        container.insert(i % 2 ? translationRecord(text, 10 + i) : grammarRecord(text, 10 + i));
    }
    QVERIFY(container.save());
}

// A search finds records of any age, newest first: a rare text through the index of the older
// records, a short one by reading them; the query's characters are taken literally.
void TestHistoryStore::searchReachesEveryRecord_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("oldest, any case") << "needle" << 100 << QStringList{"Ancient NEEDLE"};
    // In an SQL LIKE pattern the percent sign would stand for any text, and the underscore of the
    // row further down for any character. Here they have to match only themselves.
    QTest::newRow("percent is literal") << "% o" << 100 << QStringList{"50% off"};
    QTest::newRow("short percent") << "%" << 100 << QStringList{"50% off"};
    QTest::newRow("underscore is literal") << "e_c" << 100 << QStringList{"snake_case old"};
    // É has to match é, which SQLite's built-in LIKE doesn't do, as it ignores case only for ASCII
    // letters.
    QTest::newRow("unicode lower-casing") << "ÉTÉ" << 100 << QStringList{"Été indien"};
    QTest::newRow("two letters") << "ZQ" << 100 << QStringList{"zq"};
    QTest::newRow("new and old, newest first")
        << "RARE" << 100
        << QStringList{"filler 2450 rare", "filler 2300 rare", "filler 400 rare", "filler 200 rare", "filler 5 rare"};
    // The limit counts over both parts of the search: two of the three hits are among the newest
    // records and the third comes from the older ones.
    QTest::newRow("limit across both") << "rare" << 3
                                       << QStringList{"filler 2450 rare", "filler 2300 rare", "filler 400 rare"};
    QTest::newRow("no match") << "zebra crossing" << 100 << QStringList{};
}

void TestHistoryStore::searchReachesEveryRecord()
{
    QFETCH(QString, query);
    QFETCH(int, limit);
    QFETCH(QStringList, found);
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
    QVERIFY(container);
    seedSearchedStore(*container);
    QCOMPARE(originalsOf(container->search(query, limit).value()), found);
    // A common text: the newest 100.
    const QList<HistoryRecord> common = container->search(QStringLiteral("FILLER"), 100).value();
    // More than a hundred records match, so the limit has to cut at the old end: "filler 2499"
    // down to "filler 2400".
    QCOMPARE(common.size(), 100);
    QCOMPARE(common.first().originalText, QStringLiteral("filler 2499"));
    QCOMPARE(common.last().originalText, QStringLiteral("filler 2400"));
}

// One meaning of "matches" for new records (read in order) and old ones (reached through the
// index, or read when the index cannot tell): each case is a record placed both among the newest
// and behind 2,100 newer ones, and both are found or neither is.
void TestHistoryStore::searchMatchesAlikeAtAnyAge_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inResult");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    // The whole literal, NUL characters and all.
    const auto u = [](const auto &text) { return QString::fromUtf16(text, qsizetype(std::size(text)) - 1); };
    const QString nul(QChar(0));
    QTest::newRow("ascii, any case") << "Hello World" << false << "WORLD" << true;
    QTest::newRow("result text") << "ignored" << true << "HELLO" << false;
    // The Kelvin sign U+212A looks like K and has the plain "k" as its lower case, so it's
    // expected to be found by itself and by "k".
    QTest::newRow("Kelvin sign, its own text") << u(u"5 \u212A") << false << u(u"\u212A") << true;
    QTest::newRow("Kelvin sign, by k") << u(u"5 \u212A") << false << "5 k" << true;
    QTest::newRow("Kelvin sign, long query") << u(u"at 300 \u212Aelvin") << true << "300 KELVIN" << true;
    // The counterpart: a search that gave up on the unusual letter and returned everything would
    // fail here.
    QTest::newRow("k finds no other letter") << "5 x" << false << u(u"\u212A") << false;
    QTest::newRow("dotted I, its own text") << u(u"\u0130stanbul") << false << u(u"\u0130stanbul") << true;
    // The dotted capital İ has to match itself and a plain "i". The dotless ı is a letter of its
    // own and matches neither "I" nor "i".
    QTest::newRow("dotted I, short") << u(u"\u0130") << false << u(u"\u0130") << true;
    QTest::newRow("dotted I, by i") << u(u"\u0130stanbul") << false << "istanbul" << true;
    QTest::newRow("dotless i stays apart") << "Istanbul" << false << u(u"\u0131stanbul") << false;
    QTest::newRow("NUL in the query") << u(u"a\u0000b") << false << QString(QLatin1String("a")) + nul + QLatin1Char('b')
                                      << true;
    QTest::newRow("NUL alone") << u(u"a\u0000b") << false << nul << true;
    // Without the NUL this query would match, so a search that cuts its query at the NUL would
    // wrongly find the record.
    QTest::newRow("NUL in the query, no match") << "plain text" << false << QStringLiteral("text") + nul << false;
    QTest::newRow("after a NUL in the record") << u(u"before\u0000after that") << false << "AFTER THAT" << true;
    QTest::newRow("after a NUL, short") << u(u"before\u0000\u00e9t\u00e9") << true << u(u"\u00c9T") << true;
    // Too many spellings: the texts are folded row by row.
    QTest::newRow("after a NUL, folded") << u(u"before\u0000\u0416\u0443\u0440\u043d\u0430\u043b \u0434\u043d\u044f")
                                         << false << u(u"\u0436\u0443\u0440\u043d\u0430\u043b \u0414\u041d\u042f")
                                         << true;
    QTest::newRow("Georgian Mtavruli by Mkhedruli")
        << u(u"\u1C91\u1C90\u1CA8\u1C99\u1C98") << false << u(u"\u10D1\u10D0\u10E8\u10D9\u10D8") << true;
    QTest::newRow("Georgian, short") << u(u"\u1C91\u1C90\u1CA8") << false << u(u"\u10D0\u10E8") << true;
    // Cherokee is the exception in Unicode, as its case folding goes to the upper-case letters.
    // Both directions are tested for that reason.
    QTest::newRow("Cherokee upper by lower")
        << u(u"\u13E3\u13B3\u13A9 text") << false << u(u"\uABB3\uAB83\uAB79") << true;
    QTest::newRow("Cherokee lower by upper")
        << u(u"\uABB3\uAB83\uAB79 text") << false << u(u"\u13E3\u13B3\u13A9 TEXT") << true;
    QTest::newRow("Cyrillic") << u(u"\u0416\u0443\u0440\u043d\u0430\u043b") << true << u(u"\u0436\u0443\u0440") << true;
    QTest::newRow("Cyrillic, one letter") << u(u"\u0416") << false << u(u"\u0436") << true;
    QTest::newRow("Cyrillic, another letter") << u(u"\u0416") << false << u(u"\u0448") << false;
    // Greek has two small sigmas, and the one at the end of a word, ς, has to match the capital Σ
    // like the other.
    QTest::newRow("final sigma") << u(u"\u03bb\u03cc\u03b3\u03bf\u03c2") << false
                                 << u(u"\u039b\u038c\u0393\u039f\u03a3") << true;
    QTest::newRow("Han") << u(u"\u65e5\u672c\u8a9e\u306e\u6587") << false << u(u"\u65e5\u672c") << true;
    // "0%" has two characters and includes a percent sign, so a short query has to be taken
    // literally as well.
    QTest::newRow("percent is literal") << "50% off" << false << "0%" << true;
    QTest::newRow("dotted capitals by i") << u(u"INF\u0130N\u0130T\u0130VE") << false << "infinitive" << true;
    QTest::newRow("Kelvin sign and dotted capitals") << u(u"a \u212A\u0130W\u0130") << true << "kiwi" << true;
    QTest::newRow("many dotted capitals")
        << u(u"\u0130ND\u0130V\u0130S\u0130B\u0130L\u0130TY") << false << "indivisibility" << true;
    QTest::newRow("dotless i stays apart, long")
        << u(u"\u0131nf\u0131n\u0131t\u0131ve") << false << "infinitive" << false;
}

// Words whose letters have spellings the index folds apart ("i" and the dotted capital I, "k"
// and the Kelvin sign) are still looked up in it, and every record that matches is among its
// candidates, while a record without the word is not.
void TestHistoryStore::indexAnswersWordsOfManySpellings_data()
{
    // Each text of a row must match the query and must also be among the candidates the index
    // returns.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("texts");
    // Turns a UTF-16 literal into a string of its full length, without the closing NUL.
    const auto u = [](const auto &text) { return QString::fromUtf16(text, qsizetype(std::size(text)) - 1); };
    QTest::newRow("infinitive") << "infinitive"
                                << QStringList{"infinitive", "An INFINITIVE", u(u"INF\u0130N\u0130T\u0130VE")};
    QTest::newRow("kiwi") << "kiwi" << QStringList{"kiwi", "KIWI fruit", u(u"\u212A\u0130W\u0130"), u(u"\u212Aiwi")};
    QTest::newRow("dotted capital in the query")
        << u(u"\u0130stanbul") << QStringList{"istanbul", u(u"\u0130STANBUL"), "ISTANBUL"};
    QTest::newRow("Kelvin sign in the query") << u(u"\u212Aelvin") << QStringList{"kelvin", u(u"\u212AELVIN")};
    QTest::newRow("many i: pieces of three")
        << "indivisibility" << QStringList{"indivisibility", u(u"\u0130ND\u0130V\u0130S\u0130B\u0130L\u0130TY")};
    QTest::newRow("plain word") << "needle" << QStringList{"needle", "NEEDLE"};
}

void TestHistoryStore::indexAnswersWordsOfManySpellings()
{
    QFETCH(QString, query);
    QFETCH(QStringList, texts);
    {
        std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
        QVERIFY(container);
        // Store ids 1 and 2 have nothing of the word; the texts follow from 3.
        container->insert(translationRecord(QStringLiteral("something else"), 1));
        container->insert(translationRecord(QStringLiteral("nothing at all"), 2));
        for (int i = 0; i < texts.size(); ++i)
            container->insert(translationRecord(texts.at(i), 3 + i));
        QVERIFY(container->save());
        // A store made with the index has no build to wait for: saving is enough to index the
        // records.
        QVERIFY(container->isSearchIndexComplete());
    }
    // First the plain comparison without a database, so that a failure further down points to the
    // index query and not to the meaning of a match.
    for (const QString &text : std::as_const(texts))
        QVERIFY2(HistoryMatch::contains(text, query), qPrintable(text));
    SideConnection side(storePath());
    // The query is made for the given connection and is empty when the index can't answer it. An
    // empty one would mean reading the texts instead, which this test rules out.
    const QString indexQuery = HistoryMatch::indexQuery(side.db(), query);
    QVERIFY2(!indexQuery.isEmpty(), "the index is not used");
    const QList<qint64> candidates = side.ids(
        QStringLiteral("SELECT rowid FROM history_search WHERE history_search MATCH ? ORDER BY rowid"), {indexQuery});
    QList<qint64> expected;
    for (int i = 0; i < texts.size(); ++i)
        expected.append(3 + i);
    // The lists have to be equal, not just overlap. For "infinitive" that means 3, 4 and 5; an
    // extra 1 or 2 would show that the index query is too loose.
    QCOMPARE(candidates, expected);
}

void TestHistoryStore::searchMatchesAlikeAtAnyAge()
{
    QFETCH(QString, text);
    QFETCH(bool, inResult);
    QFETCH(QString, query);
    QFETCH(bool, found);
    QCOMPARE(HistoryMatch::contains(text, query), found);

    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
    QVERIFY(container);
    // Puts the text into one of the two fields and leaves "-" in the other, so a hit can come only
    // from the field under test.
    const auto record = [&](double seconds) {
        HistoryRecord made = translationRecord(QStringLiteral("-"), seconds);
        (inResult ? made.resultText : made.originalText) = text;
        return made;
    };
    // The same text goes in twice, at the times 1 and 5000, with 2,100 fillers at 10 to 2109
    // between them. The older copy thus lies far behind the newest records.
    container->insert(record(1));
    // Numbers only, which no query of the table finds.
    for (int i = 0; i < 2100; ++i) {
        HistoryRecord filler = translationRecord(QString::number(i), 10 + i);
        filler.resultText = QString::number(i * 7);
        container->insert(filler);
    }
    container->insert(record(5000));
    QVERIFY(container->save());
    QVERIFY(container->isSearchIndexComplete());
    QString error;
    // An empty optional is an error and an empty list is "nothing found"; the check below it keeps
    // the two apart.
    const std::optional<QList<HistoryRecord>> results = container->search(query, 100, &error);
    QVERIFY2(results, qPrintable(error));
    QList<double> times;
    for (const HistoryRecord &result : *results)
        times.append(result.timestamp.seconds);
    // Both copies, the newer first, or none. A result with only one of them would mean that old
    // and new records are matched by different rules.
    QCOMPARE(times, found ? QList<double>({5000, 1}) : QList<double>());
}

// The search on a worker: the asking thread gets the answer later, and only the newest
// request's answer, with the same records the container's own search finds.
void TestHistoryStore::searchOffTheThreadAnswersTheNewestOnly()
{
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
    QVERIFY(container);
    seedSearchedStore(*container);
    HistorySearch search;
    QSignalSpy found(&search, &HistorySearch::found);
    QSignalSpy failed(&search, &HistorySearch::failed);
    // Three requests without a turn of the event loop in between, so the first two are out of date
    // before an answer could be delivered.
    search.search(storePath(), QStringLiteral("filler"), 100);
    search.search(storePath(), QStringLiteral("rare"), 100);
    search.search(storePath(), QStringLiteral("\u00e9T"), 100);
    // Still empty, as the answer reaches this thread through its event loop, which hasn't run yet.
    QVERIFY(found.isEmpty());
    QVERIFY(found.wait(10000));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().at(0).toString(), QStringLiteral("\u00e9T"));
    QCOMPARE(originalsOf(found.first().at(1).value<QList<HistoryRecord>>()), QStringList{"Été indien"});

    search.search(storePath(), QStringLiteral("RARE"), 3);
    QVERIFY(found.wait(10000));
    // The worker was asked for "RARE" and the container for "rare"; the same records in the same
    // order have to come back.
    QCOMPARE(found.last().at(1).value<QList<HistoryRecord>>(), *container->search(QStringLiteral("rare"), 3));
    // A request cancelled before its answer reports nothing; the next one does.
    search.search(storePath(), QStringLiteral("needle"), 100);
    search.cancel();
    search.search(storePath(), QStringLiteral("zq"), 100);
    QVERIFY(found.wait(10000));
    // Three answers in all, for "éT", "RARE" and "zq". The cancelled "needle" would have made a
    // fourth.
    QCOMPARE(found.size(), 3);
    QCOMPARE(found.last().at(0).toString(), QStringLiteral("zq"));
    QVERIFY(failed.isEmpty());

    // Has to be announced before the search runs. The test also fails if the expected warning
    // isn't logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Corvane\\] The history search failed")));
    // The folder doesn't exist, so the worker can't open the store and has to report a failure,
    // not an empty result.
    search.search(m_dir->filePath(QStringLiteral("missing/none.store")), QStringLiteral("zq"), 100);
    QVERIFY(failed.wait(10000));
}

// A store written before the search index gets it when opened, and keeps it as records come
// and go.
void TestHistoryStore::storeWithoutSearchIndexGetsOne()
{
    {
        std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
        QVERIFY(container);
        seedSearchedStore(*container);
    }
    // Takes the index away while the store is closed, so the next open finds the records without
    // it.
    for (const char *drop : {"DROP TRIGGER history_search_insert", "DROP TRIGGER history_search_delete",
                             "DROP TRIGGER history_search_update", "DROP TABLE history_search"})
        execOnFile(storePath(), QString::fromLatin1(drop));
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
    QVERIFY(container);
    // "Ancient NEEDLE" is the oldest of 2,505 records, so reading only the newest ones wouldn't
    // find it.
    QCOMPARE(originalsOf(*container->search(QStringLiteral("needle"))), QStringList{"Ancient NEEDLE"});
    const HistoryRecord needle = container->search(QStringLiteral("needle"))->first();
    // Once the index is back, its triggers have to work too: the removed record must disappear
    // from the search and the new one appear in it.
    QVERIFY(container->remove(needle.storeId));
    QVERIFY(container->search(QStringLiteral("needle"))->isEmpty());
    container->insert(translationRecord(QStringLiteral("another needle"), 1));
    QVERIFY(container->save());
    QCOMPARE(originalsOf(*container->search(QStringLiteral("Needle"))), QStringList{"another needle"});
}

void TestHistoryStore::damagedFileIsKeptAside_data()
{
    // Either the file's whole content or, for "truncate" and "scribble", a word that tells the
    // test how to damage a real store.
    QTest::addColumn<QByteArray>("damage");
    QTest::newRow("not a database") << QByteArray("[{\"grammar\": \"this is JSON, not SQLite\"}]\n");
    QTest::newRow("truncated store") << QByteArray("truncate");
    QTest::newRow("overwritten pages") << QByteArray("scribble");
}

void TestHistoryStore::damagedFileIsKeptAside()
{
    QFETCH(QByteArray, damage);

    if (damage == "truncate" || damage == "scribble") {
        std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
        QVERIFY(container);
        // Long texts, each repeated 20 times, make the file large enough for the damage that
        // follows.
        for (int i = 0; i < 400; ++i)
            container->insert(grammarRecord(QStringLiteral("record %1 ").arg(i).repeated(20), i));
        QVERIFY(container->save());
        container.reset();
        QByteArray bytes = readAll(storePath());
        // The overwritten range ends at byte 7 * 4096, so a file of more than 16 * 4096 bytes is
        // sure to contain it and keeps its length.
        QVERIFY(bytes.size() > 16 * 4096);
        // A third of the file and 100 bytes are left: 300,000 bytes become 100,100. The beginning
        // is intact, so the file still starts like a database.
        if (damage == "truncate")
            bytes.truncate(bytes.size() / 3 + 100);
        else
            bytes.replace(4096 * 3, 4096 * 4, QByteArray(4096 * 4, '\xA5'));
        writeFile(storePath(), bytes);
        // From here on `damage` holds the file's actual bytes in all three rows, for the
        // comparison with the copy kept aside.
        damage = bytes;
    } else {
        writeFile(storePath(), damage);
    }

    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^\\[Corvane\\] The history store .*history\\.store "
                                          "could not be opened \\(.*\\); it was kept as .*\\.damaged-")));
    QString error;
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath(), &error);
    QVERIFY2(container, qPrintable(error));
    QVERIFY(!container->movedAsidePath().isEmpty());
    // The damaged file has to be kept byte for byte, so opening it mustn't have written to it
    // first.
    QCOMPARE(readAll(container->movedAsidePath()), damage);
    QCOMPARE(*container->count(), 0);
    // The store that replaces it must be usable at once, not merely present.
    container->insert(translationRecord(QStringLiteral("fresh"), 1));
    QVERIFY(container->save());
}

void TestHistoryStore::storeOfANewerVersionIsLeftAlone()
{
    // The file doesn't exist yet, so this creates a database that holds nothing but a version
    // number higher than the store knows.
    execOnFile(storePath(), QStringLiteral("PRAGMA user_version = 99"));
    const QByteArray before = readAll(storePath());

    QString error;
    QVERIFY(!HistoryContainer::open(storePath(), &error));
    QVERIFY2(error.contains(QStringLiteral("newer version")) && error.contains(storePath()), qPrintable(error));
    // The folder holds the one file and nothing else, so no copy was set aside and no side file
    // was left.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"history.store"});
    QCOMPARE(readAll(storePath()), before);
}

void TestHistoryStore::folderInPlaceOfTheStoreIsLeftAlone()
{
    // Not a damaged store but no store at all: nothing may be renamed.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("history.store")));
    writeFile(storePath() + QStringLiteral("/keep.txt"), "mine");

    QString error;
    // Has to fail without the move aside that a damaged file gets, as the listing and the kept
    // file below confirm.
    QVERIFY(!HistoryContainer::open(storePath(), &error));
    QVERIFY2(error.contains(QStringLiteral("could not be opened")) && error.contains(storePath()), qPrintable(error));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"history.store"});
    QCOMPARE(readAll(storePath() + QStringLiteral("/keep.txt")), QByteArray("mine"));
}

void TestHistoryStore::openStandardContainer()
{
    const QString expected = TestEnv::root() + QStringLiteral("/data/com.dunvik.corvane/history.store");
    QCOMPARE(HistoryStore::standardFilePath(), expected);
    // Asking for the path must not create the file; only opening does.
    QVERIFY(!QFileInfo::exists(expected));
    // An empty string means success, as the function returns its error text.
    QCOMPARE(HistoryStore::openStandardContainer(), QString());
    QVERIFY(HistoryStore::shared().container());
    QCOMPARE(HistoryStore::shared().container()->filePath(), expected);
    QVERIFY(QFileInfo::exists(expected));
}

void TestHistoryStore::openStandardContainerFailure()
{
    // A file where the folder must be: the folder cannot be created.
    QDir(TestEnv::root()).mkpath(QStringLiteral("data"));
    writeFile(TestEnv::root() + QStringLiteral("/data/com.dunvik.corvane"), "in the way");
    const QString error = HistoryStore::openStandardContainer();
    QVERIFY2(error.startsWith(QStringLiteral("Failed to create ModelContainer: ")), qPrintable(error));
    // The prefix alone wouldn't help anyone, so a reason has to follow it.
    QVERIFY(error.size() > QStringLiteral("Failed to create ModelContainer: ").size());
    QVERIFY(!HistoryStore::shared().container());
}

void TestHistoryStore::storeWithoutContainerDropsTheRecord()
{
    // No container is set and none is being opened, so the record has nowhere to wait and is
    // dropped. The final comparison shows that it doesn't turn up later either.
    HistoryStore::shared().store(translationRecord(QStringLiteral("dropped"), 1));

    HistoryStore::shared().setContainer(HistoryContainer::open(storePath()));
    QSignalSpy saved(HistoryStore::shared().container(), &HistoryContainer::changed);
    HistoryStore::shared().store(translationRecord(QStringLiteral("kept"), 2));
    // wait() counts only signals that arrive while it runs, so the save has to come from the event
    // loop and not from inside store().
    QVERIFY(saved.wait());
    QCOMPARE(originalsOf(*HistoryStore::shared().container()->fetch()), QStringList{"kept"});
}

void TestHistoryStore::migrateLegacyHistory_data()
{
    // An invalid QVariant stands for "no such key". Otherwise the variant's type decides how the
    // preference is written, as bytes or as a string.
    QTest::addColumn<QVariant>("legacy");
    QTest::addColumn<bool>("withContainer");
    QTest::addColumn<QStringList>("migrated");
    QTest::addColumn<bool>("keyRemoved");
    // The ids of the inserted records, in the order they were inserted.
    QTest::addColumn<QList<QUuid>>("insertedIds");

    // The grammar result has the time 10 and the translation 20, while the old list has them in
    // the other order, so the order by time and the order of insertion can be told apart.
    const GrammarResult grammar{
        QUuid::createUuid(), QStringLiteral("refined"), QStringLiteral("refined!"), {}, {}, QStringLiteral("why"),
        RefDate{10}};
    const TranslationResult translation{QUuid::createUuid(),         QStringLiteral("translated"),
                                        QStringLiteral("übersetzt"), QStringLiteral("English"),
                                        QStringLiteral("German"),    RefDate{20}};
    const QByteArray both =
        JsonCoding::toBytes(QJsonArray{HistoryItem(grammar).toJson(), HistoryItem(translation).toJson()});

    const QList<QUuid> none;
    QTest::newRow("no key") << QVariant() << true << QStringList() << false << none;
    // An empty list is still a valid one: nothing is moved, but the key has done its work and
    // goes.
    QTest::newRow("empty array") << QVariant(QByteArray("[]")) << true << QStringList() << true << none;
    QTest::newRow("refine and translation") << QVariant(both) << true << QStringList{"translated", "refined"} << true
                                            << QList<QUuid>{grammar.id, translation.id};
    QTest::newRow("no container") << QVariant(both) << false << QStringList() << false << none;
    // From here on nothing can be decoded, and the key has to stay so that the user's old data
    // isn't thrown away.
    QTest::newRow("not JSON") << QVariant(QByteArray("[{")) << true << QStringList() << false << none;
    QTest::newRow("not history items") << QVariant(QByteArray("[{\"grammar\":{}, \"translation\":{}}]")) << true
                                       << QStringList() << false << none;
    // The same characters as the empty array above, but stored as a string. Only data counts as
    // the old history.
    QTest::newRow("a string, not data") << QVariant(QStringLiteral("[]")) << true << QStringList() << false << none;
}

void TestHistoryStore::migrateLegacyHistory()
{
    QFETCH(QVariant, legacy);
    QFETCH(bool, withContainer);
    QFETCH(QStringList, migrated);
    QFETCH(bool, keyRemoved);
    QFETCH(QList<QUuid>, insertedIds);

    Preferences &preferences = Preferences::shared();
    if (legacy.typeId() == QMetaType::QByteArray)
        preferences.setData(QStringLiteral("history"), legacy.toByteArray());
    else if (legacy.typeId() == QMetaType::QString)
        preferences.setString(QStringLiteral("history"), legacy.toString());
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
    QVERIFY(container);
    // Stays valid in both cases, since moving the unique_ptr passes on the ownership and leaves
    // the object where it is. Without a container in the store, the test can still see that
    // nothing was written.
    HistoryContainer *const store = container.get();
    if (withContainer)
        HistoryStore::shared().setContainer(std::move(container));

    HistoryStore::shared().migrateLegacyHistory();
    QCOMPARE(originalsOf(*store->fetch()), migrated);
    QList<HistoryRecord> byInsertion = *store->fetch();
    // fetch() sorts by time, so the order of insertion is recovered from the store ids, which rise
    // with each insert.
    std::sort(byInsertion.begin(), byInsertion.end(),
              [](const HistoryRecord &a, const HistoryRecord &b) { return a.storeId < b.storeId; });
    QList<QUuid> ids;
    for (const HistoryRecord &record : byInsertion)
        ids.append(record.recordId);
    QCOMPARE(ids, insertedIds);
    // The key remains exactly when there was one and it wasn't to be removed, and then its value
    // must be unchanged.
    QCOMPARE(preferences.contains(QStringLiteral("history")), legacy.isValid() && !keyRemoved);
    if (legacy.isValid() && !keyRemoved)
        QCOMPARE(preferences.value(QStringLiteral("history")), legacy);

    // A second showing of the window moves nothing again.
    HistoryStore::shared().migrateLegacyHistory();
    QCOMPARE(*store->count(), migrated.size());
}

void TestHistoryStore::failedMigrationKeepsTheKey()
{
    const TranslationResult translation{QUuid::createUuid(),       QStringLiteral("old"),    QStringLiteral("alt"),
                                        QStringLiteral("English"), QStringLiteral("German"), RefDate{20}};
    const QByteArray legacy = JsonCoding::toBytes(QJsonArray{HistoryItem(translation).toJson()});
    Preferences::shared().setData(QStringLiteral("history"), legacy);
    HistoryStore::shared().setContainer(HistoryContainer::open(storePath()));
    HistoryContainer *store = HistoryStore::shared().container();

    // The trigger refuses inserts, so the migration reads the old list without trouble and fails
    // only when it saves.
    execOnFile(storePath(),
               QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON history_record "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[Corvane\\] Could not move the old history")));
    HistoryStore::shared().migrateLegacyHistory();
    QCOMPARE(Preferences::shared().data(QStringLiteral("history")), std::optional(legacy));
    // The records have to leave the pending list after the failure. Otherwise a later save would
    // write them and the repeated migration would add them again.
    QCOMPARE(store->pendingCount(), 0);

    execOnFile(storePath(), QStringLiteral("DROP TRIGGER refuse"));
    HistoryStore::shared().migrateLegacyHistory();
    const QList<HistoryRecord> records = *store->fetch();
    // One record after a failed and a successful attempt, so the retry has neither lost nor
    // doubled it.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().recordId, translation.id);
    QVERIFY(!Preferences::shared().contains(QStringLiteral("history")));
}

// A process killed in the middle of its inserts leaves a store that opens cleanly and holds
// every record whose save had returned, plus at most the one in flight.
void TestHistoryStore::killedWriterLosesAtMostOneRecord()
{
    // Records in the store at the start of a round. It grows over all rounds, while each writer
    // counts its own records from 0 again.
    int committed = 0;
    for (int round = 0; round < 6; ++round) {
        QProcess writer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Temporary files of the writer go into the test's folder and are removed with it, as a
        // killed process can't tidy up after itself.
        environment.insert(QStringLiteral("TMPDIR"), m_dir->path());
        writer.setProcessEnvironment(environment);
        writer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(writerOption), storePath()});
        QVERIFY(writer.waitForStarted());

        // Between 1 and 60, so that the kill falls at a different point in each round and run.
        const int target = 1 + QRandomGenerator::global()->bounded(60);
        int reported = -1;
        QByteArray pending;
        while (reported - committed + 1 < target) {
            QVERIFY2(writer.waitForReadyRead(20000), "the writer stopped reporting");
            pending += writer.readAllStandardOutput();
            qsizetype end;
            // Output arrives in arbitrary pieces. Only numbers closed by a newline are read here,
            // and a partial one waits in `pending` for its rest.
            while ((end = pending.indexOf('\n')) >= 0) {
                reported = pending.left(end).toInt();
                pending.remove(0, end + 1);
            }
        }
        writer.kill();
        QVERIFY(writer.waitForFinished());
        // The writer may have reported more saves between the last read and the kill. They're
        // still in the pipe and count as committed.
        pending += writer.readAllStandardOutput();
        for (const QByteArray &line : pending.split('\n')) {
            if (!line.isEmpty())
                reported = line.toInt();
        }

        std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
        QVERIFY(container);
        QVERIFY(container->movedAsidePath().isEmpty());
        const QStringList texts = originalsOf(*container->fetch());
        // Numbers start at 0, so a last report of 4 means five records: with 10 from earlier
        // rounds, at least 15. A 16th is allowed, because the kill can fall between the save and
        // its report.
        const int expectedAtLeast = committed + (reported + 1);
        QVERIFY2(texts.size() >= expectedAtLeast && texts.size() <= expectedAtLeast + 1,
                 qPrintable(QStringLiteral("%1 records, %2 committed").arg(texts.size()).arg(expectedAtLeast)));
        for (int i = 0; i <= reported; ++i)
            QVERIFY(texts.contains(QStringLiteral("record %1").arg(i)));
        // Takes the real count and not the reported one, so a record that was saved but not
        // reported counts in the next round.
        committed = texts.size();
    }
}

// A store of an older version gets its index in batches while it is in use: a save during the
// build is indexed, a deletion leaves no stale index row whether its batch came or not, and a
// search finds the records the index has not reached yet.
void TestHistoryStore::searchIndexBuildKeepsUpWithChanges()
{
    makeUnindexedStore(storePath(), 3000);
    // No build of its own: the batches run here, between the changes.
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath(), nullptr, 0);
    QVERIFY(container);
    QVERIFY(!container->isSearchIndexComplete());
    SideConnection side(storePath());
    // The optional is empty on failure and holds false when the batch has run but records are
    // left. One batch of 500 out of 3,000 has to give false.
    QCOMPARE(HistorySearchIndex::indexBatch(side.db(), 500), std::optional(false));

    // Saved while the build is only part of the way, so the record mustn't be forgotten or indexed
    // twice when the batches go on.
    container->insert(translationRecord(QStringLiteral("fresh entry"), 5000));
    QVERIFY(container->save());
    // Store ids are the entries' numbers plus one: one deletion the index has, one it has not.
    QVERIFY(container->remove(10));
    QVERIFY(container->remove(2000));
    // Older than the newest 2000 records and not in the index yet.
    QCOMPARE(originalsOf(*container->search(QStringLiteral("entry 700."))), QStringList{"entry 700."});
    // "entry 12." has id 13 and is already indexed, so this search and the one before it cover
    // both sides of the build's progress.
    QCOMPARE(originalsOf(*container->search(QStringLiteral("ENTRY 12."))), QStringList{"entry 12."});

    std::optional<bool> complete;
    // Six batches of 500 cover 3,000 records. The limit of 10 leaves some room and keeps the loop
    // from running forever if the build gets stuck.
    for (int batch = 0; batch < 10 && complete != std::optional(true); ++batch)
        complete = HistorySearchIndex::indexBatch(side.db(), 500);
    QCOMPARE(complete, std::optional(true));
    QVERIFY(container->isSearchIndexComplete());
    verifyIndexMatchesRecords(storePath());
    // The two deleted records: one was indexed before its deletion, the other was gone when its
    // batch came.
    QVERIFY(container->search(QStringLiteral("entry 9."))->isEmpty());
    QVERIFY(container->search(QStringLiteral("entry 1999."))->isEmpty());
    QCOMPARE(originalsOf(*container->search(QStringLiteral("entry 700."))), QStringList{"entry 700."});
    QCOMPARE(originalsOf(*container->search(QStringLiteral("fresh"))), QStringList{"fresh entry"});
}

// The same with the container's own build in the background, while the records change.
void TestHistoryStore::searchIndexBuildsBesideSavesAndDeletes()
{
    makeUnindexedStore(storePath(), 3000);
    // Where the test before passed 0 for no build, 25 lets the container start its own.
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath(), nullptr, 25);
    QVERIFY(container);
    QSignalSpy ended(container.get(), &HistoryContainer::searchIndexBuildEnded);
    int changes = 0;
    // Ends with the build, or after 300 changes. The highest id removed is then 1 + 299 * 7 =
    // 2094, which is still one of the 3,000 entries.
    for (; ended.isEmpty() && changes < 300; ++changes) {
        container->insert(translationRecord(QStringLiteral("fresh entry %1").arg(changes), 5000 + changes));
        QVERIFY(container->save());
        QVERIFY(container->remove(1 + changes * 7));
        // The neighbour of the record just removed: in round 2, id 15 ("entry 14.") goes and
        // "entry 15." must still be found. Ids removed are one more than a multiple of seven, so
        // the neighbour itself isn't removed later.
        const QString wanted = QStringLiteral("entry %1.").arg(changes * 7 + 1);
        QCOMPARE(originalsOf(*container->search(wanted)), QStringList{wanted});
        // Lets the build's signal come through. Without this turn of the event loop, `ended` would
        // stay empty throughout the loop.
        QCoreApplication::processEvents();
    }
    QVERIFY(changes > 0);
    if (ended.isEmpty())
        QVERIFY(ended.wait(20000));
    QCOMPARE(ended.first().first().toBool(), true);
    QVERIFY(container->isSearchIndexComplete());
    verifyIndexMatchesRecords(storePath());
    // Each round adds one record and removes one, so the total is the same as at the start.
    QCOMPARE(*container->count(), 3000);
    QCOMPARE(container->search(QStringLiteral("fresh entry"), -1)->size(), changes);
}

// Quitting in the middle of the build keeps every record and what the build has done; the next
// start goes on from there.
void TestHistoryStore::quitDuringIndexBuildLosesNothing()
{
    makeUnindexedStore(storePath(), 3000);
    const QString progress = QStringLiteral("SELECT done FROM history_search_build");
    {
        std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath(), nullptr, 10);
        QVERIFY(container);
        SideConnection side(storePath());
        // Until the progress table has its row, the query gives -1 or nothing, and value(0) turns
        // nothing into 0. Neither is above zero, so the wait ends only at real progress.
        QTRY_VERIFY_WITH_TIMEOUT(side.ids(progress).value(0) > 0, 20000);
        // The block ends right after this save, which closes the container while its build is
        // still under way.
        container->insert(translationRecord(QStringLiteral("saved entry"), 5000));
        QVERIFY(container->save());
    }
    {
        SideConnection side(storePath());
        const QList<qint64> done = side.ids(progress);
        QCOMPARE(done.size(), 1);
        // Has to lie strictly between the ends: 0 would mean the progress was lost, and 3,000 that
        // the build wasn't interrupted at all.
        QVERIFY2(done.first() > 0 && done.first() < 3000, qPrintable(QString::number(done.first())));
    }
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(storePath());
    QVERIFY(container);
    QSignalSpy ended(container.get(), &HistoryContainer::searchIndexBuildEnded);
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.first().first().toBool(), true);
    // The 3,000 entries and the one that was saved during the build.
    QCOMPARE(*container->count(), 3001);
    verifyIndexMatchesRecords(storePath());
    QCOMPARE(originalsOf(*container->search(QStringLiteral("entry 0."))), QStringList{"entry 0."});
}

// The start-up's open: the check (and the move aside of a damaged file) happens on a worker,
// the caller goes on at once, and a result stored or a migration asked for meanwhile waits for
// the store.
void TestHistoryStore::storeOpensOffTheCallingThread_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::newRow("existing store") << false;
    QTest::newRow("damaged store") << true;
}

void TestHistoryStore::storeOpensOffTheCallingThread()
{
    QFETCH(bool, damaged);
    const QString path = HistoryStore::standardFilePath();
    const QByteArray garbage("[{\"grammar\": \"this is JSON, not SQLite\"}]\n");
    // The standard folder doesn't exist yet in the fresh test environment, and the file has to be
    // put there before the store is opened.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (damaged) {
        writeFile(path, garbage);
    } else {
        std::unique_ptr<HistoryContainer> container = HistoryContainer::open(path);
        QVERIFY(container);
        container->insert(translationRecord(QStringLiteral("kept before"), 1));
        QVERIFY(container->save());
    }
    // The time 2 places this record between the one saved before, at 1, and the one captured
    // during the opening, at 3.
    const TranslationResult legacy{QUuid::createUuid(),       QStringLiteral("legacy"), QStringLiteral("alt"),
                                   QStringLiteral("English"), QStringLiteral("German"), RefDate{2}};
    Preferences::shared().setData(QStringLiteral("history"),
                                  JsonCoding::toBytes(QJsonArray{HistoryItem(legacy).toJson()}));
    loggedLines.clear();
    previousHandler = qInstallMessageHandler(recordMessage);
    // Restores the handler on each way out, including the early return of a failed check, so that
    // later tests log as usual.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandler); });

    HistoryStore &store = HistoryStore::shared();
    QSignalSpy finished(&store, &HistoryStore::openFinished);
    store.openStandardContainerInBackground();
    // These two checks hold because the container arrives through the event loop, which hasn't run
    // since the call.
    QVERIFY(store.isOpening());
    QVERIFY(!store.container());
    // Neither this record nor the migration has a container to write to yet. Both have to be
    // remembered and carried out once it's there.
    store.store(translationRecord(QStringLiteral("captured before ready"), 3));
    store.migrateLegacyHistory();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toString(), QString());
    QVERIFY(!store.isOpening());
    QVERIFY(store.container());

    QStringList expected{"captured before ready", "legacy"};
    if (!damaged)
        expected.append(QStringLiteral("kept before"));
    // Newest first by the times 3, 2 and 1. The damaged store begins empty, so only the first two
    // are there.
    QCOMPARE(originalsOf(*store.container()->fetch()), expected);
    QVERIFY(!Preferences::shared().contains(QStringLiteral("history")));
    const std::lock_guard<std::mutex> lock(loggedMutex);
    if (damaged) {
        QCOMPARE(readAll(store.container()->movedAsidePath()), garbage);
        // One warning for the one file moved aside, not one for each attempt.
        QCOMPARE(loggedLines.size(), 1);
        QVERIFY2(loggedLines.first().text.contains(QStringLiteral("it was kept as")),
                 qPrintable(loggedLines.first().text));
        // A different thread shows that the check of the file didn't hold up the caller.
        QVERIFY(loggedLines.first().thread != QThread::currentThread());
    } else {
        QVERIFY(store.container()->movedAsidePath().isEmpty());
        QCOMPARE(loggedLines.size(), 0);
    }
}

// A result that waits for the store when Corvane quits is still written.
void TestHistoryStore::resultWaitingAtQuitIsSaved()
{
    HistoryStore::shared().openStandardContainerInBackground();
    HistoryStore::shared().store(translationRecord(QStringLiteral("captured at the last moment"), 1));
    // Destroys the shared store as at quitting, with the opening still on its way and no turn of
    // the event loop since. The waiting record must be written before this returns.
    SharedInstance<HistoryStore>::reset();
    std::unique_ptr<HistoryContainer> container = HistoryContainer::open(HistoryStore::standardFilePath());
    QVERIFY(container);
    QCOMPARE(originalsOf(*container->fetch()), QStringList{"captured at the last moment"});
}

// A store left mid-build that is damaged by the next start: it goes aside exactly as it was, as
// no build starts before the check, and the new store needs none.
void TestHistoryStore::damagedStoreMidBuildIsKeptAsItWas()
{
    const QString path = HistoryStore::standardFilePath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The long index build gives the test a store that can be closed part of the way through.
    makeUnindexedStore(path, 3000);
    {
        std::unique_ptr<HistoryContainer> container = HistoryContainer::open(path, nullptr, 10);
        QVERIFY(container);
        SideConnection side(path);
        // Some of the build has to be done before the container closes, or the store wouldn't be
        // in the middle of it.
        QTRY_VERIFY_WITH_TIMEOUT(side.ids(QStringLiteral("SELECT done FROM history_search_build")).value(0) > 0, 20000);
    }
    QByteArray bytes = readAll(path);
    QVERIFY(bytes.size() > 16 * 4096);
    // Overwrites the same range as damagedFileIsKeptAside() and keeps the length, so the file
    // looks right until its contents are read.
    bytes.replace(4096 * 3, 4096 * 4, QByteArray(4096 * 4, '\xA5'));
    writeFile(path, bytes);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[Corvane\\] The history store .*; it was kept as ")));
    QSignalSpy finished(&HistoryStore::shared(), &HistoryStore::openFinished);
    HistoryStore::shared().openStandardContainerInBackground();
    QVERIFY(finished.wait(20000));
    HistoryContainer *container = HistoryStore::shared().container();
    QVERIFY(container);
    // A build that wrote even one batch before the check would have changed the file and made this
    // comparison fail.
    QCOMPARE(readAll(container->movedAsidePath()), bytes);
    // The replacement is a new store, indexed from its first record on.
    QVERIFY(container->isSearchIndexComplete());
    QCOMPARE(*container->count(), 0);
}

// Written by hand because the program has a second role: started with the writer option and a
// path, it saves records until it's killed. That has to be decided before QTest sees the
// arguments, as it would take the option for one of its own and reject it.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], writerOption) == 0)
        return writeHistoryUntilKilled(QString::fromLocal8Bit(argv[2]));
    TestHistoryStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historystore.moc"
