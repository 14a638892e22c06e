/*
 * Shows a site's icon on a rounded tile, asking the shared cache on the first show and not on
 * construction. A cached image is drawn at once; otherwise a globe stands in until the cache's
 * signal brings the result for this host.
 */
#include "assistant/sources/AssistantSiteIcon.h"

#include "assistant/sources/SourceIconCache.h"
#include "assistant/style/AssistantIcons.h"
#include "panel/text/AssistantPalette.h"

#include <QPainter>
#include <QPainterPath>

AssistantSiteIcon::AssistantSiteIcon(const QString &host, QWidget *parent)
    : QWidget(parent)
    , m_host(host)
{
    setFixedSize(26, 26);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AssistantSiteIcon::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows return here, so the signal is connected at most once.
    if (m_asked)
        return;
    m_asked = true;
    SourceIconCache &cache = SourceIconCache::shared();
    QImage image;
    if (cache.icon(m_host, &image)) {
        m_image = image;
        update();
        return;
    }
    // The cache finishes its bookkeeping even if this icon is gone by then.
    connect(&cache, &SourceIconCache::iconFinished, this, [this](const QString &host, const QImage &result) {
        // The signal carries results for other hosts too. A null image for this host keeps the
        // globe.
        if (host != m_host)
            return;
        m_image = result;
        update();
    });
}

void AssistantSiteIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(tile, AssistantPalette::controlFill(this));
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // 5 + 16 + 5 fills the 26-pixel tile, as 6.5 + 13 + 6.5 does for the globe.
        painter.drawImage(QRectF(5, 5, 16, 16), m_image);
    } else {
        const QPixmap globe =
            AssistantIcons::tinted(QStringLiteral("globe"), AssistantPalette::accent(this), 13, devicePixelRatioF());
        painter.drawPixmap(QPointF(6.5, 6.5), globe);
    }
}
