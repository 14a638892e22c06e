#pragma once

#include "assistant/engine/AttachmentImage.h"
#include "platform/Clipboard.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUuid>

class AssistantModel;

// Imports chosen or pasted images into the composer, one after another: each is prepared off the
// main thread and appended only while the same chat is shown and no reply is pending. At most
// four images per message. A paste reads the clipboard through the platform's, never on this
// thread, and no more of it than an attachment takes.
class AssistantImageImport : public QObject
{
    Q_OBJECT
public:
    struct ImageInput
    {
        enum class Kind { File, Bitmap } kind;
        QString filePath;
        QByteArray data;

        static ImageInput file(const QString &path) { return {Kind::File, path, {}}; }
        static ImageInput bitmap(const QByteArray &bytes) { return {Kind::Bitmap, {}, bytes}; }
    };

    static constexpr int Limit = 4;

    // The image formats a paste asks the clipboard for, best first: the ones attachments are
    // decoded from.
    static QStringList pastedImageTypes();
    // The most of a copied file list that is looked at.
    static constexpr qsizetype MaxFileListBytes = 64 * 1024;

    // No clipboard: nothing is pasted as images.
    explicit AssistantImageImport(AssistantModel &model, Clipboard *clipboard, QObject *parent = nullptr);

    static QString limitMessage();
    // The clipboard's owner did not give what it offers within the wait.
    static QString slowOwnerMessage();
    bool isImporting() const { return m_importing; }

    // A paste: asks the clipboard for local image files, else for image data, and imports what it
    // answers; a later paste's answer replaces an earlier one's. False when it is not asked (no
    // clipboard, an import runs or a reply is pending), so the focused widget pastes as usual.
    bool paste();
    // The file chooser's result, in the order chosen.
    void importFiles(const QStringList &paths);
    void importImages(const QList<ImageInput> &inputs, bool overflow);

Q_SIGNALS:
    void importingChanged(bool importing);
    // An image was appended or its failure shown: the composer takes focus.
    void focusRequested();
    // The clipboard a paste asked holds neither image files nor an image: the paste is the
    // focused widget's own.
    void nothingToImport();

private:
    void takeOffer(int requestId, const ClipboardOffer &offer);
    // Local image files in a copied file list; none when any of it is something else.
    static QStringList imageFiles(const QByteArray &uriList);
    void next();
    void finish();
    bool chatChanged() const;

    AssistantModel &m_model;
    QPointer<Clipboard> m_clipboard;
    int m_pasteRequest = 0; // the newest paste's; an answer to another is dropped
    QUuid m_pasteChatId;
    AttachmentPreparer m_preparer;
    QQueue<ImageInput> m_inputs;
    QUuid m_chatId;
    bool m_overflow = false;
    bool m_importing = false;
};
