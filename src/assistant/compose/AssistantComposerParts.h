#pragma once

#include "assistant/style/AssistantButtonStyle.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QPlainTextEdit>
#include <QUuid>

class AssistantComposer;

// The question field: grows from one to five lines, then scrolls. Return goes to the
// composer's rule first; marked text of an input method is tracked from its events.
class AssistantComposerField : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit AssistantComposerField(AssistantComposer *composer);

    bool isComposing() const { return m_composing; }
    int visibleLines() const { return m_lines; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void updateHeight();

    AssistantComposer *m_composer;
    bool m_composing = false;
    int m_lines = 1;
};

// A round button in the assistant's plain button style: a glyph centred in a filled circle.
class AssistantRoundButton : public AssistantButton
{
    Q_OBJECT
public:
    enum class Face {
        Badge, // the badge glyph on the badge fill
        Muted, // the secondary colour on the control fill
        Dark, // white on translucent black, over an image
    };

    AssistantRoundButton(const QString &glyph, int diameter, int glyphSize, QWidget *parent = nullptr);
    void setFace(Face face);
    Face face() const { return m_face; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_glyph;
    int m_glyphSize;
    Face m_face = Face::Badge;
};

// An attached image, 104 by 76, with its remove button in the corner.
class AssistantAttachmentChip : public QWidget
{
    Q_OBJECT
public:
    AssistantAttachmentChip(const QUuid &id, const QByteArray &jpeg, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {104, 76}; }

Q_SIGNALS:
    void removeRequested(const QUuid &id);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUuid m_id;
    QImage m_image;
};
