#include "AgentActions.h"
#include "BackendServer.h"
#include "OpenAIAgentProvider.h"
#include "OpenAIProvider.h"
#include "ScriptedAgentProvider.h"
#include "ScriptedProvider.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <cstdio>

namespace {
int fail(const QString &message)
{
    std::fprintf(stderr, "[Backend] %s\n", qPrintable(message));
    return 2;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Corvane backend: signed generate and check-in calls."));
    parser.addHelpOption();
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
    parser.addOptions({listenOption, providerOption, fixturesOption, chunkOption, delayOption});
    parser.process(app);

    const QString listen = parser.value(listenOption);
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? listen.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host);
    if (!portOk || port > 65535 || address.isNull())
        return fail(QStringLiteral("--listen needs host:port, for example 127.0.0.1:8787"));

    ReplyProvider *provider = nullptr;
    AgentProvider *agentProvider = nullptr;
    const QString providerName = parser.value(providerOption);
    if (providerName == QLatin1String("scripted")) {
        ScriptedProvider::Options options;
        bool lengthOk = false;
        bool delayOk = false;
        options.fixtureDir = parser.value(fixturesOption);
        options.chunkLength = parser.value(chunkOption).toInt(&lengthOk);
        options.chunkDelayMs = parser.value(delayOption).toInt(&delayOk);
        if (!lengthOk || options.chunkLength < 1 || !delayOk || options.chunkDelayMs < 0)
            return fail(QStringLiteral("--chunk-length needs a number from 1 and --chunk-delay one from 0"));
        if (!QFileInfo(options.fixtureDir).isDir())
            return fail(QStringLiteral("no fixture folder at ") + options.fixtureDir);
        provider = new ScriptedProvider(options, &app);
        agentProvider = new ScriptedAgentProvider({options.fixtureDir, options.chunkLength, options.chunkDelayMs}, &app);
    } else if (providerName == QLatin1String("openai")) {
        const OpenAIProvider::Options options = OpenAIProvider::optionsFromEnvironment();
        if (const std::optional<QString> problem = OpenAIProvider::checkOptions(options))
            return fail(*problem);
        provider = new OpenAIProvider(options, &app);
        agentProvider = new OpenAIAgentProvider(options, &app);
    } else {
        return fail(QStringLiteral("--provider must be scripted or openai"));
    }

    BackendServer server(provider, BackendServer::signingKeyFromEnvironment());
    AgentActions agent(agentProvider);
    server.setAgentActions(&agent);
    auto *tcp = new QTcpServer(&server);
    if (!tcp->listen(address, static_cast<quint16>(port)))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(listen, tcp->errorString()));
    server.bind(tcp);
    std::fprintf(stderr, "[Backend] listening on %s:%u with provider %s\n", qPrintable(address.toString()),
                 unsigned(tcp->serverPort()), qPrintable(provider->name()));
    return app.exec();
}
