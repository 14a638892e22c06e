/*
 * Centres a heading over a wrapping message by putting equal stretches above and below the pair.
 */
#include "mainwindow/PlaceholderTab.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderTab::PlaceholderTab(const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent)
{
    auto *heading = new QLabel(title, this);
    // Both labels get explicit pixel sizes, so their text stays at 17 and 13 whatever font size
    // the settings hold.
    QFont headingFont;
    headingFont.setPixelSize(17);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);

    auto *text = new QLabel(message, this);
    QFont textFont;
    textFont.setPixelSize(13);
    text->setFont(textFont);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(heading);
    layout->addSpacing(6);
    layout->addWidget(text);
    layout->addStretch(1);
}
