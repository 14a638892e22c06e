#include "core/WindowFonts.h"

#include <QObject>
#include <QVariant>

namespace {
constexpr char kProperty[] = "windowFonts.bodySize";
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
    root->setProperty(kProperty, fonts.bodySize);
}

void WindowFonts::clear(QObject *root)
{
    root->setProperty(kProperty, QVariant());
}
