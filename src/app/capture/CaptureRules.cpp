/*
 * Decides, from one snapshot of the focused element and the window's names, which way of getting
 * text a capture may take, and computes its geometry and line ends. CaptureRun first asks for
 * selected text in a text entry. When no selection turns up, the web button, browser, value and
 * select-all checks settle whether the whole field is taken. No state is kept between calls, so an
 * answer is only as fresh as the snapshot passed in. The line breaks cut from the captured text
 * come back at paste time through replacementWithLineEnd.
 */
#include "app/capture/CaptureRules.h"

#include <QStringList>

namespace CaptureRules {

namespace {

constexpr int MaxWalk = 20; // the focused element and its 19 nearest ancestors

bool hasWebAreaWithin(const FocusedElementSnapshot &s)
{
    if (s.role == AccessibleRoleKind::WebArea)
        return true;
    // The element itself was the first of the 20, so i + 1 leaves ancestors 0 to 18.
    for (qsizetype i = 0; i < s.ancestors.size() && i + 1 < MaxWalk; ++i) {
        if (s.ancestors[i].role == AccessibleRoleKind::WebArea)
            return true;
    }
    return false;
}

bool isNonText(AccessibleRoleKind role)
{
    return role == AccessibleRoleKind::NonText || role == AccessibleRoleKind::Button;
}

QString lower(const QString &s)
{
    return s.toLower();
}

} // namespace

bool isTextEntryElement(const FocusedElementSnapshot &s)
{
    if (s.role == AccessibleRoleKind::TextEntry || s.selectedTextSettable)
        return true;
    return s.valueSettable && !s.valueIsNumeric;
}

bool focusedElementIsTextEntry(const FocusedElementSnapshot &s)
{
    return s.hasElement() && isTextEntryElement(s);
}

// Narrower than isTextEntryElement: a settable value alone is not enough to accept a replacement
// inside a web page.
bool isEditableTextElement(const FocusedElementSnapshot &s)
{
    return s.role == AccessibleRoleKind::TextEntry || s.selectedTextSettable;
}

bool focusedElementInWebArea(const FocusedElementSnapshot &s)
{
    return s.hasElement() && hasWebAreaWithin(s);
}

bool focusedValueIsEmpty(const FocusedElementSnapshot &s)
{
    // A value that was not reported gives false: unknown is not the same as empty.
    return s.hasElement() && s.value && s.value->isEmpty();
}

bool focusedElementAllowsSelectAll(const FocusedElementSnapshot &s)
{
    if (!s.backendAnswers())
        return false;
    // Accessibility answers but reports no focused element, which does not forbid select-all. The
    // check above must come first, or a silent application would be allowed too.
    if (!s.hasElement())
        return true;
    QList<AccessibleAncestor> chain{{s.role, s.selectedTextSettable}};
    chain += s.ancestors;
    // The nearest telling element wins: a text entry inside a web area returns true before the web
    // area is reached, so finishWithoutSelection checks for web areas separately.
    for (qsizetype i = 0; i < chain.size() && i < MaxWalk; ++i) {
        const AccessibleAncestor &e = chain[i];
        if (e.role == AccessibleRoleKind::WebArea)
            return false;
        if (e.role == AccessibleRoleKind::TextEntry || e.selectedTextSettable)
            return true;
        if (isNonText(e.role))
            return false;
    }
    return true; // a missing parent, or 20 elements without an answer
}

bool focusedElementAcceptsReplace(const FocusedElementSnapshot &s)
{
    if (!s.hasElement())
        return true;
    return hasWebAreaWithin(s) ? isEditableTextElement(s) : true;
}

bool selectionRangeNonEmpty(const FocusedElementSnapshot &s)
{
    // Only a reported length of 0 counts as empty; a missing element or range leaves replacing
    // allowed.
    return !s.hasElement() || !s.selectedRange || s.selectedRange->length > 0;
}

std::optional<QString> focusedSelectedText(const FocusedElementSnapshot &s)
{
    if (s.hasElement() && s.selectedText && !s.selectedText->isEmpty())
        return s.selectedText;
    return std::nullopt;
}

std::optional<QString> focusedValue(const FocusedElementSnapshot &s)
{
    if (s.hasElement() && s.value && !s.value->isEmpty())
        return s.value;
    return std::nullopt;
}

bool isChromiumBrowser(const WindowInfo &window)
{
    struct Rule
    {
        const char *name;
        bool prefix;
    };
    // WM_CLASS instance names; the channel builds add a suffix ("google-chrome-beta").
    static const Rule rules[] = {
        {"google-chrome", true},   {"microsoft-edge", true}, {"brave-browser", true},
        {"vivaldi-stable", false}, {"opera", true},          {"chromium", true},
    };
    const QString name = lower(window.instanceName);
    if (name.isEmpty())
        return false;
    for (const Rule &rule : rules) {
        const QString r = QString::fromLatin1(rule.name);
        // "google-chrome-beta" matches by prefix, while "vivaldi-stable" must match in full.
        if (rule.prefix ? name.startsWith(r) : name == r)
            return true;
    }
    return false;
}

bool isTerminal(const WindowInfo &window)
{
    // Entries must be lower case, since the window's names are lowered before the lookup. Whole
    // names are compared, so the short "st" does not catch every name starting with it.
    static const QStringList terminals = {
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("rxvt"),
        QStringLiteral("urxvt"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("kitty"),
        QStringLiteral("alacritty"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("terminology"),
        QStringLiteral("sakura"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("yakuake"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("foot"),
        QStringLiteral("eterm"),
        QStringLiteral("aterm"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("ptyxis"),
    };
    return terminals.contains(lower(window.instanceName)) || terminals.contains(lower(window.className));
}

bool isWebButtonFocused(const FocusedElementSnapshot &s, const WindowInfo &window, const QString &windowClass)
{
    // Without a configured class the rule is off; otherwise a window with an empty name would
    // match it.
    if (windowClass.isEmpty())
        return false;
    const QString wanted = lower(windowClass);
    if (lower(window.instanceName) != wanted && lower(window.className) != wanted)
        return false;
    return s.hasElement() && s.role == AccessibleRoleKind::Button && focusedElementInWebArea(s);
}

SelectionBounds selectionBounds(const std::optional<QRect> &extents, qreal devicePixelRatio, qreal screenHeight,
                                const QPointF &pointer)
{
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    if (extents && extents->width() > 0 && extents->height() > 0 && screenHeight > 0) {
        const qreal x = extents->x() / dpr;
        const qreal y = extents->y() / dpr;
        const qreal w = extents->width() / dpr;
        const qreal h = extents->height() / dpr;
        // The y axis is flipped, so the lower edge becomes the origin: extents (200, 100, 400 x
        // 50) at ratio 2 on a 1000 high screen give (100, 925, 200 x 25).
        return {QRectF(x, screenHeight - y - h, w, h), true};
    }
    const qreal py = screenHeight - pointer.y();
    // A zero-width, 24 high strip centred on the pointer: pointer y 300 on a 1000 high screen
    // spans 688 to 712.
    return {QRectF(pointer.x(), py - 12, 0, 24), false};
}

namespace {
bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x0085);
}
// Index where the closing run of breaks begins: 1 for "a\r\n", the full size when there is none, 0
// when the text is nothing but breaks.
qsizetype lineBreaksStart(const QString &text)
{
    qsizetype start = text.size();
    while (start > 0 && isLineBreak(text[start - 1]))
        --start;
    return start;
}
} // namespace

QString trailingLineBreaks(const QString &text)
{
    return text.mid(lineBreaksStart(text));
}

QString replacementWithLineEnd(const QString &replacement, const QString &lineBreaks)
{
    // "new\n" with "\r\n" becomes "new\r\n"; with empty lineBreaks the replacement loses its own
    // trailing breaks. Breaks inside the text stay.
    return replacement.left(lineBreaksStart(replacement)) + lineBreaks;
}

} // namespace CaptureRules
