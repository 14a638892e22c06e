// The assistant engine's hot paths: loading a folder of chat files at first use (synchronously,
// on the main thread), the title of a long question, and reading a long streamed reply.
#include "assistant/engine/AssistantChat.h"
#include "assistant/engine/AssistantChatStore.h"
#include "assistant/engine/AssistantEventReader.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

AssistantChat sampleChat(int turns)
{
    AssistantChat chat;
    chat.updatedAt = RefDate{double(turns)};
    chat.continuationToken = QStringLiteral("token-%1").arg(turns);
    for (int i = 0; i < turns; ++i) {
        AssistantTurn turn;
        turn.question = QStringLiteral("What is the difference between these two phrases, number %1?").arg(i);
        turn.reply.text = QStringLiteral("## Answer\n\nThe first one is formal; see https://example.com/usage for more. ").repeated(20);
        turn.reply.summary = QStringLiteral("Thinking about register and usage. ").repeated(10);
        turn.reply.sources = {AssistantLink{QStringLiteral("Usage"), QUrl(QStringLiteral("https://example.com/usage"))}};
        turn.reply.searchGrounded = true;
        turn.createdAt = RefDate::now();
        chat.turns.append(turn);
    }
    return chat;
}

// 200 chats of 10 turns: about what a year of daily use leaves in the folder.
void BM_LoadChatFolder(benchmark::State &state)
{
    QTemporaryDir dir;
    for (int i = 0; i < 200; ++i) {
        const AssistantChat chat = sampleChat(10);
        AssistantChatStore::write(AssistantChatStore::chatFilePath(dir.path(), chat.id), chat);
    }
    for (auto _ : state) {
        QStringList paths;
        AssistantChatStore::list(dir.path(), &paths);
        QList<AssistantChat> chats;
        for (const QString &path : paths) {
            if (auto chat = AssistantChatStore::loadChat(path))
                chats.append(*chat);
        }
        benchmark::DoNotOptimize(AssistantChatStore::sortChats(chats));
    }
}
BENCHMARK(BM_LoadChatFolder)->Unit(benchmark::kMillisecond);

void BM_EncodeChat(benchmark::State &state)
{
    const AssistantChat chat = sampleChat(100);
    for (auto _ : state)
        benchmark::DoNotOptimize(chat.encode());
}
BENCHMARK(BM_EncodeChat)->Unit(benchmark::kMicrosecond);

void BM_TitleOfLongQuestion(benchmark::State &state)
{
    AssistantChat chat;
    AssistantTurn turn;
    turn.question = QStringLiteral("word \n\t ").repeated(2000);
    chat.turns.append(turn);
    for (auto _ : state)
        benchmark::DoNotOptimize(chat.title());
}
BENCHMARK(BM_TitleOfLongQuestion)->Unit(benchmark::kMicrosecond);

// A reply of 5,000 pieces: the running reply is rebuilt after each one.
void BM_ReadStreamedReply(benchmark::State &state)
{
    const QByteArray line = R"(data: {"text":"a piece of the answer, "})";
    for (auto _ : state) {
        AssistantEventReader reader;
        for (int i = 0; i < 5000; ++i)
            benchmark::DoNotOptimize(reader.handleLine(line));
        benchmark::DoNotOptimize(reader.handleLine(R"(data: {"continuation_token":"t"})"));
    }
}
BENCHMARK(BM_ReadStreamedReply)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
