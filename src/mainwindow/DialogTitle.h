#pragma once

class QMessageBox;

// A message box sizes itself to its text, so a short text under a longer title leaves the
// window manager too little room for the title: "Clear… tory?". These widen it until the
// title fits beside the title bar's buttons.
namespace DialogTitle {
// Room the window manager's buttons and borders take beside the title.
constexpr int titleBarAllowance = 140;
// The width the box needs for its current title.
int widthForTitle(const QMessageBox *box);
// Widens the box's layout to that width; call after the title is set.
void makeRoom(QMessageBox *box);
}
