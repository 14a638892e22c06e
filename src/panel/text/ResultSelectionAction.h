#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTextEdit;

// Owns the selection chip of one text view. Only one chip shows in the process at a time
// (`current`). The chip window itself is drawn by the chip view; this object keeps what the
// text views need: which selection it offers and for which kind; a send leaves as `sent`.
class ResultSelectionAction : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Ask,
        Quote,
    };
    Q_ENUM(Kind)

    explicit ResultSelectionAction(QObject *parent = nullptr);
    ~ResultSelectionAction() override;

    // The action whose chip is showing, if any.
    static ResultSelectionAction *current();

    // Offers the view's current selection, as plain text and trimmed, with a chip of `kind`;
    // a selection that is empty once trimmed offers nothing.
    void showChip(QTextEdit *view, Kind kind);
    void dismiss();
    // What the chip's composer does on send: dismiss, then emit `sent`.
    void send(const QString &note);

    bool isShowing() const { return m_showing; }
    Kind kind() const { return m_kind; }
    QString selection() const { return m_selection; }
    QTextEdit *view() const { return m_view; }

Q_SIGNALS:
    void showingChanged(bool showing);
    void sent(const QString &selection, const QString &note);

private:
    bool m_showing = false;
    Kind m_kind = Kind::Ask;
    QString m_selection;
    QPointer<QTextEdit> m_view;
};

// Tells the one chip window of the process which action's chip to show.
class ResultSelectionActionHub : public QObject
{
    Q_OBJECT
public:
    static ResultSelectionActionHub &instance();

Q_SIGNALS:
    // `action` now offers a selection, a new one or again.
    void chipShown(ResultSelectionAction *action);
};
