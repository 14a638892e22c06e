#pragma once

#include "platform/PrimarySelection.h"
#include "platform/SelectionLimit.h"

#include <QThreadPool>

// The PRIMARY selection, read only when the application of the given window owns it. It is
// converted on threads of our own, each over its own connection (Qt's clipboard keeps stale
// formats once an owner has gone, and waits for the owner on the event loop's thread), with a
// bounded wait for the owner's answer.
class X11Selection : public PrimarySelection
{
    Q_OBJECT
public:
    explicit X11Selection(QObject *parent = nullptr);
    ~X11Selection() override;
    void requestTextOwnedBy(int requestId, quint64 windowId) override;

    // How long one conversion waits for the owner's answer (a request makes a second one, as
    // STRING, only when the owner refused UTF8_STRING), and the most text it takes.
    static constexpr int OwnerAnswerMs = 1000;
    static constexpr qsizetype MaxTextBytes = SelectionLimit::MaxBytes;

private:
    // Not the shared pool: a stopped owner holds a reading for its whole wait, and a capture
    // does not queue behind long work of other kinds.
    QThreadPool m_readers;
};
