#pragma once

#include "core/AssistantContext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The body of one question to the backend's agent call.
struct AssistantRequest
{
    struct Image
    {
        QString mimeType = QStringLiteral("image/jpeg");
        QByteArray data;
        bool operator==(const Image &) const = default;
    };

    QUuid installId;
    QUuid chatId;
    QString message;
    std::optional<QString> continuationToken;
    std::optional<AssistantContext> context; // already in its request form
    std::optional<QList<Image>> images;
    bool webTools = true;
    QString reasoningEffort;

    // Compact UTF-8 JSON with snake-case keys, absent fields omitted and "/" written as "\/".
    QByteArray encode() const;
    bool operator==(const AssistantRequest &) const = default;
};
