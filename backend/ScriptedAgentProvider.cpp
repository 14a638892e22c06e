/*
 * Replays one fixture as an agent's answer. start() reads the fixture and fills in its text, the
 * stream puts thoughts and text pieces into one list, and a PacedPieces signals which index is
 * due. Pausing and cancelling go straight to that pacer. If the fixture cannot be opened, the
 * caller still gets a stream, one that reports the error through failed().
 */
#include "ScriptedAgentProvider.h"

#include "PacedPieces.h"
#include "ScriptedProvider.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {
class ScriptedAgentStream : public AgentStream
{
public:
    ScriptedAgentStream(const QJsonObject &fixture, const QString &answer, int chunkLength, int delayMs,
                        QObject *parent)
        : AgentStream(parent)
    {
        // One list lets one pacer keep the order: two thoughts and three text pieces become
        // indexes 0 to 4, thoughts first.
        QList<std::pair<bool, QString>> pieces; // (is a thought, the piece)
        for (const QJsonValue &thought : fixture.value(QLatin1String("thought_summary")).toArray())
            pieces.append({true, thought.toString()});
        for (const QString &piece : ScriptedProvider::split(answer, chunkLength))
            pieces.append({false, piece});
        // Keys the fixture lacks give empty arrays and false, so they need no check.
        AgentReplyEnd end;
        end.sources = fixture.value(QLatin1String("sources")).toArray();
        end.searchSuggestions = fixture.value(QLatin1String("search_suggestions")).toArray();
        end.searchGrounded = fixture.value(QLatin1String("search_grounded")).toBool();

        m_pacer = new PacedPieces(pieces.size(), delayMs, this);
        connect(m_pacer, &PacedPieces::begun, this, &AgentStream::started);
        // The lambda keeps its own copy of the list, because the local one is gone once the
        // constructor returns.
        connect(m_pacer, &PacedPieces::piece, this, [this, pieces](qsizetype index) {
            const auto &[isThought, piece] = pieces.at(index);
            if (isThought)
                Q_EMIT thought(piece);
            else
                Q_EMIT text(piece);
        });
        connect(m_pacer, &PacedPieces::done, this, [this, end] { Q_EMIT finished(end); });
    }

    void cancel() override { m_pacer->cancel(); }
    void setPaused(bool paused) override { m_pacer->setPaused(paused); }

private:
    PacedPieces *m_pacer;
};

// Fails on the next turn of the event loop, before anything streams.
class FailedAgentStream : public AgentStream
{
public:
    FailedAgentStream(const QString &message, QObject *parent)
        : AgentStream(parent)
    {
        // Nobody can be connected to failed() while the constructor runs, so the signal is queued.
        // With the stream as context, the call is dropped if the stream is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                // cancel() may come before the queued call runs, and no signal may follow it.
                if (!m_cancelled)
                    Q_EMIT failed(500, message);
            },
            Qt::QueuedConnection);
    }
    void cancel() override { m_cancelled = true; }
    void setPaused(bool) override { }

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
    // Content that is not a JSON object gives an empty object here, hence a stream without pieces.
    const QJsonObject fixture = QJsonDocument::fromJson(file.readAll()).object();
    QString text = fixture.value(QLatin1String("text")).toString();
    // Counts two messages for each earlier turn: a history of four makes this turn 3, an empty one
    // turn 1.
    const qsizetype turn = history.size() / 2 + 1;
    text.replace(QStringLiteral("{{turn}}"), QString::number(turn));
    text.replace(QStringLiteral("{{images}}"), QString::number(request.images.size()));
    return new ScriptedAgentStream(fixture, text, m_options.chunkLength, m_options.chunkDelayMs, this);
}
