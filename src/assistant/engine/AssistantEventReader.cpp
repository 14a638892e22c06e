/*
 * Builds one reply from a stream fed in line by line. A "data:" line is decoded into an event,
 * checked for an error and for size, and its text is added to what came before. The event that
 * carries a token closes the reply: the collected text, that event's links and the token are then
 * kept for the caller to fetch. The caller must stop feeding lines after Final or Failed, because
 * the reader itself does not refuse more.
 */
#include "assistant/engine/AssistantEventReader.h"
#include "assistant/AssistantLog.h"
#include "core/StreamedCall.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {
// Key names as a snake-case-converting decoder sees them: "thought_summary" -> "thoughtSummary";
// a key without underscores is kept as it is.
QString camelCase(const QString &key)
{
    if (!key.contains(QLatin1Char('_')))
        return key;
    qsizetype first = 0;
    while (first < key.size() && key.at(first) == QLatin1Char('_'))
        ++first;
    qsizetype last = key.size();
    while (last > first && key.at(last - 1) == QLatin1Char('_'))
        --last;
    // A key made only of underscores has no words, and words.first() below needs one.
    if (first == last)
        return key;
    // Outer underscores are put back and doubled inner ones vanish: "_source__URL_" becomes
    // "_sourceUrl_". The first word keeps its letter case.
    const QStringList words = key.mid(first, last - first).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    QString result = key.left(first) + words.first();
    for (qsizetype i = 1; i < words.size(); ++i)
        result += words.at(i).left(1).toUpper() + words.at(i).mid(1).toLower();
    return result + key.mid(last);
}

// Converts the keys of this one level only; readLinks() calls it again for each link. When two
// keys turn into the same one, the value inserted later wins.
QJsonObject converted(const QJsonObject &object)
{
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it)
        result.insert(camelCase(it.key()), it.value());
    return result;
}

// False means a wrong type only. A missing or null member is fine and leaves out as it was.
bool readString(const QJsonObject &object, const char *key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readLinks(const QJsonObject &object, const char *key, std::optional<QList<AssistantLink>> &out, int &unreadable)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    QList<AssistantLink> links;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isObject())
            return false;
        const QJsonObject fields = converted(item.toObject());
        const std::optional<AssistantLink> link = AssistantLinkJson::fromJson(fields);
        if (link) {
            links.append(*link);
            continue;
        }
        // One odd url costs that link, not the answer: it keeps its place and fails the web-link rule.
        if (!fields.value(QLatin1String("title")).isString() || !fields.value(QLatin1String("url")).isString())
            return false;
        links.append(AssistantLink{fields.value(QLatin1String("title")).toString(), QUrl()});
        ++unreadable;
    }
    out = links;
    return true;
}

// The first max links, then only the web links among them.
QList<AssistantLink> webLinks(const std::optional<QList<AssistantLink>> &links, qsizetype max)
{
    QList<AssistantLink> kept;
    if (!links)
        return kept;
    // Cutting comes before filtering, so an unusable link still uses up a place: with max 5 and
    // the second of seven links unusable, links 1, 3, 4 and 5 remain.
    for (const AssistantLink &link : links->mid(0, max)) {
        if (link.isWebLink())
            kept.append(link);
    }
    return kept;
}
}

QString AssistantEventReader::unfinishedMessage()
{
    return QCoreApplication::translate("AssistantService", "Gemini didn\u2019t finish this reply. Please try again.");
}

std::optional<AssistantEventReader::Event> AssistantEventReader::decodeEvent(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = converted(document.object());
    Event event;
    if (!readString(object, "text", event.text) || !readString(object, "thoughtSummary", event.thoughtSummary)
        || !readString(object, "error", event.error)
        || !readString(object, "continuationToken", event.continuationToken)
        || !readLinks(object, "sources", event.sources, event.unreadableLinks)
        || !readLinks(object, "searchSuggestions", event.searchSuggestions, event.unreadableLinks))
        return std::nullopt;
    const QJsonValue grounded = object.value(QLatin1String("searchGrounded"));
    if (grounded.isBool())
        event.searchGrounded = grounded.toBool();
    else if (!grounded.isUndefined() && !grounded.isNull())
        return std::nullopt;
    return event;
}

AssistantEventReader::Step AssistantEventReader::handleLine(const QByteArray &line)
{
    if (!line.startsWith("data:"))
        return Step::Continue;
    // The space after the colon may stay, since JSON allows leading white space. A "data:" line
    // with nothing behind it is not JSON and fails the reply.
    const std::optional<Event> event = decodeEvent(line.mid(5));
    if (!event)
        return fail(unfinishedMessage());
    // An error outranks whatever else the event holds; text in the same event is not added.
    if (event->error)
        return fail(*event->error);
    // Checked before adding, so neither string ever passes the limit. Each has its own allowance,
    // and reaching it exactly is allowed: with 1,048,570 characters collected, six more fit and
    // seven fail.
    if ((event->text && m_text.size() + event->text->size() > MaxTextChars)
        || (event->thoughtSummary && m_summary.size() + event->thoughtSummary->size() > MaxTextChars))
        return fail(tooLongMessage());
    if (event->text)
        m_text += *event->text;
    if (event->thoughtSummary)
        m_summary += *event->thoughtSummary;
    const Step progress = event->text || event->thoughtSummary ? Step::Updated : Step::Continue;
    if (!event->continuationToken)
        return progress;

    // The limit is in UTF-8 bytes, so an "é" counts as two. An empty token fails as well, and so
    // does a reply with nothing but white space, even if it has a summary. The event's own text
    // was added above, so the last event may bring the only text.
    const qsizetype tokenBytes = event->continuationToken->toUtf8().size();
    if (tokenBytes < 1 || tokenBytes > MaxTokenBytes || m_text.trimmed().isEmpty())
        return fail(unfinishedMessage());
    if (event->unreadableLinks > 0)
        qCWarning(lcAssistant).noquote() << "[Corvane] Dropped" << event->unreadableLinks
                                         << "source link(s) whose url is not a URL";
    // Links and the grounded mark come from this last event alone; those in earlier events are not
    // collected.
    m_final = runningReply();
    m_final.sources = webLinks(event->sources, MaxSources);
    m_final.searchSuggestions = webLinks(event->searchSuggestions, MaxSuggestions);
    m_final.searchGrounded = event->searchGrounded.value_or(false);
    m_token = *event->continuationToken;
    return Step::Final;
}

QString AssistantEventReader::tooLongMessage()
{
    // The number is written in the user's locale, "1,048,576" in American English.
    return StreamedCall::tooLongError(QCoreApplication::translate("AssistantEventReader", "%1 characters")
                                          .arg(QLocale().toString(MaxTextChars)))
        .message();
}

AssistantReply AssistantEventReader::runningReply() const
{
    AssistantReply reply;
    reply.text = m_text;
    reply.summary = m_summary;
    return reply;
}

// Records the message and returns Failed, so a caller can do both in one return. Text collected so
// far stays available through runningReply().
AssistantEventReader::Step AssistantEventReader::fail(const QString &message)
{
    m_error = AssistantError{message};
    return Step::Failed;
}
