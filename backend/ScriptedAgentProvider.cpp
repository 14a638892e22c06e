#include "ScriptedAgentProvider.h"

#include "ScriptedProvider.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

namespace {
class ScriptedAgentStream : public AgentStream
{
public:
    ScriptedAgentStream(const QJsonObject &fixture, const QString &text, int chunkLength, int delayMs, QObject *parent)
        : AgentStream(parent)
    {
        for (const QJsonValue &thought : fixture.value(QLatin1String("thought_summary")).toArray())
            m_pieces.append({true, thought.toString()});
        for (const QString &piece : ScriptedProvider::split(text, chunkLength))
            m_pieces.append({false, piece});
        m_end.sources = fixture.value(QLatin1String("sources")).toArray();
        m_end.searchSuggestions = fixture.value(QLatin1String("search_suggestions")).toArray();
        m_end.searchGrounded = fixture.value(QLatin1String("search_grounded")).toBool();
        m_timer.setInterval(qMax(0, delayMs));
        connect(&m_timer, &QTimer::timeout, this, &ScriptedAgentStream::next);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_cancelled)
                    return;
                Q_EMIT started();
                if (!m_cancelled)
                    m_timer.start();
            },
            Qt::QueuedConnection);
    }

    void cancel() override
    {
        m_cancelled = true;
        m_timer.stop();
    }

private:
    void next()
    {
        if (m_cancelled)
            return;
        if (m_index >= m_pieces.size()) {
            m_timer.stop();
            Q_EMIT finished(m_end);
            return;
        }
        const auto &[isThought, piece] = m_pieces.at(m_index++);
        if (isThought)
            Q_EMIT thought(piece);
        else
            Q_EMIT text(piece);
    }

    QList<std::pair<bool, QString>> m_pieces;
    AgentReplyEnd m_end;
    qsizetype m_index = 0;
    QTimer m_timer;
    bool m_cancelled = false;
};

// Fails on the next turn of the event loop, before anything streams.
class FailedAgentStream : public AgentStream
{
public:
    FailedAgentStream(const QString &message, QObject *parent)
        : AgentStream(parent)
    {
        QMetaObject::invokeMethod(
            this, [this, message] { if (!m_cancelled) Q_EMIT failed(500, message); }, Qt::QueuedConnection);
    }
    void cancel() override { m_cancelled = true; }

private:
    bool m_cancelled = false;
};
}

ScriptedAgentProvider::ScriptedAgentProvider(const Options &options, QObject *parent)
    : AgentProvider(parent)
    , m_options(options)
{
    if (m_options.fixtureDir.isEmpty())
        m_options.fixtureDir = ScriptedProvider::defaultFixtureDir();
}

AgentStream *ScriptedAgentProvider::start(const AgentRequest &request, const QList<AgentMessage> &history)
{
    QFile file(QDir(m_options.fixtureDir).filePath(QStringLiteral("agent/reply.json")));
    if (!file.open(QIODevice::ReadOnly))
        return new FailedAgentStream(QStringLiteral("no scripted agent reply in ") + m_options.fixtureDir, this);
    const QJsonObject fixture = QJsonDocument::fromJson(file.readAll()).object();
    QString text = fixture.value(QLatin1String("text")).toString();
    const qsizetype turn = history.size() / 2 + 1;
    text.replace(QStringLiteral("{{turn}}"), QString::number(turn));
    text.replace(QStringLiteral("{{images}}"), QString::number(request.images.size()));
    return new ScriptedAgentStream(fixture, text, m_options.chunkLength, m_options.chunkDelayMs, this);
}
