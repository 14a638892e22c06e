#pragma once

#include <QColor>

class QPalette;
class QWidget;

// The assistant's own ten colours, each with a light and a dark value. The dark value is taken
// when the palette a widget draws with is dark, so a view that re-reads its colours on
// QEvent::PaletteChange follows a switch of the desktop's theme.
namespace AssistantPalette {
enum class Role {
    Surface,
    SecondarySurface,
    ControlFill,
    QuestionBubble,
    SelectionFill,
    Accent,
    BadgeFill,
    BadgeGlyph,
    Border,
    FocusBorder,
};

// Dark when the palette's window colour is darker than its text colour.
bool isDark(const QPalette &palette);
QColor color(Role role, bool dark);
QColor color(Role role, const QPalette &palette);
QColor color(Role role, const QWidget *widget);

inline QColor surface(const QWidget *w)
{
    return color(Role::Surface, w);
}
inline QColor secondarySurface(const QWidget *w)
{
    return color(Role::SecondarySurface, w);
}
inline QColor controlFill(const QWidget *w)
{
    return color(Role::ControlFill, w);
}
inline QColor questionBubble(const QWidget *w)
{
    return color(Role::QuestionBubble, w);
}
inline QColor selectionFill(const QWidget *w)
{
    return color(Role::SelectionFill, w);
}
inline QColor accent(const QWidget *w)
{
    return color(Role::Accent, w);
}
inline QColor badgeFill(const QWidget *w)
{
    return color(Role::BadgeFill, w);
}
inline QColor badgeGlyph(const QWidget *w)
{
    return color(Role::BadgeGlyph, w);
}
inline QColor border(const QWidget *w)
{
    return color(Role::Border, w);
}
inline QColor focusBorder(const QWidget *w)
{
    return color(Role::FocusBorder, w);
}
}
