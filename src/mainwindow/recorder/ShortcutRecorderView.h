#pragma once

#include "core/ShortcutBinding.h"
#include "mainwindow/recorder/ShortcutKeyListenerView.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <optional>

class QPushButton;

// A button that shows one key combination; clicked, it records a new one from the keyboard.
// While it records, the global shortcuts are released so every key reaches it. A recorded
// combination is not compared with the other shortcuts: the caller decides about duplicates.
class ShortcutRecorderView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(ShortcutBinding binding READ binding WRITE setBinding NOTIFY bindingChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

public:
    explicit ShortcutRecorderView(const ShortcutBinding &binding = {}, QWidget *parent = nullptr);
    ~ShortcutRecorderView() override;

    ShortcutBinding binding() const { return m_binding; }
    // Shows another binding (the settings changed elsewhere); emits nothing.
    void setBinding(const ShortcutBinding &binding);
    bool isRecording() const { return m_isRecording; }
    bool isHovering() const { return m_isHovering; }
    QString labelText() const;
    QPushButton *button() const { return m_button; }
    ShortcutKeyListenerView *keyListener() const { return m_listener; }

    void toggleRecording();
    // Ends a recording; a captured binding replaces the shown one and is announced.
    void finishRecording(const std::optional<ShortcutBinding> &captured);

Q_SIGNALS:
    // The user recorded this combination.
    void bindingChanged(const ShortcutBinding &binding);
    void isRecordingChanged();
    // A key press was refused while recording (no Ctrl, Alt or Super).
    void keyRefused();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setRecording(bool recording);
    void stopOnResignKey();
    void updateLabel();

    ShortcutBinding m_binding;
    bool m_isRecording = false;
    bool m_isHovering = false;
    QPushButton *m_button;
    QPointer<ShortcutKeyListenerView> m_listener;
    // The window of ours that has the keyboard, if any.
    QPointer<QWindow> m_focusWindow;
};
