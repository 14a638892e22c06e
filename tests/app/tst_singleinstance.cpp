#include "support/testenv.h"

#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <QDeadlineTimer>

#include <future>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    template <typename Condition> static bool serveUntil(Condition condition, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    QString socketPath(const char *name) { return TestEnv::root() + QStringLiteral("/runtime/") + QLatin1String(name); }

    // The asking side blocks, so it runs on its own thread while this one serves.
    static std::future<bool> askFromAnotherThread(const QString &path)
    {
        return std::async(std::launch::async, [path] {
            return SingleInstance(path).askRunningInstanceToReopen(5000) == SingleInstance::Answer::Reopened;
        });
    }

    static sockaddr_un addressOf(const QString &path)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        qstrncpy(address.sun_path, encoded.constData(), sizeof address.sun_path);
        return address;
    }

    // Another process of the user that opens `count` connections, says so on `ready` and then
    // sits on them, sending nothing.
    static pid_t holdIdleConnections(const QString &path, int count, int ready)
    {
        const sockaddr_un address = addressOf(path);
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        // Only system calls from here on: this is a copy of a threaded process.
        for (int opened = 0; opened < count;) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                _exit(2);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
                ++opened;
                continue;
            }
            close(fd);
            if (errno != EAGAIN)
                _exit(3);
            usleep(2000); // the queue is full until the server accepts
        }
        const char done = 'y';
        if (::write(ready, &done, 1) != 1)
            _exit(4);
        for (;;)
            pause();
    }

private Q_SLOTS:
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
        QCOMPARE(SingleInstance(socketPath("nobody.socket")).askRunningInstanceToReopen(500),
                 SingleInstance::Answer::NobodyListening);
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

    // Connections that never say anything are closed, so they cannot fill the descriptor table
    // and a real launch still gets its answer.
    void idleConnectionsDoNotShutOutALaunch()
    {
        const QString path = socketPath("idle.socket");
        SingleInstance first(path);
        QVERIFY(first.listen());
        QSignalSpy reopen(&first, &SingleInstance::reopenRequested);

        // A small descriptor table for this process stands in for the usual 1,024.
        rlimit original = {};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &original), 0);
        const rlim_t limit = 256;
        int pipeEnds[2];
        QCOMPARE(pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
        const pid_t holder = holdIdleConnections(path, 2 * int(limit), pipeEnds[1]);
        QVERIFY(holder > 0);
        close(pipeEnds[1]);
        rlimit lowered = original;
        lowered.rlim_cur = std::min(original.rlim_cur, limit);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);

        char done = 0;
        const bool allOpen = serveUntil([&] { return read(pipeEnds[0], &done, 1) == 1; }, 30000);
        close(pipeEnds[0]);
        // The server had time to serve (and close) each of them.
        QTest::qWait(SingleInstance::MessageTimeoutMs + 200);
        std::future<bool> answered = askFromAnotherThread(path);
        const bool gotAnswer =
            serveUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000)
            && answered.get();

        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        setrlimit(RLIMIT_NOFILE, &original);
        QVERIFY(allOpen);
        QVERIFY(gotAnswer);
        QCOMPARE(reopen.count(), 1);
    }

    // An instance that is busy (here: this thread, not serving events for two seconds) is alive:
    // a second one neither takes over its socket nor counts it as gone.
    void busyInstanceIsNotTakenForDead()
    {
        const QString path = socketPath("busy.socket");
        SingleInstance first(path);
        QVERIFY(first.listen());
        QSignalSpy reopen(&first, &SingleInstance::reopenRequested);

        std::future<std::pair<SingleInstance::Answer, bool>> second = std::async(std::launch::async, [path] {
            SingleInstance other(path);
            const SingleInstance::Answer answer = other.askRunningInstanceToReopen(600);
            return std::pair{answer, other.listen()};
        });
        QVERIFY(second.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        const auto [answer, listened] = second.get();
        QCOMPARE(answer, SingleInstance::Answer::NoAnswer);
        QVERIFY(!listened);

        // Once free again it still owns the socket and serves the next launch.
        QTest::qWait(200);
        const qsizetype before = reopen.count();
        std::future<bool> answered = askFromAnotherThread(path);
        QTRY_VERIFY(answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(answered.get());
        QCOMPARE(reopen.count(), before + 1);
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
