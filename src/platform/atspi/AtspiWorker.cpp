#include <atspi/atspi.h>

#include "platform/atspi/AtspiWorker.h"

#include "platform/atspi/AtspiBus.h"
#include "platform/atspi/AtspiRoles.h"

#include <QDebug>

#include <string>
#include <unordered_map>
#include <utility>

namespace {

constexpr int MaxVisited = 3000;     // elements looked at while searching for the focused one
constexpr int MaxChildren = 400;     // children of one element searched
constexpr int MaxAncestors = 19;

// Owns one reference of a GObject.
template <class T>
class Ref
{
public:
    explicit Ref(T *p = nullptr) : m_p(p) {}
    ~Ref() { reset(); }
    Ref(Ref &&o) noexcept : m_p(o.release()) {}
    Ref &operator=(Ref &&o) noexcept
    {
        if (this != &o) {
            reset();
            m_p = o.release();
        }
        return *this;
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    T *get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T *release()
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }
    void reset()
    {
        if (m_p)
            g_object_unref(m_p);
        m_p = nullptr;
    }

private:
    T *m_p;
};

// A reference of our own to an element someone else holds.
Ref<AtspiAccessible> shared(AtspiAccessible *element)
{
    return Ref<AtspiAccessible>(static_cast<AtspiAccessible *>(g_object_ref(element)));
}

// Runs a libatspi getter; a failure is no answer.
struct Call {
    GError *error = nullptr;
    ~Call() { g_clear_error(&error); }
    bool failed() const { return error != nullptr; }
};

QString takeString(gchar *s)
{
    if (!s)
        return {};
    const QString result = QString::fromUtf8(s);
    g_free(s);
    return result;
}

// The element each application last had focused (by process id), tried first on the next look
// at that application: while it still holds the focus, the search through the application's
// windows (a few D-Bus calls for every element on the way, and in a large window it may not reach
// the element at all) is skipped. Kept by looks and by the applications' focus events. Only the
// AT-SPI thread touches it.
std::unordered_map<qint64, Ref<AtspiAccessible>> &lastFocused()
{
    static std::unordered_map<qint64, Ref<AtspiAccessible>> elements;
    return elements;
}

void rememberFocused(qint64 processId, AtspiAccessible *element)
{
    if (processId > 0)
        lastFocused()[processId] = shared(element);
}

// The process of an element's application, asked of the bus once per application: a unique bus
// name is never given to another connection.
qint64 processOf(AtspiAccessible *element)
{
    static std::unordered_map<std::string, qint64> processes;
    const AtspiObject *o = ATSPI_OBJECT(element);
    if (!o->app || !o->app->bus_name)
        return 0;
    std::string name(o->app->bus_name);
    if (const auto known = processes.find(name); known != processes.end())
        return known->second;
    Call c;
    const guint pid = atspi_accessible_get_process_id(element, &c.error);
    if (c.failed())
        return 0;
    processes.emplace(std::move(name), qint64(pid));
    return qint64(pid);
}

void focusChanged(AtspiEvent *event, void *)
{
    if (event->source && event->detail1 == 1)
        rememberFocused(processOf(event->source), event->source);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

bool initialise()
{
    static const bool ok = [] {
        // 0 is a fresh connection; 2 is no accessibility bus, and every later call would then
        // work on a null connection.
        if (atspi_init() != 0)
            return false;
        // Our thread's Qt loop runs its own GLib context: let libatspi dispatch there.
        atspi_set_main_context(g_main_context_get_thread_default());
        atspi_set_timeout(AtspiBus::CallTimeoutMs, 2000);
        // The applications tell where the focus went, so a look rarely has to search for it.
        static AtspiEventListener *const listener = atspi_event_listener_new(focusChanged, nullptr, nullptr);
        GError *error = nullptr;
        if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error)) {
            qInfo().noquote() << "[Corvane] No focus events from the accessibility bus:"
                              << QString::fromUtf8(error ? error->message : "");
            g_clear_error(&error);
        }
        if (AtspiAccessible *desktop = atspi_get_desktop(0)) {
            // Read every answer fresh: a cached focus state may be stale.
            atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
            g_object_unref(desktop);
        }
        return true;
    }();
    return ok;
}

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

States statesOf(AtspiAccessible *obj)
{
    return statesFrom(AtspiBus::getState(obj).stateBits());
}

// -1 when the application does not answer.
int childCount(AtspiAccessible *obj)
{
    Call c;
    const int n = atspi_accessible_get_child_count(obj, &c.error);
    return c.failed() ? -1 : n;
}

Ref<AtspiAccessible> childAt(AtspiAccessible *obj, int i)
{
    Call c;
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(obj, i, &c.error));
    if (c.failed())
        return Ref<AtspiAccessible>();
    return child;
}

// An application on the desktop. libatspi caches states (the focused one too) and children for
// an application that has no cache setting of its own, whatever the desktop's, and nothing here
// keeps them current: an element that lost the focus would still read as focused, a new window
// would not be seen. What never changes for an element (its role, its interfaces, its parent) is
// kept, or every look would ask for it again along the whole ancestor line.
Ref<AtspiAccessible> applicationAt(AtspiAccessible *desktop, int i)
{
    Ref<AtspiAccessible> app = childAt(desktop, i);
    if (app)
        atspi_accessible_set_cache_mask(
            app.get(), AtspiCache(ATSPI_CACHE_PARENT | ATSPI_CACHE_ROLE | ATSPI_CACHE_INTERFACES));
    return app;
}

// Depth-first search for the element with the focused state, within a budget; its states go to
// found. complete turns false when part of the tree was not looked at.
Ref<AtspiAccessible> findFocused(AtspiAccessible *obj, int &budget, bool &complete, States &found)
{
    if (--budget < 0) {
        complete = false;
        return Ref<AtspiAccessible>();
    }
    const States s = statesOf(obj);
    if (s.focused) {
        found = s;
        return shared(obj);
    }
    if (!s.showing)
        return Ref<AtspiAccessible>();
    const int n = childCount(obj);
    if (n < 0 || n > MaxChildren)
        complete = false;
    for (int i = 0; i < qMin(n, MaxChildren); ++i) {
        Ref<AtspiAccessible> child = childAt(obj, i);
        if (!child) {
            complete = false;
            continue;
        }
        if (Ref<AtspiAccessible> element = findFocused(child.get(), budget, complete, found))
            return element;
    }
    return Ref<AtspiAccessible>();
}

// The application's windows, active ones first.
Ref<AtspiAccessible> focusedInApplication(AtspiAccessible *app, bool &complete, States &found)
{
    std::vector<Ref<AtspiAccessible>> active, others;
    const int n = childCount(app);
    if (n < 0 || n > MaxChildren)
        complete = false;
    for (int i = 0; i < qMin(n, MaxChildren); ++i) {
        Ref<AtspiAccessible> window = childAt(app, i);
        if (!window)
            continue;
        (statesOf(window.get()).active ? active : others).push_back(std::move(window));
    }
    int budget = MaxVisited;
    for (auto *list : {&active, &others}) {
        for (auto &window : *list) {
            if (Ref<AtspiAccessible> element = findFocused(window.get(), budget, complete, found))
                return element;
        }
    }
    return Ref<AtspiAccessible>();
}

AccessibleAncestor describeAncestor(AtspiAccessible *obj)
{
    Call c;
    const AtspiRole role = atspi_accessible_get_role(obj, &c.error);
    Ref<AtspiEditableText> editableText(atspi_accessible_get_editable_text_iface(obj));
    // The editable state matters to combo boxes and to elements that can take text; the states
    // are one more call to the application, so the others (windows, panels) are not asked.
    const bool editable = (editableText || (!c.failed() && role == ATSPI_ROLE_COMBO_BOX)) && statesOf(obj).editable;
    AccessibleAncestor a;
    a.role = c.failed() ? AccessibleRoleKind::Other : atspiRoleKind(role, editable);
    a.selectedTextSettable = editable && editableText;
    return a;
}

// The value and selection of an element with text. Every call that needs no earlier answer goes
// out at once (with the element's states when they are not known yet), the selected text and its
// extents in a second round.
struct TextLook {
    BusReply states, value, selections, selection, caret;

    TextLook(AtspiAccessible *obj, bool hasText, bool askStates)
    {
        if (askStates)
            states = AtspiBus::getState(obj);
        if (!hasText)
            return;
        value = AtspiBus::getText(obj, 0, -1);
        selections = AtspiBus::getNSelections(obj);
        selection = AtspiBus::getSelection(obj, 0);
        caret = AtspiBus::getCaretOffset(obj);
    }
};

void describeText(AtspiAccessible *obj, TextLook &look, FocusedElementSnapshot &s)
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
    BusReply selected = AtspiBus::getText(obj, start, end);
    BusReply extents = end > start ? AtspiBus::getRangeExtents(obj, start, end) : BusReply();
    if (auto text = selected.string())
        s.selectedText = std::move(*text);
    if (end > start)
        s.selectionExtents = extents.rect();
}

// Describes the element; with no states given, it is asked for them alongside and the answer is
// false when it no longer has the focus (nothing is then filled in).
bool describeFocused(AtspiAccessible *obj, std::optional<States> known, FocusedElementSnapshot &s)
{
    Ref<AtspiText> textIface(atspi_accessible_get_text_iface(obj));
    TextLook look(obj, bool(textIface), !known);
    const States states = known ? *known : statesFrom(look.states.stateBits());
    if (!states.focused || !states.showing)
        return false;
    s.status = FocusedElementSnapshot::Status::Focused;
    {
        Call c;
        const AtspiRole role = atspi_accessible_get_role(obj, &c.error);
        if (!c.failed()) {
            s.role = atspiRoleKind(role, states.editable);
            s.roleName = takeString(atspi_role_get_name(role));
        }
    }
    Ref<AtspiEditableText> editableText(atspi_accessible_get_editable_text_iface(obj));
    Ref<AtspiValue> valueIface(atspi_accessible_get_value_iface(obj));
    s.selectedTextSettable = states.editable && editableText;
    s.valueSettable = states.editable || (valueIface && !textIface);
    s.valueIsNumeric = valueIface && !textIface;
    if (textIface)
        describeText(obj, look, s);

    Ref<AtspiAccessible> current = shared(obj);
    for (int i = 0; i < MaxAncestors; ++i) {
        Call c;
        Ref<AtspiAccessible> parent(atspi_accessible_get_parent(current.get(), &c.error));
        if (c.failed() || !parent)
            break;
        s.ancestors.append(describeAncestor(parent.get()));
        current = std::move(parent);
    }
    return true;
}

// Describes the element the application had focused last time, if it still has the focus.
bool describeStillFocused(qint64 processId, FocusedElementSnapshot &s)
{
    auto &remembered = lastFocused();
    const auto found = remembered.find(processId);
    if (found == remembered.end())
        return false;
    // Our own reference: a focus event handled during a libatspi call may replace the entry.
    Ref<AtspiAccessible> element = shared(found->second.get());
    if (describeFocused(element.get(), std::nullopt, s))
        return true;
    if (const auto now = remembered.find(processId); now != remembered.end() && now->second.get() == element.get())
        remembered.erase(now);
    return false;
}

} // namespace

void AtspiWorker::takeSnapshot(int requestId, qint64 processId)
{
    emit snapshotReady(requestId, snapshot(processId));
}

void AtspiWorker::meetApplications()
{
    // The first look at an application costs several times a later one (the bus, libatspi's
    // proxies, the application's own accessible objects): one look at each now, answers dropped.
    if (!initialise())
        return;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    const int apps = desktop ? childCount(desktop.get()) : -1;
    for (int i = 0; i < apps; ++i) {
        Ref<AtspiAccessible> app = applicationAt(desktop.get(), i);
        if (!app)
            continue;
        bool complete = true;
        States states;
        if (Ref<AtspiAccessible> focused = focusedInApplication(app.get(), complete, states)) {
            FocusedElementSnapshot dropped;
            describeFocused(focused.get(), states, dropped);
            rememberFocused(processOf(app.get()), focused.get());
        }
    }
}

FocusedElementSnapshot AtspiWorker::snapshot(qint64 processId)
{
    FocusedElementSnapshot s;
    if (!initialise())
        return s;
    if (processId > 0) {
        if (describeStillFocused(processId, s))
            return s;
    }
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return s;
    Call c;
    const int apps = atspi_accessible_get_child_count(desktop.get(), &c.error);
    if (c.failed()) {
        static bool told = false;
        if (!std::exchange(told, true))
            qInfo().noquote() << "[Corvane] Accessibility bus not reachable:" << QString::fromUtf8(c.error->message);
        return s;
    }
    s.status = FocusedElementSnapshot::Status::AppNotExposed;
    for (int i = 0; i < apps; ++i) {
        Ref<AtspiAccessible> app = applicationAt(desktop.get(), i);
        if (!app)
            continue;
        if (processId > 0 && processOf(app.get()) != processId)
            continue;
        bool complete = true;
        States states;
        if (Ref<AtspiAccessible> focused = focusedInApplication(app.get(), complete, states)) {
            describeFocused(focused.get(), states, s);
            rememberFocused(processId, focused.get());
            return s;
        }
        // A search cut short says nothing about whether a focused element exists.
        if (s.status != FocusedElementSnapshot::Status::Undetermined)
            s.status = complete ? FocusedElementSnapshot::Status::NoFocusedElement
                                : FocusedElementSnapshot::Status::Undetermined;
    }
    return s;
}
