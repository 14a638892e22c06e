#pragma once

// ResultSelectionAction::view() needs the complete type.
#include <QTextEdit>

#include "panel/text/ResultSelectionAction.h"

#include <QWidget>

class QLineEdit;
class QToolButton;

// The capsule offered above a selection: the kind's symbol on a round ground and its title
// ("Ask AI" or "Add to chat"). A click anywhere on it is `clicked`.
class SelectionChip : public QWidget
{
    Q_OBJECT
public:
    explicit SelectionChip(ResultSelectionAction::Kind kind, QWidget *parent = nullptr);

    static QString title(ResultSelectionAction::Kind kind);
    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ResultSelectionAction::Kind m_kind;
    bool m_hovered = false;
};

// The composer the chip turns into: a one-line field and a round send button.
class InlineSelectionComposer : public QWidget
{
    Q_OBJECT
public:
    static constexpr qsizetype maximumNoteScalars = 12000;

    explicit InlineSelectionComposer(ResultSelectionAction::Kind kind, QWidget *parent = nullptr);

    // Whether `draft` may be sent: an ask needs a note that is not blank; any note stays within
    // 12,000 Unicode scalars once trimmed.
    static bool canSend(ResultSelectionAction::Kind kind, const QString &draft);
    // Sends the trimmed draft when it may be sent.
    void submit();

    QLineEdit *field() const { return m_field; }
    QToolButton *sendButton() const { return m_send; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void sent(const QString &note);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    ResultSelectionAction::Kind m_kind;
    QLineEdit *m_field;
    QToolButton *m_send;
};
