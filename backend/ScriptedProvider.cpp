#include "ScriptedProvider.h"

#include "TemplateFill.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#ifndef CORVANE_FIXTURE_DIR
#define CORVANE_FIXTURE_DIR "fixtures"
#endif

namespace {
class ScriptedStream : public ReplyStream
{
public:
    ScriptedStream(const std::optional<QString> &text, const QString &action, int chunkLength, int delayMs)
    {
        if (text)
            m_pieces = ScriptedProvider::split(*text, chunkLength);
        m_timer.setInterval(qMax(0, delayMs));
        connect(&m_timer, &QTimer::timeout, this, &ScriptedStream::next);
        QMetaObject::invokeMethod(
            this,
            [this, missing = !text.has_value(), action] {
                if (m_cancelled)
                    return;
                if (missing) {
                    Q_EMIT failed(500, QStringLiteral("no scripted reply for action ") + action);
                    return;
                }
                if (m_pieces.isEmpty()) {
                    Q_EMIT failed(502, QStringLiteral("the scripted reply is empty"));
                    return;
                }
                // The first piece goes at once, the others after the pause.
                next();
                if (!m_cancelled && !m_paused && m_index <= m_pieces.size())
                    m_timer.start();
            },
            Qt::QueuedConnection);
    }

    void cancel() override
    {
        m_cancelled = true;
        m_timer.stop();
    }

    void setPaused(bool paused) override
    {
        m_paused = paused;
        if (paused)
            m_timer.stop();
        else if (!m_cancelled && m_index > 0 && m_index <= m_pieces.size() && !m_timer.isActive())
            m_timer.start();
    }

private:
    void next()
    {
        if (m_cancelled)
            return;
        if (m_index >= m_pieces.size()) {
            m_timer.stop();
            m_index = m_pieces.size() + 1;
            Q_EMIT finished();
            return;
        }
        Q_EMIT chunk(m_pieces.at(m_index++));
    }

    QStringList m_pieces;
    qsizetype m_index = 0;
    QTimer m_timer;
    bool m_cancelled = false;
    bool m_paused = false;
};
}

ScriptedProvider::ScriptedProvider(const Options &options, QObject *parent)
    : ReplyProvider(parent)
    , m_options(options)
{
    if (m_options.fixtureDir.isEmpty())
        m_options.fixtureDir = defaultFixtureDir();
}

QString ScriptedProvider::defaultFixtureDir()
{
    return QStringLiteral(CORVANE_FIXTURE_DIR);
}

ReplyStream *ScriptedProvider::start(const QString &action, const QJsonObject &payload)
{
    return new ScriptedStream(replyText(action, payload), action, m_options.chunkLength, m_options.chunkDelayMs);
}

std::optional<QString> ScriptedProvider::replyText(const QString &action, const QJsonObject &payload) const
{
    // The action was checked against the known list, so it cannot climb out of the folder.
    QFile file(QDir(m_options.fixtureDir).filePath(action + QStringLiteral(".txt")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> values;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (it.value().isString())
            values.insert(it.key(), it.value().toString());
    }
    return fillTemplate(QString::fromUtf8(file.readAll()), values, u"{{", u"}}");
}

QStringList ScriptedProvider::split(const QString &text, int length)
{
    QStringList pieces;
    const qsizetype step = qMax(1, length);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = qMin(text.size(), start + step);
        if (end < text.size() && text.at(end - 1).isHighSurrogate() && end - start > 1)
            --end;
        else if (end < text.size() && text.at(end - 1).isHighSurrogate())
            ++end;
        pieces << text.mid(start, end - start);
        start = end;
    }
    return pieces;
}
