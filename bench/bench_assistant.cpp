// The assistant's hot paths: reading a folder of chat files, opening the assistant's window on
// 100 chats with images, the title of a long question, and reading a long streamed reply.
#include "assistant/engine/AssistantChat.h"
#include "assistant/engine/AssistantChatStore.h"
#include "assistant/engine/AssistantEventReader.h"
#include "assistant/engine/AssistantModel.h"
#include "assistant/engine/AttachmentImage.h"
#include "assistant/engine/ImageDecoding.h"
#include "assistant/window/AssistantChatSidebar.h"
#include "assistant/window/AssistantTurnView.h"
#include "assistant/window/AssistantView.h"
#include "platform/ProcessMemory.h"
#include "support/CraftedImages.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

AssistantChat sampleChat(int turns)
{
    AssistantChat chat;
    chat.updatedAt = RefDate{double(turns)};
    chat.continuationToken = QStringLiteral("token-%1").arg(turns);
    for (int i = 0; i < turns; ++i) {
        AssistantTurn turn;
        turn.question = QStringLiteral("What is the difference between these two phrases, number %1?").arg(i);
        turn.reply.text =
            QStringLiteral("## Answer\n\nThe first one is formal; see https://example.com/usage for more. ")
                .repeated(20);
        turn.reply.summary = QStringLiteral("Thinking about register and usage. ").repeated(10);
        turn.reply.sources = {
            AssistantLink{QStringLiteral("Usage"), QUrl(QStringLiteral("https://example.com/usage"))}};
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

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A busy photo of 1600 by 1200 at the largest a prepared attachment may be (448 KiB).
QByteArray photo()
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + random.bounded(40)) % 256, (y + random.bounded(40)) % 256, random.bounded(256));
    }
    QByteArray bytes;
    for (int quality = 82; quality > 5; quality -= 4) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        if (bytes.size() <= 458752)
            break;
    }
    return bytes;
}

// Opening the assistant with 100 chats that each hold an image: the time the main thread is
// busy until the window shows (the iteration time; goal: under 100 ms), the time until the
// chat list is filled and the newest chat open ("list_ms"), and the memory that took ("more_MiB";
// goal: under 30).
void BM_OpenAssistantWith100ImageChats(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QUuid installId = QUuid::createUuid();
    const QString directory = AssistantChatStore::chatsDirectory(installId);
    const QByteArray image = photo();
    for (int i = 0; i < 100; ++i) {
        AssistantChat chat = sampleChat(3);
        chat.updatedAt = RefDate{double(i)};
        chat.turns.first().images = QList<AssistantAttachment>{AssistantAttachment::make(image)};
        AssistantChatStore::write(AssistantChatStore::chatFilePath(directory, chat.id), chat);
    }
    double listMs = 0;
    double moreKiB = 0;
    for (auto _ : state) {
        const qint64 before = residentKiB();
        QElapsedTimer clock;
        clock.start();
        AssistantModel model(installId);
        AssistantView view(model);
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!QTest::qWaitFor(
                [&] { return model.hasLoaded() && !model.current().isSummary() && view.sidebar()->rowCount() == 100; },
                60000))
            state.SkipWithError("the chat list did not fill");
        QApplication::processEvents();
        listMs += double(clock.nsecsElapsed()) / 1e6;
        moreKiB += double(residentKiB() - before);
    }
    state.counters["list_ms"] = benchmark::Counter(listMs / double(state.iterations()));
    state.counters["more_MiB"] = benchmark::Counter(moreKiB / 1024.0 / double(state.iterations()));
    qunsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_OpenAssistantWith100ImageChats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A chat of 50 questions shown, then another of one: what the shown chat costs ("shown_MiB",
// against the window on the small chat before) and what stays once the small one is shown again
// ("kept_MiB"; goal: about nothing), with the turn views left alive ("rows_kept").
void BM_ShowAnotherChatAfter50Questions(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QUuid installId = QUuid::createUuid();
    const QString directory = AssistantChatStore::chatsDirectory(installId);
    AssistantChat large = sampleChat(50);
    large.updatedAt = RefDate{1};
    AssistantChatStore::write(AssistantChatStore::chatFilePath(directory, large.id), large);
    AssistantChat small = sampleChat(1);
    small.updatedAt = RefDate{2};
    AssistantChatStore::write(AssistantChatStore::chatFilePath(directory, small.id), small);
    // Shows the chat and waits until its turns are laid out and painted once, as reading it does,
    // and a moment longer, for what the window gives back.
    const auto showAndMeasure = [](AssistantModel &model, AssistantView &view, const QUuid &id) {
        for (const AssistantChat &chat : model.chats()) {
            if (chat.id == id && model.current().id != id)
                model.select(chat);
        }
        if (!QTest::qWaitFor([&] { return model.current().id == id && !model.current().isSummary(); }, 60000))
            return qint64(-1);
        QApplication::processEvents();
        view.grab();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(200);
        return residentKiB();
    };
    double shownKiB = 0;
    double keptKiB = 0;
    double rowsKept = 0;
    for (auto _ : state) {
        AssistantModel model(installId);
        AssistantView view(model);
        view.resize(1000, 700);
        view.show();
        if (!QTest::qWaitFor([&] { return model.hasLoaded() && model.chats().size() == 2; }, 60000)) {
            state.SkipWithError("the chats did not load");
            return;
        }
        const qint64 before = showAndMeasure(model, view, small.id);
        const qint64 shown = showAndMeasure(model, view, large.id);
        const qint64 after = showAndMeasure(model, view, small.id);
        if (before < 0 || shown < 0 || after < 0) {
            state.SkipWithError("a chat did not open");
            return;
        }
        shownKiB += double(shown - before);
        keptKiB += double(after - before);
        rowsKept += double(view.findChildren<AssistantTurnView *>().size());
    }
    state.counters["shown_MiB"] = benchmark::Counter(shownKiB / 1024.0 / double(state.iterations()));
    state.counters["kept_MiB"] = benchmark::Counter(keptKiB / 1024.0 / double(state.iterations()));
    state.counters["rows_kept"] = benchmark::Counter(rowsKept / double(state.iterations()));
    qunsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_ShowAnotherChatAfter50Questions)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// A 60 MP photo of about 1 MB, prepared as an attachment: decoded at a quarter of its size.
void BM_PrepareLargePhoto(benchmark::State &state)
{
    const QByteArray photo = CraftedImages::jpegPhoto(8960, 6720);
    for (auto _ : state)
        benchmark::DoNotOptimize(AttachmentImage::prepare(photo));
}
BENCHMARK(BM_PrepareLargePhoto)->Unit(benchmark::kMillisecond);

// Crafted files refused from their headers: an ICO of 8190 entries sharing a PNG of 10900
// chunks (0), a progressive JPEG of 20000 scans (1).
void BM_RefuseCraftedImage(benchmark::State &state)
{
    const QByteArray bytes = state.range(0) == 0
        ? CraftedImages::icoWithEntries(8190, CraftedImages::pngWithEmptyChunks(10900))
        : CraftedImages::progressiveJpeg(2048, 2048, 20000);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageDecoding::read(bytes, AttachmentImage::DecodeBounds, 1600));
}
BENCHMARK(BM_RefuseCraftedImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}

int main(int argc, char **argv)
{
    // Widgets without a display of their own unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
