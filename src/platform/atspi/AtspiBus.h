#pragma once

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <QDeadlineTimer>
#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// What the applications on the accessibility bus may cost us, whatever they answer; every bound
// of the AT-SPI thread is here.
namespace AtspiLimits {
// One call; an application that does not answer in time counts as silent for the rest of the look.
constexpr int CallTimeoutMs = 300;
// One look at one application, all its calls together; past it the application counts as silent
// for this look, and the capture goes on without it.
constexpr int LookTimeMs = 1000;
// What one look keeps of the answers (texts, names, paths, lists).
constexpr qint64 LookBytes = 4 << 20;
// One message: the most the protocol allows. libdbus cannot skip a longer message but ends the
// connection, and any application may send one to us (a reply, or a signal addressed to us), so
// no lower bound holds; what is kept of it is bounded where it is read.
constexpr long MaxMessageBytes = DBUS_MAXIMUM_MESSAGE_LENGTH;
// Messages read and not yet released; past it the connection reads no more until some are.
constexpr long InFlightBytes = 16 << 20;
// A text (the selection, or the whole text of a field), in UTF-8; a longer one is not taken.
constexpr int MaxTextBytes = 1 << 20;
// An object path, a role or interface name.
constexpr int MaxPathBytes = 1024;
constexpr int MaxNameBytes = 1024;
// Entries read of a list (the desktop's applications, an element's interfaces).
constexpr int MaxListItems = 1024;
// The search for the focused element: elements looked at, children of one element, ancestors.
constexpr int MaxVisited = 3000;
constexpr int MaxChildren = 400;
constexpr int MaxAncestors = 19;
// Events are registered again with a restarted registry at most this often.
constexpr int MinReregistrationMs = 2000;
} // namespace AtspiLimits

// What the current look has spent, and whom it stopped asking. Outside a look nothing is counted.
struct AtspiLookState
{
    std::unordered_set<std::string> silent; // let a call time out
    std::unordered_set<std::string> refused; // answered what cannot be used
    int refusals = 0;
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    qint64 bytesLeft = -1; // -1: not counted
    bool overBudget = false;
};

// Whether an application's element may be used in a message: a valid bus name and object path,
// neither of them longer than any real one.
bool isValidElement(const std::string &name, const std::string &path);

// An element of another application on the accessibility bus.
struct AtspiElement
{
    std::string name; // the application's unique bus name
    std::string path;

    bool isNull() const { return name.empty() || path.empty() || path == ATSPI_DBUS_PATH_NULL; }
    bool operator==(const AtspiElement &) const = default;
};

// One call's answer, waited for when first read. Calls that need no earlier answer are sent
// together and waited for afterwards: an answer costs mostly the wait for the application's
// event loop, so six calls sent together wait about once.
class BusReply
{
public:
    BusReply() = default;
    BusReply(DBusConnection *connection, DBusPendingCall *pending, int timeoutMs, std::string name,
             AtspiLookState *look)
        : m_connection(connection)
        , m_pending(pending)
        , m_due(timeoutMs)
        , m_name(std::move(name))
        , m_look(look)
    {
    }
    BusReply(BusReply &&o) noexcept
        : m_connection(o.m_connection)
        , m_pending(std::exchange(o.m_pending, nullptr))
        , m_reply(std::exchange(o.m_reply, nullptr))
        , m_due(o.m_due)
        , m_name(std::move(o.m_name))
        , m_look(o.m_look)
    {
    }
    BusReply &operator=(BusReply &&o) noexcept;
    BusReply(const BusReply &) = delete;
    BusReply &operator=(const BusReply &) = delete;
    ~BusReply();

    bool answered(); // waits; false for an error or no answer in time
    // Each waits for the answer; nothing when the call failed, the answer has another shape or
    // is past its bound. An element with a name or path that cannot be used, or a range that
    // cannot be, is refused: the look takes nothing more from that application.
    std::optional<QString> string(int maxBytes = AtspiLimits::MaxNameBytes);
    std::optional<int> integer();
    std::optional<quint32> unsignedInteger();
    // A text's range (start, end), in order; offsets before the text are refused.
    std::optional<std::pair<int, int>> range();
    std::optional<QRect> rect();
    std::optional<quint64> stateBits();
    std::optional<int> integerProperty(); // the answer of Properties.Get
    std::optional<AtspiElement> element();
    std::optional<AtspiElement> elementProperty();
    std::optional<std::vector<AtspiElement>> elements();
    std::optional<std::vector<std::string>> strings();

private:
    DBusMessage *wait();
    // Counts what the look keeps; false, and the look is over, past its bytes.
    bool charge(qint64 bytes);
    void refuse();
    std::optional<AtspiElement> readElement(DBusMessageIter *it);

    DBusConnection *m_connection = nullptr;
    DBusPendingCall *m_pending = nullptr;
    DBusMessage *m_reply = nullptr;
    QDeadlineTimer m_due; // when the call counts as unanswered
    std::string m_name;
    AtspiLookState *m_look = nullptr;
};

// A connection of our own to the accessibility bus, made with libdbus and used from one thread
// only: nothing of it is ever dispatched by another thread's event loop. libatspi is not used, as
// it hands the direct connections it opens to applications to the process's default GLib
// context, which is the main thread's.
class AtspiBus
{
public:
    AtspiBus() = default;
    ~AtspiBus();
    AtspiBus(const AtspiBus &) = delete;
    AtspiBus &operator=(const AtspiBus &) = delete;

    // Connects to the accessibility bus the session bus names (or AT_SPI_BUS_ADDRESS); false,
    // with the reason, when there is none.
    bool open(QString *error);
    bool isOpen() const { return m_connection && dbus_connection_get_is_connected(m_connection); }
    // The socket to watch for the focus events; -1 when closed.
    int socket() const;
    // Asks the applications to say where the focus goes (read with takeFocusEvents).
    bool listenForFocus(QString *error);
    // Reads what came in without waiting and handles it.
    void readIncoming();
    // The elements that took the focus since the last call, oldest first.
    std::vector<AtspiElement> takeFocusEvents();
    // Asks the applications to say when the selection of a text changes (read with
    // takeSelectionEvents).
    bool listenForSelections(QString *error);
    // The elements whose selection changed since the last call, each once.
    std::vector<AtspiElement> takeSelectionEvents();
    // Whether the registry went away or came back since the last call. A new registry knows of
    // no events until they are registered again.
    bool takeRegistryChange() { return std::exchange(m_registryChanged, false); }
    // Registers again every event listened for; without waiting, and starting a registry if none
    // runs.
    void registerEventsAgain();

    // A look starts, bounded in time and bytes: an application that let a call time out or was
    // refused in the last one is asked again.
    void startLook();
    // Ends the look's bounds; calls made after it are bounded each on its own.
    void endLook() { m_look = AtspiLookState(); }
    // The look ran out of time or bytes.
    bool lookOverBudget() const { return m_look.overBudget || m_look.deadline.hasExpired(); }
    // Answers refused since the look started.
    int refusals() const { return m_look.refusals; }

    BusReply desktopChildren();
    BusReply getState(const AtspiElement &e);
    BusReply getRole(const AtspiElement &e);
    BusReply getRoleName(const AtspiElement &e);
    BusReply getInterfaces(const AtspiElement &e);
    BusReply getParent(const AtspiElement &e);
    BusReply getChildCount(const AtspiElement &e);
    BusReply getChildAtIndex(const AtspiElement &e, int index);
    BusReply getText(const AtspiElement &e, int start, int end);
    BusReply getNSelections(const AtspiElement &e);
    BusReply getSelection(const AtspiElement &e, int index);
    BusReply getCaretOffset(const AtspiElement &e);
    BusReply getCharacterCount(const AtspiElement &e);
    BusReply getRangeExtents(const AtspiElement &e, int start, int end);
    // The process of the connection owning a unique bus name, asked of the bus itself.
    BusReply processOf(const std::string &name);

    static constexpr bool hasState(quint64 bits, AtspiStateType state) { return (bits >> unsigned(state)) & 1u; }

private:
    template <class... Args>
    BusReply send(const char *destination, const char *path, const char *interface, const char *method, Args... args);
    // Receives the signals match names, and registers event with the registry.
    bool listen(const char *match, const char *event, QString *error);
    BusReply registerEvent(const char *event);
    static DBusHandlerResult filter(DBusConnection *, DBusMessage *message, void *self);

    DBusConnection *m_connection = nullptr;
    int m_callTimeoutMs = AtspiLimits::CallTimeoutMs; // the next call's own bound
    AtspiLookState m_look;
    std::vector<AtspiElement> m_focusEvents;
    std::vector<AtspiElement> m_selectionEvents;
    std::vector<std::string> m_events; // registered with the registry, as it names them
    bool m_registryChanged = false;
};

// The bounds an application gave, or nothing when they do not fit the coordinate range.
std::optional<QRect> boundedRect(qint64 x, qint64 y, qint64 width, qint64 height);
