/*
 * Lays a tinted check mark and a short label side by side and paints a soft shadow and a rounded,
 * nearly opaque capsule behind them.
 */
#include "mainwindow/HistoryCopiedToast.h"

#include "mainwindow/MainWindowStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

using namespace MainWindowStyle;

HistoryCopiedToast::HistoryCopiedToast(QWidget *parent)
    : QWidget(parent)
{
    auto *icon = new QLabel(this);
    icon->setPixmap(tintedIcon(QStringLiteral("checkmark.circle.fill"), green(), 14, devicePixelRatioF()));
    auto *text = new ToneLabel(tr("Copied"), ToneLabel::Tone::Primary, this);
    text->setFont(MainWindowStyle::font(13, QFont::Medium));
    auto *layout = new QHBoxLayout(this);
    // Room for the shadow around the capsule.
    layout->setContentsMargins(16 + 4, 8 + 2, 16 + 4, 8 + 6);
    layout->setSpacing(6);
    layout->addWidget(icon);
    layout->addWidget(text);
}

void HistoryCopiedToast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset must match the layout margins: 20, 10, 20 and 14 less 4, 2, 4 and 6 leave 16 by 8
    // of padding inside the capsule. The shadow, shifted down by 2, then ends 4 above the widget's
    // bottom edge instead of being cut off.
    const QRectF capsule = QRectF(rect()).adjusted(4, 2, -4, -6);
    QPainterPath shadow;
    shadow.addRoundedRect(capsule.translated(0, 2), 20, 20);
    painter.fillPath(shadow, QColor(0, 0, 0, 26));
    QPainterPath path;
    path.addRoundedRect(capsule, 20, 20);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.92f);
    painter.fillPath(path, fill);
}
