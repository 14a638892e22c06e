#pragma once

#include "captions/CaptionAlerts.h"

// Alerts as application-modal message boxes, answered without a nested event loop.
class MessageBoxCaptionAlerts : public CaptionAlerts
{
public:
    QFuture<int> present(const CaptionAlert &alert) override;
};
