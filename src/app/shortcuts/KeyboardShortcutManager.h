#pragma once

#include "core/ShortcutBinding.h"
#include "platform/GlobalShortcuts.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class AppState;

// Listens for the three global shortcuts of the settings (refine, screenshot translate,
// translate) anywhere in the session and reports which action the user asked for. The
// bindings are read from the settings at every key press; a changed binding is taken at once.
//
// For refine and translate the shell captures the selection and runs the text action on
// refineRequested()/translateRequested(); when the result panel shows unpinned, the press only
// switches the panel's tab instead.
class KeyboardShortcutManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        bool isRecordingShortcut READ isRecordingShortcut WRITE setRecordingShortcut NOTIFY isRecordingShortcutChanged)
    Q_PROPERTY(bool isPanelVisible READ isPanelVisible WRITE setPanelVisible)
    Q_PROPERTY(bool isPanelPinned READ isPanelPinned WRITE setPanelPinned)
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(QStringList unavailableShortcuts READ unavailableShortcuts NOTIFY unavailableShortcutsChanged)

public:
    // In the order a key press is matched.
    enum class Action { Refine, ScreenshotTranslate, Translate };
    Q_ENUM(Action)

    KeyboardShortcutManager(AppState &state, std::unique_ptr<GlobalShortcuts> shortcuts, QObject *parent = nullptr);
    ~KeyboardShortcutManager() override;

    // The manager that was started last; none before the first start and after a stop.
    static KeyboardShortcutManager *activeInstance();

    // Takes the three shortcuts. Becomes the active instance first, also when the keys
    // cannot be taken.
    void start();
    // Releases the shortcuts and stops being the active instance.
    void stop();
    bool isStarted() const { return m_started; }

    // While true no key press is matched and the keys are released, so they reach the
    // shortcut recorder. Written only by the recorder.
    bool isRecordingShortcut() const { return m_recording; }
    void setRecordingShortcut(bool recording);

    // Kept up to date by the shell; false until set.
    bool isPanelVisible() const { return m_panelVisible; }
    void setPanelVisible(bool visible) { m_panelVisible = visible; }
    bool isPanelPinned() const { return m_panelPinned; }
    void setPanelPinned(bool pinned) { m_panelPinned = pinned; }

    // False when this desktop has no global shortcuts at all (unavailableReason() says why).
    bool isAvailable() const;
    QString unavailableReason() const;
    // The names of the shortcuts that could not be taken ("Refine", ...), in the order of the
    // settings: refine, translate, screenshot translate.
    QStringList unavailableShortcuts() const;
    static QString actionName(Action action);

    // The action of a key-down (key code and event flags): refine first, then screenshot
    // translate, then translate; the first binding that matches wins.
    std::optional<Action> actionFor(qint64 keyCode, quint64 eventFlags) const;
    // Matches a key-down and, on a match, starts the action after the current event. Returns
    // whether the key press was taken (never while recording).
    bool handleKeyDown(qint64 keyCode, quint64 eventFlags);

    GlobalShortcuts &globalShortcuts() { return *m_shortcuts; }

Q_SIGNALS:
    // Refine or translate was pressed: capture the selection and run the action.
    void refineRequested();
    void translateRequested();
    void screenshotTranslateRequested();
    // Refine or translate was pressed while the result panel shows and is not pinned.
    void switchToGrammarRequested();
    void switchToTranslateRequested();
    void isRecordingShortcutChanged();
    void unavailableShortcutsChanged();

private:
    ShortcutBinding binding(Action action) const;
    void bindAction(Action action);
    void onActivated(qint64 keyCode, qint64 modifiers);
    void onBindingFailed(int id, const QString &message);
    void runTextAction(Action action);

    AppState &m_state;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    bool m_started = false;
    bool m_recording = false;
    bool m_panelVisible = false;
    bool m_panelPinned = false;

    static QPointer<KeyboardShortcutManager> s_activeInstance;
};
