#pragma once

#include "captions/SubtitleState.h"

#include <QObject>

// Owns the subtitle state and whether the panel is wanted on screen. Every operation may be
// called from any thread: it is applied later on the main thread, in the order of the calls.
// The panel window follows isPanelShown and shows state().
class SubtitlePanelController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPanelShown READ isPanelShown NOTIFY panelShownChanged)
public:
    static SubtitlePanelController &shared();

    SubtitleState *state() { return &m_state; }
    bool isPanelShown() const { return m_panelShown; }

    // Shows the panel; a panel already shown keeps its texts and drops its error line.
    void show();
    void hide();
    void updateOriginal(const QString &text);
    void updateTranslated(const QString &text);
    void showError(const QString &message);

Q_SIGNALS:
    void panelShownChanged(bool shown);

private:
    template <class T> friend class SharedInstance;
    SubtitlePanelController() = default;

    SubtitleState m_state;
    bool m_panelShown = false;
};
