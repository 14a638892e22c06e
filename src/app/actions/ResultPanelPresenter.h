#pragma once

#include "panel/PanelTab.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include "panel/UnifiedPanelState.h"

// The result panel as the text actions see it: where to place the next panel, show one for a
// capture, show an error, close it. The panel window implements it; the text actions only talk
// to this.
class ResultPanelPresenter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Where the next new panel goes: screen coordinates with the origin at the bottom left;
    // fromAccessibility false when the rectangle stands at the pointer.
    virtual void setAnchor(const QRectF &rect, bool fromAccessibility) = 0;
    // Shows the panel for a captured text on the tab: a visible pinned panel is kept and its
    // states are reset for the text; otherwise a new panel with a fresh state replaces any old
    // one. Answers the state now shown.
    virtual UnifiedPanelState *showPanel(PanelTab tab, const QString &originalText, bool canReplace,
                                         bool isSourceNative, bool fitWidthToText) = 0;
    // Replaces the panel with one that shows the message; the state stays.
    virtual void showError(const QString &message) = 0;
    // Closes the panel; harmless without one.
    virtual void dismiss() = 0;
    // The state of the panel shown last; none before the first.
    virtual UnifiedPanelState *panelState() const = 0;
    virtual bool isVisible() const = 0;
    // Gets the first panel ready ahead of time, once the application runs; optional.
    virtual void prepare() { }
    // While the selection is still read: gets the next panel of the tab onto the screen unseen,
    // so that showPanel only has to put it in place; optional. withdrawReadyPanel takes it away
    // again unseen when the capture brings no text.
    virtual void readyPanel(PanelTab tab) { Q_UNUSED(tab) }
    virtual void withdrawReadyPanel() { }

Q_SIGNALS:
    // After a panel was shown or closed.
    void visibilityChanged(bool visible);
};
