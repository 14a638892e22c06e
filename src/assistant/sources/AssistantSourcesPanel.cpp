/*
 * Builds the panel that lists a reply's sources, one card per site, with search suggestions below
 * them. The constructor lays out a fixed header over a scrolling list, and clicks on the link rows
 * leave through linkActivated. The list's height follows its content up to a maximum: measure()
 * sets it at construction, on each show and after layout changes. The small widgets at the top
 * paint from the current palette, so cards, rules and glyphs match the panel's surface.
 */
#include "assistant/sources/AssistantSourcesPanel.h"

#include "assistant/sources/AssistantSiteIcon.h"
#include "assistant/sources/SourceLinkRow.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/style/AssistantToneLabel.h"
#include "panel/text/AssistantPalette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A glyph label that re-tints itself when the palette changes.
class GlyphLabel : public QLabel
{
public:
    GlyphLabel(const QString &name, AssistantToneLabel::Tone tone, int size, QWidget *parent = nullptr)
        : QLabel(parent)
        , m_name(name)
        , m_tone(tone)
        , m_size(size)
    {
        // Presses fall through to the widget underneath, so a click on a glyph inside a link row
        // counts as a click on the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAlignment(Qt::AlignCenter);
        apply();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // The colour is baked into the pixmap, so a new palette shows only once the glyph is drawn
        // again.
        if (event->type() == QEvent::PaletteChange)
            apply();
    }

private:
    void apply()
    {
        // Only Accent is told apart here; any other tone is drawn in the secondary colour.
        const QColor color = m_tone == AssistantToneLabel::Tone::Accent ? AssistantPalette::accent(this)
                                                                        : AssistantLabelColors::secondary(this);
        setPixmap(AssistantIcons::tinted(m_name, color, m_size, devicePixelRatioF()));
    }

    QString m_name;
    AssistantToneLabel::Tone m_tone;
    int m_size;
};

// A rounded card in the secondary surface with a 1-pixel outline.
class GroupCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the middle of the 1-pixel pen on pixel centres. On the bare
        // rectangle half the line would fall outside the widget and the rest would blur over two
        // pixels.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        painter.fillPath(path, AssistantPalette::secondarySurface(this));
        painter.setPen(QPen(AssistantPalette::border(this), 1));
        painter.drawPath(path);
    }
};

// A 1-pixel rule in the border colour.
class Rule : public QWidget
{
public:
    explicit Rule(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AssistantPalette::border(this)); }
};

}

AssistantSourcesPanel::AssistantSourcesPanel(const QList<AssistantSourceGroup> &groups,
                                             const QList<AssistantLink> &suggestions, QWidget *parent)
    : QFrame(parent)
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
{
    setObjectName(QStringLiteral("assistant-sources-panel"));
    setFixedWidth(Width);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    headerRow->setSpacing(6);
    // Sources decide the header. With both sources and suggestions it reads "Sources" and the
    // suggestions get their own heading below; with suggestions alone the header names them.
    const bool hasSources = !groups.isEmpty();
    headerRow->addWidget(new GlyphLabel(hasSources ? QStringLiteral("link") : QStringLiteral("magnifyingglass"),
                                        AssistantToneLabel::Tone::Accent, 15, header));
    auto *title = new AssistantToneLabel(hasSources ? tr("Sources") : tr("Search suggestions"),
                                         AssistantToneLabel::Tone::Primary, 15, QFont::DemiBold, header);
    title->setAccessibleDescription(QStringLiteral("header"));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    outer->addWidget(header);
    outer->addWidget(new Rule(this));

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    for (const AssistantSourceGroup &group : groups)
        column->addWidget(groupCard(group));
    if (!suggestions.isEmpty()) {
        auto *section = new QWidget(m_content);
        auto *sectionColumn = new QVBoxLayout(section);
        sectionColumn->setContentsMargins(0, 0, 0, 0);
        sectionColumn->setSpacing(4);
        auto *heading = new AssistantToneLabel(tr("Google Search suggestions"), AssistantToneLabel::Tone::Secondary, 11,
                                               QFont::DemiBold, section);
        heading->setContentsMargins(4, 0, 0, 0);
        sectionColumn->addWidget(heading);
        // A suggestion's tooltip repeats its title, which may be cut to two lines in the row; its
        // URL is not shown.
        for (const AssistantLink &link : suggestions)
            sectionColumn->addWidget(linkRow(QStringLiteral("magnifyingglass"), link, link.title, link.title));
        column->addWidget(section);
    }
    // Takes up spare height, so a short list keeps its cards at the top instead of spreading them
    // out.
    column->addStretch(1);

    m_scroll->setWidget(m_content);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the viewport and the content left unfilled, the surface painted by paintEvent() shows
    // between the cards.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false); // setWidget() turned it on
    m_scroll->setFixedHeight(m_listHeight);
    outer->addWidget(m_scroll);
    // The filter hears only later layout requests, so the first height is taken directly by the
    // call below.
    m_content->installEventFilter(this);
    measure();
}

// A site with one link becomes a single clickable row holding the icon, title and host. Otherwise
// the card gets a header that does not react to clicks, with the site and its link count, and then
// one row per link. The caller places the returned card in the list.
QWidget *AssistantSourcesPanel::groupCard(const AssistantSourceGroup &group)
{
    auto *card = new GroupCard(m_content);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (group.links.size() == 1) {
        const AssistantLink &link = group.links.first();
        auto *row = new SourceLinkRow(link.url, AssistantSourceLinks::singleRowTooltip(link), card);
        connect(row, &SourceLinkRow::activated, this, &AssistantSourcesPanel::linkActivated);
        QHBoxLayout *layout = row->rowLayout();
        layout->setContentsMargins(9, 9, 9, 9);
        layout->addWidget(new AssistantSiteIcon(group.host, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        // An untitled link to /docs/intro shows "intro" with the host beneath. With the path "/"
        // there is nothing to show as a title, so the host takes the title's place and is not
        // repeated.
        if (const auto shown = AssistantSourceLinks::displayTitle(link)) {
            auto *titleLabel =
                new AssistantToneLabel(*shown, AssistantToneLabel::Tone::Primary, 12, QFont::DemiBold, row);
            titleLabel->setMaximumLines(2);
            texts->addWidget(titleLabel);
            texts->addWidget(
                new AssistantToneLabel(group.host, AssistantToneLabel::Tone::Secondary, 11, QFont::Normal, row));
        } else {
            texts->addWidget(
                new AssistantToneLabel(group.host, AssistantToneLabel::Tone::Primary, 12, QFont::DemiBold, row));
        }
        layout->addLayout(texts, 1);
        layout->addSpacing(4);
        layout->addWidget(
            new GlyphLabel(QStringLiteral("arrow.up.right"), AssistantToneLabel::Tone::Secondary, 9, row));
        // Lets the row receive clicks made on its text. This has to follow the last addWidget(),
        // since it reaches only labels that already exist; the site icon sets the same attribute
        // itself.
        for (QLabel *label : row->findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(row);
        return card;
    }

    auto *header = new QWidget(card);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(9, 9, 9, 9);
    headerRow->setSpacing(9);
    headerRow->addWidget(new AssistantSiteIcon(group.host, header));
    headerRow->addWidget(
        new AssistantToneLabel(group.host, AssistantToneLabel::Tone::Primary, 12, QFont::DemiBold, header), 1);
    headerRow->addSpacing(4);
    auto *count = new AssistantToneLabel(tr("%n references", nullptr, int(group.links.size())),
                                         AssistantToneLabel::Tone::Secondary, 11, QFont::Normal, header);
    count->setObjectName(QStringLiteral("references"));
    headerRow->addWidget(count);
    column->addWidget(header);

    for (qsizetype i = 0; i < group.links.size(); ++i) {
        const AssistantLink &link = group.links.at(i);
        auto *divider = new QWidget(card);
        auto *dividerRow = new QHBoxLayout(divider);
        // The left margin equals the row's padding, so the rule starts in line with the row's
        // content and runs to the card's right edge.
        dividerRow->setContentsMargins(9, 0, 0, 0);
        dividerRow->addWidget(new Rule(divider));
        column->addWidget(divider);
        // The index counts from 0 and the fallback title from 1: a third link with no title of its
        // own is passed 2 and reads "Reference 3".
        column->addWidget(linkRow(QStringLiteral("link"), link, AssistantSourceLinks::groupRowTitle(link, i),
                                  AssistantSourceLinks::groupRowTooltip(link, i)));
    }
    return card;
}

// Makes the compact row shared by suggestions and multi-link cards. It is created under m_content,
// and the layout the caller adds it to moves it to that layout's own widget.
QWidget *AssistantSourcesPanel::linkRow(const QString &icon, const AssistantLink &link, const QString &title,
                                        const QString &tooltip)
{
    auto *row = new SourceLinkRow(link.url, tooltip, m_content);
    connect(row, &SourceLinkRow::activated, this, &AssistantSourcesPanel::linkActivated);
    QHBoxLayout *layout = row->rowLayout();
    layout->setContentsMargins(9, 7, 9, 7);
    auto *glyph = new GlyphLabel(icon, AssistantToneLabel::Tone::Accent, 10, row);
    // A fixed glyph column keeps the titles aligned whichever glyph a row has.
    glyph->setFixedWidth(17);
    layout->addWidget(glyph);
    auto *titleLabel = new AssistantToneLabel(title, AssistantToneLabel::Tone::Primary, 12, QFont::Normal, row);
    titleLabel->setMaximumLines(2);
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(titleLabel, 1);
    layout->addSpacing(4);
    layout->addWidget(new GlyphLabel(QStringLiteral("arrow.up.right"), AssistantToneLabel::Tone::Secondary, 9, row));
    return row;
}

// Fits the scroll area to the list. Wrapped titles make the height depend on the width, so the
// layout is asked for its height at the width left beside a vertical scroll bar. That width is
// used even when no bar is needed, so a bar that appears does not make the text taller than
// measured.
void AssistantSourcesPanel::measure()
{
    const int width = Width - m_scroll->verticalScrollBar()->sizeHint().width();
    QLayout *layout = m_content->layout();
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // An empty height becomes 1, and anything above MaxListHeight is cut to it and scrolls.
    m_listHeight = std::clamp(height, 1, MaxListHeight);
    m_scroll->setFixedHeight(m_listHeight);
    // Compares the uncut height, because m_listHeight can no longer exceed the maximum.
    m_scroll->setVerticalScrollBarPolicy(height > MaxListHeight ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

bool AssistantSourcesPanel::event(QEvent *event)
{
    // Style and fonts may have changed since construction, so the height is taken again before the
    // base class handles the show.
    if (event->type() == QEvent::Show)
        measure();
    return QFrame::event(event);
}

// The filter runs before m_content handles the request, so measuring here would still see the old
// layout. The zero timer waits for the next turn of the event loop, and with this panel as its
// context it does not fire once the panel is gone. The event itself is passed on, which the layout
// needs to do its work.
bool AssistantSourcesPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Measured again after every layout change of the list.
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, [this] { measure(); });
    return QFrame::eventFilter(watched, event);
}

void AssistantSourcesPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AssistantPalette::surface(this));
    // A popup has no frame of its own here: a hairline keeps it apart from the window under it.
    painter.setPen(AssistantPalette::border(this));
    // A 1-pixel pen draws one pixel beyond the rectangle's width and height. For a widget 100
    // wide, the reduced width of 99 puts the right edge on column 99, the last visible one.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
