#pragma once

#include <QPointer>
#include <QToolButton>

class UnifiedPanelState;

// The pin in the panel's title bar: toggles the state's isPinned, and its symbol, tilt, colour
// and tooltip follow isPinned.
class PinButton : public QToolButton
{
    Q_OBJECT
public:
    explicit PinButton(UnifiedPanelState *state, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QPointer<UnifiedPanelState> m_state;
};
