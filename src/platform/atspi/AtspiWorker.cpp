#include "platform/atspi/AtspiWorker.h"
#include "platform/PlatformLog.h"

#include "platform/atspi/AtspiRoles.h"

#include <QDebug>
#include <QSocketNotifier>

#include <utility>
#include <vector>

namespace {

constexpr int MaxVisited = 3000;     // elements looked at while searching for the focused one
constexpr int MaxChildren = 400;     // children of one element searched
constexpr int MaxAncestors = 19;

struct States {
    bool focused = false;
    bool active = false;
    bool editable = false;
    bool showing = true;
};

States statesFrom(std::optional<quint64> bits)
{
    States s;
    if (!bits)
        return s;
    s.focused = AtspiBus::hasState(*bits, ATSPI_STATE_FOCUSED);
    s.active = AtspiBus::hasState(*bits, ATSPI_STATE_ACTIVE);
    s.editable = AtspiBus::hasState(*bits, ATSPI_STATE_EDITABLE);
    s.showing = AtspiBus::hasState(*bits, ATSPI_STATE_SHOWING);
    return s;
}

struct Interfaces {
    bool text = false;
    bool editableText = false;
    bool value = false;
};

Interfaces interfacesFrom(const std::optional<std::vector<std::string>> &names)
{
    Interfaces i;
    for (const std::string &name : names.value_or(std::vector<std::string>{})) {
        i.text = i.text || name == ATSPI_DBUS_INTERFACE_TEXT;
        i.editableText = i.editableText || name == ATSPI_DBUS_INTERFACE_EDITABLE_TEXT;
        i.value = i.value || name == ATSPI_DBUS_INTERFACE_VALUE;
    }
    return i;
}

// The first children of an element, all asked at once; complete turns false when some are left
// out or do not answer.
std::vector<AtspiElement> childrenOf(AtspiBus &bus, const AtspiElement &e, std::optional<int> count, bool &complete)
{
    const int n = count.value_or(-1);
    if (n < 0 || n > MaxChildren)
        complete = false;
    std::vector<BusReply> replies;
    for (int i = 0; i < qMin(n, MaxChildren); ++i)
        replies.push_back(bus.getChildAtIndex(e, i));
    std::vector<AtspiElement> children;
    for (BusReply &reply : replies) {
        auto child = reply.element();
        if (child && !child->isNull())
            children.push_back(std::move(*child));
        else
            complete = false;
    }
    return children;
}

// Depth-first search for the element with the focused state, within a budget; its states go to
// found. complete turns false when part of the tree was not looked at.
std::optional<AtspiElement> findFocused(AtspiBus &bus, const AtspiElement &e, int &budget, bool &complete, States &found)
{
    if (--budget < 0) {
        complete = false;
        return std::nullopt;
    }
    BusReply stateReply = bus.getState(e);
    BusReply countReply = bus.getChildCount(e);
    const States s = statesFrom(stateReply.stateBits());
    if (s.focused) {
        found = s;
        return e;
    }
    if (!s.showing)
        return std::nullopt;
    for (const AtspiElement &child : childrenOf(bus, e, countReply.integerProperty(), complete)) {
        if (auto element = findFocused(bus, child, budget, complete, found))
            return element;
    }
    return std::nullopt;
}

// The application's windows, active ones first.
std::optional<AtspiElement> focusedInApplication(AtspiBus &bus, const AtspiElement &app, bool &complete, States &found)
{
    const std::vector<AtspiElement> windows = childrenOf(bus, app, bus.getChildCount(app).integerProperty(), complete);
    std::vector<BusReply> states;
    for (const AtspiElement &window : windows)
        states.push_back(bus.getState(window));
    std::vector<const AtspiElement *> active, others;
    for (size_t i = 0; i < windows.size(); ++i)
        (statesFrom(states[i].stateBits()).active ? active : others).push_back(&windows[i]);
    int budget = MaxVisited;
    for (auto *list : {&active, &others}) {
        for (const AtspiElement *window : *list) {
            if (auto element = findFocused(bus, *window, budget, complete, found))
                return element;
        }
    }
    return std::nullopt;
}

// What the look asks of one element at once: its states unless known, what it is, its parent and,
// in case it has text, its value and selection (an element without text answers those with an
// error).
struct ElementLook {
    BusReply states, interfaces, role, parent;

    ElementLook(AtspiBus &bus, const AtspiElement &e, bool askStates)
        : states(askStates ? bus.getState(e) : BusReply())
        , interfaces(bus.getInterfaces(e))
        , role(bus.getRole(e))
        , parent(bus.getParent(e))
    {
    }
};

struct TextLook {
    BusReply value, selections, selection, caret;

    TextLook(AtspiBus &bus, const AtspiElement &e)
        : value(bus.getText(e, 0, -1))
        , selections(bus.getNSelections(e))
        , selection(bus.getSelection(e, 0))
        , caret(bus.getCaretOffset(e))
    {
    }
};

void describeText(AtspiBus &bus, const AtspiElement &e, TextLook &look, FocusedElementSnapshot &s)
{
    if (auto value = look.value.string())
        s.value = std::move(*value);
    const auto selections = look.selections.integer();
    if (!selections)
        return;
    if (*selections <= 0) {
        if (const auto offset = look.caret.integerProperty(); offset && *offset >= 0)
            s.selectedRange = AccessibleTextRange{*offset, 0};
        s.selectedText = QString();
        return;
    }
    const auto range = look.selection.integerPair();
    if (!range)
        return;
    const int start = qMin(range->first, range->second);
    const int end = qMax(range->first, range->second);
    s.selectedRange = AccessibleTextRange{start, end - start};
    BusReply selected = bus.getText(e, start, end);
    BusReply extents = end > start ? bus.getRangeExtents(e, start, end) : BusReply();
    if (auto text = selected.string())
        s.selectedText = std::move(*text);
    if (end > start)
        s.selectionExtents = extents.rect();
}

// The ancestors, nearest first: one round of calls for each, its parent asked with it.
void describeAncestors(AtspiBus &bus, std::optional<AtspiElement> parent, FocusedElementSnapshot &s)
{
    for (int i = 0; i < MaxAncestors && parent && !parent->isNull(); ++i) {
        // The states matter to combo boxes and to elements that can take text; asked alongside
        // rather than in a round of their own.
        ElementLook look(bus, *parent, true);
        const auto role = look.role.unsignedInteger();
        const Interfaces interfaces = interfacesFrom(look.interfaces.strings());
        const bool editable = (interfaces.editableText || (role && *role == ATSPI_ROLE_COMBO_BOX))
            && statesFrom(look.states.stateBits()).editable;
        AccessibleAncestor a;
        a.role = role ? atspiRoleKind(int(*role), editable) : AccessibleRoleKind::Other;
        a.selectedTextSettable = editable && interfaces.editableText;
        s.ancestors.append(a);
        parent = look.parent.elementProperty();
    }
}

// Describes the element; with no states given, it is asked for them alongside and the answer is
// false when it no longer has the focus (nothing is then filled in). Ancestors already known for
// the element are taken as they are, else asked for and kept there.
bool describeFocused(AtspiBus &bus, const AtspiElement &e, std::optional<States> known, FocusedElementSnapshot &s,
                     std::optional<QList<AccessibleAncestor>> *ancestors = nullptr)
{
    ElementLook look(bus, e, !known);
    TextLook text(bus, e);
    BusReply roleName = bus.getRoleName(e);
    const States states = known ? *known : statesFrom(look.states.stateBits());
    if (!states.focused || !states.showing)
        return false;
    s.status = FocusedElementSnapshot::Status::Focused;
    if (const auto role = look.role.unsignedInteger()) {
        s.role = atspiRoleKind(int(*role), states.editable);
        s.roleName = roleName.string().value_or(QString());
    }
    const Interfaces interfaces = interfacesFrom(look.interfaces.strings());
    s.selectedTextSettable = states.editable && interfaces.editableText;
    s.valueSettable = states.editable || (interfaces.value && !interfaces.text);
    s.valueIsNumeric = interfaces.value && !interfaces.text;
    if (interfaces.text)
        describeText(bus, e, text, s);
    if (ancestors && *ancestors) {
        s.ancestors = **ancestors;
        return true;
    }
    describeAncestors(bus, look.parent.elementProperty(), s);
    if (ancestors)
        *ancestors = s.ancestors;
    return true;
}

} // namespace

AtspiWorker::~AtspiWorker() = default;

bool AtspiWorker::initialise()
{
    if (m_bus)
        return m_bus->isOpen();
    if (std::exchange(m_tried, true))
        return false;
    auto bus = std::make_unique<AtspiBus>();
    QString problem;
    // Without an accessibility bus every look answers "unavailable" at once.
    if (!bus->open(&problem)) {
        qCInfo(lcPlatform).noquote() << "[Corvane] Accessibility bus not reachable:" << problem;
        return false;
    }
    // The applications tell where the focus went, so a look rarely has to search for it.
    if (!bus->listenForFocus(&problem))
        qCInfo(lcPlatform).noquote() << "[Corvane] No focus events from the accessibility bus:" << problem;
    m_bus = std::move(bus);
    m_incoming = new QSocketNotifier(m_bus->socket(), QSocketNotifier::Read, this);
    connect(m_incoming, &QSocketNotifier::activated, this, &AtspiWorker::readFocusEvents);
    return true;
}

void AtspiWorker::readFocusEvents()
{
    if (!m_bus)
        return;
    m_bus->readIncoming();
    if (!m_bus->isOpen() && m_incoming)
        m_incoming->setEnabled(false); // the bus went away; nothing more comes
    for (const AtspiElement &element : m_bus->takeFocusEvents())
        rememberFocused(processOf(element.name), element);
}

qint64 AtspiWorker::processOf(const std::string &name)
{
    if (const auto known = m_processes.find(name); known != m_processes.end())
        return known->second;
    const auto pid = m_bus->processOf(name).unsignedInteger();
    if (!pid)
        return 0;
    m_processes.emplace(name, qint64(*pid));
    return qint64(*pid);
}

void AtspiWorker::rememberFocused(qint64 processId, const AtspiElement &element)
{
    if (processId <= 0)
        return;
    Focused &focused = m_lastFocused[processId];
    if (focused.element != element)
        focused = Focused{element, std::nullopt};
}

// Describes the element the application had focused last time, if it still has the focus.
bool AtspiWorker::describeStillFocused(qint64 processId, FocusedElementSnapshot &s)
{
    const auto found = m_lastFocused.find(processId);
    if (found == m_lastFocused.end())
        return false;
    const AtspiElement element = found->second.element;
    std::optional<QList<AccessibleAncestor>> ancestors = found->second.ancestors;
    if (describeFocused(*m_bus, element, std::nullopt, s, &ancestors)) {
        // A focus event read meanwhile may have named another element.
        if (const auto now = m_lastFocused.find(processId); now != m_lastFocused.end() && now->second.element == element)
            now->second.ancestors = std::move(ancestors);
        return true;
    }
    s = FocusedElementSnapshot();
    if (const auto now = m_lastFocused.find(processId); now != m_lastFocused.end() && now->second.element == element)
        m_lastFocused.erase(now);
    return false;
}

void AtspiWorker::takeSnapshot(int requestId, qint64 processId)
{
    FocusedElementSnapshot s = snapshot(processId);
    // Focus events that came in while the look waited for its answers.
    readFocusEvents();
    Q_EMIT snapshotReady(requestId, s);
}

void AtspiWorker::meetApplications()
{
    // The first look at an application costs several times a later one (the application's own
    // accessible objects are made): one look at each now, answers dropped.
    if (!initialise())
        return;
    readFocusEvents();
    m_bus->startLook();
    for (const AtspiElement &app : m_bus->desktopChildren().elements().value_or(std::vector<AtspiElement>{})) {
        bool complete = true;
        States states;
        if (auto focused = focusedInApplication(*m_bus, app, complete, states)) {
            // The ancestors are kept too: the first capture then asks one round, as later ones.
            FocusedElementSnapshot dropped;
            std::optional<QList<AccessibleAncestor>> ancestors;
            const qint64 processId = processOf(app.name);
            const bool described = describeFocused(*m_bus, *focused, states, dropped, &ancestors);
            rememberFocused(processId, *focused);
            if (described && processId > 0)
                m_lastFocused[processId].ancestors = std::move(ancestors);
        }
    }
    readFocusEvents();
}

FocusedElementSnapshot AtspiWorker::snapshot(qint64 processId)
{
    FocusedElementSnapshot s;
    if (!initialise())
        return s;
    readFocusEvents();
    m_bus->startLook();
    if (processId > 0 && describeStillFocused(processId, s))
        return s;
    const auto apps = m_bus->desktopChildren().elements();
    if (!apps) {
        static bool told = false;
        if (!std::exchange(told, true))
            qCInfo(lcPlatform).noquote() << "[Corvane] The accessibility registry does not answer";
        return s;
    }
    s.status = FocusedElementSnapshot::Status::AppNotExposed;
    for (const AtspiElement &app : *apps) {
        if (processId > 0 && processOf(app.name) != processId)
            continue;
        bool complete = true;
        States states;
        if (auto focused = focusedInApplication(*m_bus, app, complete, states)) {
            std::optional<QList<AccessibleAncestor>> ancestors;
            const bool described = describeFocused(*m_bus, *focused, states, s, &ancestors);
            const qint64 owner = processId > 0 ? processId : processOf(app.name);
            rememberFocused(owner, *focused);
            if (described && owner > 0)
                m_lastFocused[owner].ancestors = std::move(ancestors);
            return s;
        }
        // A search cut short says nothing about whether a focused element exists.
        if (s.status != FocusedElementSnapshot::Status::Undetermined)
            s.status = complete ? FocusedElementSnapshot::Status::NoFocusedElement
                                : FocusedElementSnapshot::Status::Undetermined;
    }
    return s;
}
