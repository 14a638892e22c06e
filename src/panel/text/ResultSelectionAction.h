#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTextEdit;

// Owns the selection chip of one text view. Only one chip shows in the process at a time
// (`current`). The chip window itself is drawn by the chip view; this object keeps what the
// text views need: which selection it offers, for which kind, and where the result goes.
class ResultSelectionAction : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Ask,
        Quote,
    };
    Q_ENUM(Kind)

    using Action = std::function<void(const QString &selection, const QString &note)>;

    explicit ResultSelectionAction(QObject *parent = nullptr);
    ~ResultSelectionAction() override;

    // The action whose chip is showing, if any.
    static ResultSelectionAction *current();

    // Offers the view's current selection (trimmed) with a chip of `kind`.
    void showChip(QTextEdit *view, Kind kind, Action action);
    void dismiss();
    // What the chip's composer does on send: dismiss, then hand (selection, note) on.
    void send(const QString &note);

    bool isShowing() const { return m_showing; }
    Kind kind() const { return m_kind; }
    QString selection() const { return m_selection; }
    QTextEdit *view() const { return m_view; }

Q_SIGNALS:
    void showingChanged(bool showing);

private:
    bool m_showing = false;
    Kind m_kind = Kind::Ask;
    QString m_selection;
    QPointer<QTextEdit> m_view;
    Action m_action;
};
