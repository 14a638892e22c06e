/*
 * Shows a result text with up to two tinted ranges, a numbered word and a lookup range. Setters
 * store their value and request a frame, and render then reads the whole state and rebuilds the
 * content from it. Clicks and selections reported by the inner view leave as this widget's own
 * signals, with a sent selection going out as askRequested.
 */
#include "panel/text/SelectableResultText.h"

#include "core/Observable.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/PlainText.h"

#include <QVBoxLayout>

SelectableResultText::SelectableResultText(QWidget *parent)
    : QWidget(parent)
    , m_view(new SelectableAttributedResultText(tr("Result text"), false, this))
    , m_bodySize(new BodySizeFollower(this))
{
    connect(&m_coalescer, &FrameCoalescer::renderDue, this, &SelectableResultText::render);
    // Connected to request and not to render, so a size change shares one frame with text or
    // highlight changes made around the same time.
    connect(m_bodySize, &BodySizeFollower::bodySizeChanged, &m_coalescer, &FrameCoalescer::request);
    connect(m_view, &SelectableAttributedResultText::wordClicked, this, &SelectableResultText::wordClicked);
    connect(m_view, &SelectableAttributedResultText::doubleClicked, this, &SelectableResultText::doubleClicked);
    connect(m_view, &SelectableAttributedResultText::textSelected, this, &SelectableResultText::textSelected);
    connect(m_view, &SelectableAttributedResultText::selectionActionSent, this, &SelectableResultText::askRequested);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setSelectionKind(ResultSelectionAction::Kind::Ask);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    render();
}

AttributedContent SelectableResultText::attributedText(const QString &text, int bodySize, bool bold,
                                                       std::optional<int> highlightedWord,
                                                       std::optional<TextHelpers::TextRange> lookupRange)
{
    QTextCharFormat format;
    format.setFont(PanelStyle::systemFont(bodySize, bold ? QFont::DemiBold : QFont::Normal),
                   QTextCharFormat::FontPropertiesAll);
    format.setForeground(PanelStyle::labelColor());
    // Ranges count in the shown string, where CR LF is one line break.
    const QString shown = PlainText::withUnixLineEnds(text);
    AttributedContent content = AttributedContent::fromPlainText(shown, format);
    // The word is looked up in the shown string, so its range fits the content. A number without a
    // matching word adds no tint.
    if (highlightedWord) {
        if (const auto range = TextHelpers::numberedWordRange(shown, *highlightedWord))
            content.addBackground(range->location, range->length, PanelStyle::controlAccentColor(0.25));
    }
    // Text and range are set by separate calls, so a range may not fit the current text. One that
    // doesn't fit is dropped whole, not clipped: in "a\r\nb", shown as 3 units, location 2 with
    // length 1 ends at 3 and is tinted, while length 2 ends at 4 and is ignored.
    if (lookupRange && lookupRange->location >= 0 && lookupRange->length >= 0 && lookupRange->end() <= shown.size())
        content.addBackground(lookupRange->location, lookupRange->length, PanelStyle::controlAccentColor(0.24));
    return content;
}

void SelectableResultText::setBodySize(int bodySize)
{
    // No frame is requested here; the coalescer hears of a new size through bodySizeChanged.
    m_bodySize->setExplicit(bodySize);
}

void SelectableResultText::setText(const QString &text)
{
    if (assign(m_text, text))
        m_coalescer.request();
}

void SelectableResultText::setBold(bool bold)
{
    if (assign(m_bold, bold))
        m_coalescer.request();
}

void SelectableResultText::setHighlightedWord(std::optional<int> index)
{
    // An empty index is a value like the others and removes the tint at the next render.
    if (assign(m_highlightedWord, index))
        m_coalescer.request();
}

void SelectableResultText::setLookupRange(std::optional<TextHelpers::TextRange> range)
{
    if (assign(m_lookupRange, range))
        m_coalescer.request();
}

void SelectableResultText::render()
{
    // The view was built without keeping selections on append, so a new text clears the selection,
    // while a render that changes only tints or fonts leaves it where it still fits.
    m_view->setContent(attributedText(m_text, m_bodySize->bodySize(), m_bold, m_highlightedWord, m_lookupRange));
}
