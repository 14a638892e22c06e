// History queries over a store of 10,000 records, as the History tab and the assistant run them,
// and the History tab's search over 100,000.
#include "core/HistoryContainer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

constexpr int recordCount = 10000;
constexpr int searchedRecordCount = 100000;

struct Store {
    QTemporaryDir dir;
    std::unique_ptr<HistoryContainer> container;
};

Store *makeStore(int count)
{
    auto *s = new Store;
    s->container = HistoryContainer::open(s->dir.filePath(QStringLiteral("history.store")));
    for (int i = 0; i < count; ++i) {
        const QString original = QStringLiteral("Sentence number %1 that the user wrote in a hurry, with a few mistakes in it.").arg(i);
        if (i % 2) {
            s->container->insert(HistoryRecord(TranslationResult{QUuid::createUuid(), original, original.toUpper(),
                                                                 QStringLiteral("Spanish"), QStringLiteral("English"),
                                                                 RefDate{double(i)}}));
        } else {
            const GrammarAlternative alternative{QUuid::createUuid(), QStringLiteral("Natural"), original,
                                                 QStringLiteral("A note.")};
            s->container->insert(HistoryRecord(GrammarResult{QUuid::createUuid(), original, original, {}, {alternative},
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
        container.insert(HistoryRecord(TranslationResult{QUuid::createUuid(), QStringLiteral("new"), QStringLiteral("nuevo"),
                                                         QStringLiteral("English"), QStringLiteral("Spanish"),
                                                         RefDate{double(++i)}}));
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
BENCHMARK_CAPTURE(BM_Search, two_letters_no_match, QStringLiteral("zq"))->Unit(benchmark::kMillisecond);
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
