/*
 * Builds the JSON body of a question. AssistantStream measures, signs and sends exactly these
 * bytes, so any change of form belongs in here.
 */
#include "assistant/engine/AssistantRequest.h"

#include "assistant/engine/AssistantJson.h"
#include "core/JsonCoding.h"

#include <QJsonArray>

QByteArray AssistantRequest::encode() const
{
    QJsonObject object{{QStringLiteral("install_id"), JsonCoding::uuidText(installId)},
                       {QStringLiteral("chat_id"), JsonCoding::uuidText(chatId)},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("web_tools"), webTools},
                       {QStringLiteral("reasoning_effort"), reasoningEffort}};
    if (continuationToken)
        object.insert(QStringLiteral("continuation_token"), *continuationToken);
    if (context)
        object.insert(QStringLiteral("context"), context->toJson());
    // A list that is set but empty still writes "images" as an empty array; only an unset one
    // leaves the key out.
    if (images) {
        QJsonArray array;
        for (const Image &image : *images)
            array.append(QJsonObject{{QStringLiteral("mime_type"), image.mimeType},
                                     {QStringLiteral("data"), QString::fromLatin1(image.data.toBase64())}});
        object.insert(QStringLiteral("images"), array);
    }
    // Escaping runs on the finished bytes and lengthens them by one for each slash, those in
    // base64 image data included.
    return AssistantJson::escapeSlashes(JsonCoding::toBytes(object));
}
