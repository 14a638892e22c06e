#pragma once

#include "AgentProvider.h"

#include <QString>

// Answers every question with the fixture "agent/reply.json" of a fixture folder: its thought
// summary pieces, then its text in small pieces with a pause between them, then its sources,
// search suggestions and search flag. "{{turn}}" and "{{images}}" in the text take the turn's
// number in its conversation and the count of attached images.
class ScriptedAgentProvider : public AgentProvider
{
    Q_OBJECT
public:
    struct Options
    {
        QString fixtureDir;
        int chunkLength = 24;
        int chunkDelayMs = 30;
    };

    explicit ScriptedAgentProvider(const Options &options, QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("scripted"); }
    AgentStream *start(const AgentRequest &request, const QList<AgentMessage> &history) override;

private:
    Options m_options;
};

class ScriptedAgentProviderFactory : public AgentProviderFactory
{
public:
    explicit ScriptedAgentProviderFactory(const ScriptedAgentProvider::Options &options)
        : m_options(options)
    {
    }
    AgentProvider *create(QObject *parent) const override { return new ScriptedAgentProvider(m_options, parent); }

private:
    ScriptedAgentProvider::Options m_options;
};
