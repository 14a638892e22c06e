#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <memory>

class X11CaptureDisplay;

// Conversions of one selection (PRIMARY, CLIPBOARD) on a connection that nobody else reads, so
// that it can run on any thread. Each conversion has a window of its own, carries the server
// time of the reading's stamp and takes only the notice naming window, selection, target, time
// and property: an owner that answers late writes to a window that is gone. A conversion's size
// is known before its bytes are taken (the property's length, or the sum of an incremental
// transfer's chunks as they come), so no more than its budget plus one chunk is held. Every wait
// ends at the deadline, which the caller may move on between conversions.
class X11SelectionReader
{
public:
    X11SelectionReader(X11CaptureDisplay &display, const char *selection, const QDeadlineTimer &deadline);
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader &) = delete;
    X11SelectionReader &operator=(const X11SelectionReader &) = delete;

    // This thread's own connection for readings, which nothing else reads (a reading on one
    // connection at a time: events of an earlier one are dropped as they come); null when there
    // is no X server.
    static X11CaptureDisplay *threadDisplay();

    // Why a conversion gave no bytes.
    enum class Outcome { Read, Refused, TooLarge, TimedOut };

    // The selection's owner now; 0: none. The stamp's request goes with it, so both take one
    // round trip.
    quint32 owner();
    // The server's time now: the stamp every conversion of this reading carries.
    bool stamp();
    // The selection as target, at most budget bytes of it.
    Outcome convert(quint32 target, qsizetype budget, QByteArray *bytes);
    // The atoms' names, asked together so the server is waited for once.
    QStringList atomNames(const quint32 *atoms, qsizetype count);
    bool expired() const { return m_deadline.hasExpired(); }

private:
    struct FreeDeleter
    {
        void operator()(void *p) const;
    };
    template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
    // What the first look at a conversion's property reads of it.
    static constexpr qsizetype FirstLookBytes = 64 * 1024;
    template <typename Match> Reply<xcb_generic_event_t> waitFor(Match match);

    quint32 newWindow();
    void destroy(quint32 window);
    void askStamp();
    Reply<xcb_get_property_reply_t> peek(quint32 window, quint32 words);
    bool take(quint32 window, qsizetype length, QByteArray *bytes);
    Outcome convertOn(quint32 window, quint32 target, qsizetype budget, QByteArray *bytes);

    X11CaptureDisplay &m_display;
    xcb_connection_t *m_c;
    const QDeadlineTimer &m_deadline;
    const quint32 m_property;
    const quint32 m_selection;
    const quint32 m_incr;
    quint32 m_time = 0;
    quint32 m_stampWindow = 0; // asked for the stamp, not answered yet
};

// One reading of a selection's text on an X connection of its own, for any thread: as
// UTF8_STRING, and as STRING (Latin-1) only when the owner answered that it has no UTF8_STRING
// (a silent owner would cost a second wait). Each of the two conversions waits at most answerMs
// for the owner, the stamp included.
struct X11SelectionText
{
    enum class Outcome { Read, NotOwned, Refused, TooLarge, TimedOut };
    Outcome outcome = Outcome::NotOwned;
    QString text; // empty unless read

    // ownerWindow: only when the application of this window owns the selection (a stale selection
    // of another application is not the user's current one); 0: whoever owns it.
    static X11SelectionText read(const char *selection, quint32 ownerWindow, qsizetype maxBytes, int answerMs);
};
