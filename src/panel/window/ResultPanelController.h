#pragma once

#include "core/AssistantContext.h"
#include "panel/PanelTab.h"
#include "panel/window/DraggablePanel.h"
#include "platform/SharedInstance.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <memory>
#include <optional>

class OutsidePressMonitor;
class QKeyEvent;
class WindowHints;
class QScreen;
class UnifiedPanelState;
class UnifiedPanelView;

// Owns the floating result panel: one window per tab, hidden when the panel closes and shown again
// for the next capture with a fresh state and view inside (its back buffer stays); the state
// shown last is kept after the panel closes until the next show replaces it. It places the panel beside the captured
// selection, closes it on a press in another application unless pinned, and handles the panel's
// keys: Escape, Return / keypad Enter and Ctrl with "=", "+" or "-" for the text size.
// What the user asks for in the panel leaves as this object's signals, so the shell connects
// once, whichever panel is current.
class ResultPanelController : public QObject
{
    Q_OBJECT
public:
    static ResultPanelController &shared() { return SharedInstance<ResultPanelController>::get(); }
    ~ResultPanelController() override;

    // Where the captured selection is, in desktop space (origin at the bottom left of the
    // primary screen, y up; see PanelGeometry). `fromSelection` is false for the rectangle at
    // the pointer. The next new panel is placed beside it and consumes it.
    void setAnchor(const QRectF &anchorRect, bool fromSelection);
    std::optional<QRectF> anchorRect() const { return m_anchorRect; }
    bool anchorFromAX() const { return m_anchorFromAX; }
    // The same from a rectangle in Qt's global coordinates.
    void setAnchorFromQtRect(const QRectF &qtRect, bool fromSelection);
    // y of the primary screen's bottom edge in Qt's coordinates, about which the spaces flip.
    static qreal desktopFlipY();

    UnifiedPanelState *panelState() const { return m_panelState; }
    DraggablePanel *panel() const { return m_panel; }
    // Every window this controller holds: the panel shown and the tabs' waiting windows.
    QList<QWidget *> windows() const;
    bool isPanelVisible() const;

    // Shows the panel for a new capture; a visible pinned panel is reused with its state emptied.
    void showPanel(PanelTab tab, const QString &originalText, bool canReplace, bool isSourceNative,
                   bool fitWidthToText);
    void showError(const QString &message);
    void dismiss();
    void copyToPasteboard(const QString &text);
    // Return's action: replaces with or copies the current result; false when there was nothing.
    bool performPrimaryAction();
    // Grows the panel towards the word meaning height, downwards first.
    void growForWordMeaning();
    qreal preferredWidth(const QString &text) const;
    // Builds the next panel of each tab ahead and paints each once off screen, so the first real
    // one finds its fonts, glyphs, icons and styles loaded and shows as quickly as later ones.
    void warmUp();
    // While the selection is still read: maps the tab's prepared window with an empty shape and
    // without taking the focus, so the window manager's map is done or under way when the panel
    // shows and showPanel only places it and gives it its shape. Nothing of it can be seen.
    void readyPanel(PanelTab tab);
    // Unmaps a readied window that no panel took (the capture found no text).
    void withdrawReadyPanel();
    DraggablePanel *readiedPanel() const { return m_readied; }
    // Where a window manager keeps them so, the prepared windows wait minimized, managed but not
    // shown: a panel then shows without the window manager taking a new window in. Without hints
    // (tests) they wait unmapped and are readied while the selection is read.
    void setWindowHints(std::unique_ptr<WindowHints> hints);
    // The tab's prepared window when it waits minimized.
    DraggablePanel *parkedPanel(PanelTab tab) const;
    static constexpr int parkDelayMs = 250;
    static constexpr int parkCheckDelayMs = 1000;

    // Tests put their own monitor in place; otherwise the desktop's is made on first use.
    void setOutsidePressMonitor(std::unique_ptr<OutsidePressMonitor> monitor);
    OutsidePressMonitor *outsidePressMonitor() const { return m_outsidePress.get(); }

Q_SIGNALS:
    // Before a panel shows, new or reused (read aloud stops), and when it closes.
    void panelWillShow();
    void panelDidClose();
    // panelState() is a new object.
    void panelStateChanged();

    // The current panel's requests, forwarded from its state.
    void replaceRequested(const QString &text);
    void tabSwitchRequested(PanelTab tab);
    void wordLookupRequested(const QString &word, const QString &sentence);
    void askAssistantRequested(const AssistantContext &context, const QString &question);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class SharedInstance<ResultPanelController>;
    ResultPanelController();

    // A tab's window with the view and state it shows next; `fresh` until they are shown.
    struct TabWindow
    {
        QPointer<UnifiedPanelState> state;
        QPointer<DraggablePanel> panel;
        QPointer<UnifiedPanelView> view;
        bool fresh = false;
        bool parked = false; // waits minimized
    };
    UnifiedPanelState *buildState(PanelTab tab);
    void prepareTab(PanelTab tab);
    void retireState(UnifiedPanelState *state);
    bool isTabWindow(const DraggablePanel *panel) const;
    void dressPanel(DraggablePanel *panel, UnifiedPanelState *state);
    void prepareNextPanels();
    void parkPanel(TabWindow &slot);
    void checkParked(DraggablePanel *panel);
    void unpark(TabWindow &slot);
    void createPanel(QWidget *root, std::optional<qreal> requestedWidth, bool scalesWithFont);
    void showPanelWindow(DraggablePanel *panel, std::optional<qreal> requestedWidth, bool scalesWithFont);
    void positionPanel();
    // Where a panel of that size goes for the anchor, in Qt's coordinates; none without a screen.
    std::optional<QRect> placedGeometry(const QSize &size, const QRectF &anchor, bool fromSelection) const;
    void handleOutsidePress();
    bool handleKeyPress(QKeyEvent *event);
    bool handleFontZoomKey(QKeyEvent *event);
    void resizeForFontStep(int step);
    QScreen *panelScreen() const;

    UnifiedPanelState *m_panelState;
    QPointer<DraggablePanel> m_panel;
    std::optional<QRectF> m_anchorRect;
    bool m_anchorFromAX = false;
    bool m_scalesWithFont = true;
    QElapsedTimer m_shownAt;
    std::unique_ptr<OutsidePressMonitor> m_outsidePress;
    bool m_filtering = false;
    TabWindow m_tabs[2];
    QPointer<DraggablePanel> m_readied;
    QTimer m_prepareTimer;
    QTimer m_parkTimer;
    std::unique_ptr<WindowHints> m_windowHints;
    bool m_parkingRefused = false;
};
