#pragma once

#include "platform/Accessibility.h"

// AT-SPI roles (AtspiRole values) sorted into what the capture distinguishes.
AccessibleRoleKind atspiRoleKind(int atspiRole, bool editable);
