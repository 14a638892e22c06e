#pragma once

#include "assistant/engine/AssistantReply.h"
#include "core/AssistantContext.h"
#include "core/RefDate.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// One prepared image of a question: JPEG bytes under an id of its own.
struct AssistantAttachment
{
    QUuid id;
    QByteArray data;

    static AssistantAttachment make(const QByteArray &jpeg) { return {QUuid::createUuid(), jpeg}; }

    QJsonObject toJson() const;
    static std::optional<AssistantAttachment> fromJson(const QJsonValue &json, QString *error = nullptr);
    bool operator==(const AssistantAttachment &) const = default;
};

// One quoted excerpt, kept exactly as selected, with an optional trimmed, non-empty note.
struct AssistantQuote
{
    QUuid id;
    QString excerpt;
    std::optional<QString> note;

    QJsonObject toJson() const;
    static std::optional<AssistantQuote> fromJson(const QJsonValue &json, QString *error = nullptr);
    bool operator==(const AssistantQuote &) const = default;
};

// One question with what went with it and the reply that came back. The id is for views only:
// it is never stored, and every decoding makes a fresh one.
struct AssistantTurn
{
    QUuid id = QUuid::createUuid();
    QString question;
    std::optional<AssistantContext> context;
    std::optional<QByteArray> image; // the older single-image form, kept as read
    std::optional<QList<AssistantAttachment>> images;
    std::optional<QList<AssistantQuote>> quotes;
    AssistantReply reply;
    RefDate createdAt;

    // The images in one form: "images" when present (even empty), else "image" as one attachment.
    QList<AssistantAttachment> attachments() const;

    QJsonObject toJson() const;
    static std::optional<AssistantTurn> fromJson(const QJsonValue &json, QString *error = nullptr);
    // Equal in everything but the id.
    bool sameContent(const AssistantTurn &other) const;
};

// A conversation: its committed turns, oldest first, and the token of its last reply.
struct AssistantChat
{
    QUuid id = QUuid::createUuid();
    RefDate updatedAt;
    QList<AssistantTurn> turns;
    std::optional<QString> continuationToken;
    // Set only on a chat listed without its turns, which load when it is opened: its title.
    std::optional<QString> listedTitle;

    // A fresh chat stamped with the clock's present time.
    static AssistantChat newChat();
    // The chat as the chat list needs it: id, dates, token and title, no turns.
    static AssistantChat summaryOf(const AssistantChat &chat);
    bool isSummary() const { return listedTitle.has_value(); }

    // "New chat" without turns; else the first question with its whitespace runs made one space,
    // cut to 57 grapheme clusters and "…" when longer than 58.
    QString title() const;

    QJsonObject toJson() const;
    static std::optional<AssistantChat> fromJson(const QJsonValue &json, QString *error = nullptr);

    // The chat file: compact UTF-8 JSON with "/" written as "\/".
    QByteArray encode() const;
    static std::optional<AssistantChat> decode(const QByteArray &bytes, QString *error = nullptr);
};

Q_DECLARE_METATYPE(AssistantChat)
Q_DECLARE_METATYPE(AssistantTurn)
