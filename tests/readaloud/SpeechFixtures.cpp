/*
 * Makes test speech, wraps it as a streamed HTTP reply, and keeps secrets in memory in place of a
 * keyring. Text becomes raw PCM, then base64 audio lines, then network pieces that ignore line
 * ends. The store answers through queued signals, so a caller needs a running event loop to get
 * its result.
 */
#include "SpeechFixtures.h"

#include "platform/SharedInstance.h"

#include <QMetaObject>
#include <QProcess>
#include <QTemporaryDir>

QByteArray SpeechFixtures::spokenPcm(const QString &text, int wordsPerMinute)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.raw"));
    // execute blocks until the program ends and returns a negative number when it cannot start it,
    // so a missing program leaves here just as a failed one does.
    if (QProcess::execute(QStringLiteral("espeak-ng"),
                          {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                           QString::number(wordsPerMinute), QStringLiteral("-w"), wav, text})
        != 0)
        return {};
    if (QProcess::execute(QStringLiteral("sox"),
                          {QStringLiteral("-D"), wav, QStringLiteral("-r"), QStringLiteral("24000"),
                           QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                           QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-t"),
                           QStringLiteral("raw"), raw})
        != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray SpeechFixtures::audioLine(const QByteArray &pcm, bool spaceAfterColon)
{
    return QByteArray(spaceAfterColon ? "data: " : "data:")
        + R"({"event_type":"step.delta","delta":{"type":"audio","data":")" + pcm.toBase64() + "\"}}\n";
}

QList<ScriptedHttpPeer::Piece> SpeechFixtures::speechReply(const QByteArray &pcm, int chunkBytes, int delayMs)
{
    QByteArray body = "event: step.start\n\n";
    // chunkBytes is both step and divisor, so it must be above zero. With 10000 bytes and chunks
    // of 4801, lines start at 0, 4801 and 9602, and only the second has no space after its colon.
    for (qsizetype at = 0; at < pcm.size(); at += chunkBytes)
        body += audioLine(pcm.mid(at, chunkBytes), (at / chunkBytes) % 2 == 0) + "\r\n";
    body += "data: {\"event_type\":\"step.stop\"}\n\n";
    // Network pieces that cut lines anywhere.
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < body.size(); at += 3001)
        pieces.append(body.mid(at, 3001));
    return ScriptedHttpPeer::chunkedStream(pieces, delayMs);
}

int MemorySecretStore::read(const QString &account)
{
    const int request = nextRequest();
    const std::optional<QString> value =
        items.contains(account) ? std::optional<QString>(items[account]) : std::nullopt;
    // Queued, so the caller holds the request number before the signal comes. The value is the one
    // stored at the time of the call, even if a write follows.
    QMetaObject::invokeMethod(
        this, [this, request, value] { Q_EMIT readFinished(request, value, QString()); }, Qt::QueuedConnection);
    return request;
}

int MemorySecretStore::write(const QString &account, const std::optional<QString> &value)
{
    const int request = nextRequest();
    ++writes;
    // The entry changes at once and only the signal waits; without a value it stays removed.
    items.remove(account);
    if (value)
        items.insert(account, *value);
    QMetaObject::invokeMethod(
        this, [this, request] { Q_EMIT writeFinished(request, QString()); }, Qt::QueuedConnection);
    return request;
}

MemorySecretStore *MemorySecretStore::install(const QString &key)
{
    auto store = std::make_unique<MemorySecretStore>();
    MemorySecretStore *installed = store.get();
    // An empty key makes no entry, so a read then gives no value, not an empty one.
    if (!key.isEmpty())
        installed->items.insert(QStringLiteral("gemini-api-key"), key);
    SharedInstance<SecretStore>::replace(std::move(store));
    return installed;
}
