// Captions: laying text out into the two caption lines with the real caption fonts, for texts of
// doubling length, so a step that grows faster than the text shows as a ratio above 2.
#include "captions/CaptionLayout.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

namespace {

QString zeroWidthText(qsizetype count)
{
    return QString(count, QChar(0x200B));
}

QString wordText(qsizetype count)
{
    QString text;
    while (text.size() < count)
        text += QStringLiteral("caption ");
    return text.left(count);
}

// A translation of n characters laid out afresh.
void BM_TranslationLayout(benchmark::State &state, QString (*make)(qsizetype))
{
    const QString text = make(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(CaptionLayout::layoutTranslation(text, CaptionLayout::translationWidth));
    state.SetComplexityN(state.range(0));
}
BENCHMARK_CAPTURE(BM_TranslationLayout, zero_width, zeroWidthText)
    ->RangeMultiplier(2)
    ->Range(1024, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_TranslationLayout, words, wordText)
    ->RangeMultiplier(2)
    ->Range(1024, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// A running caption of n characters, grown one character per update as the recognizer does.
void BM_RunningCaption(benchmark::State &state, QString (*make)(qsizetype))
{
    const QString text = make(state.range(0));
    for (auto _ : state) {
        CaptionLayout layout;
        for (qsizetype length = 64; length <= text.size(); length += 64)
            benchmark::DoNotOptimize(layout.update(text.left(length), CaptionLayout::sourceWidth));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK_CAPTURE(BM_RunningCaption, zero_width, zeroWidthText)
    ->RangeMultiplier(2)
    ->Range(1024, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
