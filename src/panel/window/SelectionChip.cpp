/*
 * Draws the capsule offered above a selection and the one-line composer that follows it; both
 * share one capsule painter. The chip paints itself by hand, so the offsets in its paint code have
 * to agree with the width its size hint adds up. In the composer, each text change runs refresh(),
 * which asks canSend() about the draft and redraws the button to match. Return and the button both
 * end in submit(), which asks again before emitting the trimmed note.
 */
#include "panel/window/SelectionChip.h"

#include "panel/text/AssistantPalette.h"
#include "panel/text/PanelStyle.h"
#include "panel/window/PanelIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {
constexpr int chipSymbolGround = 18;
constexpr int composerButton = 25;

QString symbol(ResultSelectionAction::Kind kind)
{
    return kind == ResultSelectionAction::Kind::Ask ? QStringLiteral("sparkle") : QStringLiteral("quote.opening");
}

// Shared by sizeHint() and paintEvent(): measured in one font and drawn in another, the title
// could outgrow the chip.
QFont chipFont()
{
    return PanelStyle::systemFont(11, QFont::Medium);
}

void paintCapsule(QWidget *widget, const QColor &fill)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1-pixel pen inside the widget: at a height of 24 the
    // outline runs from 0.5 to 23.5, so the corner radius is 11.5.
    const QRectF shape = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    painter.fillRect(widget->rect(), AssistantPalette::surface(widget));
    painter.fillPath(path, fill);
    painter.setPen(QPen(AssistantPalette::border(widget), 1));
    painter.drawPath(path);
}
} // namespace

SelectionChip::SelectionChip(ResultSelectionAction::Kind kind, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(kind == ResultSelectionAction::Kind::Ask ? tr("Ask AI Assistant") : tr("Add to chat"));
    setAttribute(Qt::WA_Hover);
}

QString SelectionChip::title(ResultSelectionAction::Kind kind)
{
    return kind == ResultSelectionAction::Kind::Ask ? tr("Ask AI") : tr("Add to chat");
}

QSize SelectionChip::sizeHint() const
{
    const QFontMetrics metrics(chipFont());
    // Left margin, round ground, gap, title, right margin: a title 40 pixels wide gives 4 + 18 + 6
    // + 40 + 9 = 77. The height is 24 unless the font is taller than the ground.
    return QSize(4 + chipSymbolGround + 6 + metrics.horizontalAdvance(title(m_kind)) + 9,
                 3 + qMax(chipSymbolGround, metrics.height()) + 3);
}

void SelectionChip::paintEvent(QPaintEvent *)
{
    // The capsule's own painter has ended when this returns, as the next line needs: a widget
    // takes one active painter at a time.
    paintCapsule(this, m_hovered ? AssistantPalette::secondarySurface(this) : AssistantPalette::surface(this));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ground(4, (height() - chipSymbolGround) / 2.0, chipSymbolGround, chipSymbolGround);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AssistantPalette::selectionFill(this));
    painter.drawEllipse(ground);
    const int glyph = 10;
    painter.drawPixmap(QPointF(ground.center().x() - glyph / 2.0, ground.center().y() - glyph / 2.0),
                       PanelIcons::pixmap(symbol(m_kind), glyph, devicePixelRatioF(), AssistantPalette::accent(this)));
    painter.setFont(chipFont());
    painter.setPen(PanelStyle::labelColor());
    painter.drawText(QRectF(ground.right() + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, title(m_kind));
}

void SelectionChip::mouseReleaseEvent(QMouseEvent *event)
{
    // The chip holds the mouse from press to release, so dragging off before letting go cancels
    // the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void SelectionChip::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void SelectionChip::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

InlineSelectionComposer::InlineSelectionComposer(ResultSelectionAction::Kind kind, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_field(new QLineEdit(this))
    , m_send(new QToolButton(this))
{
    const bool ask = kind == ResultSelectionAction::Kind::Ask;
    m_field->setPlaceholderText(ask ? tr("Ask about this selection…") : tr("Add an optional note…"));
    m_field->setObjectName(ask ? QStringLiteral("result-ask-ai-question") : QStringLiteral("assistant-quote-note"));
    m_field->setFrame(false);
    m_field->setFont(PanelStyle::systemFont(13));
    m_field->setMinimumWidth(220);
    m_send->setFixedSize(composerButton, composerButton);
    m_send->setAutoRaise(true);
    m_send->setAccessibleName(ask ? tr("Send question") : tr("Attach quote"));
    m_send->setCursor(Qt::PointingHandCursor);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 4, 4);
    layout->setSpacing(8);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_send);

    connect(m_field, &QLineEdit::textChanged, this, &InlineSelectionComposer::refresh);
    // Return arrives even while the button is disabled, so submit() has to check the draft itself.
    connect(m_field, &QLineEdit::returnPressed, this, &InlineSelectionComposer::submit);
    connect(m_send, &QToolButton::clicked, this, &InlineSelectionComposer::submit);
    refresh();
}

bool InlineSelectionComposer::canSend(ResultSelectionAction::Kind kind, const QString &draft)
{
    const QString note = draft.trimmed();
    if (kind == ResultSelectionAction::Kind::Ask && note.isEmpty())
        return false;
    // Counts code points, not UTF-16 units: 12,000 emoji outside the basic plane take 24,000 units
    // and still pass. An empty quote note counts 0 and passes.
    return note.toUcs4().size() <= maximumNoteScalars;
}

void InlineSelectionComposer::submit()
{
    if (canSend(m_kind, m_field->text()))
        Q_EMIT sent(m_field->text().trimmed());
}

QSize InlineSelectionComposer::sizeHint() const
{
    // The 25-pixel button and the layout's 4-pixel margins above and below make 33. At 300 wide
    // the field gets 300 - 12 - 8 - 25 - 4 = 251, above its minimum of 220.
    return QSize(300, composerButton + 8);
}

void InlineSelectionComposer::paintEvent(QPaintEvent *)
{
    paintCapsule(this, AssistantPalette::surface(this));
}

void InlineSelectionComposer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The button's face is a pixmap with its colours painted in, so a new palette shows only after
    // a redraw.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void InlineSelectionComposer::refresh()
{
    const bool sendable = canSend(m_kind, m_field->text());
    m_send->setEnabled(sendable);
    const QColor glyph = sendable ? AssistantPalette::surface(this) : PanelStyle::secondaryLabelColor();
    const QColor ground = sendable ? AssistantPalette::accent(this) : AssistantPalette::controlFill(this);
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels and rounded up: at a ratio of 1.5 the 25-pixel button needs 37.5, so
    // 38. Setting the ratio below lets the drawing go on in logical pixels.
    QPixmap face(qCeil(composerButton * ratio), qCeil(composerButton * ratio));
    face.fill(Qt::transparent);
    face.setDevicePixelRatio(ratio);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawEllipse(QRectF(0, 0, composerButton, composerButton));
    const int size = 11;
    const QString name =
        m_kind == ResultSelectionAction::Kind::Ask ? QStringLiteral("arrow.up") : QStringLiteral("checkmark");
    painter.drawPixmap(QPointF((composerButton - size) / 2.0, (composerButton - size) / 2.0),
                       PanelIcons::pixmap(name, size, ratio, glyph));
    painter.end();
    m_send->setIconSize(QSize(composerButton, composerButton));
    m_send->setIcon(QIcon(face));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, AssistantPalette::surface(this));
    m_field->setPalette(palette);
    update();
}
