#include "mainwindow/recorder/ShortcutKeyListenerView.h"

#include "mainwindow/recorder/RecorderKeys.h"

#include <QApplication>
#include <QKeyEvent>

ShortcutKeyListenerView::ShortcutKeyListenerView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

bool ShortcutKeyListenerView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The window's own shortcuts (Ctrl+Q, ...) must not fire while a combination is recorded.
        event->accept();
        return true;
    case QEvent::KeyPress:
        // Tab and Backtab would otherwise move the focus before keyPressEvent sees them.
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    default:
        return QWidget::event(event);
    }
}

void ShortcutKeyListenerView::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    // Qt reports modifier keys on their own; they wait for the key they go with.
    if (RecorderKeys::isModifierKey(event->key()))
        return;
    const std::optional<qint64> code = RecorderKeys::keyCode(*event);
    if (event->key() == Qt::Key_Escape || code == 53) {
        Q_EMIT captured(std::nullopt);
        return;
    }
    using Mods = ShortcutBinding::Modifiers;
    const Mods modifiers = RecorderKeys::modifiers(event->modifiers());
    const bool qualifies =
        modifiers.contains(Mods::Command) || modifiers.contains(Mods::Option) || modifiers.contains(Mods::Control);
    if (!qualifies || !code) {
        QApplication::beep();
        Q_EMIT refused();
        return;
    }
    Q_EMIT captured(ShortcutBinding{*code, modifiers});
}
