#include "assistant/window/AssistantReferenceView.h"

#include "assistant/window/AssistantButtonStyle.h"
#include "assistant/window/AssistantIcons.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/SelectableChatText.h"

#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>

AssistantReferenceView::AssistantReferenceView(const AssistantContext &context, bool offersAddToChat,
                                               const QFont &font, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_offersAddToChat(offersAddToChat)
    , m_font(font)
    , m_color(color)
    , m_header(new AssistantButton(this))
    , m_chevron(new QLabel(m_header))
    , m_glyph(new QLabel(m_header))
    , m_title(new QLabel(m_header))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_header->faceLayout()->setSpacing(6);
    m_chevron->setFixedSize(10, 10);
    m_glyph->setFixedSize(12, 12);
    m_title->setFont(font);
    m_title->setWordWrap(true);
    m_title->setTextFormat(Qt::PlainText);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, color);
    m_title->setPalette(palette);
    const bool hasSelection = context.selection.has_value();
    m_glyph->setPixmap(AssistantIcons::tinted(hasSelection ? QStringLiteral("quote.opening") : QStringLiteral("clock"),
                                              color, 12, devicePixelRatioF()));
    m_title->setText(title());
    // A wrapping label asks for little width: let the title have its line, up to the card's width.
    const int titleRoom = maxWidth - 10 - 12 - 2 * 6;
    m_title->setMinimumWidth(qMin(QFontMetrics(font).horizontalAdvance(title()) + 1, titleRoom));
    if (hasSelection) {
        // At most two lines of the selection.
        m_title->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2);
    }
    m_header->addToFace(m_chevron, 0, Qt::AlignTop);
    m_header->addToFace(m_glyph, 0, Qt::AlignTop);
    m_header->addToFace(m_title, 1);
    m_header->setText(m_title->text());
    m_header->setAccessibleName(m_title->text());
    connect(m_header, &QAbstractButton::clicked, this, &AssistantReferenceView::toggle);
    layout->addWidget(m_header);
    refreshHeader();
}

QString AssistantReferenceView::title() const
{
    if (m_context.selection)
        return *m_context.selection;
    const int count = m_context.recentActivity ? int(m_context.recentActivity->size()) : 0;
    return tr("%n recent translations", nullptr, count);
}

void AssistantReferenceView::toggle()
{
    m_expanded = !m_expanded;
    if (m_expanded && !m_body)
        buildBody();
    if (m_body)
        m_body->setVisible(m_expanded);
    // Opened, the card takes its full width so the texts behind it can wrap at a readable measure.
    setMinimumWidth(m_expanded ? maxWidth : 0);
    refreshHeader();
}

void AssistantReferenceView::refreshHeader()
{
    QColor chevron = m_color;
    m_chevron->setPixmap(AssistantIcons::tinted(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                                chevron, 9, devicePixelRatioF()));
    m_header->setAccessibleDescription(m_expanded ? tr("Expanded") : tr("Collapsed"));
}

void AssistantReferenceView::buildBody()
{
    m_body = new QScrollArea(this);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setWidgetResizable(true);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 0, 0);
    column->setSpacing(8);
    const QColor label = palette().color(QPalette::Text);
    auto addText = [&](const QString &text) {
        auto *view = new SelectableChatText(text, false, 12, label, false, m_offersAddToChat, content);
        connect(view, &SelectableChatText::addToChatRequested, this, &AssistantReferenceView::addToChatRequested);
        column->addWidget(view);
    };
    auto addHeading = [&](const QString &text) {
        auto *heading = new QLabel(text, content);
        QFont font = m_font;
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
        column->addWidget(heading);
    };
    if (m_context.original && m_context.translation) {
        addHeading(tr("Original"));
        addText(*m_context.original);
        addHeading(m_context.selectedFrom == AssistantContext::SelectionSource::WordLookup ? tr("Word Lookup")
                                                                                             : tr("Translation"));
        addText(*m_context.translation);
    } else if (m_context.recentActivity) {
        for (const AssistantContext::StudyItem &item : *m_context.recentActivity) {
            addText(item.original);
            addText(item.result);
        }
    }
    column->addStretch(1);
    m_body->setWidget(content);
    content->setAutoFillBackground(false);
    m_body->setFixedHeight(qMin(maxBodyHeight, content->sizeHint().height()));
    layout()->addWidget(m_body);
}
