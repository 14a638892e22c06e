#pragma once

#include <QWidget>

// The small "Copied" capsule that a copy raises at the bottom of the history tab.
class HistoryCopiedToast : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryCopiedToast(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
