#pragma once

#include "platform/AudioOutput.h"
#include "readaloud/ReadAloudService.h"
#include "platform/Transcriber.h"
#include "platform/SecretStore.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QString>

#include <optional>

namespace SpeechFixtures {

// Real speech of the text: espeak-ng, then sox to 24 kHz 16-bit mono raw PCM without dither.
// Empty when either program is missing or fails.
QByteArray spokenPcm(const QString &text, int wordsPerMinute = 150);

// One "data:" line of an audio delta.
QByteArray audioLine(const QByteArray &pcm, bool spaceAfterColon = true);
// A 200 reply streaming the audio in chunks of chunkBytes (odd sizes cut samples in two),
// then a "step.stop" event, with lines cut across network pieces.
QList<ScriptedHttpPeer::Piece> speechReply(const QByteArray &pcm, int chunkBytes = 4801, int delayMs = 5);

}

// An output that plays nothing: the test says when buffers have been heard and what the clock says.
class FakeAudioOutput : public AudioOutput
{
    Q_OBJECT
public:
    std::optional<QString> startError;
    QList<QByteArray> buffers;
    bool running = false;
    int starts = 0;
    double time = 0;

    std::optional<QString> start() override
    {
        if (startError)
            return startError;
        running = true;
        ++starts;
        return std::nullopt;
    }
    bool isRunning() const override { return running; }
    void schedule(const QByteArray &pcm) override { buffers.append(pcm); pending += 1; }
    void stop() override { running = false; pending = 0; }
    std::optional<double> playerTime() const override { return running ? std::optional<double>(time) : std::nullopt; }
    // Reports every scheduled buffer as played.
    void playAll()
    {
        while (pending > 0) {
            --pending;
            Q_EMIT bufferPlayed();
        }
    }
    int pending = 0;
};

// A transcriber whose answers the test gives: each run waits until finishRun().
class ScriptedTranscriber : public Transcriber
{
    Q_OBJECT
public:
    ModelState state{ModelKind::Installed, Config{QStringLiteral("/model")}};
    int installs = 0;
    QList<QByteArray> runs;
    QList<std::shared_ptr<QPromise<Result>>> open;

    ModelState modelState() override { return state; }
    void installModel() override { ++installs; Transcriber::installModel(); }
    QFuture<Result> transcribe(const QByteArray &pcm, const Config &, const QString &, bool) override
    {
        runs.append(pcm);
        auto promise = std::make_shared<QPromise<Result>>();
        promise->start();
        open.append(promise);
        return promise->future();
    }
    void finishRun(const Result &result)
    {
        auto promise = open.takeFirst();
        if (result)
            promise->addResult(result);
        promise->finish();
    }
};

// A keyring in memory.
class MemorySecretStore : public SecretStore
{
    Q_OBJECT
public:
    QHash<QString, QString> items;
    int writes = 0;
    int read(const QString &account) override;
    int write(const QString &account, const std::optional<QString> &value) override;

    // Puts a keyring holding the given speech key (none when empty) in place of the shared one.
    static MemorySecretStore *install(const QString &key);
};

namespace SpeechFixtures {

struct FakedService {
    MemorySecretStore *store = nullptr;
    FakeAudioOutput *output = nullptr;
    ScriptedTranscriber *transcriber = nullptr;
};
// Empties the user folders and drops the shared instances; the next shared service then reads
// storedKey from an in-memory keyring, plays into a silent output and asks a scripted
// transcriber. The key arrives a turn of the event loop later (isKeyLoaded()). Inline: only
// tests link the private user folders it empties.
inline FakedService fakeSharedService(const QString &storedKey)
{
    TestEnv::resetUserFolders();
    FakedService faked;
    faked.store = MemorySecretStore::install(storedKey);
    auto output = std::make_unique<FakeAudioOutput>();
    faked.output = output.get();
    ReadAloudService::shared().setAudioOutput(std::move(output));
    auto transcriber = std::make_unique<ScriptedTranscriber>();
    faked.transcriber = transcriber.get();
    ReadAloudService::shared().setTranscriber(std::move(transcriber));
    return faked;
}

}
