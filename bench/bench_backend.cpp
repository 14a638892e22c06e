// Load on the real backend server over loopback: signed streamed generate calls with the scripted
// provider at several numbers of concurrent clients, and signed check-ins over a long run (the
// replay store must cost the same after 100,000 requests as at the start). Every run is bounded
// in requests and in time.
#include "BackendServer.h"
#include "BenchStatistics.h"
#include "MemoryReplayStore.h"
#include "RedisReplayStore.h"
#include "RequestVerifier.h"
#include "ScriptedProvider.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
// Signs the requests here and is handed to the verifier in main, so both sides compute the
// signature from one value.
const QByteArray Key = "corvane-dev-key!";
// Stays 0 until main has the server listening. It is written once, on the accept thread, before
// the first client thread exists, so the clients read it without a lock.
quint16 s_port = 0;

// The timestamp and nonce that go into the headers must be the very ones that are signed. Each
// call makes a new nonce, so even an identical body is a new request to the replay store and not a
// repeat.
QByteArray signedRequest(const QByteArray &path, const QByteArray &body)
{
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nX-Timestamp: " + timestamp + "\r\nX-Nonce: " + nonce
        + "\r\nX-Signature: " + RequestVerifier::expectedSignature(Key, timestamp, nonce, body) + "\r\n\r\n" + body;
}

// One kept-alive client connection with blocking calls.
class Client
{
public:
    // Connecting is part of construction, and a failure is only remembered in m_ok: the first
    // roundTrip then returns -1, so callers have one place to check.
    Client()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Small requests leave at once instead of waiting for earlier data to be acknowledged,
        // which would show up as server latency.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A recv that gets nothing for 10 seconds fails, so a silent server costs a client one
        // failure and cannot hang the join at the end of the run.
        const timeval timeout{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(s_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_fd); }

    // Sends and reads the whole answer; the time to its first byte in ms, or -1 on failure.
    double roundTrip(const QByteArray &request, bool streamed)
    {
        // A partial send counts as a failure as well; the rest is not sent later.
        if (!m_ok || ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            return -1;
        // The clock starts once the kernel has taken the request, so the time spent in send is not
        // part of the result.
        const auto sent = Clock::now();
        double firstByte = -1;
        m_buffer.clear();
        char piece[16384];
        while (true) {
            // Gives 0 when the server closes the connection and -1 on an error or timeout. Either
            // one before the answer is complete is a failure.
            const ssize_t got = ::recv(m_fd, piece, sizeof piece, 0);
            if (got <= 0)
                return m_ok = false, -1;
            if (firstByte < 0)
                firstByte = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            m_buffer.append(piece, got);
            // A refusal often comes back faster than real work. Counting it as a failure keeps it
            // out of the latency figures.
            if (!m_buffer.startsWith("HTTP/1.1 200"))
                return m_ok = false, -1;
            // A streamed answer has no length, so its end is the empty last chunk: the line break
            // closing the previous chunk, then "0" and a blank line. Looking at the end of the
            // buffer is enough because a client has one request under way at a time.
            if (streamed ? m_buffer.endsWith("\r\n0\r\n\r\n") : complete())
                return firstByte;
        }
    }

private:
    // Tells whether the head and the whole body have arrived, for answers that state their length.
    // It is asked again after each piece, so it must cope with a head that is cut anywhere.
    bool complete() const
    {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        const qsizetype field = m_buffer.indexOf("Content-Length: ");
        if (headEnd < 0 || field < 0)
            return false;
        // 16 is the length of "Content-Length: ". For "Content-Length: 15" the text between there
        // and the line break is "15". The head is known to be whole by now, so the number cannot
        // be cut short.
        const qsizetype length = m_buffer.mid(field + 16, m_buffer.indexOf("\r\n", field) - field - 16).toLongLong();
        // The 4 is the blank line after the head: with headEnd at 100 and a length of 15, the
        // answer is complete at 119 bytes.
        return m_buffer.size() >= headEnd + 4 + length;
    }

    int m_fd = -1;
    // Once false it stays false: a client does not reconnect.
    bool m_ok = false;
    QByteArray m_buffer;
};

void BM_SignedGenerate(benchmark::State &state)
{
    const int clients = int(state.range(0));
    // Keeps the total near 3000 whatever the number of clients: 1 client sends 3000, 10 send 300,
    // 50 send 60 and 200 send 15. The floor of 10 would take over above 300 clients.
    const int perClient = std::max(10, 3000 / clients);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    const QByteArray body =
        QJsonDocument(QJsonObject{{"action", "grammar"}, {"text", "She go to school."}, {"native_language", "German"}})
            .toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        // One list per client, so the threads record their times without a lock.
        std::vector<std::vector<double>> times(static_cast<size_t>(clients));
        std::atomic<int> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            // c is captured by value because the loop changes it while the threads run.
            threads.emplace_back([&, c] {
                Client client;
                for (int i = 0; i < perClient && Clock::now() < deadline; ++i) {
                    const double ttfb = client.roundTrip(signedRequest("/api/generate", body), true);
                    if (ttfb < 0) {
                        ++failures;
                        // A client gives up at its first failure, so the counter tells how many
                        // clients dropped out, not how many requests would have failed.
                        return;
                    }
                    times[size_t(c)].push_back(ttfb);
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<double> all;
        // The lists are read only after every thread has been joined.
        for (const auto &list : times)
            all.insert(all.end(), list.begin(), list.end());
        state.counters["requests"] = double(all.size());
        state.counters["failures"] = failures.load();
        state.counters["req_per_s"] = double(all.size()) / seconds;
        state.counters["ttfb_p50_ms"] = BenchStatistics::percentile(all, 0.50);
        state.counters["ttfb_p99_ms"] = BenchStatistics::percentile(all, 0.99);
    }
}
// One iteration is already a whole load run. Real time is used because the work happens in other
// threads, which the main thread's CPU time would miss.
BENCHMARK(BM_SignedGenerate)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SignedInstallsOverTime(benchmark::State &state)
{
    constexpr int Total = 100000;
    constexpr int Window = 10000;
    constexpr int Clients = 8;
    const QByteArray body = "{\"install_id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\"}";
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (auto _ : state) {
        // Completion times of every request in order, to take the rate over the first and last 10,000.
        std::vector<Clock::time_point> done(Total);
        // Hands out request numbers to all clients, so a fast client does more of the work and the
        // total stays fixed.
        std::atomic<int> next{0};
        std::atomic<int> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < Clients; ++c) {
            threads.emplace_back([&] {
                Client client;
                int index;
                // Each number goes to one thread, which makes it the only writer of that slot in
                // done. At the end each client may draw one number too many, so next can pass
                // Total.
                while ((index = next++) < Total && Clock::now() < deadline) {
                    if (client.roundTrip(signedRequest("/api/installs", body), false) < 0) {
                        ++failures;
                        return;
                    }
                    done[size_t(index)] = Clock::now();
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const int completed = std::min(next.load(), Total);
        // Slots follow the order in which numbers were drawn, and eight clients finish out of that
        // order. The rates need the times in order of completion.
        std::sort(done.begin(), done.begin() + completed);
        // Requests per second from number from up to, but not including, number to. The span
        // begins at the completion just before the window, or at start for the first one:
        // rate(90000, 100000) divides 10,000 by done[99999] - done[89999], so 2 seconds give 5000.
        const auto rate = [&](int from, int to) {
            return double(to - from)
                / std::chrono::duration<double>(done[size_t(to - 1)] - (from == 0 ? start : done[size_t(from - 1)]))
                      .count();
        };
        state.counters["requests"] = completed;
        state.counters["failures"] = failures.load();
        if (completed == Total && failures.load() == 0) {
            state.counters["first_10k_per_s"] = rate(0, Window);
            state.counters["last_10k_per_s"] = rate(Total - Window, Total);
            // Near 1 when the store costs the same at the end as at the start; 0.5 would mean
            // requests had become twice as slow.
            state.counters["last_vs_first"] = rate(Total - Window, Total) / rate(0, Window);
        }
    }
}
BENCHMARK(BM_SignedInstallsOverTime)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Signed check-ins from many kept-alive clients at once: the steady state of a busy server.
void BM_SignedInstalls(benchmark::State &state)
{
    const int clients = int(state.range(0));
    constexpr int Total = 200000;
    const QByteArray body = "{\"install_id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\"}";
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (auto _ : state) {
        std::atomic<int> next{0};
        // Kept apart from next, which also counts numbers drawn past the total, after the deadline
        // or for a call that failed.
        std::atomic<int> completed{0};
        std::atomic<int> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                Client client;
                while (next++ < Total && Clock::now() < deadline) {
                    if (client.roundTrip(signedRequest("/api/installs", body), false) < 0) {
                        ++failures;
                        return;
                    }
                    ++completed;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["requests"] = completed.load();
        state.counters["failures"] = failures.load();
        state.counters["req_per_s"] = completed.load() / seconds;
    }
}
BENCHMARK(BM_SignedInstalls)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Resident memory of this process in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages, hence the factor. A missing field
    // reads as 0.
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The memory replay store alone: 1,000,000 nonces (UUIDs, as the client makes them) claimed from
// four threads, all inside one window: what the store holds then, and how fast it claims.
void BM_ReplayStoreMillionNonces(benchmark::State &state)
{
    constexpr int Total = 1'000'000;
    constexpr int Threads = 4;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (auto _ : state) {
        std::vector<QByteArray> nonces;
        nonces.reserve(Total);
        for (int i = 0; i < Total; ++i)
            nonces.push_back(QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
        // Taken after the nonces are built, so that their own memory is not charged to the store.
        const qint64 before = residentBytes();
        // Room for twice the nonces claimed, so this run does not reach the limit.
        auto *store = new MemoryReplayStore(0, 2 * Total);
        std::atomic<int> fresh{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                // Thread 0 takes 0, 4, 8 and so on, thread 1 takes 1, 5, 9: each nonce is claimed
                // exactly once, with no shared counter to slow the claims.
                for (int i = t; i < Total; i += Threads) {
                    if (store->claim(nonces[size_t(i)], now, now + 300, now) == ReplayStore::Claim::Fresh)
                        ++fresh;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["fresh"] = fresh.load();
        // Read while the store still holds its nonces, so before the delete.
        state.counters["store_MiB"] = double(residentBytes() - before) / (1024 * 1024);
        state.counters["bytes_per_nonce"] = double(residentBytes() - before) / Total;
        state.counters["claims_per_s"] = Total / seconds;
        delete store;
    }
}
BENCHMARK(BM_ReplayStoreMillionNonces)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A flood into a full store of 1,000,000: 3,000,000 nonces spread over 100 seconds of timestamps
// from four threads. The store forgets its oldest seconds; how fast it claims then, and whether a
// current request still passes.
void BM_ReplayStoreFlooded(benchmark::State &state)
{
    constexpr int Total = 3'000'000;
    constexpr int Threads = 4;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (auto _ : state) {
        std::vector<QByteArray> nonces;
        nonces.reserve(Total);
        for (int i = 0; i < Total; ++i)
            nonces.push_back(QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
        auto *store = new MemoryReplayStore(0, 1'000'000);
        std::atomic<int> fresh{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < Total; i += Threads) {
                    // Timestamps rise with i, 30,000 nonces to a second: i = 0 gives now - 100, i
                    // = 1,500,000 gives now - 50 and the last one now - 1.
                    const qint64 sentAt = now - 100 + qint64(i) * 100 / Total;
                    if (store->claim(nonces[size_t(i)], sentAt, sentAt + 300, now) == ReplayStore::Claim::Fresh)
                        ++fresh;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["fresh"] = fresh.load();
        // Read before the extra claim below, which would otherwise be counted too.
        state.counters["kept"] = double(store->size(now));
        state.counters["claims_per_s"] = Total / seconds;
        state.counters["current_passes"] =
            store->claim("current", now, now + 300, now) == ReplayStore::Claim::Fresh ? 1 : 0;
        delete store;
    }
}
BENCHMARK(BM_ReplayStoreFlooded)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The server runs on its own threads as corvane-backend does: an accept thread and four workers.
    ScriptedProvider::Options scripted;
    // No pause between chunks, so the figures show the server's cost and not the provider's.
    scripted.chunkDelayMs = 0;
    ScriptedProvider provider(scripted);
    // CORVANE_BENCH_REPLAY_STORE=redis://HOST:PORT measures the shared store instead of memory.
    std::shared_ptr<ReplayStore> store;
    QString redisHost;
    quint16 redisPort = 0;
    // Without a usable address, store stays null and the verifier falls back to a store of its
    // own, which is described below.
    if (RedisReplayStore::parseUrl(qEnvironmentVariable("CORVANE_BENCH_REPLAY_STORE"), &redisHost, &redisPort)) {
        auto redis = std::make_shared<RedisReplayStore>(redisHost, redisPort);
        // An epoch from before the run, so that its first second is not refused.
        if (const QString problem = redis->probe(QDateTime::currentSecsSinceEpoch() - 1); !problem.isEmpty())
            fprintf(stderr, "redis: %s\n", qPrintable(problem));
        store = redis;
    }
    RequestVerifier verifier(Key, store);
    fprintf(stderr, "replay store: %s\n", qPrintable(verifier.store().describe()));
    QThread acceptThread;
    acceptThread.start();
    BackendServer *server = nullptr;
    QObject context;
    // Calls invoked on context run in the event loop of the thread it belongs to. This is how main
    // gets the server created, and later deleted, on the accept thread.
    context.moveToThread(&acceptThread);
    QMetaObject::invokeMethod(
        &context,
        [&] {
            BackendServer::Options options;
            options.workers = 4;
            // Every client here is 127.0.0.1: the limiter is asked on each request but never refuses.
            options.signedPerSecond = 1e9;
            server = new BackendServer(&provider, &verifier, options);
            // Port 0 lets the system choose a free one, which is then read back for the clients.
            server->listen(QHostAddress::LocalHost, 0);
            s_port = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    // Request lines would drown the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtInfoMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Must come before quit: the blocking call waits for the accept thread's event loop and would
    // never return once that has ended. The provider and verifier are locals of main and outlive
    // the server that points to them.
    QMetaObject::invokeMethod(
        &context, [&] { delete server; }, Qt::BlockingQueuedConnection);
    acceptThread.quit();
    // The thread has to be finished before acceptThread goes out of scope, since Qt aborts when a
    // running QThread is destroyed.
    acceptThread.wait();
    return 0;
}
