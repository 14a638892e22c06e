#pragma once

#include "platform/gui/SystemClipboard.h"

#include <QThreadPool>

#include <memory>

class X11CaptureDisplay;

// The desktop clipboard as SystemClipboard has it, with its text and formats read off the event
// loop's thread on an X connection of their own: a slow or huge owner costs the capture a bounded
// wait and bounded memory, never the interface a pause.
class X11Clipboard : public SystemClipboard
{
    Q_OBJECT
public:
    explicit X11Clipboard(QObject *parent = nullptr);
    ~X11Clipboard() override;
    void requestText(int requestId, qsizetype maxBytes) override;
    void requestFormats(int requestId, qsizetype maxBytes) override;
    void requestFirstOf(int requestId, const QStringList &types, qsizetype maxBytes) override;
    // One round trip to the X server (never to the owner): the owner's window and windowId have
    // the same client bits.
    bool ownerSharesClientWith(quint64 windowId) const override;

    // How long the text's reading waits for the owner's answer, per conversion (as UTF8_STRING,
    // then as STRING when the owner has no UTF8_STRING).
    static constexpr int TextAnswerMs = 1000;
    // How long the reading of one wanted format may take in all: the owner's answers and the
    // transfer (a program may encode a large picture only when it is asked for it).
    static constexpr int FirstOfBudgetMs = 5000;

private:
    // Not the shared pool: a slow owner holds a reading for its whole budget, and a capture does
    // not queue behind long work of other kinds.
    QThreadPool m_readers;
    // The event loop's thread's own requests; opened on first use.
    mutable std::shared_ptr<X11CaptureDisplay> m_display;
};
