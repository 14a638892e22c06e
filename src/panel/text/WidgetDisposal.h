#pragma once

#include <QList>

class QWidget;

// Deleting a long reply's thousands of block widgets takes tens of milliseconds: a view being
// closed hands its blocks here instead, and they are deleted a few at a time on later turns of
// the event loop, hidden until then. `keeper` holds them meanwhile and must be in the window they
// come from (moving a widget within its window costs nothing; out of it, a walk of the window's
// focus chain); if it is deleted first, they go with it.
namespace WidgetDisposal {

void disposeInTurns(const QList<QWidget *> &widgets, QWidget *keeper);

// Widgets still waiting (tests, benchmarks).
int pending();

}
