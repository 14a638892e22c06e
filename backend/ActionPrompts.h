#pragma once

#include <QJsonObject>
#include <QString>

// The instructions an upstream chat model gets for each action: the tagged output for grammar and
// translation, Markdown for the word actions, in the languages the request names.
namespace ActionPrompts {
QString systemPrompt(const QString &action, const QJsonObject &payload);
QString userMessage(const QString &action, const QJsonObject &payload);
}
