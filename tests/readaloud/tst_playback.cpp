/*
 * Plays speech into a sound server, records what comes out and compares its length with the clip
 * that went in, then checks how playback fails once that server is dead. initTestCase() starts the
 * server, makes the clip and puts the platform's output in place; the loopback peer then delivers
 * the clip to ReadAloudService. The order of the tests counts: the first needs the server alive
 * and leaves its sentence in the cache, and the second kills the server for good and then asks for
 * that sentence again.
 */
#include "SpeechFixtures.h"
#include "platform/SharedInstance.h"
#include "platform/linux/LinuxPlatform.h"
#include "readaloud/ReadAloudService.h"
#include "support/testenv.h"

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

namespace {
// First and last sample louder than the floor, in samples.
std::pair<qsizetype, qsizetype> audibleSpan(const QByteArray &pcm)
{
    // The bytes are taken as 16-bit samples, two bytes each, so an odd last byte is left out of
    // the count.
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    // Both stay at -1 when nothing is louder than the floor, which is why the caller checks the
    // first value before it uses the span.
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < n; ++i) {
        // Quiet gaps inside the sound do not end the span: samples 0, 700, 10, -900, 5 give first
        // 1 and last 3.
        if (std::abs(int(samples[i])) > 600) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return {first, last};
}
}

// Real playback through Qt Multimedia into a PulseAudio null sink that this test starts
// (private runtime folder), recorded back from the sink's monitor.
class PlaybackTest : public QObject
{
    Q_OBJECT

    ScriptedHttpPeer peer;
    // Kept as a member because the server has to run across tests; the second test kills it on
    // purpose.
    QProcess pulse;
    // 16-bit mono at 24,000 samples a second, so 48,000 bytes are one second.
    QByteArray clip;

    // True only when the program started, ended within 10 seconds by itself and returned 0. A
    // program that cannot start makes waitForFinished() return false.
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips every test of the class.
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("pulseaudio is not installed");
        // XDG_RUNTIME_DIR is this test's private folder, so the server and Qt meet there.
        qputenv("HOME", QDir(TestEnv::root()).filePath(QStringLiteral("home")).toUtf8());
        QDir().mkpath(qEnvironmentVariable("HOME"));
        // A value inherited from the desktop would send the clients to another server than the one
        // started below.
        qunsetenv("PULSE_SERVER");
        // Once this test's server is gone, no client may start another one behind it.
        const QString clientConfig = QDir(TestEnv::root()).filePath(QStringLiteral("pulse-client.conf"));
        QFile config(clientConfig);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("autospawn = no\n");
        config.close();
        qputenv("PULSE_CLIENTCONFIG", clientConfig.toUtf8());
        pulse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Kept in the foreground so that QProcess owns the server and can end it. With -n no
        // default script is read, so the socket and the sink are loaded by hand, and the idle time
        // of -1 keeps it running without clients. The sink has the clip's own rate and channel
        // count.
        pulse.start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--system=false"), QStringLiteral("--disallow-exit"),
                     QStringLiteral("--load=module-native-protocol-unix"),
                     QStringLiteral("--load=module-null-sink sink_name=corvane rate=24000 channels=1 norewinds=1")});
        QVERIFY(pulse.waitForStarted());
        // A started process does not accept clients yet, so it is asked until it answers.
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("pactl"), {QStringLiteral("info")}), 15000);
        QVERIFY(run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("corvane")}));
        // Qt must have noticed the new sink as well before an output can be opened on it.
        QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::defaultAudioOutput().isNull(), 10000);

        clip = SpeechFixtures::spokenPcm(QStringLiteral("The quick brown fox jumps over the lazy dog."));
        // More than one second of sound. An empty or cut clip would make the comparison of lengths
        // meaningless.
        QVERIFY2(clip.size() > 48000, "espeak-ng and sox make the speech");
        qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8());
        MemorySecretStore::install(QStringLiteral("key"));
        // The desktop's output, as the application puts it in place.
        SharedInstance<SpeechDevices>::replace(LinuxPlatform::makeSpeechDevices());
        ReadAloudService::shared().loadKey();
        QTRY_COMPARE(ReadAloudService::shared().apiKey(), QStringLiteral("key"));
    }

    void cleanupTestCase()
    {
        // The service goes while the server may still be running, so its output is closed before
        // the other end disappears.
        SharedInstance<ReadAloudService>::reset();
        // The last test has normally killed the server already.
        if (pulse.state() != QProcess::NotRunning) {
            pulse.terminate();
            pulse.waitForFinished(5000);
        }
    }

    void playsTheWholeClipThenFromTheCache()
    {
        ReadAloudService &service = ReadAloudService::shared();
        const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog.");
        // An odd chunk size splits samples between chunks, so the two halves have to be joined
        // again or the sound turns to noise.
        peer.setScript(SpeechFixtures::speechReply(clip, 4801, 10));

        const QString recording = QDir(TestEnv::root()).filePath(QStringLiteral("monitor.raw"));
        QProcess recorder;
        recorder.start(QStringLiteral("parecord"),
                       {QStringLiteral("--device=corvane.monitor"), QStringLiteral("--raw"),
                        QStringLiteral("--format=s16le"), QStringLiteral("--rate=24000"),
                        QStringLiteral("--channels=1"), recording});
        QVERIFY(recorder.waitForStarted());
        // Gives the recorder time to connect; what is played before that would be missing from the
        // recording.
        QTest::qWait(300);

        QList<std::optional<ReadAloudService::Phase>> phases;
        // Declared after the list, so it is destroyed first and ends the connection before the
        // list it writes to goes away.
        QObject listener;
        connect(&service, &ReadAloudService::phaseChanged, &listener, [&] { phases.append(service.phase()); });
        service.speak(text);
        // A full run reports three phases: loading, playing and then none. The empty last one
        // marks the end.
        QTRY_VERIFY_WITH_TIMEOUT(phases.size() >= 3 && !phases.last(), 20000);
        QCOMPARE(phases.first(), ReadAloudService::Phase::loading());
        QCOMPARE(phases.at(1), ReadAloudService::Phase::playing());
        QCOMPARE(phases.size(), 3);
        // Lets the tail of the sound reach the recorder before it is interrupted.
        QTest::qWait(300);
        ::kill(pid_t(recorder.processId()), SIGINT);
        // The file is read only after the recorder has ended, when everything it held has been
        // written.
        recorder.waitForFinished(5000);

        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto [heardFirst, heardLast] = audibleSpan(file.readAll());
        const auto [clipFirst, clipLast] = audibleSpan(clip);
        QVERIFY(heardFirst >= 0);
        // Only the stretch between first and last audible sample is compared, as the recording has
        // silence around it. For an audible stretch of 2.5 seconds the tolerance is 0.25.
        const double heard = double(heardLast - heardFirst) / 24000;
        const double expected = double(clipLast - clipFirst) / 24000;
        qInfo("[Corvane] heard %.3f s of a %.3f s clip", heard, expected);
        QVERIFY2(std::abs(heard - expected) <= expected * 0.1, qPrintable(QString::number(heard)));

        // Again: from the cache, no request reaches the service.
        const int requests = peer.requests().size();
        phases.clear();
        service.toggle(text);
        // Checked without waiting: a cached clip goes straight to playing, with no loading phase.
        QCOMPARE(service.phase(), ReadAloudService::Phase::playing());
        QTRY_VERIFY_WITH_TIMEOUT(!service.phase(), 20000);
        QCOMPARE(peer.requests().size(), requests);
    }

    void serverGoneFailsClearly()
    {
        // Gone while playing: the playback ends in a failure with a message, not a hang.
        ReadAloudService &service = ReadAloudService::shared();
        // Three clips in a row, so that plenty is still unplayed when the server is killed after
        // 300 ms.
        peer.setScript(SpeechFixtures::speechReply(clip + clip + clip, 4801, 10));
        service.speak(QStringLiteral("Three times"));
        QTRY_COMPARE_WITH_TIMEOUT(service.phase(), ReadAloudService::Phase::playing(), 10000);
        QTest::qWait(300);
        pulse.kill();
        QVERIFY(pulse.waitForFinished(5000));
        // Either outcome ends the wait, so that a quiet ending is caught at once. The next check
        // then accepts only the failure, since an empty phase would mean the clip passed for
        // finished.
        QTRY_VERIFY_WITH_TIMEOUT(!service.phase() || service.phase()->kind == ReadAloudService::Phase::Failed, 15000);
        QVERIFY(service.phase());
        qInfo("[Corvane] server gone while playing: %s", qPrintable(service.phase()->message));

        // Gone before: the output cannot be opened.
        service.speak(QStringLiteral("The quick brown fox jumps over the lazy dog."));
        QTRY_VERIFY_WITH_TIMEOUT(service.phase() && service.phase()->kind == ReadAloudService::Phase::Failed, 20000);
        qInfo("[Corvane] without a server: %s", qPrintable(service.phase()->message));
        QVERIFY(!service.phase()->message.isEmpty());
    }
};

QTEST_MAIN(PlaybackTest)
#include "tst_playback.moc"
