#pragma once

#include "platform/Accessibility.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/PrimarySelection.h"
#include "platform/SyntheticKeys.h"

#include <QList>

#include <optional>

// In-memory stand-ins for the capture's platform pieces. Answers that the real ones give later
// come from the event loop here too.

class FakeAccessibility : public Accessibility
{
    Q_OBJECT
public:
    using Accessibility::Accessibility;
    void requestFocusedElement(int requestId, qint64 processId) override;

    FocusedElementSnapshot snapshot; // what every look sees
    QList<qint64> requestedProcesses; // the process id of every request
    int answerDelayMs = 0; // how long the application takes to answer
};

class FakeActiveWindow : public ActiveWindow
{
    Q_OBJECT
public:
    using ActiveWindow::ActiveWindow;
    std::optional<WindowInfo> activeWindow() const override { return window; }
    bool activate(quint64 windowId) override
    {
        activated << windowId;
        return true;
    }
    // Keys go to the active window, unless the test says otherwise.
    std::optional<KeyTarget> keyTarget() const override
    {
        if (keysGoNowhere)
            return std::nullopt;
        if (target)
            return target;
        if (!window)
            return std::nullopt;
        return KeyTarget{window->id, window->id, window};
    }
    std::optional<WindowInfo> window;
    std::optional<KeyTarget> target;
    bool keysGoNowhere = false;
    QList<quint64> activated; // every window asked to become active again
};

class FakePrimarySelection : public PrimarySelection
{
    Q_OBJECT
public:
    using PrimarySelection::PrimarySelection;
    // Answers with the text of the moment it was asked, unless answers are held.
    void requestTextOwnedBy(int requestId, quint64 windowId) override;
    std::optional<QString> text;
    quint64 ownerWindow = 0;
    bool holdAnswers = false; // the test answers (Q_EMIT textRead) itself
    QList<int> requests; // every request's id
};

class FakeClipboard : public Clipboard
{
    Q_OBJECT
public:
    using Clipboard::Clipboard;
    // Answers with the text of the moment it was asked, after readDelayMs, unless answers are held.
    void requestText(int requestId, qsizetype maxBytes) override;
    quint64 changeCount() const override { return count; }
    void setPlainText(const QString &t) override;
    void requestFormats(int requestId, qsizetype maxBytes) override;
    // Every format now, as a reading within maxBytes keeps them.
    QList<ClipboardFormat> formats(qsizetype maxBytes) const;
    bool setFormats(const QList<ClipboardFormat> &formats) override;
    // Answers as the formats are now, after readDelayMs; firstOfOutcome, when set, instead.
    void requestFirstOf(int requestId, const QStringList &types, qsizetype maxBytes) override;
    bool ownerSharesClientWith(quint64 windowId) const override { return owner && owner == windowId; }
    // Another application takes the clipboard; none: it puts something that is not text there.
    // byWindow: the window of that application (0: one the capture never sent keys to).
    void takenBy(const std::optional<QString> &t, quint64 byWindow = 0);

    std::optional<QString> text; // as "text/plain"
    QList<ClipboardFormat> others; // the formats besides text
    quint64 count = 0;
    quint64 owner = 0; // the window of the application that took it last; 0: ours or nobody's
    int ourWrites = 0;
    int readDelayMs = 0; // how long a reading of the text or the formats takes
    bool keptWhole = true; // a reading of the formats gets every one of them
    bool restoreFails = false; // putting formats back finds the clipboard taken
    bool holdTextAnswers = false; // the test answers (Q_EMIT textRead) itself
    QList<int> textRequests; // every text request's id
    std::optional<ClipboardOffer::Outcome> firstOfOutcome; // the owner times out or refuses
    QList<QStringList> firstOfRequests; // the types of every request for the first of some
};

class FakeSyntheticKeys : public SyntheticKeys
{
    Q_OBJECT
public:
    using SyntheticKeys::SyntheticKeys;
    bool isAvailable() const override { return available; }
    void waitForKeysReleased(int requestId) override;
    bool post(EditChord chord) override;
    // Lets go of held keys: answers every waiting request.
    void release();

    bool available = true;
    bool keysHeld = false;
    QList<EditChord> posted;
    QList<int> waiting;

Q_SIGNALS:
    void chordPosted(EditChord chord);
};
