#include "mainwindow/DialogTitle.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>

namespace DialogTitle {

int widthForTitle(const QMessageBox *box)
{
    // Title bars draw in a bold face of about the application's size.
    QFont font = box->font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(box->windowTitle()) + titleBarAllowance;
}

void makeRoom(QMessageBox *box)
{
    const int width = widthForTitle(box);
    // QMessageBox sets its own minimum from its layout, so the room goes into the layout.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout())) {
        const QMargins margins = grid->contentsMargins();
        grid->addItem(
            new QSpacerItem(width - margins.left() - margins.right(), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
            grid->rowCount(), 0, 1, grid->columnCount());
    } else {
        box->setMinimumWidth(width);
    }
}

} // namespace DialogTitle
