#pragma once

#include <QLoggingCategory>

// This subsystem's diagnostics; lines keep their "[Corvane] " style prefixes.
Q_DECLARE_LOGGING_CATEGORY(lcShell)

namespace ShellLog {
// Corvane's own lines ("corvane.*" categories) are printed as they are, "[Corvane] ..." without
// the category in front; everything else as Qt prints it. A QT_MESSAGE_PATTERN of the user's
// wins: then nothing is changed.
void printPlainLines();
}
