#pragma once

#include <QLoggingCategory>

// This subsystem's diagnostics; lines keep their "[Corvane] " style prefixes.
Q_DECLARE_LOGGING_CATEGORY(lcMainWindow)
