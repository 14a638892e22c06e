#pragma once

#include "testenv.h"

#include <QFile>
#include <QMap>
#include <QStringList>
#include <QWidget>
#include <QtTest>

// Recorded backend replies, fed to the result states the way a stream delivers them.
namespace ContentTestSupport {

// A recorded reply with its placeholders filled in.
inline QString fixture(const QString &name, const QMap<QString, QString> &values = {})
{
    QFile file(QStringLiteral(BACKEND_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    QString text = QString::fromUtf8(file.readAll());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        text.replace(QStringLiteral("{{%1}}").arg(it.key()), it.value());
    return text;
}

// The text received after each chunk: every cumulative prefix ending `chunk` characters on.
inline QStringList streamed(const QString &reply, int chunk = 24)
{
    QStringList prefixes;
    for (qsizetype end = chunk; end < reply.size(); end += chunk)
        prefixes.append(reply.left(end));
    prefixes.append(reply);
    return prefixes;
}

// Lays the widget out at a panel's size and saves what it shows for a person to look at.
inline void savePicture(QWidget &widget, const QString &name)
{
    widget.resize(620, 520);
    widget.show();
    // Layout requests travel up one level per turn of the event loop.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    const QString path = TestEnv::outputDir() + u'/' + name + QStringLiteral(".png");
    QVERIFY2(widget.grab().save(path), qPrintable(path));
}

} // namespace ContentTestSupport
