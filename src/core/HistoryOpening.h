#pragma once

#include "core/HistoryContainer.h"
#include "core/HistoryFile.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;

// Opens a history store without holding up the thread that asks: the file's check, the move
// aside of a damaged file and the schema run on a worker (HistoryFile::prepare); finished() then
// comes on the asking thread, which attaches the container there.
class HistoryOpening : public QObject
{
    Q_OBJECT

public:
    explicit HistoryOpening(const QString &filePath, int indexBatchRows = HistoryContainer::defaultIndexBatchRows,
                            QObject *parent = nullptr);
    // Waits for the worker; a container not taken yet is closed.
    ~HistoryOpening() override;

    void start();
    // Blocks until the worker is done; finished() has been emitted when this returns.
    void waitForFinished();
    bool isFinished() const { return m_finished; }

    // After finished(): the container, once; or nothing, and error() says why.
    std::unique_ptr<HistoryContainer> takeContainer() { return std::move(m_container); }
    QString error() const { return m_error; }

Q_SIGNALS:
    void finished();

private:
    void complete();

    QString m_filePath;
    int m_indexBatchRows;
    HistoryFile::Prepared m_prepared;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<HistoryContainer> m_container;
    QString m_error;
    bool m_finished = false;
};
