#include "panel/window/DraggablePanel.h"

#include "panel/text/PanelStyle.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/WidgetDisposal.h"
#include "panel/window/PanelIcons.h"
#include "panel/window/PinButton.h"
#include "platform/WindowHints.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace {

// A turn's share of hiding a closing window's pages; a page of blocks takes well under a millisecond.
constexpr qint64 HideTurnBudgetNs = 2'000'000;
// Fewer pages than this are hidden with the window in one turn.
constexpr int PagesWorthTurns = 4;

// The Markdown views in `root`, without a walk through their thousands of blocks.
QList<RenderedMarkdown *> markdownViews(QObject *root)
{
    QList<RenderedMarkdown *> views;
    QObjectList pending{root};
    while (!pending.isEmpty()) {
        QObject *object = pending.takeLast();
        if (auto *view = qobject_cast<RenderedMarkdown *>(object))
            views.append(view);
        else
            pending.append(object->children());
    }
    return views;
}

// Drags its window: through the window manager where it can, else by following the pointer.
class TitleBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        QWindow *handle = window()->windowHandle();
        m_manualDrag = !(handle && handle->startSystemMove());
        m_pressOffset = event->globalPosition().toPoint() - window()->pos();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_manualDrag && (event->buttons() & Qt::LeftButton))
            window()->move(event->globalPosition().toPoint() - m_pressOffset);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_manualDrag = false;
        QWidget::mouseReleaseEvent(event);
    }

private:
    bool m_manualDrag = false;
    QPoint m_pressOffset;
};

} // namespace

DraggablePanel::DraggablePanel(QWidget *content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_titleBar(new TitleBar(this))
    , m_closeButton(new QToolButton(m_titleBar))
    , m_content(content)
    , m_sizeGrip(new QSizeGrip(this))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    // paintEvent covers the whole window, so Qt need not fill it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(tr("Refine"));
    m_titleBar->setFixedHeight(titleBarHeight);
    m_closeButton->setAutoRaise(true);
    m_closeButton->setFixedSize(22, 22);
    m_closeButton->setIconSize(QSize(12, 12));
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    m_closeButton->setToolTip(tr("Close"));
    m_closeButton->move(6, (titleBarHeight - 22) / 2);
    connect(m_closeButton, &QToolButton::clicked, this, &QWidget::close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    content->setParent(this);
    layout->addWidget(content, 1);
    // Without a frame from the window manager, the corner resizes the panel.
    m_sizeGrip->resize(m_sizeGrip->sizeHint());
    applyColours();
}

void DraggablePanel::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    finishClosing();
    // Hidden pages leave with their content; hidden, they are moved out without hide events.
    m_pagesHidden.clear();
    auto *box = static_cast<QVBoxLayout *>(layout());
    if (QWidget *old = m_content) {
        box->removeWidget(old);
        old->hide();
        // A long reply's blocks would stall the turn that deletes them: they wait in this
        // window and go a few at a time.
        for (RenderedMarkdown *view : markdownViews(old))
            WidgetDisposal::disposeInTurns(view->takeBlocks(), this);
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        box->addWidget(content, 1);
        if (isVisible())
            content->show();
    }
}

void DraggablePanel::closeInTurns(WindowHints *hints)
{
    finishClosing();
    QList<QPointer<QWidget>> pages;
    if (m_content && isVisible()) {
        for (RenderedMarkdown *view : markdownViews(m_content)) {
            for (QWidget *page : view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (!page->isHidden())
                    pages.append(page);
            }
        }
    }
    if (pages.size() < PagesWorthTurns || !hints || !hints->withdraw(winId())) {
        close();
        return;
    }
    setProperty(WindowHints::withdrawnProperty, true);
    m_closing = true;
    m_pagesToHide = pages;
    if (!m_closeTurn.isSingleShot()) {
        m_closeTurn.setSingleShot(true);
        m_closeTurn.setInterval(0);
        connect(&m_closeTurn, &QTimer::timeout, this, &DraggablePanel::hideSomePages);
    }
    m_closeTurn.start();
}

void DraggablePanel::hideSomePages()
{
    QElapsedTimer spent;
    spent.start();
    while (!m_pagesToHide.isEmpty() && spent.nsecsElapsed() < HideTurnBudgetNs) {
        if (QWidget *page = m_pagesToHide.takeLast().data()) {
            page->hide();
            m_pagesHidden.append(page);
        }
    }
    if (m_pagesToHide.isEmpty())
        finishClosing();
    else
        m_closeTurn.start();
}

void DraggablePanel::finishClosing()
{
    if (!m_closing)
        return;
    m_closing = false;
    m_closeTurn.stop();
    // What is left hides with the window.
    m_pagesToHide.clear();
    setProperty(WindowHints::withdrawnProperty, QVariant());
    close();
}

void DraggablePanel::setVisible(bool visible)
{
    finishClosing();
    // The same content shown again shows its pages again.
    if (visible && !m_pagesHidden.isEmpty()) {
        for (const QPointer<QWidget> &page : std::exchange(m_pagesHidden, {})) {
            if (page)
                page->show();
        }
    }
    QWidget::setVisible(visible);
}

void DraggablePanel::setupTitleLabel(const QString &title)
{
    // A reused window keeps its label.
    if (m_titleLabel) {
        m_titleLabel->setText(title);
        return;
    }
    auto *label = new QLabel(title, m_titleBar);
    label->setFont(PanelStyle::systemFont(13, QFont::DemiBold));
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centred on the whole bar, whatever sits at its ends.
    auto *layout = new QVBoxLayout(m_titleBar);
    layout->setContentsMargins(34, 0, 34, 0);
    layout->addWidget(label);
    m_titleLabel = label;
    applyColours();
}

void DraggablePanel::installPinButton(UnifiedPanelState *state)
{
    delete m_pinButton;
    m_pinButton = new PinButton(state, m_titleBar);
    m_pinButton->show();
    m_pinButton->raise();
    placePinButton();
}

void DraggablePanel::placePinButton()
{
    // Trailing edge 10 from the bar's; the bar spans the window inside its border.
    if (m_pinButton)
        m_pinButton->move(width() - 2 - 10 - m_pinButton->width(), (titleBarHeight - m_pinButton->height()) / 2);
}

void DraggablePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePinButton();
    m_sizeGrip->move(width() - 1 - m_sizeGrip->width(), height() - 1 - m_sizeGrip->height());
    m_sizeGrip->raise();
}

void DraggablePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor ground = palette().color(QPalette::Window);
    painter.fillRect(rect(), ground);
    // A translucent pen around the whole window costs a millisecond on the first paint.
    painter.setPen(PanelStyle::opaqueOver(PanelStyle::separatorColor(), ground));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawLine(1, titleBarHeight - 1, width() - 2, titleBarHeight - 1);
}

void DraggablePanel::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}

void DraggablePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void DraggablePanel::applyColours()
{
    m_closeButton->setIcon(
        QIcon(PanelIcons::pixmap(QStringLiteral("xmark"), 12, devicePixelRatioF(), PanelStyle::secondaryLabelColor())));
    if (m_titleLabel) {
        QPalette palette = m_titleLabel->palette();
        palette.setColor(QPalette::WindowText, PanelStyle::labelColor());
        m_titleLabel->setPalette(palette);
    }
}
