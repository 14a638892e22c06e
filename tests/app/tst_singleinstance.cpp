#include "support/testenv.h"

#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QString socketPath(const char *name) { return TestEnv::root() + QStringLiteral("/runtime/") + QLatin1String(name); }

    // The asking side blocks, so it runs on its own thread while this one serves.
    static std::future<bool> askFromAnotherThread(const QString &path)
    {
        return std::async(std::launch::async, [path] { return SingleInstance(path).askRunningInstanceToReopen(5000); });
    }

private slots:
    void defaultSocketIsInTheRuntimeFolder()
    {
        QVERIFY(SingleInstance::defaultSocketPath().startsWith(TestEnv::root() + QStringLiteral("/runtime/")));
    }

    void secondLaunchAsksTheFirstToReopen()
    {
        const QString path = socketPath("reopen.socket");
        SingleInstance first(path);
        QVERIFY(first.listen());
        QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
        std::future<bool> answered = askFromAnotherThread(path);
        QTRY_COMPARE(reopen.count(), 1);
        QTRY_VERIFY(answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(answered.get());
    }

    void nobodyListeningMeansNoAnswer()
    {
        QVERIFY(!SingleInstance(socketPath("nobody.socket")).askRunningInstanceToReopen(500));
    }

    // A process that died leaves its socket file behind; the next start must not give up.
    void socketLeftByADeadProcessIsReplaced()
    {
        const QString path = socketPath("stale.socket");
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        qstrncpy(address.sun_path, encoded.constData(), sizeof address.sun_path);
        QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
        QVERIFY(QFile::exists(path));

        SingleInstance instance(path);
        QString error;
        QVERIFY2(instance.listen(&error), qPrintable(error));
        QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
        std::future<bool> answered = askFromAnotherThread(path);
        QTRY_COMPARE(reopen.count(), 1);
    }

    void unknownMessageIsIgnored()
    {
        const QString path = socketPath("garbage.socket");
        SingleInstance instance(path);
        QVERIFY(instance.listen());
        QSignalSpy reopen(&instance, &SingleInstance::reopenRequested);
        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(2000));
        socket.write("quit\n");
        socket.flush();
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(reopen.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
