#pragma once

#include "platform/Accessibility.h"
#include "platform/atspi/AtspiBus.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QSocketNotifier;
class QTimer;

// A text's selection as offsets: start, end.
using SelectionRange = std::pair<int, int>;

// What looks keep of the element an application has focused, for the next look at it: what it is
// and its ancestors (neither changes while it keeps the focus: an element does not move to
// another parent), and its selection as last read, by a look or after the application said it
// changed.
struct FocusedElementMemory
{
    struct Nature
    {
        std::optional<quint32> role;
        QString roleName;
        bool text = false;
        bool editableText = false;
        bool value = false;
    };

    explicit FocusedElementMemory(AtspiElement e = {})
        : element(std::move(e))
    {
    }

    AtspiElement element;
    std::optional<Nature> nature;
    std::optional<QList<AccessibleAncestor>> ancestors;
    std::optional<SelectionRange> selection;
};

// Lives on the AT-SPI thread; every accessibility call of the process is made here, over a
// connection only this thread reads.
class AtspiWorker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AtspiWorker() override;

public Q_SLOTS:
    void takeSnapshot(int requestId, qint64 processId);
    void meetApplications();

Q_SIGNALS:
    void snapshotReady(int requestId, const FocusedElementSnapshot &snapshot);

private:
    bool initialise();
    void readFocusEvents();
    void registerEventsAgain();
    void meetNextApplication();
    FocusedElementSnapshot snapshot(qint64 processId);
    FocusedElementSnapshot look(qint64 processId);
    // Whether the look at an application stayed within its bounds and took no refused answer
    // since refusals stood at refusalsBefore; told once per application when not.
    bool lookWasClean(const std::string &application, int refusalsBefore);
    qint64 processOf(const std::string &name);
    void rememberFocused(qint64 processId, const AtspiElement &element);
    bool describeStillFocused(qint64 processId, FocusedElementSnapshot &s);
    void readSelections();

    // After a selection changes, it is read once the changes pause for this long.
    static constexpr int SelectionQuietMs = 40;

    // A bus that could not be reached (or was lost) is tried again after this long, twice as long
    // after each failed try, up to the most.
    static constexpr qint64 RetryMs = 2000;
    static constexpr qint64 MaxRetryMs = 300000;

    std::unique_ptr<AtspiBus> m_bus;
    QElapsedTimer m_lastTry;
    qint64 m_retryMs = RetryMs;
    QSocketNotifier *m_incoming = nullptr;
    // The process of each application, asked of the bus once: a unique name is never reused.
    std::unordered_map<std::string, qint64> m_processes;
    // The element each application (by process id) last had focused, tried first on the next
    // look at it: while it still holds the focus, the search through the application's windows
    // (in a large window it may not reach the element at all) is skipped. Kept by looks and by
    // the applications' focus events.
    std::unordered_map<qint64, FocusedElementMemory> m_lastFocused;
    // Focused elements whose selection changed and is not read yet.
    std::vector<AtspiElement> m_selectionChanged;
    QTimer *m_selectionQuiet = nullptr;
    // Applications still to be met at start-up, one per turn of the event loop, so a look asked
    // for meanwhile waits for one of them at most.
    std::vector<AtspiElement> m_toMeet;
    // Registrations with a restarted registry: when the last was sent, and the one put off.
    QElapsedTimer m_lastRegistration;
    QTimer *m_registrationLater = nullptr;
    // Applications that ran past a look's bounds (looked at last when the application is not
    // known), and those already told of in the log; each kept for a few dozen at most.
    std::unordered_set<std::string> m_costly;
    std::unordered_set<std::string> m_reported;
};
