#pragma once

#include "core/ShortcutBinding.h"

#include <QWidget>

#include <optional>

// The invisible keyboard target of a recording: it takes the focus and turns the next key
// press with Ctrl, Alt or Super into a binding. It passes no key on.
class ShortcutKeyListenerView : public QWidget
{
    Q_OBJECT

public:
    explicit ShortcutKeyListenerView(QWidget *parent = nullptr);

Q_SIGNALS:
    // A combination was pressed, or nothing when Escape cancelled the recording.
    void captured(const std::optional<ShortcutBinding> &binding);
    // A key without Ctrl, Alt or Super was refused (after a beep); recording goes on.
    void refused();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
