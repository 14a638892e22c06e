#include "app/capture/SelectionCapture.h"
#include "app/ShellLog.h"

#include "app/capture/CaptureRules.h"
#include "app/capture/CapturedTextCleanup.h"
#include "platform/Accessibility.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/PrimarySelection.h"
#include "platform/SelectionLimit.h"
#include "platform/SyntheticKeys.h"

#include <QCursor>
#include <QDebug>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

using namespace CaptureRules;

// One capture, from the first look at the focused element to its one answer.
class CaptureRun : public QObject
{
    Q_OBJECT
public:
    CaptureRun(SelectionCapture *owner, int id, const std::optional<WindowInfo> &window);
    void start();

private:
    enum class Waiting {
        Nothing,
        FirstLook,
        LookAfterCopy,
        ClipboardKept,
        CopyKeys,
        SelectAllKeys,
        CopiedText,
        WholeFieldText,
        TerminalPrimary,
        PrimaryAfterLook,
        PrimaryAfterCopy,
        PrimaryInsteadOfCopy,
    };

    const CaptureBackends &b() const { return m_owner->m_backends; }
    void lookAtFocusedElement(Waiting next);
    void onFocusedElement(int requestId, const FocusedElementSnapshot &s);
    void onKeysReleased(int requestId);
    void waitForKeys(Waiting next);
    // Keeps the clipboard the user has (read off the event loop), then waits for the keys.
    void keepClipboardThenWaitForKeys(Waiting next);
    void onFormatsRead(int requestId, const QList<ClipboardFormat> &formats, bool whole);
    // Sends the chord when the key would still go where the capture started; otherwise ends the
    // capture with a message and returns false.
    bool postToSource(EditChord chord);
    // Asks for the active window's PRIMARY selection (read off the event loop).
    void askPrimary(Waiting next);
    void onPrimaryText(int requestId, const QString &text);
    void onPrimaryTooLarge(int requestId);
    // Notes whether the window's process answers through accessibility.
    void noteExposed(bool exposed);
    void copySelection();
    void finishCapture(const FocusedElementSnapshot &s);
    void finishWithoutSelection();
    void captureWholeField();
    // Reads what the copy put on the clipboard (off the event loop), then puts the user's back.
    void collectCopiedText(Waiting next);
    void onCopiedText(int requestId, const QString &text);
    void onCopiedTooLarge(int requestId);
    // After the copy's read, with the user's clipboard on it again: a copy that may still land,
    // this capture's (ownCopyLanded false) or one an earlier capture handed over, is watched for.
    void watchForLateCopy(bool ownCopyLanded);
    // The window the copy went to: a copy landing late comes from its application.
    quint64 sourceWindow() const;
    bool canReplaceSelection() const;
    // fullValue: the text is the focused field's whole content. road: where the text came from,
    // for the debug log (a benchmark checks which road its presses took).
    void complete(const QString &text, bool canReplace, bool fullValue, const char *road);
    void completeWithNothing();
    void stop(const QString &message);
    // The text is past the selection's limit: nothing of it is taken.
    void completeTooLarge();

    SelectionCapture *m_owner;
    const int m_id;
    std::optional<WindowInfo> m_window;
    // Where a key went when the capture started: every key goes there or nowhere.
    std::optional<KeyTarget> m_target;
    bool m_primaryAsked = false; // the window's PRIMARY selection was read, and found empty
    bool m_stopped = false;
    Waiting m_waiting = Waiting::Nothing;
    Waiting m_afterKeeping = Waiting::Nothing;
    // The one answer the run waits for; answers to other requests (an earlier capture's, late)
    // are not its own.
    int m_pendingRequest = 0;
    // PRIMARY asked alongside the first look, and its answer while the look is still out.
    int m_earlyPrimary = 0;
    std::optional<QString> m_earlyText;
    bool m_earlyTooLarge = false;
    ClipboardSnapshot m_kept;
    // Copies of an earlier capture that may still land, taken over from its watch.
    QList<quint64> m_lateSources;
    QDeadlineTimer m_lateUntil;
    bool m_copyChangedClipboard = false;
    QString m_copied;
    FocusedElementSnapshot m_look; // the last look's answer
};

// window: the one the user works in now, not the one active once the run gets going.
CaptureRun::CaptureRun(SelectionCapture *owner, int id, const std::optional<WindowInfo> &window)
    : QObject(owner)
    , m_owner(owner)
    , m_id(id)
    , m_window(window)
{
    if (!m_window || !isTerminal(*m_window))
        m_target = b().activeWindow->keyTarget();
    connect(b().accessibility, &Accessibility::focusedElementReady, this, &CaptureRun::onFocusedElement);
    connect(b().syntheticKeys, &SyntheticKeys::keysReleased, this, &CaptureRun::onKeysReleased);
    connect(b().clipboard, &Clipboard::formatsRead, this, &CaptureRun::onFormatsRead);
    connect(b().clipboard, &Clipboard::textRead, this, &CaptureRun::onCopiedText);
    connect(b().primarySelection, &PrimarySelection::textRead, this, &CaptureRun::onPrimaryText);
    connect(b().primarySelection, &PrimarySelection::textTooLarge, this, &CaptureRun::onPrimaryTooLarge);
    connect(b().clipboard, &Clipboard::textTooLarge, this, &CaptureRun::onCopiedTooLarge);
}

void CaptureRun::start()
{
    qCDebug(lcShell, "[Corvane] Selection capture %d started in window 0x%llx", m_id,
            static_cast<unsigned long long>(m_window ? m_window->id : 0));
    if (m_window && isTerminal(*m_window)) {
        // A terminal reads Ctrl+C as an interrupt: its selection is only taken from PRIMARY.
        askPrimary(Waiting::TerminalPrimary);
        return;
    }
    lookAtFocusedElement(Waiting::FirstLook);
    if (m_window && !m_owner->m_exposed.contains(m_window->processId)) {
        m_earlyPrimary = m_owner->nextRequestId();
        b().primarySelection->requestTextOwnedBy(m_earlyPrimary, m_window->id);
    }
}

void CaptureRun::noteExposed(bool exposed)
{
    if (!m_window || m_window->processId <= 0)
        return;
    QSet<qint64> &known = m_owner->m_exposed;
    if (!exposed) {
        known.remove(m_window->processId);
        return;
    }
    // Processes come and go; the set stays small.
    if (known.size() >= 64)
        known.clear();
    known.insert(m_window->processId);
}

void CaptureRun::askPrimary(Waiting next)
{
    m_waiting = next;
    m_primaryAsked = true;
    m_pendingRequest = m_owner->nextRequestId();
    b().primarySelection->requestTextOwnedBy(m_pendingRequest, m_window ? m_window->id : 0);
}

void CaptureRun::onPrimaryText(int requestId, const QString &text)
{
    if (requestId == m_earlyPrimary && requestId != m_pendingRequest) {
        m_earlyText = text;
        return;
    }
    if (requestId != m_pendingRequest)
        return;
    const Waiting was = std::exchange(m_waiting, Waiting::Nothing);
    switch (was) {
    case Waiting::TerminalPrimary:
        if (text.isEmpty())
            completeWithNothing();
        else
            complete(text, false, false, "PRIMARY");
        break;
    case Waiting::PrimaryAfterLook:
        if (text.isEmpty())
            copySelection();
        else
            complete(text, canReplaceSelection(), false, "PRIMARY");
        break;
    case Waiting::PrimaryAfterCopy:
        if (text.isEmpty())
            finishWithoutSelection();
        else
            complete(text, canReplaceSelection(), false, "PRIMARY");
        break;
    case Waiting::PrimaryInsteadOfCopy:
        if (text.isEmpty())
            stop(SelectionCapture::tr("Could not read the selection without replacing your clipboard. Copy the text "
                                      "yourself and try again."));
        else
            complete(text, canReplaceSelection(), false, "PRIMARY");
        break;
    default:
        m_waiting = was;
        break;
    }
}

void CaptureRun::onPrimaryTooLarge(int requestId)
{
    if (requestId == m_earlyPrimary && requestId != m_pendingRequest) {
        m_earlyTooLarge = true;
        return;
    }
    if (requestId != m_pendingRequest)
        return;
    const Waiting was = std::exchange(m_waiting, Waiting::Nothing);
    if (was == Waiting::TerminalPrimary || was == Waiting::PrimaryAfterLook || was == Waiting::PrimaryAfterCopy)
        completeTooLarge();
    else
        m_waiting = was;
}

void CaptureRun::lookAtFocusedElement(Waiting next)
{
    m_waiting = next;
    // The first look may take the answer of the bounds' look under way; after a copy the
    // application has changed, so that look is always a new one.
    m_pendingRequest = m_owner->nextRequestId();
    m_owner->lookAtFocusedElement(m_pendingRequest, m_window ? m_window->processId : 0, next == Waiting::FirstLook);
}

void CaptureRun::waitForKeys(Waiting next)
{
    m_waiting = next;
    m_pendingRequest = m_owner->nextRequestId();
    b().syntheticKeys->waitForKeysReleased(m_pendingRequest);
}

void CaptureRun::keepClipboardThenWaitForKeys(Waiting next)
{
    // The watch for an earlier copy still holds the user's clipboard: read now, a copy landing
    // late could be kept in its place.
    if (auto watch = m_owner->takeOverLateCopyWatch()) {
        m_kept = watch->kept;
        if (watch->watching) {
            m_lateSources = watch->sources;
            m_lateUntil = watch->until;
        }
        waitForKeys(next);
        return;
    }
    m_waiting = Waiting::ClipboardKept;
    m_afterKeeping = next;
    m_pendingRequest = m_owner->nextRequestId();
    b().clipboard->requestFormats(m_pendingRequest, Clipboard::MaxKeptBytes);
}

void CaptureRun::onFormatsRead(int requestId, const QList<ClipboardFormat> &formats, bool whole)
{
    if (requestId != m_pendingRequest || m_waiting != Waiting::ClipboardKept)
        return;
    // Counted once the reading is done, so that only the copy's change is taken for it.
    m_kept = {b().clipboard->changeCount(), formats, whole};
    if (whole) {
        waitForKeys(m_afterKeeping);
        return;
    }
    // A copy would replace what could not be put back: no copy. The window's PRIMARY selection
    // is the selected text without one.
    qCInfo(lcShell, "[Corvane] Selection capture %d: the clipboard cannot be kept whole, so no copy is made", m_id);
    m_waiting = Waiting::Nothing;
    if (m_afterKeeping == Waiting::CopyKeys && m_window && !m_primaryAsked) {
        askPrimary(Waiting::PrimaryInsteadOfCopy);
        return;
    }
    stop(SelectionCapture::tr("Could not read the selection without replacing your clipboard. Copy the text yourself "
                              "and try again."));
}

bool CaptureRun::postToSource(EditChord chord)
{
    if (m_stopped)
        return false;
    const auto now = b().activeWindow->keyTarget();
    const bool moved = !m_target || !now || !now->sameAs(*m_target);
    const bool terminal = now && now->focusOwner && isTerminal(*now->focusOwner);
    if (moved || terminal) {
        qCInfo(lcShell, "[Corvane] Selection capture %d: %s, so no keys are sent", m_id,
               terminal ? "the keys would go to a terminal" : "the focus left the window it started in");
        stop(SelectionCapture::tr("The window changed before the selection was copied. Nothing was sent to it; "
                                  "select the text and try again."));
        return false;
    }
    return b().syntheticKeys->post(chord);
}

void CaptureRun::onFocusedElement(int requestId, const FocusedElementSnapshot &s)
{
    if (requestId != m_pendingRequest)
        return;
    const Waiting was = std::exchange(m_waiting, Waiting::Nothing);
    if (was == Waiting::FirstLook) {
        m_look = s;
        noteExposed(s.backendAnswers());
        // A selection the application says is past the limit: a copy would bring no less.
        if (s.selectedRange && s.selectedRange->length > SelectionLimit::MaxCharacters) {
            completeTooLarge();
            return;
        }
        if (focusedElementIsTextEntry(s)) {
            if (const auto text = focusedSelectedText(s)) {
                complete(*text, canReplaceSelection(), false, "AT-SPI");
                return;
            }
        }
        // An application that says nothing through accessibility: the PRIMARY selection of the
        // active window is its selected text, read without keys or the copy's wait.
        if (!s.backendAnswers() && m_window) {
            if (!m_earlyPrimary) {
                askPrimary(Waiting::PrimaryAfterLook);
                return;
            }
            m_waiting = Waiting::PrimaryAfterLook;
            m_primaryAsked = true;
            m_pendingRequest = m_earlyPrimary;
            if (m_earlyTooLarge)
                onPrimaryTooLarge(m_earlyPrimary);
            else if (auto text = std::exchange(m_earlyText, std::nullopt))
                onPrimaryText(m_earlyPrimary, *text);
            return;
        }
        copySelection();
    } else if (was == Waiting::LookAfterCopy) {
        m_look = s;
        finishCapture(s);
    } else {
        m_waiting = was;
    }
}

bool CaptureRun::canReplaceSelection() const
{
    return focusedElementAcceptsReplace(m_look) && selectionRangeNonEmpty(m_look);
}

void CaptureRun::copySelection()
{
    if (!b().syntheticKeys->isAvailable()) {
        m_copied.clear();
        lookAtFocusedElement(Waiting::LookAfterCopy);
        return;
    }
    keepClipboardThenWaitForKeys(Waiting::CopyKeys);
}

void CaptureRun::onKeysReleased(int requestId)
{
    if (requestId != m_pendingRequest)
        return;
    const Waiting was = std::exchange(m_waiting, Waiting::Nothing);
    if (was == Waiting::CopyKeys) {
        if (!postToSource(EditChord::Copy))
            return;
        QTimer::singleShot(SelectionCapture::CopyReadDelayMs, this, [this] { collectCopiedText(Waiting::CopiedText); });
    } else if (was == Waiting::SelectAllKeys) {
        if (!postToSource(EditChord::SelectAll))
            return;
        QTimer::singleShot(SelectionCapture::SelectAllCopyDelayMs, this, [this] {
            if (!postToSource(EditChord::Copy))
                return;
            QTimer::singleShot(SelectionCapture::CopyReadDelayMs, this,
                               [this] { collectCopiedText(Waiting::WholeFieldText); });
        });
    }
}

// The copy gave text only when the clipboard changed and now holds text. Whatever the copy put
// there, the clipboard the user had is put back once the text is read, every format of it; a
// clipboard that was empty keeps what the copy put there.
void CaptureRun::collectCopiedText(Waiting next)
{
    m_waiting = next;
    m_pendingRequest = m_owner->nextRequestId();
    m_copyChangedClipboard = b().clipboard->changeCount() != m_kept.changeCount;
    if (!m_copyChangedClipboard) {
        // Nothing was copied yet: nothing to read or put back, but the copy may still come.
        watchForLateCopy(false);
        QMetaObject::invokeMethod(
            this, [this, id = m_pendingRequest] { onCopiedText(id, QString()); }, Qt::QueuedConnection);
        return;
    }
    b().clipboard->requestText(m_pendingRequest, Clipboard::MaxCopiedTextBytes);
}

void CaptureRun::onCopiedText(int requestId, const QString &text)
{
    if (requestId != m_pendingRequest)
        return;
    const Waiting was = std::exchange(m_waiting, Waiting::Nothing);
    if (was != Waiting::CopiedText && was != Waiting::WholeFieldText) {
        m_waiting = was;
        return;
    }
    if (m_copyChangedClipboard && !m_kept.formats.isEmpty()) {
        if (b().clipboard->restore(m_kept))
            watchForLateCopy(true);
        else
            qCWarning(lcShell, "[Corvane] Selection capture %d could not put the clipboard back after the copy", m_id);
    }
    if (was == Waiting::CopiedText) {
        m_copied = text;
        lookAtFocusedElement(Waiting::LookAfterCopy);
    } else if (!text.isEmpty()) {
        complete(text, true, true, "select all and copy");
    } else {
        completeWithNothing();
    }
}

void CaptureRun::onCopiedTooLarge(int requestId)
{
    if (requestId != m_pendingRequest || (m_waiting != Waiting::CopiedText && m_waiting != Waiting::WholeFieldText))
        return;
    m_waiting = Waiting::Nothing;
    if (m_copyChangedClipboard && !m_kept.formats.isEmpty() && b().clipboard->restore(m_kept))
        watchForLateCopy(true);
    completeTooLarge();
}

quint64 CaptureRun::sourceWindow() const
{
    if (m_target && m_target->focusOwner && m_target->focusOwner->id)
        return m_target->focusOwner->id;
    return m_window ? m_window->id : 0;
}

void CaptureRun::watchForLateCopy(bool ownCopyLanded)
{
    // A clipboard that was empty keeps what the copy put there, late or not.
    if (m_kept.formats.isEmpty())
        return;
    SelectionCapture::LateCopyWatch watch{
        m_id, {b().clipboard->changeCount(), m_kept.formats, true}, std::exchange(m_lateSources, {}), m_lateUntil};
    if (!ownCopyLanded && sourceWindow()) {
        watch.sources.append(sourceWindow());
        watch.until = QDeadlineTimer(SelectionCapture::LateCopyWatchMs);
    }
    if (!watch.sources.isEmpty() && !watch.until.hasExpired())
        m_owner->watchForLateCopy(watch);
}

void CaptureRun::finishCapture(const FocusedElementSnapshot &s)
{
    if (!m_copied.isEmpty()) {
        complete(m_copied, canReplaceSelection(), false, "copy");
        return;
    }
    if (const auto text = focusedSelectedText(s)) {
        complete(*text, canReplaceSelection(), false, "AT-SPI");
        return;
    }
    if (!s.backendAnswers() && m_window) {
        // The application says nothing through accessibility: its PRIMARY selection stands in.
        askPrimary(Waiting::PrimaryAfterCopy);
        return;
    }
    finishWithoutSelection();
}

// Nothing selected that the copy, accessibility or PRIMARY gave: the focused field's whole text,
// where that is what the user means.
void CaptureRun::finishWithoutSelection()
{
    const FocusedElementSnapshot &s = m_look;
    const WindowInfo window = m_window.value_or(WindowInfo{});
    if (isWebButtonFocused(s, window, m_owner->m_webButtonWindowClass)) {
        captureWholeField();
        return;
    }
    if (!isChromiumBrowser(window) || focusedElementInWebArea(s)) {
        if (const auto value = focusedValue(s)) {
            complete(*value, true, true, "AT-SPI value");
            return;
        }
    }
    if (focusedElementInWebArea(s) || focusedValueIsEmpty(s) || !focusedElementAllowsSelectAll(s)) {
        completeWithNothing();
        return;
    }
    captureWholeField();
}

void CaptureRun::captureWholeField()
{
    if (!b().syntheticKeys->isAvailable()) {
        completeWithNothing();
        return;
    }
    m_owner->m_lastCaptureWasFullValue = true;
    keepClipboardThenWaitForKeys(Waiting::SelectAllKeys);
}

void CaptureRun::complete(const QString &text, bool canReplace, bool fullValue, const char *road)
{
    qCDebug(lcShell, "[Corvane] Selection capture %d took the %s road.", m_id, road);
    if (text.size() > SelectionLimit::MaxCharacters) {
        completeTooLarge();
        return;
    }
    if (m_window && isTerminal(*m_window))
        canReplace = false; // Ctrl+V is no paste in a terminal
    // The clean-up grows with the text: it runs off the event loop.
    auto *cleaning = new QFutureWatcher<QString>(this);
    connect(cleaning, &QFutureWatcherBase::finished, this, [this, cleaning, text, canReplace, fullValue] {
        const QString cleaned = cleaning->result();
        if (cleaned.isEmpty()) {
            completeWithNothing();
            return;
        }
        m_owner->m_lastCaptureWasFullValue = fullValue;
        // A line end on the clipboard for a terminal would run the line once pasted there.
        m_owner->m_lastCaptureLineEnd = canReplace ? trailingLineBreaks(text) : QString();
        // A replacement is pasted where the text came from, or nowhere.
        m_owner->m_lastCaptureTarget = canReplace ? m_target : std::nullopt;
        Q_EMIT m_owner->selectionCaptured(m_id, cleaned, canReplace);
        deleteLater();
    });
    cleaning->setFuture(QtConcurrent::run([text] {
        // Blanks and line ends alone (an empty terminal line) are nothing to refine or translate.
        const QString cleaned = CapturedTextCleanup::clean(text);
        return cleaned.trimmed().isEmpty() ? QString() : cleaned;
    }));
}

void CaptureRun::completeTooLarge()
{
    qCInfo(lcShell, "[Corvane] Selection capture %d found a text longer than %lld characters; it is not taken.", m_id,
           qlonglong(SelectionLimit::MaxCharacters));
    m_owner->m_lastCaptureLineEnd.clear();
    m_owner->m_lastCaptureTarget.reset();
    Q_EMIT m_owner->selectionTooLarge(m_id);
    deleteLater();
}

void CaptureRun::stop(const QString &message)
{
    // No key of this capture went out: a copy an earlier capture handed over is still watched for.
    if (!m_lateSources.isEmpty() && b().clipboard->changeCount() == m_kept.changeCount)
        watchForLateCopy(true);
    m_stopped = true;
    m_waiting = Waiting::Nothing;
    m_owner->m_lastCaptureLineEnd.clear();
    m_owner->m_lastCaptureTarget.reset();
    Q_EMIT m_owner->captureStopped(m_id, message);
    deleteLater();
}

void CaptureRun::completeWithNothing()
{
    qCDebug(lcShell, "[Corvane] Selection capture %d found no text.", m_id);
    m_owner->m_lastCaptureLineEnd.clear();
    Q_EMIT m_owner->captureFoundNothing(m_id);
    deleteLater();
}

SelectionCapture::SelectionCapture(const CaptureBackends &backends, QObject *parent)
    : QObject(parent)
    , m_backends(backends)
{
    Q_ASSERT(backends.accessibility && backends.activeWindow && backends.clipboard && backends.primarySelection
             && backends.syntheticKeys);
    for (QObject *o :
         std::initializer_list<QObject *>{backends.accessibility, backends.activeWindow, backends.clipboard,
                                          backends.primarySelection, backends.syntheticKeys})
        o->setParent(this);
    connect(m_backends.accessibility, &Accessibility::focusedElementReady, this, &SelectionCapture::onFocusedElement);
    connect(m_backends.syntheticKeys, &SyntheticKeys::keysReleased, this, &SelectionCapture::onKeysReleased);
    connect(m_backends.clipboard, &Clipboard::changed, this, &SelectionCapture::onClipboardChanged);
    m_lateCopyTimer.setSingleShot(true);
    connect(&m_lateCopyTimer, &QTimer::timeout, this, &SelectionCapture::endLateCopyWatch);
}

SelectionCapture::~SelectionCapture() = default;

void SelectionCapture::watchForLateCopy(const LateCopyWatch &watch)
{
    LateCopyWatch next = watch;
    // Captures under way together: the copies of each may still land.
    if (m_lateCopy && m_lateCopy->watching) {
        for (const quint64 window : std::as_const(m_lateCopy->sources)) {
            if (!next.sources.contains(window))
                next.sources.append(window);
        }
        next.until = std::max(next.until, m_lateCopy->until);
    }
    m_lateCopy = next;
    m_lateCopyTimer.start(std::chrono::milliseconds(next.until.remainingTime()));
}

std::optional<SelectionCapture::LateCopyWatch> SelectionCapture::takeOverLateCopyWatch()
{
    m_lateCopyTimer.stop();
    auto watch = std::exchange(m_lateCopy, std::nullopt);
    if (!watch || m_backends.clipboard->changeCount() != watch->kept.changeCount)
        return std::nullopt;
    return watch;
}

void SelectionCapture::endLateCopyWatch()
{
    if (!m_lateCopy || !m_lateCopy->watching)
        return;
    m_lateCopyTimer.stop();
    const int id = std::exchange(m_lateCopy, std::nullopt)->captureId;
    Q_EMIT lateCopyWatchEnded(id, false);
}

// Changes come from the event loop (ours at once), so each is seen before the next.
void SelectionCapture::onClipboardChanged()
{
    if (!m_lateCopy || !m_lateCopy->watching || m_backends.clipboard->changeCount() == m_lateCopy->kept.changeCount)
        return;
    LateCopyWatch &watch = *m_lateCopy;
    const bool late = std::any_of(watch.sources.cbegin(), watch.sources.cend(), [this](quint64 window) {
        return m_backends.clipboard->ownerSharesClientWith(window);
    });
    if (!late) {
        // The user copied elsewhere: that is their clipboard now.
        endLateCopyWatch();
        return;
    }
    // Over before the restore, whose own change comes back here.
    m_lateCopyTimer.stop();
    watch.watching = false;
    const int id = watch.captureId;
    if (!m_backends.clipboard->restore(watch.kept)) {
        qCWarning(lcShell,
                  "[Corvane] Selection capture %d: the window copied late and your clipboard could not be put "
                  "back",
                  id);
        m_lateCopy.reset();
        Q_EMIT lateCopyWatchEnded(id, false);
        return;
    }
    // What it kept is the clipboard again, for the next capture to keep.
    watch.kept.changeCount = m_backends.clipboard->changeCount();
    qCInfo(lcShell,
           "[Corvane] Selection capture %d: the window copied after the clipboard was read; your clipboard "
           "is put back and nothing of the late copy is taken",
           id);
    Q_EMIT lateCopyWatchEnded(id, true);
}

void SelectionCapture::prepare()
{
    if (m_backends.accessibility)
        m_backends.accessibility->connectAhead();
}

int SelectionCapture::requestSelectionBounds(const std::optional<WindowInfo> &window)
{
    const int id = nextRequestId();
    m_pendingBounds.insert(id, QCursor::pos());
    lookAtFocusedElement(id, window ? window->processId : 0, false);
    return id;
}

void SelectionCapture::lookAtFocusedElement(int requestId, qint64 processId, bool mayShare)
{
    if (mayShare) {
        for (auto look = m_looks.constBegin(); look != m_looks.constEnd(); ++look) {
            if (look.value() == processId) {
                m_sharedLooks.insert(look.key(), requestId);
                return;
            }
        }
    }
    m_looks.insert(requestId, processId);
    m_backends.accessibility->requestFocusedElement(requestId, processId);
}

int SelectionCapture::captureSelectedText(const std::optional<WindowInfo> &window)
{
    const int id = nextRequestId();
    auto *run = new CaptureRun(this, id, window);
    // Started from the event loop, so every answer comes after the caller has the id.
    QMetaObject::invokeMethod(run, &CaptureRun::start, Qt::QueuedConnection);
    return id;
}

void SelectionCapture::pasteReplacement(const QString &text)
{
    // The replacement takes the clipboard on purpose: a late copy's watch would put the old one
    // back over it.
    m_lateCopyTimer.stop();
    m_lateCopy.reset();
    m_backends.clipboard->setPlainText(replacementWithLineEnd(text, m_lastCaptureLineEnd));
    const auto window = m_backends.activeWindow->activeWindow();
    if (window && isTerminal(*window)) {
        qCInfo(lcShell).noquote() << "[Corvane] No paste into a terminal; the replacement is on the clipboard";
        return;
    }
    const int id = nextRequestId();
    m_pendingPastes.insert(
        id, PendingPaste{m_lastCaptureWasFullValue, m_lastCaptureTarget, QDeadlineTimer(PasteFocusWaitMs), false});
    m_backends.syntheticKeys->waitForKeysReleased(id);
}

void SelectionCapture::onFocusedElement(int requestId, const FocusedElementSnapshot &snapshot)
{
    m_looks.remove(requestId);
    // Whoever took this look's answer gets it as its own.
    for (const int shared : m_sharedLooks.values(requestId))
        Q_EMIT m_backends.accessibility->focusedElementReady(shared, snapshot);
    m_sharedLooks.remove(requestId);
    const auto pending = m_pendingBounds.constFind(requestId);
    if (pending == m_pendingBounds.constEnd())
        return;
    const QPointF pointer = *pending;
    m_pendingBounds.erase(pending);
    const QScreen *screen = QGuiApplication::primaryScreen();
    const auto bounds = CaptureRules::selectionBounds(snapshot.hasElement() ? snapshot.selectionExtents : std::nullopt,
                                                      screen ? screen->devicePixelRatio() : 1.0,
                                                      screen ? screen->geometry().height() : 0.0, pointer);
    Q_EMIT selectionBoundsReady(requestId, bounds.rect, bounds.fromAccessibility);
}

void SelectionCapture::onKeysReleased(int requestId)
{
    if (m_pendingPastes.contains(requestId))
        continuePaste(requestId);
}

void SelectionCapture::continuePaste(int requestId)
{
    const auto pending = m_pendingPastes.find(requestId);
    if (pending == m_pendingPastes.end())
        return;
    if (!m_backends.syntheticKeys->isAvailable()) {
        m_pendingPastes.erase(pending);
        qCInfo(lcShell).noquote() << "[Corvane] Could not send the paste keys; the replacement is on the clipboard";
        Q_EMIT replacementPasted(false);
        return;
    }
    const auto now = m_backends.activeWindow->keyTarget();
    const bool back =
        pending->target && now && now->sameAs(*pending->target) && !(now->focusOwner && isTerminal(*now->focusOwner));
    if (!back) {
        // The window may not have the focus back yet (the panel just went away).
        if (pending->target && !pending->focusBack.hasExpired()) {
            QTimer::singleShot(PasteFocusPollMs, this, [this, requestId] { continuePaste(requestId); });
            return;
        }
        m_pendingPastes.erase(pending);
        qCInfo(lcShell).noquote()
            << "[Corvane] The window the text came from does not have the focus; no paste is sent, the "
               "replacement is on the clipboard";
        Q_EMIT replacementPasted(false);
        return;
    }
    if (pending->wholeField && !pending->selectedAll) {
        pending->selectedAll = true;
        m_backends.syntheticKeys->post(EditChord::SelectAll);
        QTimer::singleShot(PasteSelectAllDelayMs, this, [this, requestId] { continuePaste(requestId); });
        return;
    }
    m_pendingPastes.erase(pending);
    const bool sent = m_backends.syntheticKeys->post(EditChord::Paste);
    if (!sent)
        qCInfo(lcShell).noquote() << "[Corvane] Could not send the paste keys; the replacement is on the clipboard";
    Q_EMIT replacementPasted(sent);
}

#include "SelectionCapture.moc"

std::optional<WindowInfo> SelectionCapture::activeWindow() const
{
    return m_backends.activeWindow->activeWindow();
}

bool SelectionCapture::activateWindow(quint64 windowId)
{
    return m_backends.activeWindow->activate(windowId);
}
