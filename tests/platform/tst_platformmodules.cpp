#include "platform/AudioOutput.h"
#include "platform/ProcessMemory.h"
#include "platform/Transcriber.h"
#include "platform/linux/LazyModules.h"
#include "platform/linux/PlatformModule.h"

#include <QFile>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

// The engines' modules as the application loads them: from the build tree, on first use.
class TestPlatformModules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingModuleSaysWhere()
    {
        QString error;
        QVERIFY(!PlatformModule::resolve(QStringLiteral("absent"), "corvane_make_ocr_service", &error));
        QVERIFY2(error.contains(QStringLiteral("libcorvane_absent.so")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("not installed")), qPrintable(error));
    }

    void moduleWithoutTheEntrySaysSo()
    {
        QString error;
        QVERIFY(!PlatformModule::resolve(QStringLiteral("tesseract"), "corvane_make_nothing", &error));
        QVERIFY2(error.contains(QStringLiteral("corvane_make_nothing")), qPrintable(error));
    }

    void recognitionLoadsTesseractOnFirstUse()
    {
        const QImage image = sentence();
        LazyOCRService service;
        QSignalSpy recognised(&service, &OCRService::textRecognized);
        QSignalSpy failed(&service, &OCRService::recognitionFailed);
        const quint64 id = service.recognizeText(image);
        QVERIFY(recognised.wait(20000));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(recognised.first().at(0).toULongLong(), id);
        QCOMPARE(recognised.first().at(1).toString(), QStringLiteral("Hello world"));
    }

    // What loading a module mapped is its own (the recogniser's libraries, not Qt's), and at the
    // engine's rest the pages only this process holds of them go back to the page cache.
    void aModulesOwnLibrariesGoBackAtItsRest()
    {
        QVERIFY(PlatformModule::resolve(QStringLiteral("tesseract"), "corvane_make_ocr_service", nullptr));
        const QStringList files = PlatformModule::filesBroughtIn(QStringLiteral("tesseract"));
        const auto any = [&](const char *name) {
            return std::any_of(files.cbegin(), files.cend(), [&](const QString &file) { return file.contains(name); });
        };
        QVERIFY2(any("libcorvane_tesseract.so") && any("libtesseract.so") && any("liblept"),
                 qPrintable(files.join(' ')));
        QVERIFY2(!any("libQt6Core") && !any("libc.so"), qPrintable(files.join(' ')));
        QVERIFY(PlatformModule::filesBroughtIn(QStringLiteral("absent")).isEmpty());

        // Its code run once, as a recognition runs it.
        LazyOCRService service;
        QSignalSpy recognised(&service, &OCRService::textRecognized);
        service.recognizeText(sentence());
        QVERIFY(recognised.wait(20000));
        // The module file itself is mapped by no other test; the libraries may be, and then their
        // pages are shared and stay.
        const qint64 held = ProcessMemory::libraryResidentKb(files, "Private_Clean:");
        QVERIFY2(held > 64, qPrintable(QString::number(held)));
        PlatformModule::releaseResidentPages(QStringLiteral("tesseract")).waitForFinished();
        const qint64 released = ProcessMemory::libraryResidentKb(files, "Private_Clean:");
        QVERIFY2(released < held / 4, qPrintable(QStringLiteral("%1 -> %2 kB").arg(held).arg(released)));
    }

    void speechEngineComesFromItsModule()
    {
        LazySpeechRecognizerEngine engine;
        QVERIFY(!engine.supportedLocales().isEmpty());
    }

    void audioCaptureAnswersStart()
    {
        // With or without a sound server, start is answered: it starts or says why not.
        LazySystemAudioCapture capture;
        QSignalSpy started(&capture, &SystemAudioCapture::started);
        QSignalSpy failed(&capture, &SystemAudioCapture::startFailed);
        capture.start();
        QVERIFY(QTest::qWaitFor([&] { return !started.isEmpty() || !failed.isEmpty(); }, 10000));
        if (!failed.isEmpty())
            QVERIFY(!failed.first().at(0).toString().isEmpty());
        capture.stop();
    }

    // Read-aloud's audio output and word timings: Qt Multimedia and PocketSphinx come with them.
    void readAloudDevicesComeFromTheirModules()
    {
        QVERIFY(!mapped("libQt6Multimedia"));
        ModuleSpeechDevices devices;
        const std::unique_ptr<AudioOutput> output = devices.makeAudioOutput();
        QCOMPARE(output->metaObject()->className(), "QtAudioOutput");
        QVERIFY(mapped("libQt6Multimedia"));
        // Opened with or without a sound server: it opens or says why not.
        if (const std::optional<QString> problem = output->start())
            QVERIFY(!problem->isEmpty());
        output->stop();

        const std::unique_ptr<Transcriber> transcriber = devices.makeTranscriber();
        QCOMPARE(transcriber->metaObject()->className(), "PocketSphinxTranscriber");
        const Transcriber::ModelState state = transcriber->modelState();
        QCOMPARE(state.kind, Transcriber::ModelKind::Installed);
        // A second of silence runs through the decoder and comes back without words.
        QFuture<Transcriber::Result> words =
            transcriber->transcribe(QByteArray(48000, '\0'), *state.config, QStringLiteral("Hello world"), true);
        QTRY_VERIFY_WITH_TIMEOUT(words.isFinished(), 30000);
        QVERIFY(words.result().has_value());
    }

    void keyringAnswersThroughItsModule()
    {
        // With or without a keyring on the bus, a read is answered under its own number.
        LazySecretStore store;
        QSignalSpy answered(&store, &SecretStore::readFinished);
        const int request = store.read(QStringLiteral("corvane-test-absent"));
        QVERIFY(answered.wait(20000));
        QCOMPARE(answered.first().at(0).toInt(), request);
        QVERIFY(mapped("libcorvane_secret.so"));
    }

    void keyringRequestsMadeWhileItLoadsAreAnswered()
    {
        // The module loads off the main thread; what is asked meanwhile is passed on, and each
        // answer comes under its own number.
        LazySecretStore store;
        QList<int> answers;
        connect(&store, &SecretStore::readFinished, &store, [&](int request) { answers << request; });
        connect(&store, &SecretStore::writeFinished, &store, [&](int request) { answers << request; });
        const int first = store.read(QStringLiteral("corvane-test-absent"));
        const int second = store.write(QStringLiteral("corvane-test-absent"), std::nullopt);
        const int third = store.read(QStringLiteral("corvane-test-absent"));
        QVERIFY(first != second && second != third && first != third);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 20000);
        std::sort(answers.begin(), answers.end());
        QCOMPARE(answers, (QList<int>{first, second, third}));
    }

private:
    static QImage sentence()
    {
        QImage image(400, 60, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(28);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(10, 40), QStringLiteral("Hello world"));
        return image;
    }

    static bool mapped(const char *library)
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
    }
};

QTEST_MAIN(TestPlatformModules)
#include "tst_platformmodules.moc"
