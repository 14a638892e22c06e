/*
 * Stacks a symbol, a heading, the message and a button in a fixed block centred in the view, and
 * passes the button's click on as dismissRequested, leaving the closing to whoever is connected.
 */
#include "panel/window/ErrorView.h"

#include "panel/text/PanelStyle.h"
#include "panel/window/PanelIcons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ErrorView::ErrorView(const QString &message, QWidget *parent)
    : QWidget(parent)
    , m_dismiss(new QPushButton(tr("Dismiss")))
{
    auto *stack = new QWidget(this);
    // Fixed whatever the message's length, so the block stays centred in the larger content area,
    // 620 by 520 where the screen has room for it.
    stack->setFixedSize(350, 200);
    auto *layout = new QVBoxLayout(stack);
    layout->setSpacing(12);

    auto *symbol = new QLabel;
    symbol->setPixmap(PanelIcons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 36, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    auto *heading = new QLabel(tr("Error"));
    heading->setFont(PanelStyle::systemFont(13, QFont::DemiBold));
    heading->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(message);
    text->setObjectName(QStringLiteral("errorMessage"));
    text->setFont(PanelStyle::systemFont(13));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette secondary = text->palette();
    secondary.setColor(QPalette::WindowText, PanelStyle::secondaryLabelColor());
    text->setPalette(secondary);

    layout->addStretch(1);
    layout->addWidget(symbol);
    layout->addWidget(heading);
    layout->addWidget(text);
    // Made without a parent, the button goes to the stack through this layout, and the stack
    // belongs to the view, so nothing deletes it by hand.
    layout->addWidget(m_dismiss, 0, Qt::AlignCenter);
    layout->addStretch(1);
    connect(m_dismiss, &QPushButton::clicked, this, &ErrorView::dismissRequested);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->addWidget(stack, 0, Qt::AlignCenter);
}
