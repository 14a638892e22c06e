/*
 * Builds the line from what the constructor cut to size and the setters added, timed from
 * construction to write().
 */
#include "RequestLog.h"

#include <QDebug>

// An empty method shows as "-"; a 250-byte path becomes its first 200 bytes and "...".
RequestLog::RequestLog(const QByteArray &method, const QByteArray &path)
    : m_method(method.isEmpty() ? QByteArray("-") : method.left(16))
    , m_path(path.size() > MaxPathLength ? path.left(MaxPathLength) + "..." : path)
{
    m_timer.start();
}

void RequestLog::write(int status, const QString &note) const
{
    QString line = QStringLiteral("[Backend] ") + QString::fromLatin1(m_method);
    if (!m_path.isEmpty())
        line += QLatin1Char(' ') + QString::fromLatin1(m_path);
    if (!m_action.isEmpty())
        line += QStringLiteral(" action=") + m_action;
    line += QStringLiteral(" status=") + QString::number(status) + QStringLiteral(" duration=")
        + QString::number(m_timer.elapsed()) + QStringLiteral("ms");
    if (!m_client.isEmpty())
        line += QStringLiteral(" client=") + m_client;
    if (!note.isEmpty())
        line += QStringLiteral(" (") + note + QLatin1Char(')');
    // Without noquote() qInfo() would put the line in quotes and escape it.
    qInfo().noquote() << line;
}
