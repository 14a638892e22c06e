/*
 * Looks up a colour by using the role as an index into a table of light and dark values; the
 * overloads for a palette or a widget first work out which of the two applies.
 */
#include "panel/text/AssistantPalette.h"

#include <QPalette>
#include <QWidget>

namespace {
struct Pair
{
    QRgb light;
    QRgb dark;
};

// In the order of AssistantPalette::Role.
constexpr Pair values[] = {
    {0xFFFFFF, 0x1C1F24}, // surface
    {0xF5F7FA, 0x23272E}, // secondarySurface
    {0xEDF1F6, 0x303641}, // controlFill
    {0xEFF3F9, 0x303B49}, // questionBubble
    {0xE7EFFA, 0x303F54}, // selectionFill
    {0x345584, 0xAAC7F0}, // accent
    {0x243C5E, 0xC2D7F3}, // badgeFill
    {0xFFFFFF, 0x182B43}, // badgeGlyph
    {0xDEE4EC, 0x3A4250}, // border
    {0x9CB2D1, 0x6882A6}, // focusBorder
};
}

bool AssistantPalette::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor AssistantPalette::color(Role role, bool dark)
{
    const Pair &pair = values[static_cast<int>(role)];
    // fromRgb ignores the alpha byte, so these six-digit values come out opaque.
    return QColor::fromRgb(dark ? pair.dark : pair.light);
}

QColor AssistantPalette::color(Role role, const QPalette &palette)
{
    return color(role, isDark(palette));
}

QColor AssistantPalette::color(Role role, const QWidget *widget)
{
    // Without a widget the default palette, which is the application's, decides.
    return color(role, widget ? widget->palette() : QPalette());
}
