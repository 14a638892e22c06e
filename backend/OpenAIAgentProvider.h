#pragma once

#include "AgentProvider.h"
#include "OpenAIProvider.h"

#include <QJsonObject>

#include <optional>

class UpstreamNetworks;

// The assistant's answers from any OpenAI-compatible chat-completions service. The conversation
// so far goes with every request, images go to vision models as data URLs, a streamed reasoning
// delta becomes the thought summary. Such services have no web search: replies carry no sources.
class OpenAIAgentProvider : public AgentProvider
{
    Q_OBJECT
public:
    OpenAIAgentProvider(const OpenAIProvider::Options &options, QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("openai"); }
    AgentStream *start(const AgentRequest &request, const QList<AgentMessage> &history) override;

    static QJsonObject requestBody(const QString &model, const AgentRequest &request,
                                   const QList<AgentMessage> &history);
    static QString systemPrompt(const AgentRequest &request);

private:
    OpenAIProvider::Options m_options;
    UpstreamNetworks *m_networks;
};

class OpenAIAgentProviderFactory : public AgentProviderFactory
{
public:
    explicit OpenAIAgentProviderFactory(const OpenAIProvider::Options &options)
        : m_options(options)
    {
    }
    AgentProvider *create(QObject *parent) const override { return new OpenAIAgentProvider(m_options, parent); }

private:
    OpenAIProvider::Options m_options;
};
