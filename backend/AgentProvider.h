#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// One checked request of the assistant's agent call.
struct AgentRequest
{
    struct Image
    {
        QString mimeType;
        QByteArray base64; // as received: standard base64
    };

    QString installId;
    QString chatId;
    QString message;
    std::optional<QString> continuationToken;
    std::optional<QJsonObject> context;
    QList<Image> images;
    bool webTools = true;
    QString reasoningEffort;

    static constexpr qsizetype MaxMessageLength = 200000;
    static constexpr qsizetype MaxImages = 8;

    // Nothing, with *error set, when the body is not a request this endpoint serves.
    static std::optional<AgentRequest> parse(const QByteArray &body, QString *error);
};

// One earlier message of a conversation, as an upstream chat model is given it.
struct AgentMessage
{
    QString role; // "user" or "assistant"
    QString content;
};

// What a provider hands back at the end of a reply.
struct AgentReplyEnd
{
    QJsonArray sources; // {"title", "url"} objects
    QJsonArray searchSuggestions; // likewise
    bool searchGrounded = false;
};

// A provider's reply to one request, produced piece by piece. Before started() a failure becomes
// the HTTP status; after it, an error event ends the stream.
class AgentStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The peer went away: stop producing. No signal follows.
    virtual void cancel() = 0;
    // The client reads slower than we produce: hold further pieces (and stop reading upstream).
    virtual void setPaused(bool paused) = 0;

Q_SIGNALS:
    void started();
    void text(const QString &piece);
    void thought(const QString &piece);
    void finished(const AgentReplyEnd &end);
    void failed(int httpStatus, const QString &message);
};

// Where the assistant's answers come from.
class AgentProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString name() const = 0;
    // history: the conversation so far, oldest first; empty for a new one.
    virtual AgentStream *start(const AgentRequest &request, const QList<AgentMessage> &history) = 0;
};

// Makes the agent provider of one worker thread: providers hold network and timer objects, which
// belong to the thread that uses them.
class AgentProviderFactory
{
public:
    virtual ~AgentProviderFactory() = default;
    virtual AgentProvider *create(QObject *parent) const = 0;
};
