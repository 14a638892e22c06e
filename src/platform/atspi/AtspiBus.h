#pragma once

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// An element of another application on the accessibility bus.
struct AtspiElement {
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
    BusReply(DBusPendingCall *pending, std::string name, std::unordered_set<std::string> *silent)
        : m_pending(pending), m_name(std::move(name)), m_silent(silent)
    {
    }
    BusReply(BusReply &&o) noexcept
        : m_pending(std::exchange(o.m_pending, nullptr))
        , m_reply(std::exchange(o.m_reply, nullptr))
        , m_name(std::move(o.m_name))
        , m_silent(o.m_silent)
    {
    }
    BusReply &operator=(BusReply &&o) noexcept;
    BusReply(const BusReply &) = delete;
    BusReply &operator=(const BusReply &) = delete;
    ~BusReply();

    bool answered(); // waits; false for an error or no answer in time
    // Each waits for the answer; nothing when the call failed or the answer has another shape.
    std::optional<QString> string();
    std::optional<int> integer();
    std::optional<quint32> unsignedInteger();
    std::optional<std::pair<int, int>> integerPair();
    std::optional<QRect> rect();
    std::optional<quint64> stateBits();
    std::optional<int> integerProperty(); // the answer of Properties.Get
    std::optional<AtspiElement> element();
    std::optional<AtspiElement> elementProperty();
    std::optional<std::vector<AtspiElement>> elements();
    std::optional<std::vector<std::string>> strings();

private:
    DBusMessage *wait();

    DBusPendingCall *m_pending = nullptr;
    DBusMessage *m_reply = nullptr;
    std::string m_name;
    std::unordered_set<std::string> *m_silent = nullptr;
};

// A connection of our own to the accessibility bus, made with libdbus and used from one thread
// only: nothing of it is ever dispatched by another thread's event loop. libatspi is not used, as
// it hands the direct connections it opens to applications to the process's default GLib
// context, which is the main thread's.
class AtspiBus
{
public:
    // An application that does not answer in time counts as no answer.
    static constexpr int CallTimeoutMs = 300;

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

    // A look starts: an application that let a call time out in the last one is asked again.
    void startLook() { m_silent.clear(); }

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
    std::unordered_set<std::string> m_silent;
    std::vector<AtspiElement> m_focusEvents;
    std::vector<AtspiElement> m_selectionEvents;
    std::vector<std::string> m_events; // registered with the registry, as it names them
    bool m_registryChanged = false;
};

// The bounds an application gave, or nothing when they do not fit the coordinate range.
std::optional<QRect> boundedRect(qint64 x, qint64 y, qint64 width, qint64 height);
