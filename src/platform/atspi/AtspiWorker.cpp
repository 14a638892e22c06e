#include "platform/atspi/AtspiWorker.h"
#include "platform/PlatformLog.h"

#include "platform/atspi/AtspiRoles.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using AtspiLimits::MaxAncestors;
using AtspiLimits::MaxChildren;
using AtspiLimits::MaxTextBytes;
using AtspiLimits::MaxVisited;

struct States
{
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

struct Interfaces
{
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
std::optional<AtspiElement> findFocused(AtspiBus &bus, const AtspiElement &e, int &budget, bool &complete,
                                        States &found)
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

// What the look asks of one element at once: its states, what it is and its parent, each unless
// known.
struct ElementLook
{
    BusReply states, interfaces, role, roleName, parent;

    ElementLook(AtspiBus &bus, const AtspiElement &e, bool askStates, bool askNature = true, bool askParent = true)
        : states(askStates ? bus.getState(e) : BusReply())
        , interfaces(askNature ? bus.getInterfaces(e) : BusReply())
        , role(askNature ? bus.getRole(e) : BusReply())
        , roleName(askNature ? bus.getRoleName(e) : BusReply())
        , parent(askParent ? bus.getParent(e) : BusReply())
    {
    }

    FocusedElementMemory::Nature nature()
    {
        FocusedElementMemory::Nature n;
        n.role = role.unsignedInteger();
        n.roleName = roleName.string().value_or(QString());
        const Interfaces i = interfacesFrom(interfaces.strings());
        n.text = i.text;
        n.editableText = i.editableText;
        n.value = i.value;
        return n;
    }
};

// A selection read before (start, end) is asked for alongside: while it is still the selection,
// its text and bounds take no second round. The whole text and the caret matter only without a
// selection and are asked then (a long document's text is costly to send); the text's length is
// asked at once, so that a text too long to take is not asked for.
struct TextLook
{
    BusReply selections, selection, characterCount, guessedText, guessedExtents;
    std::optional<SelectionRange> guess;

    TextLook(AtspiBus &bus, const AtspiElement &e, std::optional<SelectionRange> guessed)
        : selections(bus.getNSelections(e))
        , selection(bus.getSelection(e, 0))
        , characterCount(bus.getCharacterCount(e))
        , guess(guessed)
    {
        if (guess && guess->second - guess->first <= MaxTextBytes) {
            guessedText = bus.getText(e, guess->first, guess->second);
            guessedExtents = bus.getRangeExtents(e, guess->first, guess->second);
        }
    }
};

// The selection a look found, when something is selected.
std::optional<SelectionRange> selectionIn(const FocusedElementSnapshot &s)
{
    if (!s.selectedRange || s.selectedRange->length <= 0)
        return std::nullopt;
    return SelectionRange(s.selectedRange->start, s.selectedRange->start + s.selectedRange->length);
}

void describeText(AtspiBus &bus, const AtspiElement &e, TextLook &look, FocusedElementSnapshot &s)
{
    const auto selections = look.selections.integer();
    if (!selections || *selections <= 0) {
        // A text longer than is taken is not asked for at all, rather than cut.
        const auto length = look.characterCount.integerProperty();
        BusReply value = length && *length >= 0 && *length <= MaxTextBytes ? bus.getText(e, 0, -1) : BusReply();
        BusReply caret = bus.getCaretOffset(e);
        if (auto text = value.string(MaxTextBytes))
            s.value = std::move(*text);
        if (!selections)
            return;
        if (const auto offset = caret.integerProperty(); offset && *offset >= 0)
            s.selectedRange = AccessibleTextRange{*offset, 0};
        s.selectedText = QString();
        return;
    }
    // Both offsets are at or after the text's start, so their difference fits.
    const auto range = look.selection.range();
    if (!range)
        return;
    const auto [start, end] = *range;
    s.selectedRange = AccessibleTextRange{start, end - start};
    // A selection longer than a text is taken is left to the copy.
    const bool readable = end - start <= MaxTextBytes;
    // The answers are read now either way; only the offsets they were asked for were guessed.
    const bool guessed = look.guess == SelectionRange(start, end);
    BusReply selected = guessed ? std::move(look.guessedText) : readable ? bus.getText(e, start, end) : BusReply();
    BusReply extents =
        guessed ? std::move(look.guessedExtents) : (end > start ? bus.getRangeExtents(e, start, end) : BusReply());
    if (auto text = selected.string(MaxTextBytes))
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
// false when it no longer has the focus (nothing is then filled in). What memory holds of the
// element is taken as it is and not asked again; what was asked is kept there, with the selection
// found.
bool describeFocused(AtspiBus &bus, const AtspiElement &e, std::optional<States> known, FocusedElementSnapshot &s,
                     FocusedElementMemory &memory)
{
    ElementLook look(bus, e, !known, !memory.nature, !memory.ancestors);
    // An element without text answers the text's calls with an error.
    std::optional<TextLook> text;
    if (!memory.nature || memory.nature->text)
        text.emplace(bus, e, memory.selection);
    const States states = known ? *known : statesFrom(look.states.stateBits());
    if (!states.focused || !states.showing)
        return false;
    if (!memory.nature)
        memory.nature = look.nature();
    const FocusedElementMemory::Nature &nature = *memory.nature;
    s.status = FocusedElementSnapshot::Status::Focused;
    if (nature.role) {
        s.role = atspiRoleKind(int(*nature.role), states.editable);
        s.roleName = nature.roleName;
    }
    s.selectedTextSettable = states.editable && nature.editableText;
    s.valueSettable = states.editable || (nature.value && !nature.text);
    s.valueIsNumeric = nature.value && !nature.text;
    if (nature.text && text)
        describeText(bus, e, *text, s);
    memory.selection = selectionIn(s);
    if (memory.ancestors) {
        s.ancestors = *memory.ancestors;
        return true;
    }
    describeAncestors(bus, look.parent.elementProperty(), s);
    memory.ancestors = s.ancestors;
    return true;
}

} // namespace

AtspiWorker::~AtspiWorker() = default;

bool AtspiWorker::initialise()
{
    if (m_bus && m_bus->isOpen())
        return true;
    const bool lost = bool(m_bus);
    if (m_bus) {
        // The bus went away (its launcher restarted, say): what was known of it goes too.
        qCInfo(lcPlatform).noquote() << "[Corvane] Accessibility bus lost";
        delete std::exchange(m_incoming, nullptr);
        delete std::exchange(m_selectionQuiet, nullptr);
        delete std::exchange(m_registrationLater, nullptr);
        m_bus.reset();
        m_toMeet.clear();
        m_processes.clear();
        m_lastFocused.clear();
        m_selectionChanged.clear();
    }
    // Without an accessibility bus every look answers "unavailable" at once; it is tried again
    // now and then (less often while it stays away), as one may start later.
    // A bus that was there and dropped us is tried again at once: it is most likely still there.
    if (!lost && m_lastTry.isValid() && m_lastTry.elapsed() < m_retryMs)
        return false;
    const bool retry = m_lastTry.isValid();
    m_lastTry.start();
    auto bus = std::make_unique<AtspiBus>();
    QString problem;
    if (!bus->open(&problem)) {
        if (!retry)
            qCInfo(lcPlatform).noquote() << "[Corvane] Accessibility bus not reachable:" << problem;
        else
            m_retryMs = qMin(m_retryMs * 2, MaxRetryMs);
        return false;
    }
    m_retryMs = RetryMs;
    if (retry)
        qCInfo(lcPlatform).noquote() << "[Corvane] Accessibility bus reached";
    // The applications tell where the focus went, so a look rarely has to search for it.
    if (!bus->listenForFocus(&problem))
        qCInfo(lcPlatform).noquote() << "[Corvane] No focus events from the accessibility bus:" << problem;
    // And when a selection changes, so that a look asks for the new one's text and bounds in its
    // first round of calls.
    if (!bus->listenForSelections(&problem))
        qCInfo(lcPlatform).noquote() << "[Corvane] No selection events from the accessibility bus:" << problem;
    m_bus = std::move(bus);
    m_selectionQuiet = new QTimer(this);
    m_selectionQuiet->setSingleShot(true);
    m_selectionQuiet->setInterval(SelectionQuietMs);
    connect(m_selectionQuiet, &QTimer::timeout, this, &AtspiWorker::readSelections);
    m_registrationLater = new QTimer(this);
    m_registrationLater->setSingleShot(true);
    connect(m_registrationLater, &QTimer::timeout, this, &AtspiWorker::registerEventsAgain);
    m_incoming = new QSocketNotifier(m_bus->socket(), QSocketNotifier::Read, this);
    connect(m_incoming, &QSocketNotifier::activated, this, &AtspiWorker::readFocusEvents);
    return true;
}

void AtspiWorker::readFocusEvents()
{
    if (!m_bus)
        return;
    m_bus->readIncoming();
    // The bus went away (its socket may be closed already): connected again at once, not at the
    // next look, so that the look does not pay for it.
    if ((!m_bus->isOpen() || m_bus->socket() < 0) && m_incoming) {
        m_incoming->setEnabled(false);
        QMetaObject::invokeMethod(
            this, [this] { initialise(); }, Qt::QueuedConnection);
    }
    if (m_bus->takeRegistryChange())
        registerEventsAgain();
    for (const AtspiElement &element : m_bus->takeFocusEvents())
        rememberFocused(processOf(element.name), element);
    bool changed = false;
    for (AtspiElement &element : m_bus->takeSelectionEvents()) {
        const bool focused = std::any_of(m_lastFocused.begin(), m_lastFocused.end(),
                                         [&element](const auto &entry) { return entry.second.element == element; });
        if (focused
            && std::find(m_selectionChanged.begin(), m_selectionChanged.end(), element) == m_selectionChanged.end())
            m_selectionChanged.push_back(std::move(element));
        changed = changed || focused;
    }
    if (changed && m_selectionQuiet)
        m_selectionQuiet->start();
}

// A registry that keeps restarting is followed at most every MinReregistrationMs; a restart
// within that time is registered with once it is over.
void AtspiWorker::registerEventsAgain()
{
    if (!m_bus || !m_registrationLater)
        return;
    if (m_lastRegistration.isValid() && m_lastRegistration.elapsed() < AtspiLimits::MinReregistrationMs) {
        if (!m_registrationLater->isActive())
            m_registrationLater->start(
                int(qMax<qint64>(1, AtspiLimits::MinReregistrationMs - m_lastRegistration.elapsed())));
        return;
    }
    m_lastRegistration.start();
    qCInfo(lcPlatform).noquote() << "[Corvane] The accessibility registry restarted; events registered again";
    m_bus->registerEventsAgain();
}

// One round of calls for all the selections that changed; a look meanwhile reads its own.
void AtspiWorker::readSelections()
{
    if (!m_bus)
        return;
    std::vector<std::pair<AtspiElement, BusReply>> asked;
    for (AtspiElement &element : std::exchange(m_selectionChanged, {})) {
        BusReply reply = m_bus->getSelection(element, 0);
        asked.emplace_back(std::move(element), std::move(reply));
    }
    for (auto &[element, reply] : asked) {
        const auto range = reply.range();
        for (auto &[process, focused] : m_lastFocused) {
            if (focused.element != element)
                continue;
            if (range && range->first != range->second)
                focused.selection = *range;
            else
                focused.selection.reset();
        }
    }
}

qint64 AtspiWorker::processOf(const std::string &name)
{
    if (const auto known = m_processes.find(name); known != m_processes.end())
        return known->second;
    const auto pid = m_bus->processOf(name).unsignedInteger();
    if (!pid)
        return 0;
    // Every connection has a name of its own; a program that connects again and again does not
    // grow the table without end.
    if (m_processes.size() >= 1024)
        m_processes.clear();
    m_processes.emplace(name, qint64(*pid));
    return qint64(*pid);
}

void AtspiWorker::rememberFocused(qint64 processId, const AtspiElement &element)
{
    if (processId <= 0)
        return;
    FocusedElementMemory &focused = m_lastFocused[processId];
    if (focused.element != element)
        focused = FocusedElementMemory(element);
}

// Describes the element the application had focused last time, if it still has the focus and
// the look at it stays within its bounds (else it answers "undetermined").
bool AtspiWorker::describeStillFocused(qint64 processId, FocusedElementSnapshot &s)
{
    const auto found = m_lastFocused.find(processId);
    if (found == m_lastFocused.end())
        return false;
    const AtspiElement element = found->second.element;
    FocusedElementMemory memory = found->second;
    const int refusals = m_bus->refusals();
    const bool described = describeFocused(*m_bus, element, std::nullopt, s, memory);
    const bool clean = lookWasClean(element.name, refusals);
    const auto now = m_lastFocused.find(processId);
    // A focus event read meanwhile may have named another element.
    const bool same = now != m_lastFocused.end() && now->second.element == element;
    if (described && clean) {
        if (same)
            now->second = std::move(memory);
        return true;
    }
    s = FocusedElementSnapshot();
    if (same)
        m_lastFocused.erase(now);
    if (!clean) {
        s.status = FocusedElementSnapshot::Status::Undetermined;
        return true;
    }
    return false;
}

bool AtspiWorker::lookWasClean(const std::string &application, int refusalsBefore)
{
    // A connection lost meanwhile (a message past its bound ends it) leaves the look unfinished.
    const bool over = m_bus->lookOverBudget() || !m_bus->isOpen();
    const bool refused = m_bus->refusals() != refusalsBefore;
    if (!over && !refused)
        return true;
    // The sets stay small whatever the number of applications.
    constexpr size_t Kept = 64;
    if (over) {
        if (m_costly.size() >= Kept)
            m_costly.clear();
        m_costly.insert(application);
    }
    if (m_reported.size() >= Kept)
        m_reported.clear();
    if (m_reported.insert(application).second)
        qCInfo(lcPlatform).noquote() << QStringLiteral("[Corvane] The application %1 %2; it counts as not accessible "
                                                       "for that look")
                                            .arg(QString::fromStdString(application),
                                                 over ? QStringLiteral("answered past the bounds of a look")
                                                      : QStringLiteral("gave an answer that cannot be used"));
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
    m_toMeet = m_bus->desktopChildren().elements().value_or(std::vector<AtspiElement>{});
    m_bus->endLook();
    meetNextApplication();
}

void AtspiWorker::meetNextApplication()
{
    if (!m_bus || m_toMeet.empty())
        return;
    const AtspiElement app = m_toMeet.front();
    m_toMeet.erase(m_toMeet.begin());
    m_bus->startLook();
    const int refusals = m_bus->refusals();
    bool complete = true;
    States states;
    if (auto focused = focusedInApplication(*m_bus, app, complete, states)) {
        // What it is and its ancestors are kept too: the first capture then asks one round, as
        // later ones.
        FocusedElementSnapshot dropped;
        FocusedElementMemory memory(*focused);
        const qint64 processId = processOf(app.name);
        const bool described = describeFocused(*m_bus, *focused, states, dropped, memory);
        if (lookWasClean(app.name, refusals)) {
            if (described && processId > 0)
                m_lastFocused[processId] = std::move(memory);
            else
                rememberFocused(processId, *focused);
        }
    } else {
        lookWasClean(app.name, refusals);
    }
    m_bus->endLook();
    readFocusEvents();
    if (!m_toMeet.empty())
        QMetaObject::invokeMethod(this, &AtspiWorker::meetNextApplication, Qt::QueuedConnection);
}

FocusedElementSnapshot AtspiWorker::snapshot(qint64 processId)
{
    if (!initialise())
        return FocusedElementSnapshot();
    readFocusEvents();
    m_bus->startLook();
    FocusedElementSnapshot s = look(processId);
    m_bus->endLook();
    if (m_bus->isOpen())
        return s;
    // The connection dropped under the look (the bus restarted, say): once more on a new one.
    if (!initialise())
        return s;
    m_bus->startLook();
    s = look(processId);
    m_bus->endLook();
    return s;
}

FocusedElementSnapshot AtspiWorker::look(qint64 processId)
{
    FocusedElementSnapshot s;
    if (processId > 0 && describeStillFocused(processId, s))
        return s;
    const auto apps = m_bus->desktopChildren().elements();
    if (!apps) {
        static bool told = false;
        if (!std::exchange(told, true))
            qCInfo(lcPlatform).noquote() << "[Corvane] The accessibility registry does not answer";
        s.status = m_bus->lookOverBudget() ? FocusedElementSnapshot::Status::Undetermined
                                           : FocusedElementSnapshot::Status::Unavailable;
        return s;
    }
    s.status = FocusedElementSnapshot::Status::AppNotExposed;
    std::vector<const AtspiElement *> candidates;
    for (const AtspiElement &app : *apps) {
        if (processId <= 0 || processOf(app.name) == processId)
            candidates.push_back(&app);
    }
    // Which application is meant is not known: those that ran past a look's bounds go last, so
    // they cost the others nothing.
    std::stable_partition(candidates.begin(), candidates.end(),
                          [this](const AtspiElement *app) { return !m_costly.count(app->name); });
    for (const AtspiElement *app : candidates) {
        const int refusals = m_bus->refusals();
        bool complete = true;
        States states;
        FocusedElementSnapshot found;
        auto focused = focusedInApplication(*m_bus, *app, complete, states);
        FocusedElementMemory memory(focused.value_or(AtspiElement()));
        const bool described = focused && describeFocused(*m_bus, *focused, states, found, memory);
        if (!lookWasClean(app->name, refusals)) {
            // Whatever it answered is not taken; past the look's bounds nothing more is asked.
            s = FocusedElementSnapshot();
            s.status = FocusedElementSnapshot::Status::Undetermined;
            if (m_bus->lookOverBudget())
                return s;
            continue;
        }
        if (focused) {
            const qint64 owner = processId > 0 ? processId : processOf(app->name);
            if (described && owner > 0)
                m_lastFocused[owner] = std::move(memory);
            else
                rememberFocused(owner, *focused);
            return described ? found : s;
        }
        // A search cut short says nothing about whether a focused element exists.
        if (s.status != FocusedElementSnapshot::Status::Undetermined)
            s.status = complete ? FocusedElementSnapshot::Status::NoFocusedElement
                                : FocusedElementSnapshot::Status::Undetermined;
    }
    return s;
}
