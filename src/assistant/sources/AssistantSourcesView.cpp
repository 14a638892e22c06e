/*
 * Paints and drives the clickable capsule that leads to a reply's links. The constructor filters
 * both link lists and groups the sources by host, and those results stay fixed. With no usable
 * link the widget is hidden and its labels stay null, so the methods that use them test isEmpty()
 * first. A click toggles setPresented(), which builds a new panel for each opening and passes its
 * linkActivated signal on. The QPointer to that panel doubles as the open state.
 */
#include "assistant/sources/AssistantSourcesView.h"

#include "assistant/sources/AssistantSourcesPanel.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/style/AssistantToneLabel.h"
#include "panel/text/AssistantPalette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

// m_groups is built from the filtered m_sources, so the header must keep m_sources declared before
// it: members initialise in declaration order.
AssistantSourcesView::AssistantSourcesView(const QList<AssistantLink> &sources, const QList<AssistantLink> &suggestions,
                                           QWidget *parent)
    : QAbstractButton(parent)
    , m_sources(AssistantSourceLinks::validLinks(sources))
    , m_suggestions(AssistantSourceLinks::validLinks(suggestions))
    , m_groups(AssistantSourceLinks::groupsByHost(m_sources))
{
    setObjectName(QStringLiteral("assistant-sources"));
    setAccessibleName(QStringLiteral("assistant-sources"));
    setCursor(Qt::PointingHandCursor);
    if (isEmpty()) {
        setVisible(false);
        setFixedSize(0, 0);
        return;
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 5, 9, 5);
    layout->setSpacing(6);
    m_icon = new QLabel(this);
    m_title = new AssistantToneLabel(m_sources.isEmpty() ? tr("Search suggestions") : tr("Sources"),
                                     AssistantToneLabel::Tone::Primary, 11, QFont::Medium, this);
    layout->addWidget(m_icon);
    layout->addWidget(m_title);
    if (!m_sources.isEmpty()) {
        m_count = new AssistantToneLabel(QLocale().toString(qlonglong(m_sources.size())),
                                         AssistantToneLabel::Tone::Secondary, 11, QFont::Medium, this);
        layout->addWidget(m_count);
    }
    m_chevron = new QLabel(this);
    layout->addWidget(m_chevron);
    // Has to run once all the labels exist. Without it they would be the widgets under the cursor,
    // not the button.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    applyColors();
    connect(this, &QAbstractButton::clicked, this, [this] { setPresented(!isPresented()); });
}

QString AssistantSourcesView::labelText() const
{
    if (isEmpty())
        return QString();
    return m_count ? m_title->text() + u' ' + m_count->text() : m_title->text();
}

QSize AssistantSourcesView::sizeHint() const
{
    // An empty view has no layout, so the test must come before layout() is used.
    return isEmpty() ? QSize(0, 0) : QAbstractButton::sizeHint().expandedTo(layout()->sizeHint());
}

AssistantSourcesView::~AssistantSourcesView() = default;

AssistantSourcesPanel *AssistantSourcesView::panel() const
{
    return m_panel;
}

bool AssistantSourcesView::isPresented() const
{
    // WA_DeleteOnClose deletes the panel from the event loop, so this stays true for a moment
    // after close().
    return !m_panel.isNull();
}

void AssistantSourcesView::setPresented(bool presented)
{
    if (presented == isPresented() || isEmpty())
        return;
    if (!presented) {
        m_panel->close();
        return;
    }
    m_panel = new AssistantSourcesPanel(m_groups, m_suggestions, this);
    // The panel is a child of this button; the Popup flag turns it into a window of its own, which
    // is why it is placed in global coordinates.
    m_panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    m_panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_panel, &AssistantSourcesPanel::linkActivated, this, &AssistantSourcesView::linkActivated);
    m_panel->adjustSize();
    QPoint below = mapToGlobal(QPoint(0, height() + 4));
    m_panel->move(below);
    m_panel->show();
}

void AssistantSourcesView::applyColors()
{
    if (isEmpty())
        return;
    const qreal dpr = devicePixelRatioF();
    m_icon->setPixmap(
        AssistantIcons::tinted(m_sources.isEmpty() ? QStringLiteral("magnifyingglass") : QStringLiteral("link"),
                               AssistantPalette::accent(this), 10, dpr));
    m_chevron->setPixmap(
        AssistantIcons::tinted(QStringLiteral("chevron.down"), AssistantLabelColors::secondary(this), 8, dpr));
}

bool AssistantSourcesView::event(QEvent *event)
{
    // The tint is baked into the icon pixmaps, so a new palette means drawing them again.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    return QAbstractButton::event(event);
}

void AssistantSourcesView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-wide outline inside the widget: at height 24 the capsule is
    // 23 high with radius 11.5, and its top stroke covers 0 to 1.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    painter.fillPath(path, AssistantPalette::secondarySurface(this));
    painter.setPen(QPen(AssistantPalette::border(this), 1));
    painter.drawPath(path);
}
