// History queries over a store of 10,000 records, as the History tab and the assistant run them,
// the History tab's search over 100,000, and opening a store of 100,000: the whole check on the
// calling thread, and the main thread's share of the open at start, with and without the search
// index.
#include "BenchStatistics.h"
#include "core/HistoryContainer.h"
#include "core/HistoryOpening.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>

namespace {

constexpr int recordCount = 10000;
constexpr int searchedRecordCount = 100000;

struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<HistoryContainer> container;
};

// Texts of a user who writes beyond ASCII: every record holds Cyrillic and accented letters.
const QString &asciiSentence()
{
    static const QString text =
        QStringLiteral("Sentence number %1 that the user wrote in a hurry, with a few mistakes in it.");
    return text;
}

const QString &otherScriptsSentence()
{
    static const QString text = QStringLiteral("Предложение номер %1, написанное в спешке, déjà vu à l’école.");
    return text;
}

Store *makeStore(int count, const QString &sentence = asciiSentence())
{
    auto *s = new Store;
    s->container = HistoryContainer::open(s->dir.filePath(QStringLiteral("history.store")));
    for (int i = 0; i < count; ++i) {
        const QString original = sentence.arg(i);
        if (i % 2) {
            s->container->insert(HistoryRecord(TranslationResult{QUuid::createUuid(), original, original.toUpper(),
                                                                 QStringLiteral("Spanish"), QStringLiteral("English"),
                                                                 RefDate{double(i)}}));
        } else {
            const GrammarAlternative alternative{QUuid::createUuid(), QStringLiteral("Natural"), original,
                                                 QStringLiteral("A note.")};
            s->container->insert(HistoryRecord(GrammarResult{QUuid::createUuid(),
                                                             original,
                                                             original,
                                                             {},
                                                             {alternative},
                                                             QStringLiteral("## Why\n- a reason").repeated(4),
                                                             RefDate{double(i)}}));
        }
    }
    s->container->save();
    return s;
}

Store &store()
{
    static Store *const instance = makeStore(recordCount);
    return *instance;
}

Store &searchedStore()
{
    static Store *const instance = makeStore(searchedRecordCount);
    return *instance;
}

Store &otherScriptsStore()
{
    static Store *const instance = makeStore(searchedRecordCount, otherScriptsSentence());
    return *instance;
}

// The list without a search: the 50 newest rows and the number of records for the footer.
void BM_ListNewest(benchmark::State &state)
{
    HistoryContainer &container = *store().container;
    for (auto _ : state) {
        benchmark::DoNotOptimize(container.fetch(50));
        benchmark::DoNotOptimize(container.count());
    }
}

// Every record, newest first.
void BM_FetchAll(benchmark::State &state)
{
    HistoryContainer &container = *store().container;
    for (auto _ : state)
        benchmark::DoNotOptimize(container.fetch());
}

// A search over 100,000 records: a common text, one that only the oldest record has, one that
// none has, one beyond ASCII (the texts are lowered as well).
void BM_Search(benchmark::State &state, const QString &query)
{
    HistoryContainer &container = *searchedStore().container;
    for (auto _ : state)
        benchmark::DoNotOptimize(container.search(query, 100));
}

// The same over 100,000 records written in Cyrillic and French, whose texts cannot be compared
// byte by byte as ASCII.
void BM_SearchOtherScripts(benchmark::State &state, const QString &query)
{
    HistoryContainer &container = *otherScriptsStore().container;
    for (auto _ : state)
        benchmark::DoNotOptimize(container.search(query, 100));
}

// Opening the 100,000-record store again on the calling thread: the file's check, which the
// start of the app leaves to a worker.
void BM_OpenExisting(benchmark::State &state)
{
    const QString path = searchedStore().container->filePath();
    for (auto _ : state) {
        auto opened = HistoryContainer::open(path);
        if (!opened)
            state.SkipWithError("the store did not open");
        benchmark::DoNotOptimize(opened);
    }
}

// A copy of the 100,000-record store as an older version left it: no search index.
QString storeWithoutIndex(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("unindexed.store"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-unindexed"));
        db.setDatabaseName(searchedStore().container->filePath());
        QSqlQuery query(db);
        const bool copied = db.open() && query.exec(QStringLiteral("VACUUM INTO '%1'").arg(path));
        query.finish();
        db.close();
        if (!copied)
            return QString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-unindexed"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-unindexed"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        bool dropped = db.open();
        for (const char *statement : {"DROP TRIGGER history_search_insert", "DROP TRIGGER history_search_delete",
                                      "DROP TRIGGER history_search_update", "DROP TABLE history_search",
                                      "DROP TABLE IF EXISTS history_search_build"})
            dropped = dropped && query.exec(QString::fromLatin1(statement));
        query.finish();
        db.close();
        if (!dropped)
            return QString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-unindexed"));
    return path;
}

double mainThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The open at start of the 100,000-record store, as the app does it: the main thread starts the
// open and takes the container when the worker is done. The time is the main thread's own (CPU
// time, from the start until the container is there); ready_ms is the wall time until then. A
// store without the index (as after an upgrade) gets it in the background: index_ms is the wall
// time until it is complete, save_max_ms the longest save made meanwhile (one every 20 ms), and
// search_ms a search for the oldest record's text once it is complete.
void BM_OpenAtStart(benchmark::State &state, bool indexed)
{
    QTemporaryDir dir;
    const QString pristine = indexed ? searchedStore().container->filePath() : storeWithoutIndex(dir);
    if (pristine.isEmpty()) {
        state.SkipWithError("the store without an index could not be made");
        return;
    }
    const QString path = indexed ? pristine : dir.filePath(QStringLiteral("history.store"));
    std::vector<double> ready, index, saves, searches;
    for (auto _ : state) {
        if (!indexed) {
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            if (!QFile::copy(pristine, path)) {
                state.SkipWithError("the store could not be copied");
                break;
            }
        }
        QElapsedTimer wall;
        wall.start();
        const double cpu = mainThreadCpuMs();
        HistoryOpening opening(path);
        opening.start();
        while (!opening.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime((mainThreadCpuMs() - cpu) / 1e3);
        ready.push_back(double(wall.nsecsElapsed()) / 1e6);
        std::unique_ptr<HistoryContainer> container = opening.takeContainer();
        if (!container) {
            state.SkipWithError("the store did not open");
            break;
        }
        if (indexed)
            continue;
        bool ended = false;
        QObject::connect(container.get(), &HistoryContainer::searchIndexBuildEnded, [&ended] { ended = true; });
        QElapsedTimer sinceSave;
        sinceSave.start();
        int n = 0;
        while (!ended) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (sinceSave.elapsed() >= 20) {
                container->insert(HistoryRecord(TranslationResult{QUuid::createUuid(), QStringLiteral("during"),
                                                                  QStringLiteral("durante"), QStringLiteral("English"),
                                                                  QStringLiteral("Spanish"), RefDate{double(++n)}}));
                QElapsedTimer save;
                save.start();
                container->save();
                saves.push_back(double(save.nsecsElapsed()) / 1e6);
                sinceSave.restart();
            }
            QThread::msleep(1);
        }
        index.push_back(double(wall.nsecsElapsed()) / 1e6);
        // The index made in batches serves a search as well as one made in one go.
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer search;
            search.start();
            benchmark::DoNotOptimize(container->search(QStringLiteral("number 0 that"), 100));
            searches.push_back(double(search.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["ready_ms"] = BenchStatistics::percentile(ready, 0.5);
    if (!indexed) {
        state.counters["index_ms"] = BenchStatistics::percentile(index, 0.5);
        state.counters["save_p90_ms"] = BenchStatistics::percentile(saves, 0.9);
        state.counters["save_max_ms"] = BenchStatistics::percentile(saves, 1);
        state.counters["search_ms"] = BenchStatistics::percentile(searches, 0.5);
    }
}

// The assistant's practice list: the 12 newest translations.
void BM_RecentTranslations(benchmark::State &state)
{
    HistoryContainer &container = *store().container;
    for (auto _ : state)
        benchmark::DoNotOptimize(container.fetch(12, QStringLiteral("translation")));
}

void BM_InsertAndSave(benchmark::State &state)
{
    HistoryContainer &container = *store().container;
    int i = recordCount;
    for (auto _ : state) {
        container.insert(HistoryRecord(TranslationResult{QUuid::createUuid(), QStringLiteral("new"),
                                                         QStringLiteral("nuevo"), QStringLiteral("English"),
                                                         QStringLiteral("Spanish"), RefDate{double(++i)}}));
        container.save();
    }
}

}

BENCHMARK(BM_ListNewest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchAll)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, many_matches, QStringLiteral("NUMBER 9"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, oldest_only, QStringLiteral("number 0 that"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_match, QStringLiteral("zebra crossing"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_match_accented, QStringLiteral("ÉCOLE"))->Unit(benchmark::kMillisecond);
// Shorter than the index's three-letter pieces: the older records are read one by one.
// Words with several "i" or "k": the index holds the dotted capital I apart from "i".
BENCHMARK_CAPTURE(BM_Search, many_i_no_match, QStringLiteral("infinitive"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, k_and_i_no_match, QStringLiteral("kiwi"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, six_i_no_match, QStringLiteral("indivisibility"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, many_i_matches, QStringLiteral("mistakes in it"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, two_letters_no_match, QStringLiteral("zq"))->Unit(benchmark::kMillisecond);
// The same beyond ASCII: each spelling of the query is looked for as it is, no record is lowered.
BENCHMARK_CAPTURE(BM_Search, one_letter_cyrillic_no_match, QStringLiteral("ж"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, two_letters_han_no_match, QStringLiteral("日本"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, two_letters_accented_no_match, QStringLiteral("ñö"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchOtherScripts, one_letter_cyrillic_no_match, QStringLiteral("ю"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchOtherScripts, two_letters_han_no_match, QStringLiteral("日本"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchOtherScripts, two_letters_accented_no_match, QStringLiteral("ñö"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchOtherScripts, two_letters_ascii_no_match, QStringLiteral("zq"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchOtherScripts, many_matches, QStringLiteral("НОМЕР 9"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenExisting)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenAtStart, indexed, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_OpenAtStart, without_index, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_RecentTranslations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertAndSave)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
