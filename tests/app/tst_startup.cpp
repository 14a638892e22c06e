#include "support/testenv.h"

#include <QProcess>
#include <QTest>

// Runs the real executable: it must start and shut down cleanly on its own.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void startsAndQuitsCleanly();
};

void TestStartup::startsAndQuitsCleanly()
{
    const QString binary = qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/src/corvane");
    if (!QFile::exists(binary))
        QSKIP("corvane binary not found; run through ctest");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(binary, {QStringLiteral("--quit-after"), QStringLiteral("300")});
    QVERIFY2(process.waitForFinished(20000), "corvane did not quit");
    const QByteArray output = process.readAll();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("[Corvane] Quit"), output.constData());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
