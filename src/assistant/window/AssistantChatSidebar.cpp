/*
 * Shows the chat list and turns gestures on it into signals, without changing the selection
 * itself. setChats rebuilds the rows from the list it is given, while the selected ids live apart
 * in m_selected, so a rebuild keeps the marks and setSelectedIds may come before or after it.
 * Clicks and drags found by the selection helper are passed on, and a row's context menu asks
 * targets() which chats a deletion covers. Colours are computed in restyle() and renewed on each
 * palette change.
 */
#include "assistant/window/AssistantChatSidebar.h"

#include "assistant/style/AssistantButtonStyle.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/window/AssistantChatRow.h"
#include "assistant/window/AssistantChatSelection.h"
#include "panel/text/AssistantPalette.h"
#include "panel/text/PanelStyle.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>

AssistantChatSidebar::AssistantChatSidebar(QWidget *parent)
    : QWidget(parent)
    , m_newChat(new AssistantButton(this))
    , m_heading(new QLabel(tr("Recent chats"), this))
    , m_scroll(new QScrollArea(this))
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 16, 12, 12);
    layout->setSpacing(0);

    // "New chat": glyph and title on a filled, outlined face.
    m_newChat->setFixedHeight(35);
    m_newChat->setCornerRadius(9);
    m_newChat->setFill(AssistantPalette::Role::ControlFill);
    m_newChat->setOutline(AssistantPalette::Role::Border);
    m_newChat->setText(tr("New chat"));
    m_newChat->setAccessibleName(tr("New chat"));
    m_newChat->faceLayout()->setContentsMargins(10, 0, 10, 0);
    m_newChat->faceLayout()->setSpacing(9);
    auto *glyph = new QLabel(m_newChat);
    glyph->setObjectName(QStringLiteral("new-chat-glyph"));
    glyph->setFixedSize(16, 16);
    auto *title = new QLabel(tr("New chat"), m_newChat);
    QFont titleFont = PanelStyle::systemFont(13, QFont::DemiBold);
    title->setFont(titleFont);
    m_newChat->addToFace(glyph, 0, Qt::AlignVCenter);
    m_newChat->addToFace(title, 1, Qt::AlignVCenter);
    connect(m_newChat, &QAbstractButton::clicked, this, &AssistantChatSidebar::newChatRequested);
    layout->addWidget(m_newChat);
    layout->addSpacing(20);

    m_heading->setFont(PanelStyle::systemFont(11, QFont::DemiBold));
    m_heading->setContentsMargins(9, 0, 0, 7);
    layout->addWidget(m_heading);

    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(rowSpacing);
    // The stretch stays the last item: setChats inserts each row at its own index, in front of it.
    m_listLayout->addStretch(1);
    m_list->setAutoFillBackground(false);
    m_scroll->setWidget(m_list);
    // QScrollArea::setWidget turns the widget's background fill on, so it is switched off again
    // here; otherwise the list would cover the surface painted in paintEvent.
    m_list->setAutoFillBackground(false);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);
    // Without chats the list is hidden; this keeps "New chat" at the top all the same.
    layout->addStretch(0);

    // The helper needs m_list, and setInert below uses the helper, so it is created between the
    // two.
    m_selection = new AssistantChatSelection(m_list, this);
    connect(m_selection, &AssistantChatSelection::clicked, this, &AssistantChatSidebar::clickedAt);
    connect(m_selection, &AssistantChatSelection::dragged, this, &AssistantChatSidebar::draggedOver);

    setInert(false);
    restyle();
    // Starting with no chats hides the heading and the list until the first real call.
    setChats({});
}

// Replaces all rows, so pointers obtained earlier from row() are stale afterwards. The list's
// height is fixed from the row count: three rows give 3 * (33 + 3) - 3 = 105 pixels, as no gap
// follows the last one; no rows give 0.
void AssistantChatSidebar::setChats(const QList<AssistantChat> &chats)
{
    // Rows are few; rebuilding them keeps the list in the model's order.
    qDeleteAll(m_rows);
    // A deleted widget leaves its layout by itself, so only the stretch remains and the new rows
    // can be inserted from index 0.
    m_rows.clear();
    for (const AssistantChat &chat : chats) {
        auto *row = new AssistantChatRow(chat.id, chat.title(), m_list);
        row->setSelected(m_selected.contains(chat.id));
        // Taken before the row is appended, so it is the row's position both in m_rows and in the
        // layout.
        const int index = int(m_rows.size());
        // The connection ends with the row that sends the signal, so the captured pointer cannot
        // outlive it. The same holds for the row and index captured for the menu.
        connect(row, &QAbstractButton::clicked, this, [this, row] {
            Q_EMIT rowTapped(row->isSelected(), row->chatId(), row->lastModifiers() & Qt::ControlModifier);
        });
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, index](const QPoint &pos) {
            QMenu *menu = makeRowMenu(index, this);
            // popup() returns at once, so the menu has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(row->mapToGlobal(pos));
        });
        m_listLayout->insertWidget(index, row);
        m_rows.append(row);
    }
    // The list is as tall as its rows, so positions below the last row are outside it.
    m_list->setFixedHeight(m_rows.isEmpty() ? 0 : int(m_rows.size()) * (rowHeight + rowSpacing) - rowSpacing);
    m_heading->setVisible(!chats.isEmpty());
    m_scroll->setVisible(!chats.isEmpty());
}

// Ids without a row are kept too; a later setChats marks their rows if those chats appear.
void AssistantChatSidebar::setSelectedIds(const QSet<QUuid> &ids)
{
    m_selected = ids;
    for (AssistantChatRow *row : std::as_const(m_rows))
        row->setSelected(ids.contains(row->chatId()));
}

void AssistantChatSidebar::setInert(bool inert)
{
    m_newChat->setEnabled(!inert);
    m_scroll->setEnabled(!inert);
    m_selection->setEnabled(!inert);
}

// The glyph's colour is part of its pixmap, so it must be drawn again when the palette changes.
// The glyph is found by the object name given in the constructor, and the two must stay the same.
void AssistantChatSidebar::restyle()
{
    const QColor heading = AssistantLabelColors::secondary(this);
    QPalette labelPalette = m_heading->palette();
    labelPalette.setColor(QPalette::WindowText, heading);
    m_heading->setPalette(labelPalette);
    QLabel *glyph = m_newChat->findChild<QLabel *>(QStringLiteral("new-chat-glyph"));
    glyph->setPixmap(AssistantIcons::tinted(QStringLiteral("square.and.pencil"), AssistantPalette::accent(this), 16,
                                            devicePixelRatioF()));
}

// A menu on a selected row acts on the whole selection, one on an unselected row on that row
// alone. With A and B selected, A gives both and C gives only C. An index outside the list gives
// an empty set.
QSet<QUuid> AssistantChatSidebar::targets(int index) const
{
    AssistantChatRow *row = m_rows.value(index);
    if (!row)
        return {};
    return row->isSelected() ? m_selected : QSet<QUuid>{row->chatId()};
}

// The targets are fixed when the menu is made: the action holds its own copy of the ids, so the
// title's count and the deletion agree even if the selection changes while the menu is open.
QMenu *AssistantChatSidebar::makeRowMenu(int index, QWidget *parent)
{
    const QSet<QUuid> chatIds = targets(index);
    auto *menu = new QMenu(parent);
    const QString title = chatIds.size() == 1 ? tr("Delete Chat") : tr("Delete %n Chats", nullptr, int(chatIds.size()));
    QAction *action = menu->addAction(title);
    connect(action, &QAction::triggered, this, [this, chatIds] { Q_EMIT deletionRequested(chatIds); });
    return menu;
}

void AssistantChatSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AssistantPalette::secondarySurface(this));
}

// Restyling sets the palette of the heading, a child, so it does not send this widget another
// palette change.
void AssistantChatSidebar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}
