#pragma once

#include <QAction>

// A status-menu command: never shows an image or a key combination beside its title (the
// shortcuts are part of the titles).
class NoIconMenuItem : public QAction
{
    Q_OBJECT

public:
    NoIconMenuItem(const QString &title, QObject *parent)
        : QAction(title, parent)
    {
        setIconVisibleInMenu(false);
        setShortcutVisibleInContextMenu(false);
    }
};
