#pragma once

#include "platform/gui/SystemClipboard.h"

// The desktop clipboard as SystemClipboard has it, with its formats read off the event loop's
// thread on an X connection of their own: a slow or huge owner costs the capture a bounded wait
// and bounded memory, never the interface a pause.
class X11Clipboard : public SystemClipboard
{
    Q_OBJECT
public:
    using SystemClipboard::SystemClipboard;
    void requestFormats(int requestId, qsizetype maxBytes) override;
};
