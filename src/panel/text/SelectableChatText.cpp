/*
 * Shows chat text in an attributed view, either as Markdown or in one plain format. A changed text
 * is stored and a frame requested; when the coalescer reports the frame due, render builds the
 * content and hands it to the view. The constructor calls render directly, so the first text
 * doesn't wait for a frame.
 */
#include "panel/text/SelectableChatText.h"

#include "core/Observable.h"
#include "panel/text/PanelStyle.h"

#include <QFontMetricsF>
#include <QVBoxLayout>

#include <cmath>

SelectableChatText::SelectableChatText(const QString &text, bool markdown, qreal size, const QColor &color,
                                       bool compact, bool offersAddToChat, QWidget *parent)
    : QWidget(parent)
    , m_view(new SelectableAttributedResultText(tr("Chat text"), true, this))
    , m_text(text)
    , m_markdown(markdown)
    , m_size(size)
    , m_color(color)
    , m_compact(compact)
    , m_renderer(color, size)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setSelectionKind(ResultSelectionAction::Kind::Quote);
    m_view->setOffersSelectionAction(offersAddToChat);
    connect(m_view, &SelectableAttributedResultText::selectionActionSent, this,
            &SelectableChatText::addToChatRequested);
    connect(&m_coalescer, &FrameCoalescer::renderDue, this, &SelectableChatText::render);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    render();
}

void SelectableChatText::setText(const QString &text)
{
    // render reads m_text when it runs, so several texts set before one frame show only the last.
    if (assign(m_text, text))
        m_coalescer.request();
}

qreal SelectableChatText::compactWidth(const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    // Lines are measured unwrapped. A widest line of 120.3 gives 121 + 1 = 122, one of 600 is cut
    // to 440, and an empty text gives 1.
    for (const QString &line : text.split(u'\n'))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return qBound<qreal>(1, std::ceil(widest) + 1, 440);
}

void SelectableChatText::render()
{
    const QFont font = PanelStyle::systemFont(m_size);
    if (m_markdown) {
        // update comes before keptBlocks, since the count has to describe the content just
        // produced.
        const AttributedContent &content = m_renderer.update(m_text);
        m_view->setContent(content, m_renderer.keptBlocks());
    } else {
        QTextCharFormat format;
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        format.setForeground(m_color);
        m_view->setContent(AttributedContent::fromPlainText(m_text, format));
    }
    // The limit is set again on each render, so it follows a growing text. It measures m_text
    // itself, so Markdown markers count towards the width.
    if (m_compact)
        m_view->setMaximumWidth(qCeil(compactWidth(m_text, font)));
}
