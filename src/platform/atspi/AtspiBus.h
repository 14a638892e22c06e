#pragma once

#include <atspi/atspi.h>

#include <QRect>
#include <QString>

#include <optional>
#include <utility>

// Calls to an element's application sent all at once over libatspi's own connection, each
// answer waited for afterwards. libatspi asks one call at a time, and an answer costs mostly the
// wait for the application's event loop: six calls in a row wait six times, six sent together
// about once. Only the AT-SPI thread uses it.
class BusReply
{
public:
    BusReply() = default;
    explicit BusReply(DBusPendingCall *pending) : m_pending(pending) {}
    BusReply(BusReply &&o) noexcept
        : m_pending(std::exchange(o.m_pending, nullptr))
        , m_reply(std::exchange(o.m_reply, nullptr))
    {
    }
    BusReply &operator=(BusReply &&o) noexcept;
    BusReply(const BusReply &) = delete;
    BusReply &operator=(const BusReply &) = delete;
    ~BusReply();

    // Each waits for the answer; nothing when the call failed or the answer has another shape.
    std::optional<QString> string();
    std::optional<int> integer();
    std::optional<std::pair<int, int>> integerPair();
    std::optional<QRect> rect();
    std::optional<quint64> stateBits();
    std::optional<int> integerProperty(); // the answer of Properties.Get

private:
    DBusMessage *wait();

    DBusPendingCall *m_pending = nullptr;
    DBusMessage *m_reply = nullptr;
};

namespace AtspiBus {

// An application that does not answer in time counts as no answer.
constexpr int CallTimeoutMs = 300;

BusReply getState(AtspiAccessible *element);
BusReply getText(AtspiAccessible *element, int start, int end);
BusReply getNSelections(AtspiAccessible *element);
BusReply getSelection(AtspiAccessible *element, int index);
BusReply getCaretOffset(AtspiAccessible *element);
BusReply getRangeExtents(AtspiAccessible *element, int start, int end);

constexpr bool hasState(quint64 bits, AtspiStateType state)
{
    return (bits >> unsigned(state)) & 1u;
}

} // namespace AtspiBus
