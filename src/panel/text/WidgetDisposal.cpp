#include "panel/text/WidgetDisposal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// A turn's share of the deleting; a page of blocks takes about a millisecond.
constexpr qint64 TurnBudgetNs = 3'000'000;

// Owned by the application object; the widgets it waits on are owned by their keepers.
class Disposer : public QObject
{
public:
    static Disposer *instance(bool create)
    {
        // Static storage keeps only a weak pointer.
        static QPointer<Disposer> shared;
        if (!shared && create && QCoreApplication::instance())
            shared = new Disposer(QCoreApplication::instance());
        return shared;
    }

    void add(QWidget *widget)
    {
        m_queue.append(widget);
        if (!m_turn.isActive())
            m_turn.start();
    }

    int pending()
    {
        m_queue.removeAll(nullptr);
        return int(m_queue.size());
    }

private:
    explicit Disposer(QObject *app)
        : QObject(app)
    {
        m_turn.setInterval(0);
        connect(&m_turn, &QTimer::timeout, this, &Disposer::deleteSome);
    }

    void deleteSome()
    {
        QElapsedTimer spent;
        spent.start();
        while (!m_queue.isEmpty() && spent.nsecsElapsed() < TurnBudgetNs)
            delete m_queue.takeFirst().data();
        if (m_queue.isEmpty())
            m_turn.stop();
    }

    QList<QPointer<QWidget>> m_queue;
    QTimer m_turn;
};

} // namespace

void WidgetDisposal::disposeInTurns(const QList<QWidget *> &widgets, QWidget *keeper)
{
    Disposer *disposer = Disposer::instance(true);
    for (QWidget *widget : widgets) {
        if (!disposer || !keeper) {
            delete widget;
            continue;
        }
        // A new parent hides it. Moved into a window that is hidden itself, Qt leaves it to be
        // shown with that window: marked hidden, it stays so (no events, it is not visible).
        widget->setParent(keeper);
        widget->hide();
        disposer->add(widget);
    }
}

int WidgetDisposal::pending()
{
    Disposer *disposer = Disposer::instance(false);
    return disposer ? disposer->pending() : 0;
}
