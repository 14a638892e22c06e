/*
 * Converts chats, with their turns, attachments and quotes, to JSON and back, and works out the
 * title a chat is listed under. encode and decode handle whole chats as bytes and go down through
 * the toJson and fromJson of the nested types. A value whose members cannot all be read comes back
 * as nullopt instead of partly filled, and the enclosing type gives up in turn. Optional members
 * are left out when unset, so reading has to accept their absence.
 */
#include "assistant/engine/AssistantChat.h"

#include "assistant/engine/AssistantJson.h"
#include "core/JsonCoding.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

namespace {
// Writing and reading share these names, so the two directions cannot drift apart. Changing one
// leaves JSON already written without a match for that member.
const QString kId = QStringLiteral("id");
const QString kData = QStringLiteral("data");
const QString kNote = QStringLiteral("note");
const QString kContext = QStringLiteral("context");
const QString kImage = QStringLiteral("image");
const QString kImages = QStringLiteral("images");
const QString kQuotes = QStringLiteral("quotes");
const QString kReply = QStringLiteral("reply");
const QString kToken = QStringLiteral("continuationToken");

// Counted in grapheme clusters, with the ellipsis of a shortened title included.
constexpr qsizetype TitleLength = 58;

// The text with every run of whitespace made one space and none at either end.
QString collapseWhitespace(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            // A space is only noted here and written once another character follows, which drops
            // whitespace at the end; the empty check drops it at the start. Two spaces, a, a line
            // break, b and a space become "a b".
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace)
            result += QLatin1Char(' ');
        pendingSpace = false;
        result += c;
    }
    return result;
}

// Where the grapheme cluster after the first count ones begins, or -1 when there are not that many.
qsizetype graphemeBoundary(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    // The finder starts at 0, so its first step already ends the first cluster. For "abc" it stops
    // at 1, 2 and 3: a count of 3 gives 3, the end of the text, and a count of 4 gives -1.
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return finder.position();
    }
    return -1;
}
}

QJsonObject AssistantAttachment::toJson() const
{
    // JSON has no type for raw bytes, so the image is stored as base64 text.
    return QJsonObject{{kId, JsonCoding::uuidText(id)}, {kData, QString::fromLatin1(data.toBase64())}};
}

std::optional<AssistantAttachment> AssistantAttachment::fromJson(const QJsonValue &json, QString *error)
{
    JsonCoding::Reader r(json, QStringLiteral("AssistantAttachment"), error);
    AssistantAttachment attachment{r.uuid(kId), {}};
    const QString data = r.string(kData);
    // The reads above return plain values, and only finish tells whether they succeeded, so
    // nothing is used before it.
    if (!r.finish(true))
        return std::nullopt;
    const std::optional<QByteArray> bytes = AssistantJson::base64(data, error);
    if (!bytes)
        return std::nullopt;
    attachment.data = *bytes;
    return attachment;
}

QJsonObject AssistantQuote::toJson() const
{
    QJsonObject object{{kId, JsonCoding::uuidText(id)}, {QStringLiteral("excerpt"), excerpt}};
    if (note)
        object.insert(kNote, *note);
    return object;
}

std::optional<AssistantQuote> AssistantQuote::fromJson(const QJsonValue &json, QString *error)
{
    JsonCoding::Reader r(json, QStringLiteral("AssistantQuote"), error);
    AssistantQuote quote{r.uuid(kId), r.string(QStringLiteral("excerpt")), std::nullopt};
    // A quote without a note is valid, but a note that cannot be read rejects the whole quote.
    if (!r.finish(true) || !AssistantJson::optionalString(json.toObject(), kNote, quote.note, error))
        return std::nullopt;
    return quote;
}

// A turn can hold its pictures as a list or as one single image. The list wins whenever it is set,
// even if empty; a single image is wrapped in an attachment made anew on each call.
QList<AssistantAttachment> AssistantTurn::attachments() const
{
    if (images)
        return *images;
    if (image)
        return {AssistantAttachment::make(*image)};
    return {};
}

QJsonObject AssistantTurn::toJson() const
{
    QJsonObject object{{QStringLiteral("question"), question},
                       {kReply, reply.toJson()},
                       {QStringLiteral("createdAt"), createdAt.seconds}};
    if (context)
        object.insert(kContext, context->toJson());
    // Both forms are written just as the turn holds them, so a single image is not turned into a
    // list by saving.
    if (image)
        object.insert(kImage, QString::fromLatin1(image->toBase64()));
    if (images)
        object.insert(kImages, JsonCoding::toArray(*images));
    if (quotes)
        object.insert(kQuotes, JsonCoding::toArray(*quotes));
    return object;
}

std::optional<AssistantTurn> AssistantTurn::fromJson(const QJsonValue &json, QString *error)
{
    JsonCoding::Reader r(json, QStringLiteral("AssistantTurn"), error);
    AssistantTurn turn;
    turn.question = r.string(QStringLiteral("question"));
    turn.createdAt = r.date(QStringLiteral("createdAt"));
    if (!r.finish(true))
        return std::nullopt;
    const QJsonObject object = json.toObject();

    const QJsonValue reply = object.value(kReply);
    // The reply is required but decoded outside the reader, so its absence has to be reported
    // here.
    if (reply.isUndefined()) {
        JsonCoding::setError(error, QStringLiteral("Missing member \"reply\""));
        return std::nullopt;
    }
    std::optional<AssistantReply> decodedReply = AssistantReply::fromJson(reply, error);
    if (!decodedReply)
        return std::nullopt;
    turn.reply = *decodedReply;

    // An absent context stays unset, while one that is present but cannot be decoded fails the
    // whole turn. The members below follow the same rule.
    if (AssistantJson::isPresent(object, kContext)) {
        turn.context = AssistantContext::fromJson(object.value(kContext), error);
        if (!turn.context)
            return std::nullopt;
    }
    std::optional<QString> image;
    if (!AssistantJson::optionalString(object, kImage, image, error))
        return std::nullopt;
    if (image) {
        turn.image = AssistantJson::base64(*image, error);
        if (!turn.image)
            return std::nullopt;
    }
    // Absence stays nullopt and does not become an empty list, because attachments falls back to
    // the single image only when no list is set.
    if (AssistantJson::isPresent(object, kImages)) {
        turn.images = JsonCoding::listFromJson<AssistantAttachment>(object.value(kImages), error);
        if (!turn.images)
            return std::nullopt;
    }
    if (AssistantJson::isPresent(object, kQuotes)) {
        turn.quotes = JsonCoding::listFromJson<AssistantQuote>(object.value(kQuotes), error);
        if (!turn.quotes)
            return std::nullopt;
    }
    return turn;
}

// Compares the fields as stored, so the same picture held once as a single image and once in a
// list counts as different content.
bool AssistantTurn::sameContent(const AssistantTurn &other) const
{
    return question == other.question && context == other.context && image == other.image && images == other.images
        && quotes == other.quotes && reply == other.reply && createdAt == other.createdAt;
}

AssistantChat AssistantChat::newChat()
{
    AssistantChat chat;
    chat.updatedAt = RefDate::fromDateTime(Clock::currentDateTimeUtc());
    return chat;
}

// Copies what a list of chats needs and leaves the turns out. The title is worked out now, because
// it comes from the first question, which the summary no longer has.
AssistantChat AssistantChat::summaryOf(const AssistantChat &chat)
{
    AssistantChat summary;
    summary.id = chat.id;
    summary.updatedAt = chat.updatedAt;
    summary.continuationToken = chat.continuationToken;
    summary.listedTitle = chat.title();
    return summary;
}

QString AssistantChat::title() const
{
    // The stored title counts only while there are no turns; once there are, the first question
    // decides.
    if (listedTitle && turns.isEmpty())
        return *listedTitle;
    if (turns.isEmpty())
        return QStringLiteral("New chat");
    const QString joined = collapseWhitespace(turns.first().question);
    // Looking for one cluster more than allowed tells whether the text is too long. A question of
    // 58 clusters is returned whole; one of 59 is cut to 57 plus the ellipsis, again 58.
    if (graphemeBoundary(joined, TitleLength + 1) == -1)
        return joined;
    // Cutting at a cluster boundary keeps an emoji or an accented letter in one piece. The
    // boundary is sure to exist, as the check above found a later one.
    return joined.left(graphemeBoundary(joined, TitleLength - 1)) + QChar(0x2026);
}

// listedTitle is not written, so encoding a summary would store a chat without turns and without
// its title. Only a chat with its turns loaded should be encoded.
QJsonObject AssistantChat::toJson() const
{
    QJsonObject object{{kId, JsonCoding::uuidText(id)},
                       {QStringLiteral("updatedAt"), updatedAt.seconds},
                       {QStringLiteral("turns"), JsonCoding::toArray(turns)}};
    if (continuationToken)
        object.insert(kToken, *continuationToken);
    return object;
}

std::optional<AssistantChat> AssistantChat::fromJson(const QJsonValue &json, QString *error)
{
    JsonCoding::Reader r(json, QStringLiteral("AssistantChat"), error);
    AssistantChat chat;
    chat.id = r.uuid(kId);
    chat.updatedAt = r.date(QStringLiteral("updatedAt"));
    chat.turns = r.list<AssistantTurn>(QStringLiteral("turns"));
    if (!r.finish(true) || !AssistantJson::optionalString(json.toObject(), kToken, chat.continuationToken, error))
        return std::nullopt;
    return chat;
}

// JSON allows a slash to be written with a backslash before it and reads both forms alike, so
// decode needs no step to undo the escaping.
QByteArray AssistantChat::encode() const
{
    return AssistantJson::escapeSlashes(JsonCoding::toBytes(toJson()));
}

std::optional<AssistantChat> AssistantChat::decode(const QByteArray &bytes, QString *error)
{
    return JsonCoding::decode<AssistantChat>(bytes, error);
}
