#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Text a user cannot read whole: every visible label, text button and field below root that
// was given less room than it asks for (its size hint; a wrapping label its height for its width).
namespace ClippedText {
// One line per clipped widget: its class, object name, text, size and what it asks for.
QStringList find(const QWidget *root);
// Saves the window's picture under the test output folder, at its real size.
void saveShot(QWidget *root, const QString &name);
}

// Fails the running test with the list when anything below root is clipped.
#define VERIFY_NOTHING_CLIPPED(root)                                                                                   \
    do {                                                                                                               \
        /* A layout still pending (a busy machine) settles first; what stays clipped fails. */                         \
        QStringList clippedWidgets;                                                                                    \
        QTRY_VERIFY2((clippedWidgets = ClippedText::find(root)).isEmpty(),                                             \
                     qPrintable(clippedWidgets.join(QLatin1Char('\n'))));                                              \
    } while (false)
