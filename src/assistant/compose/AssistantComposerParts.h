#pragma once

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

// The round send or stop button: a glyph in a 32-pixel circle.
class AssistantRoundButton : public QAbstractButton
{
    Q_OBJECT
public:
    AssistantRoundButton(const QString &glyph, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_glyph;
};

// A small busy indicator in a 32-pixel frame.
class AssistantComposerSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit AssistantComposerSpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_angle = 0;
    int m_timer = 0;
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
