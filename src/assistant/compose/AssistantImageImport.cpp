/*
 * Brings images from files or the clipboard into the model's attachments, one at a time. paste
 * asks the clipboard, and takeOffer receives the answer and asks again, sets a notice, gives the
 * paste back or passes inputs to importImages. From there next hands one queued input to the
 * preparer, whose prepared or failed signal leads back to next until finish ends the run.
 * m_importing allows one run at a time, and the chat ids kept by paste and by the run stop results
 * from landing in another chat.
 */
#include "assistant/compose/AssistantImageImport.h"

#include "assistant/engine/AssistantModel.h"

#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>

namespace {

const QString FileList = QStringLiteral("text/uri-list");

}

AssistantImageImport::AssistantImageImport(AssistantModel &model, Clipboard *clipboard, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_clipboard(clipboard)
{
    if (m_clipboard)
        connect(m_clipboard, &Clipboard::offerRead, this, &AssistantImageImport::takeOffer);
    // The user may have switched chats or sent the message while the image was being prepared, so
    // both are checked before appending.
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
    // A failed image does not end the run: its notice is set and the next one is tried. A pending
    // reply is left for next to notice.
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

QStringList AssistantImageImport::pastedImageTypes()
{
    return ImageDecoding::decodedMimeTypes();
}

QString AssistantImageImport::limitMessage()
{
    return tr("Attach up to %1 images per message.").arg(Limit);
}

QString AssistantImageImport::slowOwnerMessage()
{
    return tr("The application you copied from didn\u2019t hand over what it copied in time. Try copying it again.");
}

// True means only that the clipboard was asked. The answer comes through takeOffer, which may
// still give the paste back with nothingToImport.
bool AssistantImageImport::paste()
{
    if (!m_clipboard || m_importing || m_model.pending())
        return false;
    m_pasteChatId = m_model.current().id;
    // Image files copied in a file manager come first, as the files are what the user chose.
    m_clipboard->requestFirstOf(++m_pasteRequest, QStringList{FileList} + pastedImageTypes(),
                                AttachmentImage::MaxInputBytes);
    return true;
}

void AssistantImageImport::takeOffer(int requestId, const ClipboardOffer &offer)
{
    if (requestId != m_pasteRequest)
        return;
    using Outcome = ClipboardOffer::Outcome;
    // A stale answer must not change the notice or the attachments, but nothingToImport is still
    // emitted for it.
    const bool stale = m_model.current().id != m_pasteChatId || m_model.pending() || m_importing;
    if (offer.outcome == Outcome::NotOffered) {
        // An image only in a format we do not read (TIFF, WebP, ...) is said so, not pasted as
        // nothing; beside text, the text is pasted.
        const auto image = std::find_if(offer.types.cbegin(), offer.types.cend(),
                                        [](const QString &type) { return type.startsWith(QLatin1String("image/")); });
        // UTF8_STRING and STRING are X11's names for text and lack the text/ prefix.
        const bool text = std::any_of(offer.types.cbegin(), offer.types.cend(), [](const QString &type) {
            return type.startsWith(QLatin1String("text/")) || type == QLatin1String("UTF8_STRING")
                || type == QLatin1String("STRING");
        });
        if (image == offer.types.cend() || text) {
            Q_EMIT nothingToImport();
        } else if (!stale) {
            m_model.setNotice(AttachmentImage::unreadTypeMessage(*image));
            Q_EMIT focusRequested();
        }
        return;
    }
    if (offer.outcome == Outcome::TimedOut) {
        if (!stale) {
            m_model.setNotice(slowOwnerMessage());
            Q_EMIT focusRequested();
        }
        return;
    }
    if (offer.format.mimeType == FileList) {
        const QStringList files = offer.outcome == Outcome::Read ? imageFiles(offer.format.data) : QStringList();
        if (!files.isEmpty()) {
            if (!stale)
                importFiles(files);
            return;
        }
        // The list was not read or held something other than local images, but image data may be
        // offered beside it. The second request leaves the file list out, so the same paste does
        // not come round to this branch again.
        const QStringList images = pastedImageTypes();
        if (std::any_of(images.cbegin(), images.cend(),
                        [&](const QString &type) { return offer.types.contains(type); }))
            m_clipboard->requestFirstOf(++m_pasteRequest, images, AttachmentImage::MaxInputBytes);
        else
            Q_EMIT nothingToImport();
        return;
    }
    if (stale)
        return;
    // With no room left the data is not prepared: importImages sets the limit notice before it
    // looks at the empty list.
    if (m_model.attachments().size() >= Limit) {
        importImages({}, true);
        return;
    }
    switch (offer.outcome) {
    case Outcome::Read:
        importImages({ImageInput::bitmap(offer.format.data)}, false);
        return;
    case Outcome::TooLarge:
        m_model.setNotice(AttachmentImage::tooLargeMessage());
        break;
    // NotOffered and TimedOut have returned above, so of these three only Refused gets here.
    case Outcome::Refused:
    case Outcome::NotOffered:
    case Outcome::TimedOut:
        m_model.setNotice(AttachmentImage::failureMessage());
        break;
    }
    Q_EMIT focusRequested();
}

QStringList AssistantImageImport::imageFiles(const QByteArray &uriList)
{
    // A longer list counts as holding no images, and takeOffer goes on to image data.
    if (uriList.size() > MaxFileListBytes)
        return {};
    QStringList files;
    const QMimeDatabase database;
    // Lines of a uri-list end in CR LF. Splitting leaves the CR, which trimmed removes, and lines
    // starting with # are comments.
    for (const QByteArray &line : uriList.split('\n')) {
        const QByteArray entry = line.trimmed();
        if (entry.isEmpty() || entry.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(entry);
        // One entry that does not fit empties the whole result: a.png followed by b.txt gives
        // nothing, although a.png was already collected.
        if (!url.isLocalFile()
            || !database.mimeTypeForFile(url.toLocalFile()).name().startsWith(QLatin1String("image/")))
            return {};
        files.append(url.toLocalFile());
    }
    return files;
}

void AssistantImageImport::importFiles(const QStringList &paths)
{
    QList<ImageInput> inputs;
    for (const QString &path : paths)
        inputs.append(ImageInput::file(path));
    importImages(inputs, false);
}

// Starts a run, or does nothing while one is going or a reply is pending. With overflow set, the
// limit notice is shown after the last input even if all of them fitted.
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
    // An earlier notice is cleared only once it is certain that a run starts.
    m_model.setNotice(std::nullopt);
    m_inputs.clear();
    for (const ImageInput &input : inputs)
        m_inputs.enqueue(input);
    m_overflow = overflow;
    // Set before the signal, so a listener that calls isImporting gets the new state.
    m_importing = true;
    Q_EMIT importingChanged(true);
    next();
}

// Checks everything again before each input, as chat, reply and attachments can change between two
// images. The empty queue is tested before the limit: with 3 attached and 1 chosen, the run ends
// at 4 without a notice, while with 3 chosen, 2 are still queued at 4 and the notice appears.
void AssistantImageImport::next()
{
    if (m_inputs.isEmpty()) {
        // Set last, so it replaces the notice of an image that failed on the way.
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

// Inputs still queued are dropped. The guard keeps importingChanged(false) to one emission per
// run.
void AssistantImageImport::finish()
{
    m_inputs.clear();
    if (!m_importing)
        return;
    m_importing = false;
    Q_EMIT importingChanged(false);
}

// Compares with the chat the run began in; a paste still waiting for the clipboard has its own id
// in m_pasteChatId.
bool AssistantImageImport::chatChanged() const
{
    return m_model.current().id != m_chatId;
}
