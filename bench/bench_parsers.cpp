// Whole-stream cost of re-parsing the accumulated reply after every 64-byte chunk, and the
// two inputs that once made the readers quadratic, at sizes that double.
#include "core/StreamLineReader.h"
#include "core/TaggedOutputParser.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

constexpr qsizetype chunkSize = 64;

// A well-formed reply of about `bytes` characters: tagged blocks for the first 60 %, then the
// separator and a Markdown explanation.
QString makeReply(const QString &tag, qsizetype bytes)
{
    QString reply;
    if (tag == QLatin1String("translate"))
        reply += QStringLiteral("<meta source=\"Spanish\" target=\"English\" />\n");
    int block = 0;
    while (reply.size() < bytes * 6 / 10) {
        reply += QStringLiteral("<%1 label=\"Variant %2\" note=\"A short note on register and tone.\">")
                     .arg(tag)
                     .arg(++block);
        reply += QStringLiteral("The quick brown fox jumps over the lazy dog, and then it rests a while by the river. ")
                     .repeated(2);
        reply += QStringLiteral("</%1>\n").arg(tag);
    }
    reply += QStringLiteral("---\n## Notes\n\n");
    while (reply.size() < bytes)
        reply += QStringLiteral("- **fox**: a small wild animal; *jumps* is the present simple tense here.\n");
    return reply;
}

template <typename Parse> void streamWhole(benchmark::State &state, const QString &tag, Parse parse)
{
    const QString reply = makeReply(tag, state.range(0) * 1024);
    for (auto _ : state) {
        for (qsizetype end = chunkSize; end < reply.size() + chunkSize; end += chunkSize)
            benchmark::DoNotOptimize(parse(reply.left(std::min(end, reply.size()))));
    }
    state.counters["chunks"] = double((reply.size() + chunkSize - 1) / chunkSize);
}

void BM_RefineStream(benchmark::State &state)
{
    streamWhole(state, QStringLiteral("refine"), TaggedOutputParser::parseRefineOutput);
}

void BM_TranslateStream(benchmark::State &state)
{
    streamWhole(state, QStringLiteral("translate"), TaggedOutputParser::parseTranslateOutput);
}

// The same stream through the live states, as the panel receives it.
template <typename LiveState> void streamThroughState(benchmark::State &state, const QString &kind)
{
    const QString reply = makeReply(kind, state.range(0) * 1024);
    for (auto _ : state) {
        LiveState live;
        for (qsizetype end = chunkSize; end < reply.size() + chunkSize; end += chunkSize)
            live.update(reply.left(std::min(end, reply.size())));
        benchmark::DoNotOptimize(live.alternatives());
    }
}

// One parse of a reply of range(0) KB that opens block after block and never closes one.
void BM_RefineUnclosedOpeners(benchmark::State &state)
{
    const QString opener = QStringLiteral("<refine label=\"Variant\" note=\"A note.\">Some words ");
    const QString reply = QStringLiteral("<refine label=\"A\" note=\"n\">a</refine>\n")
        + opener.repeated(state.range(0) * 1024 / opener.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(TaggedOutputParser::parseRefineOutput(reply));
    state.SetBytesProcessed(state.iterations() * reply.size());
}

// One line of range(0) MB that arrives in 1 KB pieces, as an endless "data:" line would.
void BM_LineReaderLongLine(benchmark::State &state)
{
    const QByteArray piece = QByteArray("data: ") + QByteArray(1024 - 6, 'x');
    const qsizetype pieces = state.range(0) * 1024;
    for (auto _ : state) {
        StreamLineReader reader;
        for (qsizetype i = 0; i < pieces; ++i) {
            reader.append(piece);
            benchmark::DoNotOptimize(reader.takeLine());
        }
        reader.append("\n");
        benchmark::DoNotOptimize(reader.takeLine());
    }
    state.SetBytesProcessed(state.iterations() * pieces * piece.size());
}

void BM_GrammarStateStream(benchmark::State &state)
{
    streamThroughState<LiveGrammarState>(state, QStringLiteral("refine"));
}

void BM_TranslationStateStream(benchmark::State &state)
{
    streamThroughState<LiveTranslationState>(state, QStringLiteral("translate"));
}
}

BENCHMARK(BM_GrammarStateStream)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslationStateStream)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineStream)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateStream)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RefineUnclosedOpeners)->RangeMultiplier(2)->Range(8, 64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineReaderLongLine)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
