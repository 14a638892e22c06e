// Cost of cleaning a captured text: the common case (nothing to change) must stay a scan, and a
// long text with tag lines and styled letters must stay linear: a run of tag lines doubled in
// length takes twice the time.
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

// One ordinary line followed by a run of tag lines that all join it: the joined line grows with
// every tag line, and the time must grow with the text only.
QString tagRun(int lines)
{
    QString text = QStringLiteral("a");
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("\n@");
    return text;
}

QString hashtagRun(int lines)
{
    QString text = QStringLiteral("Launch post");
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("\n#tag%1").arg(i);
    return text;
}

void cleanTagRun(benchmark::State &state)
{
    const QString text = tagRun(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CapturedTextCleanup::clean(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(cleanTagRun)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Complexity(benchmark::oN);

void cleanHashtagRun(benchmark::State &state)
{
    const QString text = hashtagRun(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CapturedTextCleanup::clean(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(cleanHashtagRun)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
