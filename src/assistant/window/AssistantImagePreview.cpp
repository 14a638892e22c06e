#include "assistant/window/AssistantImagePreview.h"

#include "assistant/engine/AttachmentImage.h"
#include "assistant/engine/ImageDecoding.h"

#include <QPainter>

AssistantImagePreview::AssistantImagePreview(const QByteArray &data, QWidget *parent)
    : QWidget(parent)
    , m_image(ImageDecoding::read(data, AttachmentImage::StoredBounds))
{
    setAccessibleName(tr("Attached image"));
}

void AssistantImagePreview::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = m_image.size();
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, m_image);
}
