/*
 * Helper functions that build the common parts of the result views: a scrolling column, sections,
 * dividers, cards and a marker. The makers parent what they create to the widget passed in, so Qt
 * deletes it with that widget, and some hand back the inner layout for the caller to fill. Two
 * further helpers keep a view's font at the body size and set the panel's title.
 */
#include "panel/content/ContentScaffold.h"

#include "panel/UnifiedPanelState.h"
#include "panel/text/BodySizeFollower.h"
#include "panel/text/PanelStyle.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ContentScaffold {

namespace {

class Divider : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The colour is fetched at each paint, so the line needs no update of its own when the colour
    // changes.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), PanelStyle::separatorColor()); }
};

} // namespace

// Returns the layout to fill and hands the scroll area back through scrollArea, which must not be
// null. The owner must not have a layout yet, since one is installed on it here.
QVBoxLayout *makeScrollColumn(QWidget *owner, QScrollArea **scrollArea, int spacing, int padding)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, so wrapping text wraps to the panel. With the bars
    // off, the content can still be scrolled by wheel or code.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QWidget;
    column->setAutoFillBackground(false);
    // It draws nothing itself: growing with a streamed reply repaints only what is new, not
    // every card above.
    column->setAttribute(Qt::WA_StaticContents);
    auto *layout = new QVBoxLayout(column);
    layout->setSpacing(spacing);
    layout->setContentsMargins(padding, padding, padding, padding);
    // The column gets its layout before it is handed over, as QScrollArea requires for the content
    // to show. The scroll area then owns it, which is why it was made without a parent.
    scroll->setWidget(column);
    outer->addWidget(scroll);
    *scrollArea = scroll;
    return layout;
}

QWidget *makeSection(QWidget *parent, int spacing, QVBoxLayout **layout)
{
    auto *section = new QWidget(parent);
    section->setAttribute(Qt::WA_StaticContents);
    auto *sectionLayout = new QVBoxLayout(section);
    sectionLayout->setContentsMargins(0, 0, 0, 0);
    sectionLayout->setSpacing(spacing);
    // A caller that has no use for the layout may pass null; makeCard allows the same.
    if (layout)
        *layout = sectionLayout;
    return section;
}

QWidget *makeDivider(QWidget *parent)
{
    auto *divider = new Divider(parent);
    divider->setFixedHeight(1);
    divider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return divider;
}

QWidget *makeBottomMarker(QWidget *parent, const QString &identifier)
{
    auto *marker = new QWidget(parent);
    // The object name lets findChild find the marker among the view's children.
    marker->setObjectName(identifier);
    marker->setFixedHeight(1);
    marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    return marker;
}

ResultCardBackground *makeCard(QWidget *parent, ResultCardBackground::Paint fill,
                               std::optional<ResultCardBackground::Paint> stroke, int padding, QVBoxLayout **layout)
{
    auto *card = new ResultCardBackground(fill, parent);
    card->setStroke(stroke);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(padding, padding, padding, padding);
    cardLayout->setSpacing(0);
    if (layout)
        *layout = cardLayout;
    return card;
}

// Sets the font once at the start and again at each later change. The view is the connection's
// context object, so the connection ends with it and the captured pointer is not used afterwards.
void followBodyFont(QWidget *view)
{
    auto *size = new BodySizeFollower(view);
    const auto apply = [view](int bodySize) { view->setFont(PanelStyle::systemFont(bodySize)); };
    QObject::connect(size, &BodySizeFollower::bodySizeChanged, view, apply);
    apply(size->bodySize());
}

// Without a panel state the call does nothing, so a view can be used outside a panel.
void updatePanelTitle(UnifiedPanelState *panelState, const QString &title)
{
    if (panelState)
        panelState->setPanelTitle(title);
}

} // namespace ContentScaffold
