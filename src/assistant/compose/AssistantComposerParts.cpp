/*
 * Provides the composer's own controls: a question field that grows with its text, a round glyph
 * button and an image chip. The field passes Return to AssistantComposer together with its input
 * method state, and asks the composer to repaint when the focus changes. The chip uses the round
 * button to report its id for removal and leaves the change of the list to the composer.
 */
#include "assistant/compose/AssistantComposerParts.h"

#include "assistant/compose/AssistantComposer.h"
#include "assistant/engine/AttachmentImage.h"
#include "assistant/engine/ImageDecoding.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/style/AssistantToneLabel.h"
#include "core/Observable.h"
#include "panel/text/AssistantPalette.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>

AssistantComposerField::AssistantComposerField(AssistantComposer *composer)
    : QPlainTextEdit(composer)
    , m_composer(composer)
{
    setPlaceholderText(tr("Message Corvane"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves to the next control instead of inserting a tab character.
    setTabChangesFocus(true);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    // The 4 above and the 4 below are the 8 that updateHeight() adds; change them together.
    setViewportMargins(6, 4, 6, 4);
    // The field has no background of its own, so the card surface painted by the composer shows
    // through.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    // The document's size changes with edits and also when a new width wraps the text differently,
    // so both adjust the height.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AssistantComposerField::updateHeight);
    updateHeight();
}

// When the composer declines Return, the key continues to the base class and becomes a line break.
// Key_Enter is the one on the keypad.
void AssistantComposerField::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && m_composer->handleReturnKey(event, m_composing))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

void AssistantComposerField::inputMethodEvent(QInputMethodEvent *event)
{
    // Committing or cancelling sends an event with an empty preedit text, which ends the composing
    // state.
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
    const int lines =
        std::clamp(int(document()->documentLayout()->documentSize().height()), 1, AssistantComposer::MaxLines);
    m_lines = lines;
    // Longer text scrolls inside five lines.
    setVerticalScrollBarPolicy(lines < AssistantComposer::MaxLines ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // With a line spacing of 17 and no frame, three lines give 3 * 17 + 8 = 59. An empty field
    // counts as one line, 25, and nine lines are held at five, 93.
    setFixedHeight(lines * fontMetrics().lineSpacing() + 8 + 2 * frameWidth());
}

AssistantRoundButton::AssistantRoundButton(const QString &glyph, int diameter, int glyphSize, QWidget *parent)
    : AssistantButton(parent)
    , m_glyph(glyph)
    , m_glyphSize(glyphSize)
{
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
}

void AssistantRoundButton::setFace(Face face)
{
    if (assign(m_face, face))
        update();
}

// Colours are looked up at each paint, so a changed palette needs no stored state. The enabled
// state plays no part: whoever disables the button also picks the Muted face.
void AssistantRoundButton::paintEvent(QPaintEvent *)
{
    QColor fill;
    QColor glyph;
    switch (m_face) {
    case Face::Badge:
        fill = AssistantPalette::badgeFill(this);
        glyph = AssistantPalette::badgeGlyph(this);
        break;
    case Face::Muted:
        fill = AssistantPalette::controlFill(this);
        glyph = AssistantLabelColors::secondary(this);
        break;
    case Face::Dark:
        // 0.66 * 255 is 168.3, rounded to an alpha of 168; this face ignores the palette because
        // it lies on top of a picture.
        fill = QColor(0, 0, 0, qRound(0.66 * 255));
        glyph = Qt::white;
        break;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
    // Centres the square glyph: 14 in a button of 32 starts at 9, and 8 in one of 17 at 4.5.
    const qreal inset = (width() - m_glyphSize) / 2.0;
    painter.drawPixmap(QPointF(inset, inset), AssistantIcons::tinted(m_glyph, glyph, m_glyphSize, devicePixelRatioF()));
}

AssistantAttachmentChip::AssistantAttachmentChip(const QUuid &id, const QByteArray &jpeg, QWidget *parent)
    // A JPEG the preparer made, bounded as a stored image: no other format is ever decoded.
    : QWidget(parent)
    , m_id(id)
    , m_image(ImageDecoding::read(jpeg, AttachmentImage::StoredBounds))
{
    // Set before the remove button is placed, because its position is worked out from width().
    setFixedSize(104, 76);
    setAccessibleName(tr("Attached image"));
    // The remove button sits in the top trailing corner, 4 in from both edges.
    auto *remove = new AssistantRoundButton(QStringLiteral("xmark"), 17, 8, this);
    remove->setFace(AssistantRoundButton::Face::Dark);
    remove->setObjectName(QStringLiteral("remove-image"));
    remove->setToolTip(tr("Remove image"));
    remove->setAccessibleName(tr("Remove image"));
    // 104 - 4 - 17 puts the button's left edge at 83.
    remove->move(width() - 4 - remove->width(), 4);
    // The chip does not remove itself; the composer takes the image out of the model and then
    // rebuilds the row.
    connect(remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(m_id); });
}

void AssistantAttachmentChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 9, 9);
    // Set before the fill, so that both the fill and the image get the rounded corners.
    painter.setClipPath(clip);
    painter.fillRect(rect(), AssistantPalette::controlFill(this));
    // An image that could not be decoded leaves a plain filled chip, which can still be removed.
    if (m_image.isNull())
        return;
    // The whole image, scaled to fit and centred on the chip's fill.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    // An image of 200 by 100 is scaled to 104 by 52 and starts at x 0, y 12; the fill shows above
    // and below it.
    const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    painter.drawImage(target, m_image);
}
