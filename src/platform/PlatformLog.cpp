/*
 * Defines the platform log category, with debug messages off by default.
 */
#include "platform/PlatformLog.h"

Q_LOGGING_CATEGORY(lcPlatform, "corvane.platform", QtInfoMsg)
