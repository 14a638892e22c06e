#pragma once

#include "app/capture/CaptureBackends.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTimer>

struct FocusedElementSnapshot;

// Reads the selected text of the application the user works in (accessibility, else a
// synthetic copy, else the PRIMARY selection, else the focused field's whole text), says whether
// it may be replaced, and pastes a replacement back. Every answer comes as a signal carrying the
// request id that the call returned; the waits between keys and clipboard reads are timers.
class SelectionCapture : public QObject
{
    Q_OBJECT
public:
    explicit SelectionCapture(const CaptureBackends &backends, QObject *parent = nullptr);
    ~SelectionCapture() override;

    static constexpr int CopyReadDelayMs = 200; // copy, then read the clipboard
    static constexpr int SelectAllCopyDelayMs = 100; // select-all, then copy
    static constexpr int PasteSelectAllDelayMs = 50; // select-all, then paste
    // How long a paste waits for the window the text came from to have the focus again.
    static constexpr int PasteFocusWaitMs = 1500;
    static constexpr int PasteFocusPollMs = 30;
    // A copy that has not reached the clipboard when it is read may still land (a busy or slow
    // application): for this long after the read, a change of the clipboard by the application
    // the copy went to is undone, the user's clipboard put back.
    static constexpr int LateCopyWatchMs = 3000;

    // Where the selection lies: answered by selectionBoundsReady.
    int requestSelectionBounds() { return requestSelectionBounds(activeWindow()); }
    // Answered by selectionCaptured (the cleaned text) or captureFoundNothing.
    int captureSelectedText() { return captureSelectedText(activeWindow()); }
    // The same for the window the caller found active: one answer serves a whole key press.
    int requestSelectionBounds(const std::optional<WindowInfo> &window);
    int captureSelectedText(const std::optional<WindowInfo> &window);
    // Puts text on the clipboard and pastes it into the window the last capture read from (over
    // the whole field when the last capture took the whole field), once that window has the
    // focus again; a key never goes to another window. The text stays on the clipboard. It ends with the
    // line breaks the captured text ended with, and only those (a triple-clicked line takes its
    // line end with it; the replacement puts it back).
    void pasteReplacement(const QString &text);

    // The window the user works in, and a request to make it active again before a paste.
    std::optional<WindowInfo> activeWindow() const;
    bool activateWindow(quint64 windowId);

    // Readies the accessibility connection before the first capture.
    void prepare();

    bool lastCaptureWasFullValue() const { return m_lastCaptureWasFullValue; }
    // The one application (by WM_CLASS) whose focused web button stands for its whole field; empty: none.
    void setWebButtonWindowClass(const QString &windowClass) { m_webButtonWindowClass = windowClass; }

Q_SIGNALS:
    // rect: bottom-left origin, y upward; fromAccessibility false when it stands at the pointer.
    void selectionBoundsReady(int requestId, const QRectF &rect, bool fromAccessibility);
    void selectionCaptured(int requestId, const QString &text, bool canReplace);
    void captureFoundNothing(int requestId);
    // The capture ended without a text for a reason the user is told (the message).
    void captureStopped(int requestId, const QString &message);
    // The selected text is longer than SelectionLimit::MaxCharacters: it is not taken at all.
    void selectionTooLarge(int requestId);
    // sent: the paste keys went out; false: they could not be sent, the text waits on the clipboard.
    void replacementPasted(bool sent);
    // The watch for a late copy of capture requestId is over: putBack, the copy landed and the
    // user's clipboard is on it again; false, the clipboard changed elsewhere (left as it is) or
    // the time ran out.
    void lateCopyWatchEnded(int requestId, bool putBack);

private:
    friend class CaptureRun;

    int nextRequestId() { return ++m_lastRequestId; }
    // Asks for the focused element of the process; with mayShare, a look at the same process
    // under way answers this one too (the bounds and the text of one capture need one look).
    void lookAtFocusedElement(int requestId, qint64 processId, bool mayShare);
    void onFocusedElement(int requestId, const FocusedElementSnapshot &snapshot);
    void onKeysReleased(int requestId);
    struct PendingPaste
    {
        bool wholeField = false;
        std::optional<KeyTarget> target; // where the text came from
        QDeadlineTimer focusBack; // how long it may take that window to have the focus again
        bool selectedAll = false;
    };
    // The paste's next chord, once a key would go to the window the text came from; the paste
    // is given up when it does not within PasteFocusWaitMs.
    void continuePaste(int requestId);

    struct LateCopyWatch
    {
        int captureId = 0;
        ClipboardSnapshot kept; // the user's clipboard; changeCount: when the clipboard last held it
        QList<quint64> sources; // the windows whose copies may still land
        QDeadlineTimer until;
        bool watching = true; // false: over, the copy landed and the kept clipboard is back
    };
    void watchForLateCopy(const LateCopyWatch &watch);
    // A capture is about to send keys: from here on the clipboard's changes are its own, so the
    // watch ends. It hands over what it kept while the clipboard still holds that.
    std::optional<LateCopyWatch> takeOverLateCopyWatch();
    void onClipboardChanged();
    // The time ran out, or the clipboard changed elsewhere.
    void endLateCopyWatch();

    CaptureBackends m_backends;
    bool m_lastCaptureWasFullValue = false;
    QString m_lastCaptureLineEnd; // the trailing line breaks of the last replaceable capture
    QString m_webButtonWindowClass;
    int m_lastRequestId = 0;
    QHash<int, QPointF> m_pendingBounds; // request id -> pointer when asked
    QHash<int, PendingPaste> m_pendingPastes;
    std::optional<KeyTarget> m_lastCaptureTarget; // where the last replaceable capture's keys went
    QHash<int, qint64> m_looks; // looks under way -> the process asked about
    QMultiHash<int, int> m_sharedLooks; // look under way -> requests that take its answer
    // Processes whose last look found them answering through accessibility. Any other's PRIMARY
    // selection is read alongside the look rather than after it, in case the look finds nothing.
    QSet<qint64> m_exposed;
    std::optional<LateCopyWatch> m_lateCopy;
    QTimer m_lateCopyTimer;
};
