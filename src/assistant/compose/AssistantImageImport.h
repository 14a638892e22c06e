#pragma once

#include "assistant/engine/AttachmentImage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUuid>

class AssistantModel;
class QMimeData;

// Imports chosen or pasted images into the composer, one after another: each is prepared off the
// main thread and appended only while the same chat is shown and no reply is pending. At most
// four images per message.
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

    explicit AssistantImageImport(AssistantModel &model, QObject *parent = nullptr);

    static QString limitMessage();
    bool isImporting() const { return m_importing; }

    // A paste: local image files, else PNG, JPEG or TIFF data. False when the clipboard holds
    // none of them, or while an import runs or a reply is pending, so the text field pastes.
    bool pasteImages(const QMimeData *mime);
    // The file chooser's result, in the order chosen.
    void importFiles(const QStringList &paths);
    void importImages(const QList<ImageInput> &inputs, bool overflow);

Q_SIGNALS:
    void importingChanged(bool importing);
    // An image was appended or its failure shown: the composer takes focus.
    void focusRequested();

private:
    void next();
    void finish();
    bool chatChanged() const;

    AssistantModel &m_model;
    AttachmentPreparer m_preparer;
    QQueue<ImageInput> m_inputs;
    QUuid m_chatId;
    bool m_overflow = false;
    bool m_importing = false;
};
