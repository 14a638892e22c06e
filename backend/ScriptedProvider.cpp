#include "ScriptedProvider.h"

#include "PacedPieces.h"
#include "TemplateFill.h"

#include <QDir>
#include <QFile>

#ifndef CORVANE_FIXTURE_DIR
#define CORVANE_FIXTURE_DIR "fixtures"
#endif

namespace {
class ScriptedStream : public ReplyStream
{
public:
    ScriptedStream(const std::optional<QString> &text, const QString &action, int chunkLength, int delayMs,
                   int firstDelayMs)
    {
        const QStringList pieces = text ? ScriptedProvider::split(*text, chunkLength) : QStringList();
        m_pacer = new PacedPieces(pieces.size(), delayMs, this, firstDelayMs);
        connect(m_pacer, &PacedPieces::begun, this, [this, missing = !text.has_value(), action, empty = pieces.isEmpty()] {
            if (!missing && !empty)
                return;
            m_pacer->cancel();
            if (missing)
                Q_EMIT failed(500, QStringLiteral("no scripted reply for action ") + action);
            else
                Q_EMIT failed(502, QStringLiteral("the scripted reply is empty"));
        });
        connect(m_pacer, &PacedPieces::piece, this, [this, pieces](qsizetype index) { Q_EMIT chunk(pieces.at(index)); });
        connect(m_pacer, &PacedPieces::done, this, &ReplyStream::finished);
    }

    void cancel() override { m_pacer->cancel(); }
    void setPaused(bool paused) override { m_pacer->setPaused(paused); }

private:
    PacedPieces *m_pacer;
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
    return new ScriptedStream(replyText(action, payload), action, m_options.chunkLength, m_options.chunkDelayMs,
                              m_options.firstDelayMs);
}

std::optional<QString> ScriptedProvider::replyText(const QString &action, const QJsonObject &payload) const
{
    QFile file(QDir(m_options.fixtureDir).filePath(fixtureName(action, payload)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> values;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (it.value().isString())
            values.insert(it.key(), inert(it.value().toString()));
    }
    if (const auto text = values.constFind(QStringLiteral("text")); text != values.cend())
        values.insert(QStringLiteral("text_tidied"), tidied(*text));
    return fillTemplate(QString::fromUtf8(file.readAll()), values, u"{{", u"}}");
}

QString ScriptedProvider::fixtureName(const QString &action, const QJsonObject &payload) const
{
    // The action was checked against the known list, so it cannot climb out of the folder. The
    // language comes from the request: it only picks among the names the folder lists.
    const QString language = payload.value(QLatin1String("native_language")).toString();
    if (!language.isEmpty()) {
        const QString own = action + QLatin1Char('.') + language + QStringLiteral(".txt");
        if (QDir(m_options.fixtureDir).entryList(QDir::Files).contains(own))
            return own;
    }
    return action + QStringLiteral(".txt");
}

QString ScriptedProvider::inert(QString value)
{
    // A closing tag would end a block early and a "---" next to a line break would start the
    // explanation inside the user's text; look-alike characters keep the text readable.
    value.replace(QStringLiteral("</"), QStringLiteral("\u2039/"));
    value.replace(QStringLiteral("---"), QStringLiteral("\u2010\u2010\u2010"));
    return value;
}

QString ScriptedProvider::tidied(const QString &text)
{
    QString result = text.simplified();
    if (result.isEmpty())
        return result;
    result[0] = result.at(0).toUpper();
    if (result.back().isLetterOrNumber())
        result += QLatin1Char('.');
    return result;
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
