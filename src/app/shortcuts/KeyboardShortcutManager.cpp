/*
 * Registers the stored combinations of three actions as global shortcuts and turns their presses
 * into request signals. A press comes in through onActivated(), is matched against the current
 * settings by handleKeyDown(), and runs later from the event loop, where runTextAction() picks the
 * signal by the panel's state. A changed setting binds its action again, but only between start()
 * and stop(). While a shortcut is being recorded, presses are refused.
 */
#include "app/shortcuts/KeyboardShortcutManager.h"
#include "app/ShellLog.h"

#include "core/AppState.h"

#include <QMetaObject>

// bindAction() passes the stored bits to the platform unchanged and onActivated() casts them back,
// so a differing bit would bind or match another combination.
static_assert(qint64(GlobalShortcuts::Command) == ShortcutBinding::Modifiers::Command
                  && qint64(GlobalShortcuts::Shift) == ShortcutBinding::Modifiers::Shift
                  && qint64(GlobalShortcuts::Option) == ShortcutBinding::Modifiers::Option
                  && qint64(GlobalShortcuts::Control) == ShortcutBinding::Modifiers::Control,
              "the platform's modifier bits are the stored ones");

namespace {
// The first match wins: if ScreenshotTranslate and Translate hold the same combination, the press
// runs ScreenshotTranslate.
constexpr KeyboardShortcutManager::Action kMatchOrder[] = {
    KeyboardShortcutManager::Action::Refine,
    KeyboardShortcutManager::Action::ScreenshotTranslate,
    KeyboardShortcutManager::Action::Translate,
};
constexpr KeyboardShortcutManager::Action kSettingsOrder[] = {
    KeyboardShortcutManager::Action::Refine,
    KeyboardShortcutManager::Action::Translate,
    KeyboardShortcutManager::Action::ScreenshotTranslate,
};
} // namespace

// A QPointer, so it turns null by itself when the active manager is destroyed without stop().
QPointer<KeyboardShortcutManager> KeyboardShortcutManager::s_activeInstance;

KeyboardShortcutManager::KeyboardShortcutManager(AppState &state, std::unique_ptr<GlobalShortcuts> shortcuts,
                                                 QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_shortcuts(std::move(shortcuts))
{
    connect(m_shortcuts.get(), &GlobalShortcuts::activated, this, &KeyboardShortcutManager::onActivated);
    connect(m_shortcuts.get(), &GlobalShortcuts::bindingFailed, this, &KeyboardShortcutManager::onBindingFailed);
    connect(m_shortcuts.get(), &GlobalShortcuts::failedIdsChanged, this,
            &KeyboardShortcutManager::unavailableShortcutsChanged);
    // A change that arrives before start() does nothing here; start() reads the settings as they
    // are by then.
    connect(&m_state, &AppState::refineShortcutChanged, this, [this] { bindAction(Action::Refine); });
    connect(&m_state, &AppState::translateShortcutChanged, this, [this] { bindAction(Action::Translate); });
    connect(&m_state, &AppState::screenshotTranslateShortcutChanged, this,
            [this] { bindAction(Action::ScreenshotTranslate); });
}

KeyboardShortcutManager::~KeyboardShortcutManager()
{
    // The grabs go with the platform object; no signal of it may reach a half-destroyed manager.
    m_shortcuts->disconnect(this);
}

KeyboardShortcutManager *KeyboardShortcutManager::activeInstance()
{
    return s_activeInstance.data();
}

void KeyboardShortcutManager::start()
{
    s_activeInstance = this;
    // Must be set before the loop below, since bindAction() returns at once while it is false.
    m_started = true;
    // Only warns: the bindings are still handed over below, and onBindingFailed() stays silent
    // about them while shortcuts are unavailable.
    if (!m_shortcuts->isAvailable())
        qCWarning(lcShell, "[Corvane] Global shortcuts are unavailable: %s",
                  qPrintable(m_shortcuts->unavailableReason()));
    for (Action action : kMatchOrder)
        bindAction(action);
}

void KeyboardShortcutManager::stop()
{
    // From here on a changed setting no longer binds anything; the next start() binds all three
    // actions again.
    m_started = false;
    m_shortcuts->unbindAll();
    // Another manager may have started since and taken the place; that one is left registered.
    if (s_activeInstance == this)
        s_activeInstance = nullptr;
}

void KeyboardShortcutManager::setRecordingShortcut(bool recording)
{
    if (m_recording == recording)
        return;
    // The flag backs up the suspension: handleKeyDown() refuses a press that still arrives while
    // it is set.
    m_recording = recording;
    // Released while recording, so the combination being recorded reaches the recorder.
    m_shortcuts->setSuspended(recording);
    Q_EMIT isRecordingShortcutChanged();
}

bool KeyboardShortcutManager::isAvailable() const
{
    return m_shortcuts->isAvailable();
}

QString KeyboardShortcutManager::unavailableReason() const
{
    return m_shortcuts->unavailableReason();
}

QStringList KeyboardShortcutManager::unavailableShortcuts() const
{
    const QSet<int> failed = m_shortcuts->failedIds();
    QStringList names;
    for (Action action : kSettingsOrder) {
        // bindAction() uses the action's integer value as the id, so failed ids compare directly
        // with actions.
        if (failed.contains(int(action)))
            names.append(actionName(action));
    }
    return names;
}

QString KeyboardShortcutManager::actionName(Action action)
{
    switch (action) {
    case Action::Refine:
        return tr("Refine");
    case Action::Translate:
        return tr("Translate");
    case Action::ScreenshotTranslate:
        return tr("Screenshot Translate");
    }
    // For a value outside the enumeration, which the cast from an id in onBindingFailed() does not
    // rule out.
    return {};
}

// Read from the state on each call and not cached, so matching follows a changed setting at once.
ShortcutBinding KeyboardShortcutManager::binding(Action action) const
{
    switch (action) {
    case Action::Refine:
        return m_state.refineShortcut();
    case Action::Translate:
        return m_state.translateShortcut();
    case Action::ScreenshotTranslate:
        return m_state.screenshotTranslateShortcut();
    }
    return {};
}

void KeyboardShortcutManager::bindAction(Action action)
{
    if (!m_started)
        return;
    const ShortcutBinding shortcut = binding(action);
    m_shortcuts->bind(int(action), {shortcut.keyCode, shortcut.modifiers.rawValue});
}

// Gives the first action in kMatchOrder whose combination matches, or nothing when none does.
std::optional<KeyboardShortcutManager::Action> KeyboardShortcutManager::actionFor(qint64 keyCode,
                                                                                  quint64 eventFlags) const
{
    for (Action action : kMatchOrder) {
        if (binding(action).matches(keyCode, eventFlags))
            return action;
    }
    return std::nullopt;
}

bool KeyboardShortcutManager::handleKeyDown(qint64 keyCode, quint64 eventFlags)
{
    if (m_recording)
        return false;
    const std::optional<Action> action = actionFor(keyCode, eventFlags);
    if (!action)
        return false;
    // The key event is finished first; the action runs from the event loop.
    if (*action == Action::ScreenshotTranslate)
        QMetaObject::invokeMethod(this, &KeyboardShortcutManager::screenshotTranslateRequested, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            this, [this, a = *action] { runTextAction(a); }, Qt::QueuedConnection);
    // Says only that an action was found and queued, not that it has run. The queued call belongs
    // to this object and is dropped if the manager is destroyed first.
    return true;
}

// Looks at the panel when the queued call runs, not when the key was pressed. A visible, unpinned
// panel is switched to the other mode; a hidden or pinned one leads to a new request.
// ScreenshotTranslate must not be passed in: whatever is not Refine counts as Translate.
void KeyboardShortcutManager::runTextAction(Action action)
{
    const bool refine = action == Action::Refine;
    if (m_panelVisible && !m_panelPinned) {
        if (refine)
            Q_EMIT switchToGrammarRequested();
        else
            Q_EMIT switchToTranslateRequested();
        return;
    }
    if (refine)
        Q_EMIT refineRequested();
    else
        Q_EMIT translateRequested();
}

void KeyboardShortcutManager::onActivated(qint64 keyCode, qint64 modifiers)
{
    // The platform reports modifiers as stored bits while matches() takes event flags, so they are
    // converted first. The result is dropped, so a press that matches no current setting has no
    // effect.
    handleKeyDown(keyCode, ShortcutBinding::eventFlags(ShortcutBinding::Modifiers(modifiers)));
}

void KeyboardShortcutManager::onBindingFailed(int id, const QString &message)
{
    // One line for a desktop without global shortcuts is printed by start().
    if (!m_shortcuts->isAvailable())
        return;
    // The id is the one bindAction() passed, so it casts back to the action; the combination
    // logged is the current setting.
    const auto action = Action(id);
    qCWarning(lcShell, "[Corvane] Could not take the %s shortcut (%s): %s", qPrintable(actionName(action)),
              qPrintable(binding(action).displayString()), qPrintable(message));
}
