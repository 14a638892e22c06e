/*
 * Reads the command line, checks it, builds the backend from it and runs the event loop. The
 * provider and the verifier, which holds the replay store, go to the server directly; the agent
 * factory, the conversations and the limits go in its options. A setting rejected here ends the
 * start with a message on stderr and exit code 2, before the server listens. The server and the
 * openai provider share one BufferBudget. The order at the end matters: the epoch is fixed before
 * the replay store is built, and listening begins only once that second has come.
 */
#include "AgentConversations.h"
#include "BackendServer.h"
#include "MemoryReplayStore.h"
#include "OpenAIAgentProvider.h"
#include "OpenAIProvider.h"
#include "RateLimiter.h"
#include "RedisConversationStore.h"
#include "RedisReplayStore.h"
#include "RequestVerifier.h"
#include "ScriptedAgentProvider.h"
#include "ScriptedProvider.h"
#include "SqliteConversationStore.h"
#include "UpstreamSlots.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QThread>

#include <cstdio>
#include <malloc.h>
#include <memory>
#include <optional>

namespace {
// Returns the exit code, so that main can report a problem and leave in one statement, return
// fail(...).
int fail(const QString &message)
{
    std::fprintf(stderr, "[Backend] %s\n", qPrintable(message));
    return 2;
}

// Seconds with an optional fraction, to milliseconds; -1 when not a positive number.
int milliseconds(const QString &seconds)
{
    // The cap of one day keeps the product within an int: 86400 s gives 86,400,000 ms. Longer
    // times and infinity give -1 like zero and text do, and NaN fails the comparisons.
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    return ok && value > 0 && value <= 86400 ? int(value * 1000) : -1;
}
}

int main(int argc, char *argv[])
{
    // Bodies and answers above this size get pages of their own, which go back to the system when
    // freed instead of staying in the heap at its high-water mark.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Declared first and so destroyed last. The provider is made its child below, which frees it
    // on every return from main, also when a later option is refused.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Corvane backend: signed generate and check-in calls."));
    parser.addHelpOption();
    // The defaults are text that passes through the same parsing and range checks as a typed
    // value, so a default changed here must also satisfy the check further down.
    const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("Address and port to listen on."),
                                          QStringLiteral("host:port"), QStringLiteral("127.0.0.1:8787"));
    const QCommandLineOption providerOption(QStringLiteral("provider"),
                                            QStringLiteral("Where answers come from: scripted or openai."),
                                            QStringLiteral("name"), QStringLiteral("scripted"));
    const QCommandLineOption fixturesOption(QStringLiteral("fixtures"),
                                            QStringLiteral("Folder of scripted replies, one <action>.txt each."),
                                            QStringLiteral("dir"), ScriptedProvider::defaultFixtureDir());
    const QCommandLineOption chunkOption(QStringLiteral("chunk-length"),
                                         QStringLiteral("Characters per scripted piece."), QStringLiteral("n"),
                                         QStringLiteral("24"));
    const QCommandLineOption delayOption(QStringLiteral("chunk-delay"),
                                         QStringLiteral("Milliseconds between scripted pieces."), QStringLiteral("ms"),
                                         QStringLiteral("30"));
    const QCommandLineOption firstDelayOption(
        QStringLiteral("first-delay"), QStringLiteral("Milliseconds a scripted reply's first piece is held back."),
        QStringLiteral("ms"), QStringLiteral("0"));
    // One core gives 2 workers, three give 3 and sixteen give 4. The bound shapes the default
    // only; a given value may go up to 64.
    const QCommandLineOption workersOption(QStringLiteral("workers"), QStringLiteral("Worker threads."),
                                           QStringLiteral("n"),
                                           QString::number(qBound(2, QThread::idealThreadCount(), 4)));
    const QCommandLineOption connectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Open connections at most (default: from the descriptor limit)."), QStringLiteral("n"),
        QStringLiteral("0"));
    // Ties an option to the HttpLimits field it sets. The table is walked twice, once to register
    // the options and once to read them, so a new timeout needs one more row and no other code in
    // main.
    struct Timeout
    {
        const char *name;
        const char *description;
        int HttpLimits::*field;
    };
    const Timeout timeouts[] = {
        {"header-timeout", "Seconds a client has to send a request's head.", &HttpLimits::headerTimeoutMs},
        {"body-timeout", "Seconds a request's body may pause between two reads.", &HttpLimits::bodyTimeoutMs},
        {"idle-timeout", "Seconds an idle kept-alive connection stays open.", &HttpLimits::idleTimeoutMs},
        {"send-timeout", "Seconds a client may take nothing of its answer.", &HttpLimits::sendTimeoutMs},
    };
    const HttpLimits defaults;
    for (const Timeout &timeout : timeouts) {
        // Dividing by 1000.0 keeps fractions: a default of 2500 ms is offered as 2.5, which
        // milliseconds() turns back into 2500. The option object is a temporary, so the value is
        // later looked up by name.
        parser.addOption(QCommandLineOption(QString::fromLatin1(timeout.name), QString::fromLatin1(timeout.description),
                                            QStringLiteral("s"), QString::number((defaults.*timeout.field) / 1000.0)));
    }
    const QCommandLineOption replayOption(QStringLiteral("replay-store"),
                                          QStringLiteral("Where seen nonces are kept: memory, or redis://HOST:PORT to "
                                                         "share them between instances."),
                                          QStringLiteral("store"), QStringLiteral("memory"));
    const QCommandLineOption conversationOption(
        QStringLiteral("conversation-store"),
        QStringLiteral("Where the assistant's conversations are kept: a SQLite file, memory, or redis://HOST:PORT "
                       "to share them between instances."),
        QStringLiteral("store"), SqliteConversationStore::defaultPath());
    // Has no default value because the default depends on the store chosen. Whether it was given
    // is asked with isSet, which also lets Redis refuse it.
    const QCommandLineOption conversationBudgetOption(
        QStringLiteral("conversation-budget"),
        QStringLiteral("MiB of conversations the memory or file store keeps at most; the least recently continued "
                       "go first (default: 64 in memory, 1024 in a file; Redis is bounded by its maxmemory)."),
        QStringLiteral("MiB"));
    const QCommandLineOption noncesOption(QStringLiteral("max-nonces"),
                                          QStringLiteral("Nonces the memory replay store keeps at most; beyond them it "
                                                         "forgets the oldest and refuses timestamps as old."),
                                          QStringLiteral("n"), QString::number(MemoryReplayStore::DefaultCapacity));
    // The limit in bytes is offered as whole MiB and shifted back after parsing, so a default in
    // HttpLimits that is not a multiple of 1 MiB would lose its remainder on the way.
    const QCommandLineOption budgetOption(QStringLiteral("buffer-budget"),
                                          QStringLiteral("MiB of request bodies and unsent answers all connections may "
                                                         "hold together; new bodies get 503 beyond it."),
                                          QStringLiteral("MiB"), QString::number(HttpLimits().bufferBudget >> 20));
    const QCommandLineOption proxyOption(QStringLiteral("trusted-proxy"),
                                         QStringLiteral("Address or subnet of a proxy in front of this server whose "
                                                        "X-Forwarded-For names the client for the log and every "
                                                        "per-client limit (repeatable)."),
                                         QStringLiteral("address"));
    const QCommandLineOption rateOption(QStringLiteral("rate-limit"),
                                        QStringLiteral("Signed requests a second per client address (twice that at "
                                                       "once); more get 429. 0: no limit."),
                                        QStringLiteral("n"), QString::number(RateLimiter::DefaultPerSecond));
    const QCommandLineOption minRateOption(QStringLiteral("body-min-rate"),
                                           QStringLiteral("KiB a second a request's body must average once its first "
                                                          "--body-timeout has passed; slower ones get 408."),
                                           QStringLiteral("KiB/s"), QString::number(HttpLimits().bodyMinRate / 1024));
    const QCommandLineOption slotsOption(QStringLiteral("upstream-slots"),
                                         QStringLiteral("Calls to the openai provider's service at once; one that "
                                                        "finds none free within 5 s gets 503."),
                                         QStringLiteral("n"), QString::number(UpstreamSlots::DefaultCapacity));
    const QCommandLineOption addressSlotsOption(
        QStringLiteral("upstream-slots-per-address"),
        QStringLiteral("Upstream slots one client may hold or wait for at once (behind a --trusted-proxy: the "
                       "client it forwards); its further calls get 429. 0: no share (default: max(2, "
                       "--upstream-slots / 8))."),
        QStringLiteral("n"));
    parser.addOptions({rateOption, minRateOption, slotsOption, addressSlotsOption});
    const QCommandLineOption addressConnectionsOption(
        QStringLiteral("connections-per-address"),
        QStringLiteral("Open connections one client address may hold (IPv6: one /64, a /56 twice that and a /48 "
                       "four times; trusted proxies: no limit); its further ones get 503. 0: no share (default: "
                       "max(8, --max-connections / 32))."),
        QStringLiteral("n"));
    const QCommandLineOption addressBudgetOption(
        QStringLiteral("budget-per-address"),
        QStringLiteral("MiB of the buffer budget one client may hold (behind a --trusted-proxy: the client it "
                       "forwards); its further bodies get 503. 0: no share (default: 1/16 of --buffer-budget, at "
                       "least 12)."),
        QStringLiteral("MiB"));
    const QCommandLineOption largeBodiesOption(
        QStringLiteral("large-bodies-budget"),
        QStringLiteral("Percent of the buffer budget that bodies over 64 KiB may fill; the rest is kept for small "
                       "requests."),
        QStringLiteral("percent"), QString::number(HttpLimits().largeBodiesPercent));
    parser.addOptions({addressConnectionsOption, addressBudgetOption, largeBodiesOption});
    // An option takes effect only once it has been added here or in a call above, before process()
    // runs. One that is declared but not added would be rejected as unknown on the command line.
    parser.addOptions({listenOption, providerOption, fixturesOption, chunkOption, delayOption, firstDelayOption,
                       workersOption, connectionsOption, replayOption, conversationOption, conversationBudgetOption,
                       noncesOption, budgetOption, proxyOption});
    // Ends the process itself on --help or an unknown option, so the code below deals only with
    // the values of known options.
    parser.process(app);

    const QString listen = parser.value(listenOption);
    // The last colon separates the port, because an IPv6 address has colons of its own: [::1]:8787
    // splits at index 5 into [::1] and 8787. Without a host, as in :8787, the index is 0, portOk
    // stays false and the value is refused below.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? listen.left(colon) : QString();
    // QHostAddress takes an IPv6 address without the brackets that set it apart from the port, so
    // [::1] becomes ::1.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // QHostAddress parses numeric addresses and looks up no names. localhost is therefore mapped
    // by hand, to IPv4 only; any other host name gives a null address and is refused.
    const QHostAddress address(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host);
    // The port is held in a uint, so the range has to be checked before the cast to quint16 in
    // listen(), where 70000 would silently become 4464.
    if (!portOk || port > 65535 || address.isNull())
        return fail(QStringLiteral("--listen needs host:port, for example 127.0.0.1:8787"));

    bool budgetOk = false;
    const qint64 budgetMiB = parser.value(budgetOption).toLongLong(&budgetOk);
    // The upper bound of 1024 * 1024 MiB keeps the shift to bytes far inside a qint64: 2^20 << 20
    // is 2^40, or 1 TiB.
    if (!budgetOk || budgetMiB < 1 || budgetMiB > 1024 * 1024)
        return fail(QStringLiteral("--buffer-budget needs a number of MiB from 1"));
    // One budget for the connections and the upstream answers that wait for them.
    const auto budget = std::make_shared<BufferBudget>(budgetMiB << 20);

    // A plain pointer because app owns the provider as its parent. The agent factory has no such
    // parent and is owned by main through the unique_ptr.
    ReplyProvider *provider = nullptr;
    std::unique_ptr<AgentProviderFactory> agentFactory;
    const QString providerName = parser.value(providerOption);
    if (providerName == QLatin1String("scripted")) {
        ScriptedProvider::Options options;
        bool lengthOk = false;
        bool delayOk = false;
        bool firstDelayOk = false;
        options.fixtureDir = parser.value(fixturesOption);
        options.chunkLength = parser.value(chunkOption).toInt(&lengthOk);
        options.chunkDelayMs = parser.value(delayOption).toInt(&delayOk);
        options.firstDelayMs = parser.value(firstDelayOption).toInt(&firstDelayOk);
        // toInt gives 0 for text that is not a number, and 0 is a valid delay, so the flags are
        // what tells a typing error from a real 0.
        if (!lengthOk || options.chunkLength < 1 || !delayOk || options.chunkDelayMs < 0 || !firstDelayOk
            || options.firstDelayMs < 0)
            return fail(
                QStringLiteral("--chunk-length needs a number from 1, --chunk-delay and --first-delay one from 0"));
        // Checks only that the folder exists, not that it holds a reply for each action.
        if (!QFileInfo(options.fixtureDir).isDir())
            return fail(QStringLiteral("no fixture folder at ") + options.fixtureDir);
        provider = new ScriptedProvider(options, &app);
        // Uses the same folder and pacing as the plain provider, but --first-delay is not passed
        // on to it.
        agentFactory = std::make_unique<ScriptedAgentProviderFactory>(
            ScriptedAgentProvider::Options{options.fixtureDir, options.chunkLength, options.chunkDelayMs});
    } else if (providerName == QLatin1String("openai")) {
        // The provider's own settings come from the environment; only the slots and the budget are
        // added from the command line. The slot options are read in this branch alone, so with the
        // scripted provider even a bad value for them goes unnoticed.
        OpenAIProvider::Options options = OpenAIProvider::optionsFromEnvironment();
        if (const std::optional<QString> problem = OpenAIProvider::checkOptions(options))
            return fail(*problem);
        bool slotsOk = false;
        const int upstreamSlots = parser.value(slotsOption).toInt(&slotsOk);
        if (!slotsOk || upstreamSlots < 1 || upstreamSlots > 10000)
            return fail(QStringLiteral("--upstream-slots needs a number from 1"));
        // -1 makes UpstreamSlots work out the share itself: 64 slots give 8 per client, and 10
        // slots give the minimum of 2. An explicit 0 is different and turns the share off.
        int slotShare = -1;
        if (parser.isSet(addressSlotsOption)) {
            bool shareOk = false;
            slotShare = parser.value(addressSlotsOption).toInt(&shareOk);
            if (!shareOk || slotShare < 0)
                return fail(QStringLiteral("--upstream-slots-per-address needs a number from 0"));
        }
        // Slots and budget are set before the options go to both the provider and the agent
        // factory, so the two are given the same objects. Building them separately would let each
        // side make its full number of calls at once.
        options.slots = std::make_shared<UpstreamSlots>(upstreamSlots, slotShare);
        options.budget = budget;
        provider = new OpenAIProvider(options, &app);
        agentFactory = std::make_unique<OpenAIAgentProviderFactory>(options);
    } else {
        return fail(QStringLiteral("--provider must be scripted or openai"));
    }

    // Conversations outlive the process (30 days after their last reply) unless kept in memory.
    constexpr qint64 keptConversationMs = qint64(30) * 24 * 60 * 60 * 1000;
    constexpr qint64 fileConversationBytes = qint64(1024) << 20;
    std::unique_ptr<AgentConversations> conversations;
    const QString conversationStore = parser.value(conversationOption);
    // Stays empty unless the option is given, so that the memory and file stores can each fall
    // back on their own default.
    std::optional<qint64> conversationBudget;
    if (parser.isSet(conversationBudgetOption)) {
        bool ok = false;
        const qint64 mib = parser.value(conversationBudgetOption).toLongLong(&ok);
        if (!ok || mib < 1 || mib > 1024 * 1024)
            return fail(QStringLiteral("--conversation-budget needs a number of MiB from 1"));
        conversationBudget = mib << 20;
    }
    // The store is chosen by the text alone, and whatever is neither memory nor starts with redis:
    // is taken as a file path. A file that is really called memory has to be written as ./memory.
    if (conversationStore == QLatin1String("memory")) {
        AgentConversations::Limits limits;
        limits.maxBytes = conversationBudget.value_or(limits.maxBytes);
        conversations = std::make_unique<AgentConversations>(limits);
    } else if (conversationStore.startsWith(QLatin1String("redis:"))) {
        QString redisHost;
        quint16 redisPort = 0;
        // The prefix alone decides that Redis is meant, so a malformed URL is refused here instead
        // of becoming the name of a database file.
        if (!RedisReplayStore::parseUrl(conversationStore, &redisHost, &redisPort))
            return fail(QStringLiteral("--conversation-store must be a file, memory or redis://HOST:PORT"));
        // Refused instead of ignored: the Redis store is given only a host, a port and an age, so
        // the budget would have no effect.
        if (conversationBudget)
            return fail(QStringLiteral("--conversation-budget does not apply to Redis: set its maxmemory"));
        conversations = std::make_unique<AgentConversations>(
            std::make_unique<RedisConversationStore>(redisHost, redisPort, keptConversationMs),
            AgentConversations::Limits());
    } else {
        auto sqlite = std::make_unique<SqliteConversationStore>(conversationStore, keptConversationMs,
                                                                conversationBudget.value_or(fileConversationBytes));
        // open() has to run before the store is moved into AgentConversations, after which this
        // pointer is null. An empty string means success; any other text ends the start, so the
        // server never runs with a file it cannot use.
        if (const QString problem = sqlite->open(); !problem.isEmpty())
            return fail(QStringLiteral("cannot use the conversation store %1: %2").arg(conversationStore, problem));
        conversations = std::make_unique<AgentConversations>(std::move(sqlite), AgentConversations::Limits());
    }
    AgentConversations &agentConversations = *conversations;
    BackendServer::Options options;
    // The server's options hold plain pointers to the factory and the conversations. Both owners
    // are declared before the server and so are destroyed after it; keep that order when moving
    // code.
    options.agentFactory = agentFactory.get();
    options.agentConversations = &agentConversations;
    bool workersOk = false;
    bool connectionsOk = false;
    options.workers = parser.value(workersOption).toInt(&workersOk);
    options.maxConnections = parser.value(connectionsOption).toInt(&connectionsOk);
    // 0 connections is accepted and leaves the number to the server, which is why connectionsOk is
    // needed to tell it from text that is not a number.
    if (!workersOk || options.workers < 1 || options.workers > 64 || !connectionsOk || options.maxConnections < 0)
        return fail(QStringLiteral("--workers needs a number from 1 to 64 and --max-connections one from 0"));
    // Taken from the shared object, so the limit in the options and the budget that is handed over
    // both come from --buffer-budget.
    options.limits.bufferBudget = budget->limit();
    options.budget = budget;
    bool rateOk = false;
    options.signedPerSecond = parser.value(rateOption).toDouble(&rateOk);
    if (!rateOk || options.signedPerSecond < 0 || options.signedPerSecond > 1e6)
        return fail(QStringLiteral("--rate-limit needs a number of requests a second from 0"));
    bool minRateOk = false;
    const double minRate = parser.value(minRateOption).toDouble(&minRateOk);
    if (!minRateOk || minRate < 0 || minRate > 1024 * 1024)
        return fail(QStringLiteral("--body-min-rate needs a number of KiB a second from 0"));
    // Multiplied before the cast, so fractions of a KiB count: 0.5 becomes 512 bytes a second, not
    // 0.
    options.limits.bodyMinRate = qint64(minRate * 1024);
    // The field is written only when the option is given and otherwise keeps the value HttpLimits
    // starts with. The same holds for the budget per address below.
    if (parser.isSet(addressConnectionsOption)) {
        bool ok = false;
        options.limits.connectionsPerAddress = parser.value(addressConnectionsOption).toInt(&ok);
        if (!ok || options.limits.connectionsPerAddress < 0)
            return fail(QStringLiteral("--connections-per-address needs a number from 0"));
    }
    if (parser.isSet(addressBudgetOption)) {
        bool ok = false;
        const qint64 mib = parser.value(addressBudgetOption).toLongLong(&ok);
        if (!ok || mib < 0 || mib > 1024 * 1024)
            return fail(QStringLiteral("--budget-per-address needs a number of MiB from 0"));
        options.limits.budgetPerAddress = mib << 20;
    }
    bool largeOk = false;
    // At 100, bodies over 64 KiB may fill the whole budget and nothing is kept back for small
    // requests. Text that is not a number is refused through largeOk.
    options.limits.largeBodiesPercent = parser.value(largeBodiesOption).toInt(&largeOk);
    if (!largeOk || options.limits.largeBodiesPercent < 1 || options.limits.largeBodiesPercent > 100)
        return fail(QStringLiteral("--large-bodies-budget needs a percentage from 1 to 100"));
    for (const QString &proxy : parser.values(proxyOption)) {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(
            proxy.contains(QLatin1Char('/'))
                ? proxy
                : proxy + (proxy.contains(QLatin1Char(':')) ? QStringLiteral("/128") : QStringLiteral("/32")));
        if (subnet.first.isNull())
            return fail(
                QStringLiteral("--trusted-proxy needs an address or a subnet, for example 127.0.0.1 or 10.0.0.0/8"));
        options.trustedProxies << subnet;
    }
    // Runs for timeouts that were not given too: value() then returns the default text registered
    // above, which goes through the same conversion.
    for (const Timeout &timeout : timeouts) {
        options.limits.*timeout.field = milliseconds(parser.value(QString::fromLatin1(timeout.name)));
        if (options.limits.*timeout.field < 0)
            return fail(
                QStringLiteral("--%1 needs a number of seconds above 0").arg(QString::fromLatin1(timeout.name)));
    }

    // Requests signed before this second may have been seen by an earlier process (or by Redis
    // before it lost its data), so they are refused; we start serving once it has come.
    const qint64 epoch = QDateTime::currentSecsSinceEpoch() + 1;
    std::shared_ptr<ReplayStore> store;
    const QString storeName = parser.value(replayOption);
    if (storeName == QLatin1String("memory")) {
        bool noncesOk = false;
        // Read only for the memory store; with Redis the option has no effect.
        const qsizetype nonces = parser.value(noncesOption).toLongLong(&noncesOk);
        if (!noncesOk || nonces < 1)
            return fail(QStringLiteral("--max-nonces needs a number from 1"));
        store = std::make_shared<MemoryReplayStore>(epoch, nonces);
    } else {
        QString redisHost;
        quint16 redisPort = 0;
        // Unlike the conversation store there is no file to fall back on, so anything but memory
        // or a valid Redis URL is refused.
        if (!RedisReplayStore::parseUrl(storeName, &redisHost, &redisPort))
            return fail(QStringLiteral("--replay-store must be memory or redis://HOST:PORT"));
        auto redis = std::make_shared<RedisReplayStore>(redisHost, redisPort);
        // Started before Redis is fine: until it answers, signed requests get 503.
        if (const QString problem = redis->probe(epoch); !problem.isEmpty()) {
            // Only a warning: the store is still handed to the verifier below, and the start goes
            // on.
            std::fprintf(stderr, "[Backend] replay store %s not reachable yet: %s\n", qPrintable(storeName),
                         qPrintable(problem));
        } else {
            // A Redis that evicts under memory pressure could drop a nonce and let its replay in.
            QString policyError;
            // An empty policy means that it could not be read, with the reason in policyError, and
            // leads to a warning only. A policy that was read and is not noeviction ends the
            // start.
            const QString policy = redis->evictionPolicy(&policyError);
            if (!policy.isEmpty() && policy != QLatin1String("noeviction"))
                return fail(QStringLiteral("replay store %1 has maxmemory-policy %2, which may evict nonces and let "
                                           "replays through; set it to noeviction")
                                .arg(storeName, policy));
            if (policy.isEmpty())
                std::fprintf(stderr, "[Backend] cannot read the maxmemory-policy of %s (%s): it must be noeviction\n",
                             qPrintable(storeName), qPrintable(policyError));
        }
        store = redis;
    }
    // The server gets a pointer to the verifier, so the verifier has to be declared before it to
    // outlive it.
    RequestVerifier verifier(BackendServer::signingKeyFromEnvironment(), store);

    BackendServer server(provider, &verifier, options);
    // The clock is read again, in milliseconds, because contacting Redis may have used up part of
    // the wait. With the epoch taken at 100.3 s it is 101, which leaves at most 700 ms. Once it
    // has passed the difference is negative, and the check keeps that from being cast to an
    // enormous unsigned sleep.
    const qint64 untilEpoch = epoch * 1000 - QDateTime::currentMSecsSinceEpoch();
    if (untilEpoch > 0)
        QThread::msleep(static_cast<unsigned long>(untilEpoch));
    if (!server.listen(address, static_cast<quint16>(port)))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(listen, server.errorString()));
    // Port and connection count are asked of the server, not taken from the options, since
    // --max-connections may be 0 there and the line should show the number in force.
    std::fprintf(stderr,
                 "[Backend] listening on %s:%u with provider %s, %d workers, replay store %s, at most %d connections\n",
                 qPrintable(address.toString()), unsigned(server.serverPort()), qPrintable(provider->name()),
                 options.workers, qPrintable(verifier.store().describe()), server.maxConnections());
    std::fprintf(stderr, "[Backend] conversations kept in %s\n", qPrintable(agentConversations.store().describe()));
    // The shares are those the server reports, whether given or left to their defaults. The budget
    // is cut to whole MiB, so 12.5 MiB is printed as 12.
    std::fprintf(
        stderr,
        "[Backend] each client address may hold %d connections and %lld MiB of the buffer budget (0: no limit)\n",
        server.connectionsPerAddress(), server.budgetPerAddress() >> 20);
    // Blocks until the application quits. The locals are then destroyed in reverse order: the
    // server first, then the verifier, the conversations and the agent factory, and last app
    // together with the provider.
    return app.exec();
}
