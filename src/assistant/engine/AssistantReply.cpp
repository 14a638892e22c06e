/*
 * Converts replies, their links and the reasoning effort to and from their stored form. Reading is
 * all or nothing: the first member that doesn't fit ends it with nullopt and a message in the
 * caller's error, so no half-filled reply gets out. AssistantReply takes its strings through
 * JsonCoding::Reader, then its link lists and flag from the same object. Both lists go link by
 * link through AssistantLinkJson, which gives a link the same form wherever it is stored.
 */
#include "assistant/engine/AssistantReply.h"

#include "core/JsonCoding.h"

#include <QJsonArray>

QList<AssistantReasoning> AssistantReasonings::allCases()
{
    return {AssistantReasoning::Low, AssistantReasoning::Medium};
}

// Whatever isn't Low is written as "medium", so a new enumerator would pass for it unnoticed until
// this, allCases() and fromRawValue() are extended together.
QString AssistantReasonings::rawValue(AssistantReasoning reasoning)
{
    return reasoning == AssistantReasoning::Low ? QStringLiteral("low") : QStringLiteral("medium");
}

std::optional<AssistantReasoning> AssistantReasonings::fromRawValue(const QString &rawValue)
{
    if (rawValue == QLatin1String("low"))
        return AssistantReasoning::Low;
    if (rawValue == QLatin1String("medium"))
        return AssistantReasoning::Medium;
    // The match is exact and case-sensitive: "Low" or an empty string ends here, and the choice of
    // a default is left to the caller.
    return std::nullopt;
}

QJsonObject AssistantLinkJson::toJson(const AssistantLink &link)
{
    // Full encoding turns a space in the path into %20, which the strict parse in fromJson() needs
    // to accept the link again.
    return QJsonObject{{QStringLiteral("title"), link.title},
                       {QStringLiteral("url"), link.url.toString(QUrl::FullyEncoded)}};
}

std::optional<AssistantLink> AssistantLinkJson::fromJson(const QJsonValue &json, QString *error)
{
    JsonCoding::Reader r(json, QStringLiteral("AssistantLink"), error);
    const QString title = r.string(QStringLiteral("title"));
    const QString urlText = r.string(QStringLiteral("url"));
    std::optional<AssistantLink> link = r.finish(AssistantLink{title, QUrl(urlText, QUrl::StrictMode)});
    // When the reader has already failed, link is empty and this test is skipped, so the reader's
    // own message stays in error. Strict parsing leaves the url invalid instead of repairing it.
    if (link && (urlText.isEmpty() || !link->url.isValid())) {
        JsonCoding::setError(error, QStringLiteral("Member \"url\" is not a URL"));
        return std::nullopt;
    }
    return link;
}

namespace {
QJsonArray linksToJson(const QList<AssistantLink> &links)
{
    QJsonArray array;
    for (const AssistantLink &link : links)
        array.append(AssistantLinkJson::toJson(link));
    return array;
}

std::optional<QList<AssistantLink>> linksFromJson(const QJsonObject &object, const QString &key, QString *error)
{
    const QJsonValue value = object.value(key);
    // A missing key yields an undefined value and fails here too, while an empty array passes and
    // gives an empty list.
    if (!value.isArray()) {
        JsonCoding::setError(error, QStringLiteral("Member \"%1\" is missing or not an array").arg(key));
        return std::nullopt;
    }
    QList<AssistantLink> links;
    for (const QJsonValue &item : value.toArray()) {
        std::optional<AssistantLink> link = AssistantLinkJson::fromJson(item, error);
        // One bad link rejects the whole list: with three links and the second unreadable, the
        // result is nullopt, not two links.
        if (!link)
            return std::nullopt;
        links.append(*link);
    }
    return links;
}
}

QJsonObject AssistantReply::toJson() const
{
    return QJsonObject{{QStringLiteral("text"), text},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("sources"), linksToJson(sources)},
                       {QStringLiteral("searchSuggestions"), linksToJson(searchSuggestions)},
                       {QStringLiteral("searchGrounded"), searchGrounded}};
}

std::optional<AssistantReply> AssistantReply::fromJson(const QJsonValue &json, QString *error)
{
    JsonCoding::Reader r(json, QStringLiteral("AssistantReply"), error);
    AssistantReply reply;
    reply.text = r.string(QStringLiteral("text"));
    reply.summary = r.string(QStringLiteral("summary"));
    // The value passed is only a placeholder; what counts is whether finish() returns one, which
    // tells that both strings were read.
    if (!r.finish(true))
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const auto sources = linksFromJson(object, QStringLiteral("sources"), error);
    if (!sources)
        return std::nullopt;
    const auto suggestions = linksFromJson(object, QStringLiteral("searchSuggestions"), error);
    if (!suggestions)
        return std::nullopt;
    const QJsonValue grounded = object.value(QLatin1String("searchGrounded"));
    if (!grounded.isBool()) {
        JsonCoding::setError(error, QStringLiteral("Member \"searchGrounded\" is missing or not a boolean"));
        return std::nullopt;
    }
    reply.sources = *sources;
    reply.searchSuggestions = *suggestions;
    reply.searchGrounded = grounded.toBool();
    return reply;
}
