#pragma once

#include "core/AssistantLink.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// The reasoning effort asked of the backend; its raw values are "low" and "medium".
enum class AssistantReasoning { Low, Medium };

namespace AssistantReasonings {
QList<AssistantReasoning> allCases();
QString rawValue(AssistantReasoning reasoning);
std::optional<AssistantReasoning> fromRawValue(const QString &rawValue);
}

// The answer of one turn. In a chat file every key is written and required.
struct AssistantReply
{
    QString text;
    QString summary;
    QList<AssistantLink> sources;
    QList<AssistantLink> searchSuggestions;
    bool searchGrounded = false;

    QJsonObject toJson() const;
    static std::optional<AssistantReply> fromJson(const QJsonValue &json, QString *error = nullptr);
    bool operator==(const AssistantReply &) const = default;
};

// A link in the chat file's and the events' form: "title" and "url", both required, the url readable.
namespace AssistantLinkJson {
QJsonObject toJson(const AssistantLink &link);
std::optional<AssistantLink> fromJson(const QJsonValue &json, QString *error = nullptr);
}

// The assistant's one error: its user-visible description is its message. A cancellation is
// carried as an error too, so the reply task can tell it apart and stay silent.
struct AssistantError
{
    QString message;
    bool cancelled = false;

    static AssistantError cancellation() { return AssistantError{QString(), true}; }
    QString description() const { return message; }
    bool operator==(const AssistantError &) const = default;
};

Q_DECLARE_METATYPE(AssistantReply)
Q_DECLARE_METATYPE(AssistantError)
