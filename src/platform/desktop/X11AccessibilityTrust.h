#pragma once

#include "platform/AccessibilityTrust.h"

#include <optional>

// On X11 the shortcuts need the XInput extension, synthetic keys need XTest, and reading
// other applications' text needs the accessibility (AT-SPI) bus. All three must be there.
class X11AccessibilityTrust : public AccessibilityTrust
{
    Q_OBJECT

public:
    X11AccessibilityTrust();
    ~X11AccessibilityTrust() override;

    Status status() override;

private:
    // The extensions cannot come or go while the display lives, so they are asked once.
    QString missingExtensions();
    bool accessibilityBusReachable();
    QString accessibilityBusAddress();

    std::optional<QString> m_missingExtensions;
    QString m_busAddress;
};
