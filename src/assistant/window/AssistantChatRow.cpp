/*
 * Shows one chat as a button with a glyph and a title. setTitle() copies the title to each place
 * that shows or announces it, and restyle() derives fill, font, glyph and accessible description
 * from the selected flag and the palette. The row also records keyboard modifiers for whoever
 * handles its click.
 */
#include "assistant/window/AssistantChatRow.h"

#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/window/AssistantChatSidebar.h"
#include "core/Observable.h"
#include "panel/text/PanelStyle.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

AssistantChatRow::AssistantChatRow(const QUuid &chatId, const QString &title, QWidget *parent)
    : AssistantButton(parent)
    , m_chatId(chatId)
    , m_glyph(new QLabel(this))
    , m_label(new QLabel(this))
{
    setFixedHeight(AssistantChatSidebar::rowHeight);
    setCornerRadius(7);
    setContextMenuPolicy(Qt::CustomContextMenu);
    faceLayout()->setContentsMargins(9, 0, 9, 0);
    faceLayout()->setSpacing(8);
    m_glyph->setFixedSize(13, 13);
    m_label->setTextFormat(Qt::PlainText);
    // With its width hint ignored, a long title does not widen the row; the label takes the space
    // the layout leaves.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addToFace(m_glyph, 0, Qt::AlignVCenter);
    addToFace(m_label, 1, Qt::AlignVCenter);
    setTitle(title);
    restyle();
}

void AssistantChatRow::setTitle(const QString &title)
{
    m_title = title;
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    m_label->setText(title);
}

void AssistantChatRow::setSelected(bool selected)
{
    if (assign(m_selected, selected))
        restyle();
}

void AssistantChatRow::restyle()
{
    setFill(m_selected ? std::optional(AssistantPalette::Role::SelectionFill) : std::nullopt);
    m_label->setFont(PanelStyle::systemFont(12, m_selected ? QFont::DemiBold : QFont::Normal));
    QColor glyph = AssistantLabelColors::secondary(this);
    if (m_selected)
        glyph = AssistantPalette::accent(this);
    m_glyph->setPixmap(AssistantIcons::tinted(QStringLiteral("bubble.left"), glyph, 13, devicePixelRatioF()));
    setAccessibleDescription(m_selected ? tr("Selected") : QString());
}

void AssistantChatRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Stored before the base class runs, since that may emit clicked() at once and a slot may read
    // lastModifiers().
    m_modifiers = event->modifiers();
    AssistantButton::mouseReleaseEvent(event);
}

void AssistantChatRow::keyPressEvent(QKeyEvent *event)
{
    // Space clicks when it is released, so the modifiers are those held at its press.
    m_modifiers = event->modifiers();
    AssistantButton::keyPressEvent(event);
}

void AssistantChatRow::changeEvent(QEvent *event)
{
    // The glyph is a pixmap with its colour already in it, so a repaint alone would keep the old
    // tint.
    if (event->type() == QEvent::PaletteChange)
        restyle();
    AssistantButton::changeEvent(event);
}
