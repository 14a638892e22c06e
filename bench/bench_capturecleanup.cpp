// Cost of cleaning a captured text: the common case (nothing to change) must stay a scan, and a
// long text with tag lines and styled letters must stay linear.
#include "app/capture/CapturedTextCleanup.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

QString plainText(int lines)
{
    QStringList list;
    for (int i = 0; i < lines; ++i)
        list << QStringLiteral("Line %1 of an ordinary paragraph, with caf\u00e9 and numbers 1. 2) 3.").arg(i);
    return list.join(u'\n');
}

QString taggedText(int lines)
{
    QStringList list;
    for (int i = 0; i < lines; ++i) {
        list << QStringLiteral("Post %1 about the launch").arg(i) << QStringLiteral("#release @team $ACME")
             << QString::fromUcs4(U"\U0001D401\U0001D428\U0001D425\U0001D41D text");
    }
    return list.join(u'\n');
}

void cleanPlainText(benchmark::State &state)
{
    const QString text = plainText(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CapturedTextCleanup::clean(text));
}
BENCHMARK(cleanPlainText)->Arg(10)->Arg(1000);

void cleanTaggedStyledText(benchmark::State &state)
{
    const QString text = taggedText(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CapturedTextCleanup::clean(text));
}
BENCHMARK(cleanTaggedStyledText)->Arg(10)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
