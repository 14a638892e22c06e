#pragma once

#include "platform/SyntheticKeys.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <memory>

class X11CaptureDisplay;

// Ctrl+A, Ctrl+C and Ctrl+V through XTest, sent by keysym so any keyboard layout works.
class X11SyntheticKeys : public SyntheticKeys
{
    Q_OBJECT
public:
    explicit X11SyntheticKeys(std::shared_ptr<X11CaptureDisplay> display, QObject *parent = nullptr);

    bool isAvailable() const override;
    void waitForKeysReleased(int requestId) override;
    bool post(EditChord chord) override;

    // How long to wait for the user to let go before held modifiers are released for them.
    static constexpr int ReleaseWaitMs = 1500;

private:
    void pollKeymap();
    quint8 keycodeFor(quint32 keysym) const;
    void releaseHeldModifiers(const quint8 *keymap);

    std::shared_ptr<X11CaptureDisplay> m_display;
    QList<int> m_waiting;
    QTimer m_poll;
    QElapsedTimer m_waited;
};
