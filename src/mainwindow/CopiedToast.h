#pragma once

#include <QWidget>

// The small "Copied" capsule that a copy raises at the bottom of the history tab.
class CopiedToast : public QWidget
{
    Q_OBJECT

public:
    explicit CopiedToast(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
