#pragma once

#include "platform/AudioOutput.h"
#include "platform/SecretStore.h"
#include "platform/Transcriber.h"
#include "readaloud/ReadAloudService.h"
#include "support/ReadAloudFakes.h"
#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QByteArray>
#include <QHash>
#include <QList>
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

struct FakedService
{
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
    ReadAloudService::shared().loadKey();
    return faked;
}

}
