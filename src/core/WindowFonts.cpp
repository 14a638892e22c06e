/*
 * Keeps the body size as a dynamic property on a root object, found by walking up the parents, and
 * changes it before the event goes down the tree, so receivers that look again see the new state.
 */
#include "core/WindowFonts.h"

#include <QCoreApplication>
#include <QObject>
#include <QVariant>

namespace {
constexpr char kProperty[] = "windowFonts.bodySize";

void notifyTree(QObject *object)
{
    QEvent event(WindowFonts::changeEventType());
    QCoreApplication::sendEvent(object, &event);
    // A copy: a receiver may add or remove children while it handles the event.
    const QObjectList children = object->children();
    for (QObject *child : children)
        notifyTree(child);
}
}

QEvent::Type WindowFonts::changeEventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

WindowFonts WindowFonts::of(const QObject *object)
{
    for (; object; object = object->parent()) {
        const QVariant size = object->property(kProperty);
        if (size.isValid())
            return WindowFonts{size.toInt()};
    }
    return WindowFonts{};
}

void WindowFonts::set(QObject *root, WindowFonts fonts)
{
    const QVariant old = root->property(kProperty);
    root->setProperty(kProperty, fonts.bodySize);
    // A first set notifies even when it equals the default; 15 over 15 sends nothing.
    if (!old.isValid() || old.toInt() != fonts.bodySize)
        notifyTree(root);
}

void WindowFonts::clear(QObject *root)
{
    if (!root->property(kProperty).isValid())
        return;
    // An invalid value removes the property, so of() looks further up again.
    root->setProperty(kProperty, QVariant());
    notifyTree(root);
}
