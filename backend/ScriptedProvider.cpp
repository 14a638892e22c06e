/*
 * Turns a request into a canned reply: start() picks the action's fixture, fills its placeholders
 * with the request's strings, and streams the text in paced pieces. Request values pass through
 * inert() first, so they cannot break the reply's format, and the text is also offered in a tidied
 * form. A missing fixture and an empty reply both end in failed(), with different codes. mended()
 * and the sentence rules in tidied() work on plain strings and share nothing but constant pattern
 * lists.
 */
#include "ScriptedProvider.h"

#include "PacedPieces.h"
#include "TemplateFill.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#ifndef CORVANE_FIXTURE_DIR
// A relative folder like this one is looked up from the process's working directory.
#define CORVANE_FIXTURE_DIR "fixtures"
#endif

namespace {
class ScriptedStream : public ReplyStream
{
public:
    ScriptedStream(const std::optional<QString> &text, const QString &action, int chunkLength, int delayMs,
                   int firstDelayMs)
    {
        // A missing fixture and an empty one both give no pieces; the handler below tells them
        // apart.
        const QStringList pieces = text ? ScriptedProvider::split(*text, chunkLength) : QStringList();
        m_pacer = new PacedPieces(pieces.size(), delayMs, this, firstDelayMs);
        // The two flags are worked out now and captured by value, since text is a reference that
        // may be gone when the pacer begins.
        connect(m_pacer, &PacedPieces::begun, this,
                [this, missing = !text.has_value(), action, empty = pieces.isEmpty()] {
                    if (!missing && !empty)
                        return;
                    // Stopped before the failure is reported, because the pacer's done() is wired
                    // to finished() and a stream must not both fail and finish.
                    m_pacer->cancel();
                    if (missing)
                        Q_EMIT failed(500, QStringLiteral("no scripted reply for action ") + action);
                    else
                        Q_EMIT failed(502, QStringLiteral("the scripted reply is empty"));
                });
        connect(m_pacer, &PacedPieces::piece, this,
                [this, pieces](qsizetype index) { Q_EMIT chunk(pieces.at(index)); });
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

// The stream gets no parent: start() may run in another thread than the provider's, and a QObject
// must live in the same thread as its parent.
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
        // Numbers, lists and other values that are not strings are left out, so they offer nothing
        // to a placeholder.
        if (it.value().isString())
            values.insert(it.key(), inert(it.value().toString()));
    }
    // Tidying starts from the value inert() has already changed, so the tidied text carries the
    // same replacements.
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
        // The whole name must be among the listed ones, which hold no folder parts. A language of
        // "../x" therefore matches nothing, and the action's own file is used.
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
    // Five dashes become three look-alikes and two plain ones, so three plain dashes in a row
    // never remain.
    value.replace(QStringLiteral("---"), QStringLiteral("\u2010\u2010\u2010"));
    return value;
}

namespace {

// A few slips that a sample reply can mend without a model, each a whole-word pattern (case
// ignored) and what it becomes; a capital the slip began with stays.
struct Mend
{
    QRegularExpression pattern;
    // "\1" and "\2" stand for the groups the pattern captured.
    QString replacement;
};

const QList<Mend> &mends()
{
    // Built at the first call and only read afterwards. The language makes other threads wait
    // while one builds it, which matters because replies may start on several threads.
    static const QList<Mend> list = [] {
        const QList<QPair<const char *, const char *>> pairs = {
            {R"((?<![\w.'’])i(?=['’\s,;:!?]|\.(?!\w)|$))", "I"},
            {R"(\bim\b)", "I'm"},
            {R"(\bive\b)", "I've"},
            {R"(\bdont\b)", "don't"},
            {R"(\bdoesnt\b)", "doesn't"},
            {R"(\bdidnt\b)", "didn't"},
            {R"(\bcant\b)", "can't"},
            {R"(\bwont\b)", "won't"},
            {R"(\bisnt\b)", "isn't"},
            {R"(\barent\b)", "aren't"},
            {R"(\bwasnt\b)", "wasn't"},
            {R"(\b(he|she|it) don't\b)", "\\1 doesn't"},
            {R"(\b(he|she|it) (go|do|have)\b)", "\\1 \\2es"},
            {R"(\b(I|you|we|they) has\b)", "\\1 have"},
            {R"(\b(you|we|they) was\b)", "\\1 were"},
            {R"(\bme and him\b)", "he and I"},
            {R"(\bme and her\b)", "she and I"},
            {R"(\b(he|she) and I goes\b)", "\\1 and I go"},
            {R"(\b(could|should|would|must) of\b)", "\\1 have"},
            {R"(\bteh\b)", "the"},
            {R"(\brecieve)", "receive"},
            {R"(\bdefinately\b)", "definitely"},
            {R"(\bseperate)", "separate"},
            {R"(\balot\b)", "a lot"},
            {R"(\buntill\b)", "until"},
            {R"(\bwich\b)", "which"},
            {R"(\bthier\b)", "their"},
            {R"(\bbecuase\b)", "because"},
            {R"(\boccured\b)", "occurred"},
            {R"(\btommorow\b)", "tomorrow"},
            {R"(\bbeleive)", "believe"},
        };
        // With Unicode properties on, accented letters count as word characters, so a slip is not
        // found inside a word next to one.
        QList<Mend> built;
        for (const auto &[pattern, replacement] : pairs)
            built.append({QRegularExpression(QString::fromUtf8(pattern),
                                             QRegularExpression::CaseInsensitiveOption
                                                 | QRegularExpression::UseUnicodePropertiesOption),
                          QString::fromUtf8(replacement)});
        return built;
    }();
    return list;
}

QString mended(const QString &line)
{
    QString result = line;
    for (const Mend &mend : mends()) {
        // The mended line is built beside result, because the match positions refer to result and
        // must stay valid until the last match.
        QString next;
        qsizetype last = 0;
        auto matches = mend.pattern.globalMatch(result);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            // For "she go" the template "\1 \2es" becomes "she goes"; for "he have" it first
            // becomes "he havees", which the line after the loop turns into "he has".
            QString replacement = mend.replacement;
            for (int group = match.lastCapturedIndex(); group >= 1; --group)
                replacement.replace(QStringLiteral("\\%1").arg(group), match.captured(group));
            // "goes" and "does" take the ending as they are; "have" has a form of its own.
            replacement.replace(QStringLiteral("havees"), QStringLiteral("has"), Qt::CaseInsensitive);
            // "Dont" becomes "Don't". Every pattern takes at least one letter, so a match has a
            // first character.
            if (match.captured().at(0).isUpper())
                replacement[0] = replacement.at(0).toUpper();
            next += QStringView(result).mid(last, match.capturedStart() - last);
            next += replacement;
            last = match.capturedEnd();
        }
        // Adds what follows the last match, or the whole line when nothing matched.
        next += QStringView(result).mid(last);
        result = next;
    }
    return result;
}

// A colon counts as an end too, so the line after a greeting such as "Hello:" begins with a
// capital.
bool endsSentence(const QString &line)
{
    return line.endsWith(u'.') || line.endsWith(u'!') || line.endsWith(u'?') || line.endsWith(u':');
}

} // namespace

QString ScriptedProvider::tidied(const QString &text)
{
    // Line by line, so that the lines the user wrote stay lines.
    QStringList lines = text.split(QLatin1Char('\n'));
    // Blank lines go only at the two ends of the text; those between paragraphs stay.
    while (!lines.isEmpty() && lines.front().trimmed().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
        lines.removeLast();
    bool sentenceStarts = true;
    // Two word characters must stand before the mark, so "Wait. then" gets its capital while "e.g.
    // this" stays as it is.
    static const QRegularExpression afterStop(QStringLiteral(R"(((?<=\w\w)[.!?]\s+)(\p{Ll}))"));
    for (QString &line : lines) {
        // Spaces are collapsed before mending because the patterns expect a single one between
        // words, so "he   go" is found too.
        line = mended(line.simplified());
        if (line.isEmpty())
            continue;
        if (sentenceStarts)
            line[0] = line.at(0).toUpper();
        // A new sentence within the line starts with a capital too.
        QString capitalised;
        qsizetype last = 0;
        auto stops = afterStop.globalMatch(line);
        while (stops.hasNext()) {
            const QRegularExpressionMatch stop = stops.next();
            capitalised += QStringView(line).mid(last, stop.capturedStart(2) - last);
            // Rebuilding the line leaves room for a capital longer than its letter: "ß" becomes
            // "SS".
            capitalised += stop.captured(2).toUpper();
            last = stop.capturedEnd(2);
        }
        capitalised += QStringView(line).mid(last);
        line = capitalised;
        sentenceStarts = endsSentence(line);
    }
    QString result = lines.join(QLatin1Char('\n'));
    // Text ending in a bracket, a quote or any other mark gets no full stop.
    if (!result.isEmpty() && result.back().isLetterOrNumber())
        result += QLatin1Char('.');
    return result;
}

QStringList ScriptedProvider::split(const QString &text, int length)
{
    QStringList pieces;
    // A length of zero or less counts as 1, otherwise the loop would never move on.
    const qsizetype step = qMax(1, length);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = qMin(text.size(), start + step);
        // A cut between the halves of a surrogate pair moves back by one: with a step of 4, "abc"
        // and a pair give "abc" first and the pair next. If the piece would hold nothing but the
        // first half, the cut moves forward instead, so a step of 1 still gets past the pair.
        if (end < text.size() && text.at(end - 1).isHighSurrogate() && end - start > 1)
            --end;
        else if (end < text.size() && text.at(end - 1).isHighSurrogate())
            ++end;
        pieces << text.mid(start, end - start);
        start = end;
    }
    return pieces;
}
