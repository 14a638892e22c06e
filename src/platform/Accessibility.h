#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRect>
#include <QString>

#include <optional>

// What the capture needs to know of an element's role.
enum class AccessibleRoleKind {
    Other,
    TextEntry, // single- or multi-line text input, editable combo box
    WebArea, // the document of a web page
    Button, // a push button (also a non-text role)
    NonText, // lists, tables, menus, labels, images and the like
};

struct AccessibleAncestor
{
    AccessibleRoleKind role = AccessibleRoleKind::Other;
    bool selectedTextSettable = false;
};

struct AccessibleTextRange
{
    int start = 0;
    int length = 0;
    bool operator==(const AccessibleTextRange &) const = default;
};

// One look at the focused element of an application, taken at one moment.
struct FocusedElementSnapshot
{
    enum class Status {
        Unavailable, // no accessibility bus on this desktop
        AppNotExposed, // the application is not on the bus (it exposes nothing)
        NoFocusedElement, // the application is there and, looked at whole, has no focused element
        Undetermined, // the application is too large or too slow to look at whole
        Focused,
    };
    Status status = Status::Unavailable;

    AccessibleRoleKind role = AccessibleRoleKind::Other;
    QString roleName; // the backend's own name, for diagnostics
    bool selectedTextSettable = false; // editable text
    bool valueSettable = false;
    bool valueIsNumeric = false; // its value is a number, not text
    std::optional<QString> selectedText;
    std::optional<QString> value; // the whole text content; read only when nothing is selected
    std::optional<AccessibleTextRange> selectedRange;
    std::optional<QRect> selectionExtents; // screen pixels, origin top-left
    QList<AccessibleAncestor> ancestors; // nearest first, at most 19

    bool hasElement() const { return status == Status::Focused; }
    // The backend can answer for this application (a missing element then means "none").
    bool backendAnswers() const { return status == Status::Focused || status == Status::NoFocusedElement; }
};
Q_DECLARE_METATYPE(FocusedElementSnapshot)

// The desktop's accessibility interface. Queries can block on other applications, so they are
// asked for and answered later by a signal.
class Accessibility : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Looks at the focused element of the application running as processId (0 when unknown:
    // the application with an active window) and answers with focusedElementReady.
    virtual void requestFocusedElement(int requestId, qint64 processId) = 0;
    // Sets up the connection and meets the applications already running, so the first look at
    // one of them pays none of that. Answers nothing.
    virtual void connectAhead() { }

Q_SIGNALS:
    void focusedElementReady(int requestId, const FocusedElementSnapshot &snapshot);
};
