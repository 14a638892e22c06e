/*
 * Defines the core log category, with debug messages off by default.
 */
#include "core/CoreLog.h"

Q_LOGGING_CATEGORY(lcCore, "corvane.core", QtInfoMsg)
