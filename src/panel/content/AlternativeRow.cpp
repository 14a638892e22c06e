/*
 * Builds one alternative as a card and turns double clicks on it into replace or copy requests.
 * Hover makes a round trip: the row reports the pointer with hoverChanged, and its look changes
 * only when the owner calls setHovered. The chip's width works the same way: the row measures what
 * its label needs and announces it, and an owner may then give it a wider frame with
 * setChipFrameWidth. Requests carry the expression as it was received, not the paragraphized text
 * on screen.
 */
#include "panel/content/AlternativeRow.h"

#include "core/Observable.h"
#include "panel/content/ContentLabel.h"
#include "panel/content/ResultCardBackground.h"
#include "panel/content/SymbolIcon.h"
#include "panel/text/BodySizeFollower.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/SelectableResultText.h"
#include "panel/text/TextHelpers.h"
#include "readaloud/SpeakButton.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Hue = SystemColors::Hue;

// The chip's margins and the width calculations share this value; if they differed, a label would
// get more or less room than its frame leaves.
constexpr int ChipPadding = 16; // left and right of the chip's label together

// Paints the label chip's rounded background behind the label.
class ChipBackground : public QWidget
{
public:
    ChipBackground(std::optional<int> listIndex, QWidget *parent)
        : QWidget(parent)
        , m_listIndex(listIndex)
    {
        // Keeps the chip from taking clicks meant for the card under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AlternativeRow::chipColor(m_listIndex));
        painter.drawRoundedRect(rect(), 4, 4);
    }

private:
    std::optional<int> m_listIndex;
};

} // namespace

AlternativeRow::AlternativeRow(const GrammarAlternative &alternative, bool canReplace, std::optional<int> listIndex,
                               QWidget *parent)
    : QWidget(parent)
    , m_alternative(alternative)
    , m_canReplace(canReplace)
    , m_listIndex(listIndex)
    , m_bodySize(new BodySizeFollower(this))
    , m_card(new ResultCardBackground({Hue::Green, 0.05}, this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_card);
    m_card->setStroke(ResultCardBackground::Paint{Hue::Green, 0.2});
    m_card->setHasDoubleClickAction(true);
    connect(m_card, &ResultCardBackground::doubleClicked, this, &AlternativeRow::rowAction);

    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);

    // The chip sits centred in a frame of a fixed width, so the expressions of a list line up.
    m_chipFrame = new QWidget(m_card);
    // This also covers the chip inside the frame, so a double click on the label reaches the card
    // and runs the row action.
    m_chipFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *chipFrameLayout = new QHBoxLayout(m_chipFrame);
    chipFrameLayout->setContentsMargins(0, 0, 0, 0);
    auto *chipBackground = new ChipBackground(listIndex, m_chipFrame);
    auto *chipLayout = new QHBoxLayout(chipBackground);
    chipLayout->setContentsMargins(ChipPadding / 2, 4, ChipPadding / 2, 4);
    m_chip = new ContentLabel(alternative.label, 10, QFont::Bold, ContentLabel::Tone::White, chipBackground);
    m_chip->setAlignment(Qt::AlignCenter);
    chipLayout->addWidget(m_chip);
    chipFrameLayout->addWidget(chipBackground, 0, Qt::AlignCenter);
    row->addWidget(m_chipFrame, 0, Qt::AlignVCenter);

    auto *block = new QVBoxLayout;
    block->setSpacing(2);
    block->setContentsMargins(10, 0, 0, 0);
    m_expression = new SelectableResultText(m_card);
    m_expression->setBold(true);
    m_expression->setText(TextHelpers::paragraphize(alternative.expression));
    m_expression->setWaitsForDoubleClick(true);
    // The expression lies on top of the card and handles the mouse itself for selecting text, so
    // its double click is connected to the row action separately.
    connect(m_expression, &SelectableResultText::doubleClicked, this, &AlternativeRow::rowAction);
    connect(m_expression, &SelectableResultText::textSelected, this, &AlternativeRow::textSelected);
    connect(m_expression, &SelectableResultText::askRequested, this, &AlternativeRow::askRequested);
    block->addWidget(m_expression);
    // Without a note no label is made, and noteLabel() stays null.
    if (!alternative.note.isEmpty()) {
        m_note = new ContentLabel(alternative.note, 10, QFont::Normal, ContentLabel::Tone::Secondary, m_card);
        block->addWidget(m_note);
    }
    row->addLayout(block, 1);

    m_speakerSlot = new QWidget(m_card);
    auto *speakerLayout = new QHBoxLayout(m_speakerSlot);
    speakerLayout->setContentsMargins(0, 0, 6, 0);
    // A hidden widget takes no room in the layout, so the row has no gap until setSpeakText shows
    // the slot.
    m_speakerSlot->hide();
    row->addWidget(m_speakerSlot, 0, Qt::AlignVCenter);

    m_copyIcon = new SymbolIcon(QStringLiteral("doc.on.doc"), 10, m_card);
    m_copyIcon->setFixedSize(22, 22);
    m_copyIcon->setToolTip(tr("Double-click to copy"));
    connect(m_copyIcon, &SymbolIcon::doubleClicked, this, [this] { Q_EMIT copyRequested(m_alternative.expression); });
    row->addWidget(m_copyIcon, 0, Qt::AlignVCenter);
    // Without permission to replace, m_replaceIcon stays null, and code that goes over the icons
    // has to check for it.
    if (canReplace) {
        m_replaceIcon = new SymbolIcon(QStringLiteral("arrow.turn.down.left"), 10, m_card);
        m_replaceIcon->setFixedSize(22, 22);
        m_replaceIcon->setTone(SymbolIcon::Tone::Blue);
        m_replaceIcon->setToolTip(tr("Double-click to replace"));
        connect(m_replaceIcon, &SymbolIcon::doubleClicked, this,
                [this] { Q_EMIT replaceRequested(m_alternative.expression); });
        row->addWidget(m_replaceIcon, 0, Qt::AlignVCenter);
    }

    connect(m_bodySize, &BodySizeFollower::bodySizeChanged, this, &AlternativeRow::applyBodySize);
    // The chip set its first font in its own constructor, before this filter existed, so the first
    // measurement is made by the direct call below. The call to applyHover likewise gives the
    // icons their unhovered state.
    m_chip->installEventFilter(this);
    applyBodySize();
    applyHover();
}

// Positions beyond the palette start over. With five colours, index 7 gives 7 % 5 = 2, orange.
// Adding the count before the second modulo keeps a negative index in range: -1 % 5 is -1 in C++,
// and (-1 + 5) % 5 = 4, indigo.
QColor AlternativeRow::chipColor(std::optional<int> listIndex)
{
    static const Hue palette[] = {Hue::Blue, Hue::Purple, Hue::Orange, Hue::Teal, Hue::Indigo};
    if (!listIndex)
        return SystemColors::color(Hue::Gray);
    const int count = int(std::size(palette));
    return SystemColors::color(palette[((*listIndex % count) + count) % count]);
}

// setFixedWidth sets the minimum at once, while width() may still be old until the layout has run.
// A list can therefore compare this value right after setting it.
int AlternativeRow::chipFrameWidth() const
{
    return m_chipFrame->minimumWidth();
}

// The text is built again from the stored expression, not from what is shown, so repeated calls do
// not pile up line breaks.
void AlternativeRow::setSourceText(const std::optional<QString> &sourceText)
{
    m_expression->setText(TextHelpers::paragraphize(m_alternative.expression, sourceText));
}

void AlternativeRow::setHovered(bool hovered)
{
    if (assign(m_hovered, hovered))
        applyHover();
}

void AlternativeRow::setOffersAsk(bool offers)
{
    m_expression->setOffersAsk(offers);
}

void AlternativeRow::setHighlightedWord(std::optional<int> index)
{
    m_expression->setHighlightedWord(index);
}

// The speaker is made on the first text and then kept. Later texts are passed to the same button,
// and no text only hides the slot, so speaker() may return a button that is not on show.
void AlternativeRow::setSpeakText(const std::optional<QString> &text)
{
    if (m_speakText == text)
        return;
    m_speakText = text;
    if (text && !m_speaker) {
        m_speaker = new SpeakButton(*text, m_speakerSlot);
        m_speakerSlot->layout()->addWidget(m_speaker);
    } else if (text) {
        m_speaker->setText(*text);
    }
    m_speakerSlot->setVisible(text.has_value());
}

// Only reports the pointer. Setting m_hovered here would bypass the owner, which decides which one
// of its rows is hovered.
void AlternativeRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void AlternativeRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

// Shared by the card and the expression, so both do the same thing. The icons do not come through
// here: each has its own fixed request.
void AlternativeRow::rowAction()
{
    if (m_canReplace)
        Q_EMIT replaceRequested(m_alternative.expression);
    else
        Q_EMIT copyRequested(m_alternative.expression);
}

// Works out the least frame width the label needs and takes it. With a scaled common width of 70,
// a longest word of 62 and a smaller minimum size hint, the need is max(70, 62 + 16) = 78.
void AlternativeRow::applyBodySize()
{
    // The chip's label follows the size on its own, before or after this row: its font's change
    // measures the chip again (eventFilter).
    const QFontMetrics metrics(m_chip->font());
    int longestWord = 0;
    for (const QString &word : m_alternative.label.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longestWord = qMax(longestWord, metrics.horizontalAdvance(word) + 1);
    // The label's own least width counts too: at small sizes Qt wraps it no narrower than that.
    m_neededChipFrameWidth = std::max({qRound(PanelStyle::scaled(70, m_bodySize->bodySize())),
                                       longestWord + ChipPadding, m_chip->minimumSizeHint().width() + ChipPadding});
    // The row takes its own width before it announces the need. A list answers the signal by
    // setting the common width, which this call would overwrite if it came second.
    setChipFrameWidth(m_neededChipFrameWidth);
    Q_EMIT neededChipFrameWidthChanged();
}

void AlternativeRow::setChipFrameWidth(int width)
{
    m_chipFrame->setFixedWidth(width);
    // A label longer than the frame wraps inside it rather than being cut. The label is given its
    // width and the height of its lines at that width: left to itself, a wrapping label picks a
    // narrower width than it is then given the height for, and its second line is cut off.
    const int room = qMax(1, width - ChipPadding);
    const int oneLine = QFontMetrics(m_chip->font()).horizontalAdvance(m_alternative.label) + 1;
    const int labelWidth = qMin(oneLine, room);
    m_chip->setMaximumWidth(room);
    m_chip->setMinimumWidth(labelWidth);
    // The height depends on the width just chosen, so it has to be worked out again whenever the
    // width or the font changes.
    m_chip->setMinimumHeight(m_chip->heightForWidth(labelWidth));
}

// Only listens: the event goes on to the label as usual. Measuring sets sizes and no font, so it
// does not trigger itself.
bool AlternativeRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_chip && event->type() == QEvent::FontChange)
        applyBodySize();
    return QWidget::eventFilter(watched, event);
}

// Brings the card's colours and both icons in line with m_hovered.
void AlternativeRow::applyHover()
{
    m_card->setFill(m_hovered ? ResultCardBackground::Paint{Hue::Blue, 0.08}
                              : ResultCardBackground::Paint{Hue::Green, 0.05});
    m_card->setStroke(m_hovered ? ResultCardBackground::Paint{Hue::Blue, 0.3}
                                : ResultCardBackground::Paint{Hue::Green, 0.2});
    // An unhovered icon passes its clicks to the card, whose double click is the row action.
    for (SymbolIcon *icon : {m_copyIcon, m_replaceIcon}) {
        if (!icon)
            continue;
        // The icons are made transparent rather than hidden. They keep their room in the layout,
        // so the expression does not wrap anew when the pointer enters.
        icon->setOpacity(m_hovered ? 1.0 : 0.0);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents, !m_hovered);
    }
}
