/*
 * Prepares the store on one worker thread, then attaches the container on this object's own
 * thread, once, whether the queued signal or a blocking wait gets there first.
 */
#include "core/HistoryOpening.h"

#include <QThread>

HistoryOpening::HistoryOpening(const QString &filePath, int indexBatchRows, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_indexBatchRows(indexBatchRows)
{
}

HistoryOpening::~HistoryOpening()
{
    // The worker writes into this object, and destroying a QThread that still runs aborts the
    // program.
    if (m_thread)
        m_thread->wait();
}

void HistoryOpening::start()
{
    if (m_thread)
        return;
    // Only the worker writes m_prepared, and only complete() reads it, after the worker ended.
    m_thread.reset(QThread::create([this] { m_prepared = HistoryFile::prepare(m_filePath); }));
    m_thread->setObjectName(QStringLiteral("history open"));
    connect(m_thread.get(), &QThread::finished, this, &HistoryOpening::complete, Qt::QueuedConnection);
    m_thread->start();
}

void HistoryOpening::waitForFinished()
{
    if (!m_thread)
        start();
    complete();
}

void HistoryOpening::complete()
{
    // After a blocking wait, the queued call still arrives later; it must not attach or emit
    // again.
    if (m_finished)
        return;
    m_thread->wait();
    m_finished = true;
    m_container = HistoryContainer::attach(m_prepared, &m_error, m_indexBatchRows);
    Q_EMIT finished();
}
