#pragma once

#include "platform/Accessibility.h"
#include "platform/ActiveWindow.h"

#include <QRectF>

// The questions the capture asks of the focused element, the window and the geometry. Pure
// functions of one look at the focused element.
namespace CaptureRules {

// The element takes typed text: a text-entry role, settable selected text, or a settable
// value that is not a number.
bool isTextEntryElement(const FocusedElementSnapshot &s);
bool focusedElementIsTextEntry(const FocusedElementSnapshot &s);
bool isEditableTextElement(const FocusedElementSnapshot &s);
// The element or one of its 19 nearest ancestors is a web document.
bool focusedElementInWebArea(const FocusedElementSnapshot &s);
bool focusedValueIsEmpty(const FocusedElementSnapshot &s);
// Select-all may be sent. Never when accessibility cannot answer for the application:
// then nothing tells a text field from a whole document.
bool focusedElementAllowsSelectAll(const FocusedElementSnapshot &s);
bool focusedElementAcceptsReplace(const FocusedElementSnapshot &s);
bool selectionRangeNonEmpty(const FocusedElementSnapshot &s);
// The selected text or the value, when it has at least one character.
std::optional<QString> focusedSelectedText(const FocusedElementSnapshot &s);
std::optional<QString> focusedValue(const FocusedElementSnapshot &s);

// A Chromium-family browser, whose address field answers its value from the page.
bool isChromiumBrowser(const WindowInfo &window);
// Terminals take Ctrl+C as an interrupt: they get no synthetic keys.
bool isTerminal(const WindowInfo &window);
// The configured application's focused web button stands for its whole message field.
bool isWebButtonFocused(const FocusedElementSnapshot &s, const WindowInfo &window, const QString &windowClass);

// The line breaks the text ends with ("\n", "\r\n", U+2029, ...); empty when it ends otherwise.
QString trailingLineBreaks(const QString &text);
// What is pasted over a selection that ended with lineBreaks: the replacement with its own
// trailing line breaks given way to those, so the text after the selection keeps its line.
QString replacementWithLineEnd(const QString &replacement, const QString &lineBreaks);

struct SelectionBounds
{
    QRectF rect; // bottom-left origin, y upward, logical pixels
    bool fromAccessibility = false;
    bool operator==(const SelectionBounds &) const = default;
};

// extents: the selection's screen rectangle in device pixels (top-left origin); pointer: the
// pointer in logical top-left coordinates; screenHeight: the primary screen's logical height.
SelectionBounds selectionBounds(const std::optional<QRect> &extents, qreal devicePixelRatio, qreal screenHeight,
                                const QPointF &pointer);

} // namespace CaptureRules
