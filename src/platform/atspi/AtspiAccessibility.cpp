#include "platform/atspi/AtspiAccessibility.h"

#include "platform/atspi/AtspiWorker.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

namespace {

// One thread for all AT-SPI traffic: the connection and everything it hears are read there only,
// so a call that waits on a slow application never holds up the main thread.
QThread *atspiThread()
{
    static QThread *thread = [] {
        auto *t = new QThread; // lives until the process ends
        t->setObjectName(QStringLiteral("corvane-atspi"));
        t->start();
        if (auto *app = QCoreApplication::instance()) {
            QObject::connect(
                app, &QCoreApplication::aboutToQuit, t,
                [t] {
                    t->quit();
                    t->wait(2000);
                },
                Qt::DirectConnection);
        }
        return t;
    }();
    return thread;
}

} // namespace

AtspiAccessibility::AtspiAccessibility(QObject *parent)
    : Accessibility(parent)
{
    qRegisterMetaType<FocusedElementSnapshot>();
    m_worker = new AtspiWorker;
    m_worker->moveToThread(atspiThread());
    connect(m_worker, &AtspiWorker::snapshotReady, this, &Accessibility::focusedElementReady);
}

AtspiAccessibility::~AtspiAccessibility()
{
    m_worker->deleteLater();
}

void AtspiAccessibility::requestFocusedElement(int requestId, qint64 processId)
{
    QMetaObject::invokeMethod(m_worker, "takeSnapshot", Qt::QueuedConnection, Q_ARG(int, requestId),
                              Q_ARG(qint64, processId));
}

void AtspiAccessibility::connectAhead()
{
    QMetaObject::invokeMethod(m_worker, "meetApplications", Qt::QueuedConnection);
}

bool AtspiAccessibility::sessionBusPresent()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}
