#pragma once

#include "platform/PrimarySelection.h"

#include <memory>

class X11CaptureDisplay;

// The PRIMARY selection, read only when the application of the given window owns it.
class X11Selection : public PrimarySelection
{
    Q_OBJECT
public:
    explicit X11Selection(std::shared_ptr<X11CaptureDisplay> display, QObject *parent = nullptr);
    std::optional<QString> textOwnedBy(quint64 windowId) const override;

private:
    std::shared_ptr<X11CaptureDisplay> m_display;
};
