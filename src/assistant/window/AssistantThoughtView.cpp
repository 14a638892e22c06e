/*
 * Shows a reasoning summary under a toggle button, in a box whose height follows its content up to
 * a limit. setSummary and toggle change the state, and refresh turns that state into the button's
 * icon, label and accessible texts. The height comes from measure, which toggle calls on opening
 * and the event filter calls when the box's content is laid out or resized. Following the end
 * takes two parts: a direct scroll when the text changes, and the scroll bar's range signal for
 * layout that settles later, switched on by the box's "followsEnd" property.
 */
#include "assistant/window/AssistantThoughtView.h"

#include "assistant/style/AssistantButtonStyle.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantSpinner.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/window/AssistantLinkWatcher.h"
#include "assistant/window/AssistantThoughtScrollHandoff.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/SelectableChatText.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace {
// The box: a scroll area on a faint rounded fill.
class ThoughtBox : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Painting goes to the viewport, which is why the constructor turns off its own
        // background: a filled one would show square behind the rounded corners.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Text);
        fill.setAlphaF(0.06); // a faint tint of the text colour
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(viewport()->rect()), 9, 9);
        QScrollArea::paintEvent(event);
    }
};
}

AssistantThoughtView::AssistantThoughtView(QWidget *parent)
    : QWidget(parent)
    , m_toggle(new AssistantButton(this))
    , m_spinner(new AssistantSpinner(12, m_toggle))
    , m_chevron(new QLabel(m_toggle))
    , m_label(new QLabel(m_toggle))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    m_toggle->setObjectName(QStringLiteral("assistant-thought-toggle"));
    m_toggle->faceLayout()->setContentsMargins(0, 5, 0, 5);
    m_toggle->faceLayout()->setSpacing(7);
    m_chevron->setFixedSize(12, 12);
    m_chevron->setAlignment(Qt::AlignCenter);
    m_label->setFont(PanelStyle::systemFont(12, QFont::Medium));
    m_toggle->addToFace(m_spinner, 0, Qt::AlignVCenter);
    m_toggle->addToFace(m_chevron, 0, Qt::AlignVCenter);
    m_toggle->addToFace(m_label, 0, Qt::AlignVCenter);
    m_toggle->faceLayout()->addStretch(1);
    m_toggle->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_toggle, &QAbstractButton::clicked, this, &AssistantThoughtView::toggle);
    layout->addWidget(m_toggle, 0, Qt::AlignLeft);

    m_box = new ThoughtBox(this);
    m_box->setObjectName(QStringLiteral("assistant-thought-scroll"));
    m_box->setFrameShape(QFrame::NoFrame);
    m_box->setWidgetResizable(true);
    m_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_box->viewport()->setAutoFillBackground(false);
    m_boxContent = new QWidget;
    m_boxContent->setAutoFillBackground(false);
    auto *content = new QVBoxLayout(m_boxContent);
    content->setContentsMargins(10, 10, 10, 10);
    content->setSpacing(0);
    m_text =
        new SelectableChatText(QString(), true, 12, AssistantLabelColors::secondary(this), false, true, m_boxContent);
    connect(m_text, &SelectableChatText::addToChatRequested, this, &AssistantThoughtView::addToChatRequested);
    auto *links = new AssistantLinkWatcher(m_text->textView());
    connect(links, &AssistantLinkWatcher::linkActivated, this, &AssistantThoughtView::linkActivated);
    content->addWidget(m_text);
    auto *end = new QWidget(m_boxContent);
    end->setObjectName(QStringLiteral("thought-end"));
    end->setFixedHeight(1);
    content->addWidget(end);
    m_box->setWidget(m_boxContent);
    m_boxContent->setAutoFillBackground(false);
    // This is the starting height; measure replaces it once the box is opened.
    m_box->setFixedHeight(m_summaryHeight);
    m_box->hide();
    m_boxContent->installEventFilter(this);
    // Owned by the box, so the handoff goes when the box does.
    new AssistantThoughtScrollHandoff(m_box, m_box);
    // New text can raise the maximum after the scroll in setSummary has already run, so the end is
    // sought again here. Until the property is first set it reads as false.
    connect(m_box->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_box->property("followsEnd").toBool())
            scrollToEnd();
    });
    layout->addWidget(m_box);
    refresh();
}

void AssistantThoughtView::setSummary(const QString &summary, bool thinking)
{
    const bool changed = summary != m_summary;
    m_summary = summary;
    m_thinking = thinking;
    m_text->setText(summary);
    refresh();
    // The same text sent again, as when just the thinking flag changes, does not scroll an open
    // box.
    if (changed && m_expanded) {
        m_box->setProperty("followsEnd", true);
        scrollToEnd();
    }
}

void AssistantThoughtView::toggle()
{
    if (m_summary.isEmpty())
        return;
    // m_expanded has to flip before measure runs, because measure does nothing for a closed box.
    m_expanded = !m_expanded;
    m_box->setVisible(m_expanded);
    if (m_expanded) {
        m_text->flush();
        measure();
        // A finished summary opens at its top; one still being written at its end.
        m_box->setProperty("followsEnd", m_thinking);
        if (m_thinking)
            scrollToEnd();
        else
            m_box->verticalScrollBar()->setValue(0);
    }
    refresh();
    Q_EMIT expansionChanged(m_expanded);
}

void AssistantThoughtView::refresh()
{
    // An empty summary leaves nothing to open: the toggle is disabled and the spinner stands in
    // for the chevron. The first text swaps the two, even while thinking goes on.
    const bool empty = m_summary.isEmpty();
    m_toggle->setEnabled(!empty);
    m_spinner->setVisible(empty);
    m_chevron->setVisible(!empty);
    // Colours are read afresh on each call, which is how changeEvent brings a new palette in.
    m_chevron->setPixmap(
        AssistantIcons::tinted(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                               AssistantLabelColors::secondary(this), 9, devicePixelRatioF()));
    m_label->setText(m_thinking ? tr("Thinking…") : tr("Thought summary"));
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, AssistantLabelColors::secondary(this));
    m_label->setPalette(labelPalette);
    m_toggle->setText(m_label->text());
    m_toggle->setAccessibleName(m_label->text());
    m_toggle->setAccessibleDescription(m_expanded ? tr("Expanded") : tr("Collapsed"));
}

void AssistantThoughtView::measure()
{
    if (!m_expanded)
        return;
    // Before its first layout the viewport may have no usable width, so the view's own width
    // stands in.
    const int width = qMax(1, m_box->viewport()->width() > 1 ? m_box->viewport()->width() : this->width());
    const int height = m_boxContent->layout()->hasHeightForWidth() ? m_boxContent->layout()->heightForWidth(width)
                                                                   : m_boxContent->sizeHint().height();
    // The content's height is the text plus 20 of margins and the 1-pixel end widget: a text of 40
    // gives a box of 61, while one of 200 gives 221, is held to 164 and scrolls.
    m_summaryHeight = qMin(maxBoxHeight, int(std::ceil(qreal(height))));
    // Setting the height it already has changes nothing, so the resize this causes does not keep
    // calling measure in a loop.
    m_box->setFixedHeight(m_summaryHeight);
}

void AssistantThoughtView::scrollToEnd()
{
    QScrollBar *bar = m_box->verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool AssistantThoughtView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_boxContent && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        measure();
    return QWidget::eventFilter(watched, event);
}

void AssistantThoughtView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}
