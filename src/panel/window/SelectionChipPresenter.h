#pragma once

#include "panel/window/SelectionChip.h"

#include <QObject>
#include <QPointer>
#include <QTextEdit>

// Shows the one selection chip of the process in a small window of its own just above the
// selection, and turns it into the inline composer when clicked. It follows the selection when
// the text scrolls or its window moves, and goes away on a press elsewhere in the application,
// Escape in the composer, sending, or when its window hides.
class SelectionChipPresenter : public QObject
{
    Q_OBJECT
public:
    // Makes the presenter once; later calls do nothing.
    static void install();
    static SelectionChipPresenter *instance();

    // The chip's window while one shows, for tests and screenshots.
    QWidget *chipWindow() const { return m_window; }
    SelectionChip *chip() const { return m_chip; }
    InlineSelectionComposer *composer() const { return m_composer; }
    void showComposer();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SelectionChipPresenter(QObject *parent);

    void show(ResultSelectionAction *action);
    void send(const QString &note);
    bool place();
    void scheduleReposition();
    void close();

    QPointer<ResultSelectionAction> m_action;
    QPointer<QTextEdit> m_view;
    QPointer<QWidget> m_parentWindow;
    QPointer<QWidget> m_window;
    QPointer<SelectionChip> m_chip;
    QPointer<InlineSelectionComposer> m_composer;
    bool m_repositionPending = false;
};
