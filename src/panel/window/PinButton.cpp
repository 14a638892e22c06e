/*
 * Shows and toggles the pinned flag, which lives in the shared state. A click only changes the
 * state; the state's signal then brings the button's look up to date, so a change made elsewhere
 * shows as well.
 */
#include "panel/window/PinButton.h"

#include "panel/UnifiedPanelState.h"
#include "panel/text/PanelStyle.h"
#include "panel/window/PanelIcons.h"

#include <QEvent>

PinButton::PinButton(UnifiedPanelState *state, QWidget *parent)
    : QToolButton(parent)
    , m_state(state)
{
    setAutoRaise(true);
    setFixedSize(22, 22);
    setIconSize(QSize(14, 14));
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was in the panel.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_state)
            m_state->setIsPinned(!m_state->isPinned());
    });
    if (state)
        connect(state, &UnifiedPanelState::isPinnedChanged, this, &PinButton::refresh);
    // The signal reports only later changes, so the first look is set here, also without a state.
    refresh();
}

void PinButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // The icon is a pixmap with its colour baked in, so a new palette needs a new one.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void PinButton::refresh()
{
    // Without a state, or once it is gone, the button shows as unpinned.
    const bool pinned = m_state && m_state->isPinned();
    const QColor colour = pinned ? PanelStyle::controlAccentColor() : PanelStyle::secondaryLabelColor();
    setIcon(QIcon(PanelIcons::pixmap(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"), 14,
                                     devicePixelRatioF(), colour, pinned ? 0 : 30)));
    setToolTip(pinned ? tr("Unpin — let the panel close when clicking outside")
                      : tr("Pin — keep the panel open when clicking outside"));
}
