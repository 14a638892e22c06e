/*
 * Runs the small window that offers an action on selected text, from chip to composer to sent
 * note. The hub's chipShown signal opens it through show(), a click swaps the chip for the
 * composer in the same window, and send() hands the note back to the action. Ending it goes
 * through the action too: dismiss() is called here, and showingChanged(false) brings close(),
 * which clears the shared pointers. Meanwhile an application-wide event filter watches for presses
 * elsewhere, Escape in the composer and changes to the parent window; scrolling and moving lead
 * back to place().
 */
#include "panel/window/SelectionChipPresenter.h"

#include "panel/text/ResultSelectionAction.h"
#include "panel/window/PanelGeometry.h"
#include "panel/window/ResultPanelController.h"
#include "panel/window/SelectionChip.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QPointer<SelectionChipPresenter> s_presenter;

// The mask is cut from the window's current size, so it has to be made again after each resize.
void shapeAsCapsule(QWidget *window)
{
    QPainterPath path;
    const QRectF shape(window->rect());
    path.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}
} // namespace

void SelectionChipPresenter::install()
{
    if (!s_presenter)
        s_presenter = new SelectionChipPresenter(qApp);
}

SelectionChipPresenter *SelectionChipPresenter::instance()
{
    return s_presenter;
}

SelectionChipPresenter::SelectionChipPresenter(QObject *parent)
    : QObject(parent)
{
    connect(&ResultSelectionActionHub::instance(), &ResultSelectionActionHub::chipShown, this,
            &SelectionChipPresenter::show);
}

void SelectionChipPresenter::show(ResultSelectionAction *action)
{
    close();
    QTextEdit *view = action->view();
    if (!view || !view->window())
        return;
    m_action = action;
    m_view = view;
    m_parentWindow = view->window();
    connect(action, &ResultSelectionAction::showingChanged, this, [this](bool showing) {
        if (!showing)
            close();
    });

    auto *window = new QWidget(m_parentWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Leaves the focus with the parent window; showComposer() activates this one once there is a
    // field to type in.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(action->kind() == ResultSelectionAction::Kind::Ask
                              ? QStringLiteral("result-ask-ai-chip")
                              : QStringLiteral("assistant-add-quote-chip"));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_chip = new SelectionChip(action->kind(), window);
    layout->addWidget(m_chip);
    window->resize(m_chip->sizeHint());
    shapeAsCapsule(window);
    connect(m_chip, &SelectionChip::clicked, this, &SelectionChipPresenter::showComposer);
    // Set before place(), which measures and moves the window through this member and gives up
    // while it is null.
    m_window = window;

    if (!place()) {
        action->dismiss();
        return;
    }
    window->show();
    qApp->installEventFilter(this);
    // The window is the context object, so these connections end with it and don't pile up on the
    // view's scroll bars.
    for (QScrollBar *bar : {view->verticalScrollBar(), view->horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, window, [this] { scheduleReposition(); });
}

void SelectionChipPresenter::showComposer()
{
    if (!m_window || !m_action)
        return;
    delete m_chip;
    m_composer = new InlineSelectionComposer(m_action->kind(), m_window);
    m_window->layout()->addWidget(m_composer);
    m_window->resize(m_composer->sizeHint());
    shapeAsCapsule(m_window);
    connect(m_composer, &InlineSelectionComposer::sent, this, &SelectionChipPresenter::send);
    if (!place()) {
        m_action->dismiss();
        return;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_composer->field()->setFocus();
}

void SelectionChipPresenter::send(const QString &note)
{
    // Held locally, as changing the cursor below may end the showing and so clear m_action before
    // the note is sent.
    QPointer<ResultSelectionAction> action = m_action;
    // A quote leaves a caret at the start of the passage; a question keeps the selection.
    if (action && action->kind() == ResultSelectionAction::Kind::Quote && m_view) {
        QTextCursor cursor = m_view->textCursor();
        // Moves the anchor along with the position, which drops the selection: a passage from 40
        // to 95 leaves the caret at 40.
        cursor.setPosition(cursor.selectionStart());
        m_view->setTextCursor(cursor);
    }
    if (action)
        action->send(note);
}

bool SelectionChipPresenter::place()
{
    if (!m_view || !m_window || !m_parentWindow || !m_parentWindow->isVisible())
        return false;
    QScreen *screen = m_parentWindow->screen();
    const QTextCursor selection = m_view->textCursor();
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    if (!screen || start >= end)
        return false;
    const QRect visible = m_view->viewport()->rect();
    // Only the part of the selection on its first visible line counts.
    QTextCursor line(m_view->document());
    // Steps down from the selection's start until a line is in view; Down keeps the column, so
    // StartOfLine then goes back to the line's beginning. With a selection from 40 to 95 and the
    // first visible line running from 60 to 80, `line` stops at 60 and `last` at min(80, 95) = 80.
    line.setPosition(start);
    while (!m_view->cursorRect(line).intersects(visible)) {
        if (!line.movePosition(QTextCursor::Down) || line.position() >= end)
            return false;
        line.movePosition(QTextCursor::StartOfLine);
    }
    QTextCursor lineEnd = line;
    lineEnd.movePosition(QTextCursor::EndOfLine);
    QTextCursor last(m_view->document());
    last.setPosition(qMin(lineEnd.position(), end));
    const QRect anchor = m_view->cursorRect(line).united(m_view->cursorRect(last)).intersected(visible);
    if (anchor.isEmpty())
        return false;
    const QRectF globalAnchor(m_view->viewport()->mapToGlobal(anchor.topLeft()), QSizeF(anchor.size()));
    // The chip's origin is worked out in desktop space, y up, so the anchor and the screen go in
    // flipped and the result is flipped back: with flipY at 1080, a y of 200 becomes 880.
    const qreal flipY = ResultPanelController::desktopFlipY();
    const QPointF origin =
        PanelGeometry::chipOrigin(PanelGeometry::toDesktopSpace(globalAnchor, flipY), m_window->size(),
                                  PanelGeometry::toDesktopSpace(QRectF(screen->availableGeometry()), flipY));
    const QRectF frame = PanelGeometry::toQtSpace(QRectF(origin, QSizeF(m_window->size())), flipY);
    m_window->move(frame.topLeft().toPoint());
    return true;
}

void SelectionChipPresenter::scheduleReposition()
{
    // A burst of scroll, move or resize events leads to one place() call.
    if (m_repositionPending)
        return;
    m_repositionPending = true;
    // After the scroll, move or resize has been laid out.
    QTimer::singleShot(0, this, [this] {
        m_repositionPending = false;
        if (m_window && !place() && m_action)
            m_action->dismiss();
    });
}

bool SelectionChipPresenter::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The filter also sees objects that are not widgets, so the type is checked before the
        // cast. The press is not consumed and still reaches its target.
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() != m_window && m_action) {
            m_action->dismiss();
        }
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && m_composer && m_window->isActiveWindow()
            && watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == m_window) {
            // Copied because dismiss() can lead to close(), which clears m_parentWindow.
            QPointer<QWidget> parent = m_parentWindow;
            if (m_action)
                m_action->dismiss();
            if (parent)
                parent->activateWindow();
            return true;
        }
        break;
    case QEvent::Hide:
    case QEvent::Close:
        if (watched == m_parentWindow && m_action)
            m_action->dismiss();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == m_parentWindow)
            scheduleReposition();
        break;
    default:
        break;
    }
    return false;
}

void SelectionChipPresenter::close()
{
    // The filter and the action's connections go first, so that hiding the window and later
    // signals from this action don't lead back in here.
    qApp->removeEventFilter(this);
    if (m_action)
        m_action->disconnect(this);
    if (m_window) {
        m_window->hide();
        // This may run within a signal from the window's own composer, so the deletion waits for
        // the event loop.
        m_window->deleteLater();
    }
    m_window = nullptr;
    m_chip = nullptr;
    m_composer = nullptr;
    m_action = nullptr;
    m_view = nullptr;
    m_parentWindow = nullptr;
}
