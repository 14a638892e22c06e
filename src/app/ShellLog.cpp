/*
 * Installs a Qt message handler that writes the program's own log lines bare to stderr and hands
 * the rest to the previous handler.
 */
#include "app/ShellLog.h"

#include <cstdio>

Q_LOGGING_CATEGORY(lcShell, "corvane.shell", QtInfoMsg)

namespace {
QtMessageHandler qtHandler = nullptr;

void printLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg && context.category && qstrncmp(context.category, "corvane.", 8) == 0) {
        // One write per line, so lines from other threads never interleave within it.
        const QByteArray line = message.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    qtHandler(type, context, message);
}
}

void ShellLog::printPlainLines()
{
    // A set qtHandler means printLine is already installed; installing it again would make it its
    // own fallback and recurse without end.
    if (qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN") || qtHandler)
        return;
    qtHandler = qInstallMessageHandler(printLine);
}
