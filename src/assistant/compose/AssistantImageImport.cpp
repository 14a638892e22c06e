#include "assistant/compose/AssistantImageImport.h"

#include "assistant/engine/AssistantModel.h"

#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

AssistantImageImport::AssistantImageImport(AssistantModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
    connect(&m_preparer, &AttachmentPreparer::prepared, this, [this](const QByteArray &jpeg, const QVariant &) {
        if (chatChanged() || m_model.pending()) {
            finish();
            return;
        }
        QList<AssistantAttachment> attachments = m_model.attachments();
        attachments.append(AssistantAttachment::make(jpeg));
        m_model.setAttachments(attachments);
        Q_EMIT focusRequested();
        next();
    });
    connect(&m_preparer, &AttachmentPreparer::failed, this, [this](const AssistantError &error, const QVariant &) {
        if (chatChanged()) {
            finish();
            return;
        }
        m_model.setNotice(error.description());
        Q_EMIT focusRequested();
        next();
    });
}

QString AssistantImageImport::limitMessage()
{
    return tr("Attach up to %1 images per message.").arg(Limit);
}

bool AssistantImageImport::pasteImages(const QMimeData *mime)
{
    if (!mime || m_importing || m_model.pending())
        return false;
    // Image files copied in a file manager.
    if (mime->hasUrls()) {
        QStringList files;
        const QMimeDatabase database;
        bool allImages = true;
        for (const QUrl &url : mime->urls()) {
            if (!url.isLocalFile()
                || !database.mimeTypeForFile(url.toLocalFile()).name().startsWith(QLatin1String("image/"))) {
                allImages = false;
                break;
            }
            files.append(url.toLocalFile());
        }
        if (allImages && !files.isEmpty()) {
            importFiles(files);
            return true;
        }
    }
    // The clipboard holds one item here; its best image type is taken.
    static const QStringList preferred = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                          QStringLiteral("image/tiff")};
    for (const QString &type : preferred) {
        if (!mime->hasFormat(type))
            continue;
        const int room = Limit - int(m_model.attachments().size());
        QList<ImageInput> inputs;
        if (room > 0) {
            const QByteArray data = mime->data(type);
            if (!data.isEmpty())
                inputs.append(ImageInput::bitmap(data));
        }
        importImages(inputs, room < 1);
        return true;
    }
    return false;
}

void AssistantImageImport::importFiles(const QStringList &paths)
{
    QList<ImageInput> inputs;
    for (const QString &path : paths)
        inputs.append(ImageInput::file(path));
    importImages(inputs, false);
}

void AssistantImageImport::importImages(const QList<ImageInput> &inputs, bool overflow)
{
    if (m_importing || m_model.pending())
        return;
    m_chatId = m_model.current().id;
    if (m_model.attachments().size() >= Limit) {
        m_model.setNotice(limitMessage());
        return;
    }
    if (inputs.isEmpty())
        return;
    m_model.setNotice(std::nullopt);
    m_inputs.clear();
    for (const ImageInput &input : inputs)
        m_inputs.enqueue(input);
    m_overflow = overflow;
    m_importing = true;
    Q_EMIT importingChanged(true);
    next();
}

void AssistantImageImport::next()
{
    if (m_inputs.isEmpty()) {
        if (m_overflow)
            m_model.setNotice(limitMessage());
        finish();
        return;
    }
    if (chatChanged() || m_model.pending()) {
        finish();
        return;
    }
    if (m_model.attachments().size() >= Limit) {
        m_model.setNotice(limitMessage());
        finish();
        return;
    }
    const ImageInput input = m_inputs.dequeue();
    if (input.kind == ImageInput::Kind::File)
        m_preparer.addFile(input.filePath);
    else
        m_preparer.addImageData(input.data);
}

void AssistantImageImport::finish()
{
    m_inputs.clear();
    if (!m_importing)
        return;
    m_importing = false;
    Q_EMIT importingChanged(false);
}

bool AssistantImageImport::chatChanged() const
{
    return m_model.current().id != m_chatId;
}
