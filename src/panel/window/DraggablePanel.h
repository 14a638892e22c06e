#pragma once

#include "panel/window/PinButton.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QSizeGrip;
class QToolButton;
class UnifiedPanelState;
class WindowHints;

// The floating result panel: a frameless tool window that stays on top, with a title bar of its
// own (close button, centred title, pin at the trailing end) by which it is dragged. It takes
// keyboard focus when shown, so its keys work while another application is active.
class DraggablePanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int titleBarHeight = 28;

    // Takes ownership of `content`, shown below the title bar.
    explicit DraggablePanel(QWidget *content);

    void setupTitleLabel(const QString &title);
    void installPinButton(UnifiedPanelState *state);

    QLabel *titleLabel() const { return m_titleLabel; }
    PinButton *pinButton() const { return m_pinButton; }
    QWidget *content() const { return m_content; }
    // Puts `content` in place of the current one, which goes with the next turn of the event
    // loop; none leaves the area empty until the next.
    void setContent(QWidget *content);

    // Window size for a content area of `contentSize`.
    static QSize frameSize(const QSize &contentSize) { return contentSize + QSize(0, titleBarHeight); }

    // Closes the window as close() does. Hiding a long reply's thousands of widgets costs each a
    // hide event, all in one turn of the event loop: with `hints` the window leaves the screen at
    // once (withdrawn, so the focus goes back at once too) and the reply's pages are hidden a few
    // at a time on later turns before the window closes. Until then Qt counts the window shown
    // and it carries WindowHints::withdrawnProperty; showing, hiding or closing it meanwhile
    // finishes at once. Without hints, or with little to hide, it closes now.
    void closeInTurns(WindowHints *hints);
    bool isClosingInTurns() const { return m_closing; }
    // Finishes a closeInTurns() under way, now.
    void finishClosing();

    void setVisible(bool visible) override;

Q_SIGNALS:
    // The window was closed, by its close button or otherwise.
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColours();
    void placePinButton();
    void hideSomePages();

    QWidget *m_titleBar;
    QToolButton *m_closeButton;
    QPointer<QLabel> m_titleLabel;
    QPointer<PinButton> m_pinButton;
    QPointer<QWidget> m_content;
    QSizeGrip *m_sizeGrip;
    // Closing in turns: the pages still to hide, and those hidden (shown again should the same
    // content show again).
    bool m_closing = false;
    QTimer m_closeTurn;
    QList<QPointer<QWidget>> m_pagesToHide;
    QList<QPointer<QWidget>> m_pagesHidden;
};
