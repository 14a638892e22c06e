#pragma once

#include <QWidget>

// A tab whose content this build does not have yet: it says so plainly.
class PlaceholderTab : public QWidget
{
    Q_OBJECT

public:
    PlaceholderTab(const QString &title, const QString &message, QWidget *parent = nullptr);
};
