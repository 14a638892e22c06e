#include "assistant/compose/AssistantComposerParts.h"

#include "assistant/compose/AssistantComposer.h"
#include "assistant/sources/AssistantGlyph.h"
#include "assistant/sources/AssistantToneLabel.h"
#include "panel/text/AssistantPalette.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>

AssistantComposerField::AssistantComposerField(AssistantComposer *composer)
    : QPlainTextEdit(composer), m_composer(composer)
{
    setPlaceholderText(tr("Message Corvane"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    setViewportMargins(6, 4, 6, 4);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AssistantComposerField::updateHeight);
    updateHeight();
}

void AssistantComposerField::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && m_composer->handleReturnKey(event, m_composing))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

void AssistantComposerField::inputMethodEvent(QInputMethodEvent *event)
{
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void AssistantComposerField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    m_composer->update();
}

void AssistantComposerField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    m_composer->update();
}

void AssistantComposerField::updateHeight()
{
    // The plain text layout measures in lines, wrapped lines included.
    const int lines = std::clamp(int(document()->documentLayout()->documentSize().height()), 1,
                                 AssistantComposer::MaxLines);
    m_lines = lines;
    // Longer text scrolls inside five lines.
    setVerticalScrollBarPolicy(lines < AssistantComposer::MaxLines ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setFixedHeight(lines * fontMetrics().lineSpacing() + 8 + 2 * frameWidth());
}

AssistantRoundButton::AssistantRoundButton(const QString &glyph, QWidget *parent)
    : QAbstractButton(parent), m_glyph(glyph)
{
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
}

void AssistantRoundButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.65);
    const bool active = isEnabled();
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? AssistantPalette::badgeFill(this) : AssistantPalette::controlFill(this));
    painter.drawEllipse(QRectF(rect()));
    const QColor glyphColor = active ? AssistantPalette::badgeGlyph(this) : AssistantToneLabel::secondaryColor(this);
    const QPixmap glyph = AssistantGlyph::pixmap(m_glyph, glyphColor, 14, devicePixelRatioF());
    painter.drawPixmap(QPointF(9, 9), glyph);
}

AssistantComposerSpinner::AssistantComposerSpinner(QWidget *parent) : QWidget(parent)
{
    setFixedSize(32, 32);
}

void AssistantComposerSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AssistantToneLabel::secondaryColor(this), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(9, 9, 14, 14), -m_angle * 16, 270 * 16);
}

void AssistantComposerSpinner::timerEvent(QTimerEvent *)
{
    m_angle = (m_angle + 30) % 360;
    update();
}

void AssistantComposerSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer)
        m_timer = startTimer(80);
}

void AssistantComposerSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

namespace {
// The little dark circle with a white cross over an image chip.
class RemoveImageButton : public QAbstractButton
{
public:
    explicit RemoveImageButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(17, 17);
        setCursor(Qt::PointingHandCursor);
        setToolTip(AssistantAttachmentChip::tr("Remove image"));
        setAccessibleName(AssistantAttachmentChip::tr("Remove image"));
        setObjectName(QStringLiteral("remove-image"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            painter.setOpacity(0.65);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(0.66 * 255)));
        painter.drawEllipse(QRectF(rect()));
        painter.drawPixmap(QPointF(4.5, 4.5), AssistantGlyph::pixmap(QStringLiteral("xmark"), Qt::white, 8,
                                                                     devicePixelRatioF()));
    }
};
}

AssistantAttachmentChip::AssistantAttachmentChip(const QUuid &id, const QByteArray &jpeg, QWidget *parent)
    : QWidget(parent), m_id(id), m_image(QImage::fromData(jpeg))
{
    setFixedSize(104, 76);
    setAccessibleName(tr("Attached image"));
    auto *remove = new RemoveImageButton(this);
    remove->move(width() - 4 - remove->width(), 4);
    connect(remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(m_id); });
}

void AssistantAttachmentChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 9, 9);
    painter.setClipPath(clip);
    painter.fillRect(rect(), AssistantPalette::controlFill(this));
    if (m_image.isNull())
        return;
    // Fill the chip, cropping what does not fit.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
    painter.drawImage(target, m_image);
}
