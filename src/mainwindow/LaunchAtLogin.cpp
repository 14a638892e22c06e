/*
 * Switches login start on and off by saving or removing a single desktop entry. No state is kept
 * in memory: the file is the setting, and isEnabled reads it again on each call. Turning it on
 * takes the entry bundled in the program's resources, points its Exec line at the running
 * executable and saves the result.
 */
#include "mainwindow/LaunchAtLogin.h"

#include "platform/CheckedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool isTrue(const QString &value)
{
    return value.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

namespace LaunchAtLogin {

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/com.dunvik.corvane.desktop");
}

bool isEnabled()
{
    // A desktop entry is a few hundred bytes; anything odd in its place counts as off.
    QByteArray bytes;
    if (CheckedFile::read(entryPath(), 1024 * 1024, &bytes) != CheckedFile::Reading::Read)
        return false;
    bool inMainGroup = false;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Keys count only inside the main group; any other group header ends it, so a Hidden=true
        // further down changes nothing.
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Spaces stay in the value because isTrue trims them: "Hidden = TRUE" still counts as
        // true.
        const QString value = line.mid(equals + 1);
        if (key == QLatin1String("Hidden") && isTrue(value))
            return false;
        // The opposite sense to Hidden: anything but true switches the entry off, an empty value
        // included. Without either key the entry is on.
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && !isTrue(value))
            return false;
    }
    return true;
}

bool setEnabled(bool enabled, QString *error)
{
    const QString path = entryPath();
    if (!enabled) {
        // exists() follows links and is false for a dangling one, so the link is tested by itself
        // and still gets removed.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;
        QFile file(path);
        if (!file.remove()) {
            setError(error, file.errorString());
            return false;
        }
        return true;
    }
    return CheckedFile::save(path, entryText(programPath()).toUtf8(), error);
}

QString programPath()
{
    return QCoreApplication::applicationFilePath();
}

QString entryText(const QString &program)
{
    QFile installed(QStringLiteral(":/mainwindow/com.dunvik.corvane.desktop"));
    installed.open(QIODevice::ReadOnly | QIODevice::Text);
    QStringList lines = QString::fromUtf8(installed.readAll()).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        // Exec lines of every group are replaced, along with any arguments they had; TryExec= does
        // not match.
        if (line.startsWith(QLatin1String("Exec=")))
            line = QStringLiteral("Exec=") + execValue(program);
    }
    QString text = lines.join(QLatin1Char('\n'));
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return text;
}

// The passes must run in this order, as the second doubles the backslashes of the first: /opt/a$b
// becomes "/opt/a\$b", then "/opt/a\\$b", quotes included.
QString execValue(const QString &program)
{
    // Argument quoting first: inside double quotes ", `, $ and \ take a backslash, and a
    // literal % is doubled so it is no field code.
    QString argument;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            argument += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            argument += QLatin1Char('%');
        argument += c;
    }
    argument = QLatin1Char('"') + argument + QLatin1Char('"');
    // Then the escapes of a string value, which readers undo before the quoting.
    QString value;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

} // namespace LaunchAtLogin
