/*
 * Lays out the toggle, the title and the new-chat button in a bar of fixed height and forwards the
 * two buttons' clicks as signals. It does not track whether the sidebar is open: the owner reports
 * that through setShowsSidebar, also after a toggle request.
 */
#include "assistant/window/AssistantHeader.h"

#include "assistant/style/AssistantIconButtonFace.h"
#include "panel/text/AssistantPalette.h"
#include "panel/text/PanelStyle.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

AssistantHeader::AssistantHeader(QWidget *parent)
    : QWidget(parent)
    , m_toggle(new AssistantIconButtonFace(QStringLiteral("sidebar.left"), tr("Hide chat sidebar"), this))
    , m_title(new QLabel(this))
    , m_newChat(new AssistantIconButtonFace(QStringLiteral("square.and.pencil"), tr("New chat"), this))
{
    setFixedHeight(barHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(10);
    layout->addWidget(m_toggle);
    m_title->setObjectName(QStringLiteral("assistant-title"));
    m_title->setFont(PanelStyle::systemFont(13, QFont::DemiBold));
    // Plain text keeps a title that contains markup from being rendered as rich text.
    m_title->setTextFormat(Qt::PlainText);
    // With the width hint ignored, a long title is cut off at the space left over and does not
    // widen the bar.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_title, 1);
    layout->addSpacing(8);
    layout->addWidget(m_newChat);
    // Matches the toggle's first title, "Hide chat sidebar": the bar starts out as if the sidebar
    // were shown.
    m_newChat->hide();
    connect(m_toggle, &QAbstractButton::clicked, this, &AssistantHeader::toggleSidebarRequested);
    connect(m_newChat, &QAbstractButton::clicked, this, &AssistantHeader::newChatRequested);
}

void AssistantHeader::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

void AssistantHeader::setShowsSidebar(bool shows)
{
    m_toggle->setTitle(shows ? tr("Hide chat sidebar") : tr("Show chat sidebar"));
    m_newChat->setVisible(!shows);
}

void AssistantHeader::setNewChatEnabled(bool enabled)
{
    m_newChat->setEnabled(enabled);
}

void AssistantHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // With a bar height of 47 the rule fills the pixel row at y = 46, the last one.
    painter.fillRect(QRect(0, barHeight - 1, width(), 1), AssistantPalette::border(this));
}
