#pragma once

#include "OpenAIChatStream.h"
#include "ReplyProvider.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QThreadStorage>

#include <memory>
#include <optional>

class BufferBudget;
class UpstreamNetworks;
class UpstreamSlots;

// Answers from any OpenAI-compatible chat-completions service (llama.cpp's server, Ollama, vLLM or a
// hosted one); its streamed deltas are passed on piece by piece.
class OpenAIProvider : public ReplyProvider
{
    Q_OBJECT
public:
    struct Options
    {
        QString baseUrl; // up to and including "/v1"
        QString model;
        QByteArray apiKey;
        int idleTimeoutMs = 60000;
        int firstTextTimeoutMs = 60000;
        int maxDurationMs = 300000;
        // Calls to the service at once, shared by the generate and agent calls of every thread.
        std::shared_ptr<UpstreamSlots> slots;
        // The process's buffer budget, which upstream answers waiting for their clients count in.
        std::shared_ptr<BufferBudget> budget;
    };

    // CORVANE_OPENAI_BASE_URL, CORVANE_OPENAI_MODEL, CORVANE_OPENAI_API_KEY, and the seconds of
    // CORVANE_OPENAI_FIRST_TEXT_TIMEOUT and CORVANE_OPENAI_MAX_DURATION.
    static Options optionsFromEnvironment();
    static OpenAIChatStream::Deadlines deadlines(const Options &options)
    {
        return {options.idleTimeoutMs, options.firstTextTimeoutMs, options.maxDurationMs};
    }
    // Why the options cannot be used, or nothing. A key never goes over plain http off this machine.
    static std::optional<QString> checkOptions(const Options &options);

    explicit OpenAIProvider(const Options &options, QObject *parent = nullptr);
    ~OpenAIProvider() override;

    QString name() const override { return QStringLiteral("openai"); }
    ReplyStream *start(const QString &action, const QJsonObject &payload) override;

    QString completionsUrl() const;
    // The streamed chat-completions request of the service, with its key when there is one.
    static QNetworkRequest completionsRequest(const Options &options);
    static QJsonObject requestBody(const QString &model, const QString &action, const QJsonObject &payload);

private:
    UpstreamNetworks *networks();

    Options m_options;
    QThreadStorage<UpstreamNetworks *> m_networks;
};
