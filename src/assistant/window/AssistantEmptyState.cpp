/*
 * Stacks a tile with a glyph, a greeting and one button in a centred column, and passes the
 * button's click on as practiceRequested. The constructor sets what stays fixed, such as sizes,
 * fonts and texts; restyle() sets what depends on the palette. It runs once at the end of
 * construction and again on each palette change.
 */
#include "assistant/window/AssistantEmptyState.h"

#include "assistant/style/AssistantButtonStyle.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "panel/text/AssistantPalette.h"
#include "panel/text/PanelStyle.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

AssistantEmptyState::AssistantEmptyState(QWidget *parent)
    : QWidget(parent)
    , m_tile(new AssistantTile(AssistantPalette::Role::SelectionFill, 14, this))
    , m_glyph(new QLabel(m_tile))
    , m_practice(new AssistantButton(this))
    , m_practiceGlyph(new QLabel(m_practice))
    , m_practiceLabel(new QLabel(tr("Practice recent translations"), m_practice))
{
    setObjectName(QStringLiteral("assistant-empty-state"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 18);
    layout->setSpacing(11);

    m_tile->setFixedSize(46, 46);
    // The tile has no layout, so the label is laid over its full 46 by 46 area and the alignment
    // centres the smaller pixmap in it.
    m_glyph->setGeometry(0, 0, 46, 46);
    m_glyph->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_tile, 0, Qt::AlignHCenter);

    auto *greeting = new QLabel(tr("How can I help?"), this);
    greeting->setFont(PanelStyle::systemFont(27, QFont::DemiBold));
    greeting->setAccessibleName(greeting->text());
    layout->addWidget(greeting, 0, Qt::AlignHCenter);

    m_practice->setObjectName(QStringLiteral("practice-button"));
    // The button's text and accessible name are read from the visible label, so the three cannot
    // differ.
    m_practice->setText(m_practiceLabel->text());
    m_practice->setAccessibleName(m_practiceLabel->text());
    m_practice->setCapsule(true);
    m_practice->setFill(AssistantPalette::Role::ControlFill);
    m_practice->faceLayout()->setContentsMargins(11, 8, 11, 8);
    m_practice->faceLayout()->setSpacing(6);
    m_practiceGlyph->setFixedSize(13, 13);
    m_practiceLabel->setFont(PanelStyle::systemFont(12, QFont::Medium));
    m_practice->addToFace(m_practiceGlyph, 0, Qt::AlignVCenter);
    m_practice->addToFace(m_practiceLabel, 0, Qt::AlignVCenter);
    connect(m_practice, &QAbstractButton::clicked, this, &AssistantEmptyState::practiceRequested);
    layout->addWidget(m_practice, 0, Qt::AlignHCenter);
    // Comes last because it needs both glyph labels and the practice label in place.
    restyle();
}

// Both glyphs are rendered with their colour in the pixmap, at the device pixel ratio of the
// moment; a new palette therefore needs new pixmaps.
void AssistantEmptyState::restyle()
{
    const qreal dpr = devicePixelRatioF();
    m_glyph->setPixmap(AssistantIcons::tinted(QStringLiteral("sparkles"), AssistantPalette::accent(this), 22, dpr));
    const QColor secondary = AssistantLabelColors::secondary(this);
    m_practiceGlyph->setPixmap(AssistantIcons::tinted(QStringLiteral("text.book.closed"), secondary, 13, dpr));
    // The label's own palette is copied and one role replaced, which leaves its other colours as
    // they were.
    QPalette labelPalette = m_practiceLabel->palette();
    labelPalette.setColor(QPalette::WindowText, secondary);
    m_practiceLabel->setPalette(labelPalette);
}

void AssistantEmptyState::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}
