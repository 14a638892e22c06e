/*
 * Runs SelectionCapture against fake accessibility, window, clipboard, PRIMARY and keyboard
 * backends and checks which source a text came from, which keys went out and what is left on the
 * clipboard. A test sets up a Desk, starts a capture, which returns an id, and waits for the
 * signal carrying that id. Desk plays the application: it listens for posted chords and answers a
 * copy by changing the fake clipboard, which the capture then reads. Table-driven tests describe a
 * desktop and its expected outcome as a Road or as separate columns. Signal spies must exist
 * before the capture starts, and most waits accept several possible outcomes so that a wrong one
 * fails at once instead of timing out.
 */
#include "app/capture/CaptureRules.h"
#include "app/capture/SelectionCapture.h"
#include "platform/SelectionLimit.h"
#include "support/CaptureFakes.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using Status = FocusedElementSnapshot::Status;

namespace {

// Everything but status and role keeps its default, so such an element offers no selected text,
// range or value until the caller adds them.
FocusedElementSnapshot focused(AccessibleRoleKind role)
{
    FocusedElementSnapshot s;
    s.status = Status::Focused;
    s.role = role;
    return s;
}

// An editable field: both settable flags are on. The range is a start and a length, so {4, 0} is a
// caret after four characters and {0, 4} covers the word "late". A value of nullopt means that no
// value can be read, which is different from an engaged but empty string for an empty field.
FocusedElementSnapshot textField(const QString &selected, AccessibleTextRange range,
                                 const std::optional<QString> &value)
{
    FocusedElementSnapshot s = focused(AccessibleRoleKind::TextEntry);
    s.selectedTextSettable = true;
    s.valueSettable = true;
    s.selectedText = selected;
    s.selectedRange = range;
    s.value = value;
    return s;
}

// Takes the snapshot by value and returns the changed copy. The web area is the second ancestor,
// behind an ordinary one, so a check of the first ancestor alone would miss it.
FocusedElementSnapshot inWebArea(FocusedElementSnapshot s)
{
    s.ancestors = {{AccessibleRoleKind::Other, false}, {AccessibleRoleKind::WebArea, false}};
    return s;
}

// For looks that end without a focused element to describe. Role, text and range stay at their
// defaults, so the status alone has to steer the capture.
FocusedElementSnapshot withStatus(Status status)
{
    FocusedElementSnapshot s;
    s.status = status;
    return s;
}

// The id 42 and the process 4242 are relied on elsewhere: tests make 42 the owner of PRIMARY so
// that it belongs to this window, and compare the processes accessibility was asked about with
// 4242. Change them together. Without a class name the instance serves as both.
WindowInfo window(const QString &instance, const QString &className = QString())
{
    return WindowInfo{42, instance, className.isEmpty() ? instance : className, 4242};
}

// Turns the posted chords into a string such as "C,A,C", so one comparison covers number, kind and
// order. Whatever is neither select-all nor copy is written as V, so a new kind of EditChord would
// need its own letter here.
QString chordNames(const QList<EditChord> &chords)
{
    QStringList names;
    for (EditChord c : chords)
        names << (c == EditChord::SelectAll ? u"A"_qs : c == EditChord::Copy ? u"C"_qs : u"V"_qs);
    return names.join(u',');
}

// The fakes of one capture, with an application that answers copy and select-all the way a
// text application does.
struct Desk
{
    // Desk has no destructor that deletes the fakes: they are handed to the capture and go away
    // with it, which releasedCaptureAnswersNothing checks through a QPointer.
    FakeAccessibility *accessibility = new FakeAccessibility;
    FakeActiveWindow *activeWindow = new FakeActiveWindow;
    FakeClipboard *clipboard = new FakeClipboard;
    FakePrimarySelection *primary = new FakePrimarySelection;
    FakeSyntheticKeys *keys = new FakeSyntheticKeys;
    // Must stay below the five pointers. Members are initialized in the order of declaration, and
    // the constructor passes these pointers on, so an earlier place would hand over uninitialized
    // ones.
    SelectionCapture capture;

    std::optional<QString> copyGives; // what a copy of the selection puts on the clipboard
    std::optional<QString> wholeFieldGives; // what a copy after select-all puts there
    // Set by the first select-all and not cleared again. In "C,A,C" the first copy therefore gives
    // copyGives and the second wholeFieldGives; a Desk used for a further capture after a
    // select-all would go on giving the whole field.
    bool selectedAll = false;
    // A busy application: its copies land only when the test says so (landCopies).
    bool slowSource = false;
    // Holds the texts as they were when the copy was posted. A test can change copyGives
    // afterwards and the earlier text still lands, as aLateCopyOfAnEarlierCaptureIsUndone does
    // with "first" and "second".
    QList<QString> copiesToLand;

    Desk()
        : capture(CaptureBackends{accessibility, activeWindow, clipboard, primary, keys})
    {
        // The default window is an ordinary editor, not a terminal, so keys are allowed unless a
        // test puts another window here.
        activeWindow->window = window(u"editor"_qs);
        // The capture is the context object, so the connection ends when the capture is destroyed
        // and the lambda cannot run on a Desk that is going away.
        QObject::connect(keys, &FakeSyntheticKeys::chordPosted, &capture, [this](EditChord chord) {
            if (chord == EditChord::SelectAll) {
                selectedAll = true;
            } else if (chord == EditChord::Copy) {
                // When the chosen text is unset the copy does nothing at all: the clipboard keeps
                // its content and owner, as when an application is asked to copy without a
                // selection. V chords are ignored as well, so a paste does not change the Desk.
                const auto &gives = selectedAll ? wholeFieldGives : copyGives;
                if (gives && slowSource)
                    copiesToLand.append(*gives);
                else if (gives)
                    clipboard->takenBy(*gives, activeWindow->window->id);
            }
        });
    }
    // Delivers the delayed copies in the order they were posted, under the id of the window active
    // now. With nothing queued it does nothing, which the "another application copied first" row
    // relies on.
    void landCopies()
    {
        // The list is emptied before the first copy lands. Landing a copy can set off handlers,
        // and one that queued another copy would otherwise change the list during the loop. A
        // second call lands nothing twice.
        for (const QString &copy : std::exchange(copiesToLand, {}))
            clipboard->takenBy(copy, activeWindow->window->id);
    }
};

// One capture: what the desktop holds and what the capture makes of it. An unset text is nothing
// there: no text on the clipboard, nothing copied or selected, nothing captured. Unnamed fields are
// an editor's window, "mine" on the clipboard before and after, and no keys posted.
struct Road
{
    // Rows name their fields with designated initializers, which must follow the order of
    // declaration. Reordering the fields breaks rows, and a new field needs a default that suits
    // the rows which do not mention it.
    FocusedElementSnapshot snapshot{};
    QString windowInstance = u"editor"_qs;
    std::optional<QString> clipboardBefore = u"mine"_qs;
    std::optional<QString> copyGives{};
    std::optional<QString> wholeFieldGives{};
    std::optional<QString> primary{};
    std::optional<QString> expectedText{};
    // Compared with the third argument of selectionCaptured, so it counts just where a text is
    // expected. The limit test does not look at it.
    bool expectedReplace = false;
    // Compared with lastCaptureWasFullValue() in each row of roads(), also where nothing was
    // captured, so an empty result must not leave the flag set.
    bool expectedFull = false;
    QString expectedChords{}; // the chords posted, as "C,A,C"
    std::optional<QString> expectedClipboard = u"mine"_qs;
};

// Qt Test finds this overload by argument type when it prints a Road. It expects a string
// allocated with new[], which qstrdup provides, and the caller has to free it with delete[].
char *toString(const Road &road)
{
    // An unset text is printed as none without quotes, so it can be told from an empty string,
    // printed as "". The rows treat the two as different things.
    const auto text = [](const std::optional<QString> &value) {
        return value ? QStringLiteral("\"%1\"").arg(*value) : QStringLiteral("none");
    };
    const QStringList fields{
        QStringLiteral("status %1").arg(int(road.snapshot.status)),
        QStringLiteral("window ") + road.windowInstance,
        QStringLiteral("clipboard ") + text(road.clipboardBefore),
        QStringLiteral("copy gives ") + text(road.copyGives),
        QStringLiteral("whole field gives ") + text(road.wholeFieldGives),
        QStringLiteral("primary ") + text(road.primary),
        QStringLiteral("expected ") + text(road.expectedText),
        QStringLiteral("replace ") + (road.expectedReplace ? QStringLiteral("yes") : QStringLiteral("no")),
        QStringLiteral("full ") + (road.expectedFull ? QStringLiteral("yes") : QStringLiteral("no")),
        QStringLiteral("chords \"%1\"").arg(road.expectedChords),
        QStringLiteral("clipboard after ") + text(road.expectedClipboard),
    };
    return qstrdup(("Road{" + fields.join(QStringLiteral(", ")) + '}').toUtf8().constData());
}

} // namespace

// Lets a Road be stored in a test data column and fetched again. The macro specializes a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Road)
Q_DECLARE_METATYPE(KeyTarget)

class TestSelectionCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs private slots as test functions. A slot with the suffix _data fills the table
    // for the slot of the same name, which then runs once per row, so the two names must be
    // changed together.
    void roads_data();
    void roads();
    void selectionPastTheLimitIsNotTaken_data();
    void selectionPastTheLimitIsNotTaken();
    void copyKeepsTheWholeClipboard_data();
    void copyKeepsTheWholeClipboard();
    void noKeyBeforeTheShortcutIsReleased();
    void aLateAnswerIsNotTakenForAnotherCapture_data();
    void aLateAnswerIsNotTakenForAnotherCapture();
    void primaryOfASilentApplicationIsReadAlongsideTheLook_data();
    void primaryOfASilentApplicationIsReadAlongsideTheLook();
    void pasteBack_data();
    void pasteBack();
    void pasteBackKeepsTheLineEnd_data();
    void pasteBackKeepsTheLineEnd();
    void pasteWithoutKeysSaysSo();
    void noPasteIntoATerminal();
    void noKeyGoesToAWindowThatTookTheFocus_data();
    void noKeyGoesToAWindowThatTookTheFocus();
    void aClipboardThatCannotBeKeptIsNotReplaced_data();
    void aClipboardThatCannotBeKeptIsNotReplaced();
    void aClipboardNotPutBackIsLogged();
    void pasteWaitsForTheSourceWindow_data();
    void pasteWaitsForTheSourceWindow();
    void releasedCaptureAnswersNothing();
    void aCopyThatLandsLateIsUndone_data();
    void aCopyThatLandsLateIsUndone();
    void aLateCopyOfAnEarlierCaptureIsUndone_data();
    void aLateCopyOfAnEarlierCaptureIsUndone();
    void aLateCopyNeverTakesThePastedReplacementsPlace();
    void selectionBounds_data();
    void selectionBounds();
    void boundsRequestAsksForTheActiveApplication();
    void boundsAndTextOfOneCaptureTakeOneLook();
};

// Each row fills the sources that should lose as well as the one that should win wherever the
// choice matters. A capture taking the wrong road then shows a wrong text or wrong chords instead
// of passing by accident.
void TestSelectionCapture::roads_data()
{
    QTest::addColumn<Road>("road");

    // An editable text field that reports its selection needs no key at all: the expected chords
    // stay empty.
    QTest::newRow("text field selection is read directly")
        << Road{.snapshot = textField(u"picked words"_qs, {3, 12}, u"the picked words"_qs),
                .expectedText = u"picked words"_qs,
                .expectedReplace = true};
    // The element is not a text and lies in a web area, so the text comes from a copy but cannot
    // be pasted over. The clipboard must hold "mine" again afterwards.
    QTest::newRow("copy from a web page is put back and not replaceable")
        << Road{.snapshot = inWebArea(focused(AccessibleRoleKind::NonText)),
                .windowInstance = u"firefox"_qs,
                .copyGives = u"page text"_qs,
                .expectedText = u"page text"_qs,
                .expectedChords = u"C"_qs};
    // The copy gives nothing here, which confirms that there is just a caret. The value that
    // accessibility already reported is then taken, so no select-all is needed, and the result
    // counts as a full value.
    QTest::newRow("caret in a field takes its whole value")
        << Road{.snapshot = textField(QString(), {4, 0}, u"whole field"_qs),
                .expectedText = u"whole field"_qs,
                .expectedReplace = true,
                .expectedFull = true,
                .expectedChords = u"C"_qs};
    // Unlike the row above, the readable value is not used: the value is "example.org", but the
    // text expected is "example.org/", which only the copy after select-all gives. The first C
    // finds no selection, A selects the field and the second C copies it.
    QTest::newRow("browser address field: select-all and copy")
        << Road{.snapshot = textField(QString(), {0, 0}, u"example.org"_qs),
                .windowInstance = u"google-chrome-beta"_qs,
                .wholeFieldGives = u"example.org/"_qs,
                .expectedText = u"example.org/"_qs,
                .expectedReplace = true,
                .expectedFull = true,
                .expectedChords = u"C,A,C"_qs};
    // The value is known and empty, so after the fruitless copy there is nothing left to take, and
    // no select-all goes out.
    QTest::newRow("empty field gives nothing")
        << Road{.snapshot = textField(QString(), {0, 0}, QString()), .expectedChords = u"C"_qs};
    // A select-all here would take the whole page, so the capture must stop after the one copy
    // that gave nothing.
    QTest::newRow("web page without selection gives nothing")
        << Road{.snapshot = inWebArea(focused(AccessibleRoleKind::NonText)),
                .windowInstance = u"firefox"_qs,
                .expectedChords = u"C"_qs};
    QTest::newRow("focused button gives nothing")
        << Road{.snapshot = focused(AccessibleRoleKind::Button), .expectedChords = u"C"_qs};
    // The text is in the snapshot from the start, yet a copy is expected first, because this role
    // is not a text field. When the copy gives nothing, the selected text from accessibility is
    // taken after all.
    QTest::newRow("selection found after an empty copy") << Road{.snapshot =
                                                                     [] {
                                                                         auto s = focused(AccessibleRoleKind::Other);
                                                                         s.selectedText = u"late"_qs;
                                                                         s.selectedRange = AccessibleTextRange{0, 4};
                                                                         return s;
                                                                     }(),
                                                                 .expectedText = u"late"_qs,
                                                                 .expectedReplace = true,
                                                                 .expectedChords = u"C"_qs};
    // The copy does give a text, but accessibility reports a range of length zero. With no
    // selection known to lie in an editable place, the text is delivered as not replaceable.
    QTest::newRow("empty selection range is not replaceable")
        << Road{.snapshot =
                    [] {
                        auto s = focused(AccessibleRoleKind::Other);
                        s.selectedRange = AccessibleTextRange{5, 0};
                        return s;
                    }(),
                .copyGives = u"copied"_qs,
                .expectedText = u"copied"_qs,
                .expectedChords = u"C"_qs};
    // With no accessibility there is nothing that speaks against replacing, so the copied text
    // counts as replaceable, unlike in the row above.
    QTest::newRow("no accessibility: the copy road") << Road{.snapshot = withStatus(Status::Unavailable),
                                                             .copyGives = u"copied"_qs,
                                                             .expectedText = u"copied"_qs,
                                                             .expectedReplace = true,
                                                             .expectedChords = u"C"_qs};
    // PRIMARY is owned by window 42, which is also the active window's id, so it is the selection
    // the user sees. It wins over the copy, and no key has to be posted.
    QTest::newRow("no accessibility: PRIMARY of the active window, no keys")
        << Road{.snapshot = withStatus(Status::Unavailable),
                .copyGives = u"copied"_qs,
                .primary = u"primary text"_qs,
                .expectedText = u"primary text"_qs,
                .expectedReplace = true};
    QTest::newRow("application not exposed: PRIMARY of the active window")
        << Road{.snapshot = withStatus(Status::AppNotExposed),
                .copyGives = u"copied"_qs,
                .primary = u"primary text"_qs,
                .expectedText = u"primary text"_qs,
                .expectedReplace = true};
    // The application does answer through accessibility and reports no focused element, so PRIMARY
    // may be a leftover. The copy is asked instead, and its text wins although PRIMARY is filled.
    QTest::newRow("exposed application without a selection: the copy road, not PRIMARY")
        << Road{.snapshot = withStatus(Status::NoFocusedElement),
                .copyGives = u"copied"_qs,
                .primary = u"primary text"_qs,
                .expectedText = u"copied"_qs,
                .expectedReplace = true,
                .expectedChords = u"C"_qs};
    // The whole field would give "everything", so a select-all sent by mistake would show as a
    // captured text and as extra chords. Without knowing what has the focus, only the copy is
    // allowed. The next two rows hold the same for two other statuses.
    QTest::newRow("no accessibility never selects all") << Road{
        .snapshot = withStatus(Status::Unavailable), .wholeFieldGives = u"everything"_qs, .expectedChords = u"C"_qs};
    QTest::newRow("application not exposed never selects all") << Road{
        .snapshot = withStatus(Status::AppNotExposed), .wholeFieldGives = u"everything"_qs, .expectedChords = u"C"_qs};
    QTest::newRow("an application too large to search never selects all") << Road{
        .snapshot = withStatus(Status::Undetermined), .wholeFieldGives = u"everything"_qs, .expectedChords = u"C"_qs};
    // The counterpart of the three rows above: the application was searched and has no focused
    // element, which does permit select-all. The text then counts as the full value.
    QTest::newRow("no focused element may select all") << Road{.snapshot = withStatus(Status::NoFocusedElement),
                                                               .wholeFieldGives = u"everything"_qs,
                                                               .expectedText = u"everything"_qs,
                                                               .expectedReplace = true,
                                                               .expectedFull = true,
                                                               .expectedChords = u"C,A,C"_qs};
    // A field value, a copy and a whole field are all on offer and must all be ignored, since a
    // terminal is read through PRIMARY alone. The result is not replaceable.
    QTest::newRow("terminal: PRIMARY only, no keys") << Road{.snapshot = textField(QString(), {0, 0}, u"scrollback"_qs),
                                                             .windowInstance = u"xterm"_qs,
                                                             .copyGives = u"copied"_qs,
                                                             .wholeFieldGives = u"everything"_qs,
                                                             .primary = u"ls -la"_qs,
                                                             .expectedText = u"ls -la"_qs};
    // With PRIMARY unset the capture ends with nothing. It must not fall back on a copy, although
    // one would give a text.
    QTest::newRow("terminal without selection: nothing") << Road{.snapshot = withStatus(Status::Unavailable),
                                                                 .windowInstance = u"gnome-terminal-server"_qs,
                                                                 .copyGives = u"copied"_qs};
    // There was nothing to put back, so the copied text stays on the clipboard. The expected
    // clipboard must be named here, as its default is "mine".
    QTest::newRow("an empty clipboard keeps the copied text") << Road{.snapshot = withStatus(Status::Unavailable),
                                                                      .clipboardBefore = std::nullopt,
                                                                      .copyGives = u"copied"_qs,
                                                                      .expectedText = u"copied"_qs,
                                                                      .expectedReplace = true,
                                                                      .expectedChords = u"C"_qs,
                                                                      .expectedClipboard = u"copied"_qs};
    QTest::newRow("terminal: an empty line is nothing")
        << Road{.snapshot = withStatus(Status::Unavailable), .windowInstance = u"xterm"_qs, .primary = u"\n"_qs};
    // Non-breaking spaces, tabs and both kinds of line end count as blank. The copy did change the
    // clipboard, so "mine" still has to be put back although nothing was captured.
    QTest::newRow("blanks copied are nothing") << Road{
        .snapshot = withStatus(Status::Unavailable), .copyGives = u" \n\t\u00a0\r\n"_qs, .expectedChords = u"C"_qs};
    // A selection exists and is blank, which settles the matter: no copy is tried, unlike with a
    // caret.
    QTest::newRow("a selection of line ends is nothing") << Road{.snapshot = textField(u"\n\n"_qs, {0, 2}, u"\n\n"_qs)};
    // The value is not empty but holds only spaces and a line separator. It is treated like an
    // empty field, and the full-value flag must stay off.
    QTest::newRow("a field of blanks is nothing and no whole-field capture")
        << Road{.snapshot = textField(QString(), {0, 0}, u" \u2028 "_qs), .expectedChords = u"C"_qs};
    // The line breaks inside the text become spaces: three lines arrive as the single line "Great
    // launch #release today".
    QTest::newRow("copied text is cleaned") << Road{.snapshot = withStatus(Status::Unavailable),
                                                    .copyGives = u"Great launch\n#release\ntoday"_qs,
                                                    .expectedText = u"Great launch #release today"_qs,
                                                    .expectedReplace = true,
                                                    .expectedChords = u"C"_qs};
}

void TestSelectionCapture::roads()
{
    QFETCH(Road, road);
    // The whole row on failure, as the data tag alone does not show it.
    const auto describe = qScopeGuard([&road] {
        // The guard also runs when a failing QCOMPARE returns early from the function, which code
        // placed at the end of the test would miss.
        if (QTest::currentTestFailed()) {
            // toString() returns memory from new[], hence the array form of unique_ptr.
            const std::unique_ptr<char[]> text(toString(road));
            qWarning("%s", text.get());
        }
    });

    Desk desk;
    desk.accessibility->snapshot = road.snapshot;
    desk.activeWindow->window = window(road.windowInstance);
    desk.clipboard->text = road.clipboardBefore;
    desk.copyGives = road.copyGives;
    desk.wholeFieldGives = road.wholeFieldGives;
    desk.primary->text = road.primary;
    // The same id that window() gives, so PRIMARY counts as the active window's own selection in
    // each row.
    desk.primary->ownerWindow = 42;
    // Keeping the clipboard takes a while (it is read off the event loop): no key goes out before
    // it is kept, or the copy would be kept for the user's clipboard.
    desk.clipboard->readDelayMs = 50;

    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&desk.capture, &SelectionCapture::captureFoundNothing);
    const int id = desk.capture.captureSelectedText();
    // Waiting for the sum of both signals ends the wait at the first answer of either kind. The
    // checks below then tell whether it was the right one.
    QTRY_COMPARE(captured.size() + nothing.size(), 1);
    if (road.expectedText) {
        QCOMPARE(captured.size(), 1);
        QCOMPARE(captured[0][0].toInt(), id);
        QCOMPARE(captured[0][1].toString(), *road.expectedText);
        QCOMPARE(captured[0][2].toBool(), road.expectedReplace);
    } else {
        QCOMPARE(nothing.size(), 1);
        QCOMPARE(nothing[0][0].toInt(), id);
    }
    QCOMPARE(desk.capture.lastCaptureWasFullValue(), road.expectedFull);
    QCOMPARE(chordNames(desk.keys->posted), road.expectedChords);
    // Compared without waiting: the user's clipboard has to be back by the time the answer is
    // delivered.
    QCOMPARE(desk.clipboard->text, road.expectedClipboard);
}

// A selection longer than the limit is said to be so, whichever road found it: nothing of it is
// taken, no key goes out once it is known, and the user's clipboard is back as it was.
void TestSelectionCapture::selectionPastTheLimitIsNotTaken_data()
{
    // The rows reach the limit by each road: selected text, range, field value, copy and PRIMARY.
    // A last row sits exactly on the limit.
    QTest::addColumn<Road>("road");
    QTest::addColumn<bool>("tooLarge");
    // One character too many. The letter takes one byte in UTF-8, so characters and bytes are
    // equal in number and the texts below exceed exactly the limit they are built from.
    const QString over(SelectionLimit::MaxCharacters + 1, u'x');
    const QString atLimit(SelectionLimit::MaxCharacters, u'x');
    // One byte more than MaxBytes, for the sources that are read through a reader with a limit of
    // its own. Rows with this text and rows with the shorter one above test two different checks.
    const QString pastTheReaders(SelectionLimit::MaxBytes + 1, u'x');
    const int overRange = int(SelectionLimit::MaxCharacters) + 1;
    QTest::newRow("accessibility's selected text")
        << Road{.snapshot = textField(over, {0, overRange}, std::nullopt)} << true;
    // The selected text is empty and just the length of the range tells that the selection is too
    // long. That is enough to stop, so no copy is expected.
    QTest::newRow("accessibility's range, before any key")
        << Road{.snapshot = textField(QString(), {0, overRange}, std::nullopt)} << true;
    // The caret road: the first copy gives nothing, and only then does the field's value turn out
    // to be too long.
    QTest::newRow("a field's whole value")
        << Road{.snapshot = textField(QString(), {0, 0}, over), .expectedChords = u"C"_qs} << true;
    QTest::newRow("the copy, past what the reader takes")
        << Road{.snapshot = inWebArea(focused(AccessibleRoleKind::NonText)),
                .windowInstance = u"firefox"_qs,
                .copyGives = pastTheReaders,
                .expectedChords = u"C"_qs}
        << true;
    QTest::newRow("the copy, past the characters") << Road{.snapshot = inWebArea(focused(AccessibleRoleKind::NonText)),
                                                           .windowInstance = u"firefox"_qs,
                                                           .copyGives = over,
                                                           .expectedChords = u"C"_qs}
                                                   << true;
    QTest::newRow("PRIMARY of a silent application")
        << Road{.snapshot = withStatus(Status::AppNotExposed), .primary = pastTheReaders} << true;
    QTest::newRow("PRIMARY of a terminal") << Road{.windowInstance = u"xterm"_qs, .primary = pastTheReaders} << true;
    // The limit itself is allowed: a text of exactly MaxCharacters is taken whole.
    QTest::newRow("at the limit") << Road{.snapshot = withStatus(Status::AppNotExposed),
                                          .primary = atLimit,
                                          .expectedText = atLimit}
                                  << false;
}

void TestSelectionCapture::selectionPastTheLimitIsNotTaken()
{
    QFETCH(Road, road);
    QFETCH(bool, tooLarge);
    Desk desk;
    desk.accessibility->snapshot = road.snapshot;
    desk.activeWindow->window = window(road.windowInstance);
    // The clipboard is taken here as by another application instead of being set directly. No row
    // sets a whole-field text, so that field of the Road is not passed on to the Desk.
    if (road.clipboardBefore)
        desk.clipboard->takenBy(*road.clipboardBefore);
    desk.copyGives = road.copyGives;
    desk.primary->text = road.primary;
    desk.primary->ownerWindow = 42;

    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&desk.capture, &SelectionCapture::captureFoundNothing);
    QSignalSpy tooLong(&desk.capture, &SelectionCapture::selectionTooLarge);
    const int id = desk.capture.captureSelectedText();
    // All three outcomes end the wait, so a text that is wrongly taken or dropped is noticed at
    // once. The count of selectionTooLarge then has to be 1 or 0 according to the row.
    QTRY_COMPARE(captured.size() + nothing.size() + tooLong.size(), 1);
    QCOMPARE(tooLong.size(), tooLarge ? 1 : 0);
    if (tooLarge)
        QCOMPARE(tooLong[0][0].toInt(), id);
    else
        QCOMPARE(captured[0][1].toString(), *road.expectedText);
    QCOMPARE(chordNames(desk.keys->posted), road.expectedChords);
    QCOMPARE(desk.clipboard->text, road.expectedClipboard);
}

void TestSelectionCapture::copyKeepsTheWholeClipboard_data()
{
    // Types and contents are parallel lists: entry k of one belongs to entry k of the other, so
    // both must have the same length.
    QTest::addColumn<QStringList>("types"); // the clipboard before the copy
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QVariant>("copyGives"); // invalid: the copy puts an image there, no text

    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    QTest::newRow("an image") << QStringList{u"image/png"_qs} << QByteArrayList{png} << QVariant(u"copied"_qs);
    QTest::newRow("rich text") << QStringList{u"text/plain"_qs, u"text/html"_qs}
                               << QByteArrayList{"mine", "<b>mine</b>"} << QVariant(u"copied"_qs);
    // The last content starts with a zero byte, so its length is given explicitly. Built from the
    // literal alone it would end at that byte and be empty, and the row would no longer show that
    // binary data survives.
    QTest::newRow("every format of an office program")
        << QStringList{u"text/plain"_qs, u"text/html"_qs, u"image/png"_qs, u"application/x-office-sheet"_qs}
        << QByteArrayList{"cell", "<td>cell</td>", png, QByteArray("\0\1\2", 3)} << QVariant(u"copied"_qs);
    QTest::newRow("empty") << QStringList{} << QByteArrayList{} << QVariant(u"copied"_qs);
    // The invalid variant selects the branch in which the copy brings an image and no text. The
    // capture then finds nothing, but the clipboard was replaced all the same and must be
    // restored.
    QTest::newRow("the copy put an image")
        << QStringList{u"text/plain"_qs, u"text/html"_qs} << QByteArrayList{"mine", "<i>mine</i>"} << QVariant();
}

// Whatever the user had on the clipboard is there again after a copy capture, every format of it;
// an empty clipboard keeps the copied text.
void TestSelectionCapture::copyKeepsTheWholeClipboard()
{
    QFETCH(QStringList, types);
    QFETCH(QByteArrayList, contents);
    QFETCH(QVariant, copyGives);
    Desk desk;
    desk.accessibility->snapshot = withStatus(Status::Unavailable);
    QList<ClipboardFormat> before;
    for (qsizetype k = 0; k < types.size(); ++k)
        before.append({types[k], contents[k]});
    desk.clipboard->setFormats(before);
    if (copyGives.isValid()) {
        desk.copyGives = copyGives.toString();
    } else {
        // A second handler beside the one in Desk, which does nothing here because copyGives is
        // unset. It takes the clipboard without a text and then adds an image format.
        connect(desk.keys, &FakeSyntheticKeys::chordPosted, &desk.capture, [&desk] {
            desk.clipboard->takenBy(std::nullopt);
            desk.clipboard->others = {{u"image/png"_qs, "copied image"}};
        });
    }

    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&desk.capture, &SelectionCapture::captureFoundNothing);
    desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size() + nothing.size(), 1);
    QCOMPARE(chordNames(desk.keys->posted), u"C"_qs);
    // value() gives an empty result when the signal did not come, so a missing capture shows as a
    // failed comparison and not as an access past the end of the list.
    if (copyGives.isValid())
        QCOMPARE(captured.value(0).value(1).toString(), copyGives.toString());
    else
        QCOMPARE(nothing.size(), 1);

    QStringList typesAfter;
    QByteArrayList contentsAfter;
    for (const ClipboardFormat &format : desk.clipboard->formats(Clipboard::MaxKeptBytes)) {
        typesAfter << format.mimeType;
        contentsAfter << format.data;
    }
    // The clipboard was empty, so the copied text is expected to stay. The fetched lists are local
    // copies, and changing them here leaves the table alone.
    if (types.isEmpty()) {
        types = QStringList{u"text/plain"_qs};
        contents = QByteArrayList{copyGives.toString().toUtf8()};
    }
    // Lists are compared element by element, so the order of the formats has to survive as well,
    // not just the set of them.
    QCOMPARE(typesAfter, types);
    QCOMPARE(contentsAfter, contents);
}

void TestSelectionCapture::noKeyBeforeTheShortcutIsReleased()
{
    Desk desk;
    desk.accessibility->snapshot = withStatus(Status::Unavailable);
    // While this is set, the fake keeps a key request waiting until release() is called, as if the
    // user still held the shortcut.
    desk.keys->keysHeld = true;
    desk.copyGives = u"copied"_qs;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    desk.capture.captureSelectedText();
    // Waits until the capture has really asked for its key. The pause that follows then proves
    // that the request is held back, and not merely that the capture had not got that far.
    QTRY_COMPARE(desk.keys->waiting.size(), 1);
    QTest::qWait(50);
    QVERIFY(desk.keys->posted.isEmpty());

    // Started before release(), because the chord goes out within that call. The check on the
    // elapsed time allows five milliseconds for a timer that fires a little early.
    QElapsedTimer sinceRelease;
    sinceRelease.start();
    desk.keys->release();
    QCOMPARE(chordNames(desk.keys->posted), u"C"_qs);
    QTRY_COMPARE(captured.size(), 1);
    // The clipboard is read a fixed time after the copy, not at once.
    QVERIFY(sinceRelease.elapsed() >= SelectionCapture::CopyReadDelayMs - 5);
    QCOMPARE(captured[0][1].toString(), u"copied"_qs);
}

void TestSelectionCapture::aLateAnswerIsNotTakenForAnotherCapture_data()
{
    QTest::addColumn<bool>("primary"); // the terminal's PRIMARY road, else the copy road
    QTest::newRow("PRIMARY") << true;
    QTest::newRow("copy") << false;
}

// The text of each capture is read off the event loop: an answer that comes late, to a request of
// an earlier capture, is never taken by the capture waiting now, nor a second time by its own.
void TestSelectionCapture::aLateAnswerIsNotTakenForAnotherCapture()
{
    QFETCH(bool, primary);
    Desk desk;
    desk.accessibility->snapshot = withStatus(Status::Unavailable);
    desk.activeWindow->window = primary ? window(u"xterm"_qs, u"XTerm"_qs) : window(u"editor"_qs);
    desk.primary->ownerWindow = 42;
    // The backend of the chosen road records requests but does not answer them, so the test
    // decides when each answer comes and in which order.
    desk.primary->holdAnswers = primary;
    desk.clipboard->holdTextAnswers = !primary;
    desk.copyGives = u"copied"_qs;
    // A reference, because the list grows with each capture. A copy made here would stay empty.
    const QList<int> &requests = primary ? desk.primary->requests : desk.clipboard->textRequests;
    const auto answer = [&](int requestId, const QString &text) {
        if (primary)
            Q_EMIT desk.primary->textRead(requestId, text);
        else
            Q_EMIT desk.clipboard->textRead(requestId, text);
    };
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&desk.capture, &SelectionCapture::captureFoundNothing);

    // Two captures wait at once; the second one's answer comes first.
    const int first = desk.capture.captureSelectedText();
    // The second capture starts only once the first has made its request, which fixes that
    // requests[0] belongs to the first and requests[1] to the second.
    QTRY_COMPARE(requests.size(), 1);
    const int second = desk.capture.captureSelectedText();
    QTRY_COMPARE(requests.size(), 2);
    // Answered in reverse order, so a capture that took whatever answer came next would deliver
    // the second text under the first id.
    answer(requests[1], u"second text"_qs);
    QTRY_COMPARE(captured.size(), 1);
    QCOMPARE(captured[0][0].toInt(), second);
    QCOMPARE(captured[0][1].toString(), u"second text"_qs);
    answer(requests[0], u"first text"_qs);
    QTRY_COMPARE(captured.size(), 2);
    QCOMPARE(captured[1][0].toInt(), first);
    QCOMPARE(captured[1][1].toString(), u"first text"_qs);

    // A third capture waits: the first request's answer, coming again late, is not its own.
    const int third = desk.capture.captureSelectedText();
    QTRY_COMPARE(requests.size(), 3);
    // Both requests have been answered already. Their ids must match no waiting capture, neither
    // the third nor the two that are finished.
    answer(requests[0], u"stale text"_qs);
    answer(requests[1], u"stale text"_qs);
    QTest::qWait(50);
    QCOMPARE(captured.size(), 2);
    QCOMPARE(nothing.size(), 0);
    answer(requests[2], u"third text"_qs);
    QTRY_COMPARE(captured.size(), 3);
    QCOMPARE(captured[2][0].toInt(), third);
    QCOMPARE(captured[2][1].toString(), u"third text"_qs);
    // A short extra wait, so that a second signal for an answer already used would be seen by the
    // final count.
    QTest::qWait(20);
    QCOMPARE(captured.size() + nothing.size(), 3);
}

void TestSelectionCapture::primaryOfASilentApplicationIsReadAlongsideTheLook_data()
{
    // When the application answers, only the order with PRIMARY first is tested. The accessible
    // text must still win there, although the other text was available earlier.
    QTest::addColumn<bool>("exposed"); // the application answers through accessibility
    QTest::addColumn<bool>("answerAfterLook"); // PRIMARY's answer comes after the look's
    QTest::newRow("silent, PRIMARY first") << false << false;
    QTest::newRow("silent, PRIMARY last") << false << true;
    QTest::newRow("answers") << true << false;
}

// PRIMARY is asked for without waiting for the look, unless the application answered the last
// look; the look still decides which text is taken.
void TestSelectionCapture::primaryOfASilentApplicationIsReadAlongsideTheLook()
{
    QFETCH(bool, exposed);
    QFETCH(bool, answerAfterLook);
    Desk desk;
    desk.accessibility->snapshot =
        exposed ? textField(u"accessible text"_qs, {0, 15}, std::nullopt) : withStatus(Status::AppNotExposed);
    // Keeps the look open for 100 ms. Without the delay the test could not tell a PRIMARY request
    // made alongside the look from one made after it.
    desk.accessibility->answerDelayMs = 100;
    desk.primary->ownerWindow = 42;
    desk.primary->text = u"primary text"_qs;
    desk.primary->holdAnswers = answerAfterLook;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);

    const int first = desk.capture.captureSelectedText(window(u"editor"_qs));
    QTest::qWait(30); // well before the look's answer
    // One request in each row, also for the application that will answer: at the first capture
    // nothing is known about it yet.
    QCOMPARE(desk.primary->requests.size(), 1);
    QCOMPARE(desk.accessibility->requestedProcesses.size(), 1);
    QCOMPARE(captured.size(), 0); // the look has not answered yet
    if (answerAfterLook) {
        // 30 ms and 150 ms have passed, so the look of 100 ms is over. Still nothing may be
        // delivered, because the text now depends on PRIMARY's answer.
        QTest::qWait(150);
        QCOMPARE(captured.size(), 0);
        Q_EMIT desk.primary->textRead(desk.primary->requests[0], u"primary text"_qs);
    }
    QTRY_COMPARE(captured.size(), 1);
    QCOMPARE(captured[0][0].toInt(), first);
    QCOMPARE(captured[0][1].toString(), exposed ? u"accessible text"_qs : u"primary text"_qs);

    // An application that answered is asked by the look alone next time; a silent one again alongside.
    desk.primary->holdAnswers = false;
    desk.capture.captureSelectedText(window(u"editor"_qs));
    QTRY_COMPARE(captured.size(), 2);
    // An application that answered the first look stays at one request in total; a silent one is
    // asked again and makes two.
    QCOMPARE(desk.primary->requests.size(), exposed ? 1 : 2);
    QCOMPARE(captured[1][1].toString(), exposed ? u"accessible text"_qs : u"primary text"_qs);
}

// The chords of a paste depend on the capture before it: a selection is still selected and is
// pasted over, while a full value needs a select-all first.
void TestSelectionCapture::pasteBack_data()
{
    QTest::addColumn<FocusedElementSnapshot>("lastCapture");
    QTest::addColumn<QString>("expectedChords");
    QTest::newRow("a selection: paste over it") << textField(u"sel"_qs, {0, 3}, u"sel more"_qs) << u"V"_qs;
    QTest::newRow("a whole field: select all first") << textField(QString(), {0, 0}, u"all of it"_qs) << u"A,V"_qs;
}

void TestSelectionCapture::pasteBack()
{
    QFETCH(FocusedElementSnapshot, lastCapture);
    QFETCH(QString, expectedChords);
    Desk desk;
    desk.accessibility->snapshot = lastCapture;
    desk.clipboard->text = u"mine"_qs;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size(), 1);
    // The capture of a whole field posts a copy of its own, which would otherwise be counted among
    // the chords of the paste.
    desk.keys->posted.clear();

    QSignalSpy pasted(&desk.capture, &SelectionCapture::replacementPasted);
    QElapsedTimer timer;
    QList<qint64> postedAt;
    // Notes when each chord goes out. In the whole-field row these are two times, and the check
    // below wants the paste to come a set delay after the select-all.
    connect(desk.keys, &FakeSyntheticKeys::chordPosted, this, [&] { postedAt << timer.elapsed(); });
    timer.start();
    desk.capture.pasteReplacement(u"Corrected text."_qs);
    // The clipboard holds the replacement before any key goes out, and keeps it.
    QCOMPARE(desk.clipboard->text, u"Corrected text."_qs);
    QTRY_COMPARE(pasted.size(), 1);
    QCOMPARE(pasted[0][0].toBool(), true);
    QCOMPARE(chordNames(desk.keys->posted), expectedChords);
    if (postedAt.size() == 2)
        QVERIFY(postedAt[1] - postedAt[0] >= SelectionCapture::PasteSelectAllDelayMs - 5);
    QCOMPARE(desk.clipboard->text, u"Corrected text."_qs);
}

// The expected text is built in two steps: the replacement loses its own trailing line breaks and
// then gets those of the selection.
void TestSelectionCapture::pasteBackKeepsTheLineEnd_data()
{
    QTest::addColumn<QString>("windowInstance");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("expectedPasted");
    const QString editor = u"editor"_qs;
    QTest::newRow("a triple-clicked line") << editor << u"teh line\n"_qs << u"The line."_qs << u"The line.\n"_qs;
    QTest::newRow("CR LF") << editor << u"teh line\r\n"_qs << u"The line."_qs << u"The line.\r\n"_qs;
    QTest::newRow("a paragraph separator")
        << editor << u"teh line\u2029"_qs << u"The line."_qs << u"The line.\u2029"_qs;
    QTest::newRow("a line and the blank one after it")
        << editor << u"teh line\n\n"_qs << u"The line."_qs << u"The line.\n\n"_qs;
    QTest::newRow("the replacement has the line end")
        << editor << u"teh line\n"_qs << u"The line.\n"_qs << u"The line.\n"_qs;
    // "The line.\r\n\n" is cut back to "The line." and gets the selection's "\n". The
    // replacement's own line ends do not survive, however many there are.
    QTest::newRow("the replacement has another line end")
        << editor << u"teh line\n"_qs << u"The line.\r\n\n"_qs << u"The line.\n"_qs;
    QTest::newRow("no line end, none added") << editor << u"teh line"_qs << u"The line.\n"_qs << u"The line."_qs;
    QTest::newRow("line ends inside stay") << editor << u"one\ntwo\n"_qs << u"One.\nTwo."_qs << u"One.\nTwo.\n"_qs;
    // Only line breaks are exchanged. The space before them belongs to the text, so "The line. "
    // becomes "The line. " followed by the line break.
    QTest::newRow("spaces before the line end stay")
        << editor << u"teh line \n"_qs << u"The line. "_qs << u"The line. \n"_qs;
    // What waits on the clipboard for a terminal never ends a line: pasted there, it would run.
    QTest::newRow("a terminal's line") << u"xterm"_qs << u"ls -l\n"_qs << u"ls -la\n"_qs << u"ls -la"_qs;
}

// The replacement ends with the line breaks the captured selection ended with, so the line after
// it stays on its own line.
void TestSelectionCapture::pasteBackKeepsTheLineEnd()
{
    QFETCH(QString, windowInstance);
    QFETCH(QString, selected);
    QFETCH(QString, replacement);
    QFETCH(QString, expectedPasted);
    Desk desk;
    desk.activeWindow->window = window(windowInstance, windowInstance == u"xterm"_qs ? u"XTerm"_qs : QString());
    // The range spans the whole selection including its line end, and the value goes on with a
    // next line, so the selection is a part of the field and not its full value.
    desk.accessibility->snapshot = textField(selected, {0, int(selected.size())}, selected + u"next line"_qs);
    // PRIMARY holds the same text for the terminal row, which reads that source; the editor rows
    // read the snapshot.
    desk.primary->text = selected;
    desk.primary->ownerWindow = desk.activeWindow->window->id;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size(), 1);

    desk.capture.pasteReplacement(replacement);
    // Checked right after the call, as the replacement is on the clipboard before any waiting
    // starts.
    QCOMPARE(desk.clipboard->text, expectedPasted);
}

// Without a way to post keys the paste is reported as failed, but the replacement is left on the
// clipboard, where the user can paste it by hand.
void TestSelectionCapture::pasteWithoutKeysSaysSo()
{
    Desk desk;
    desk.keys->available = false;
    QSignalSpy pasted(&desk.capture, &SelectionCapture::replacementPasted);
    desk.capture.pasteReplacement(u"text"_qs);
    QTRY_COMPARE(pasted.size(), 1);
    QCOMPARE(pasted[0][0].toBool(), false);
    QCOMPARE(desk.clipboard->text, u"text"_qs);
}

// No capture comes before, so the active window alone decides. No key goes to a terminal, and the
// text just waits on the clipboard.
void TestSelectionCapture::noPasteIntoATerminal()
{
    Desk desk;
    desk.activeWindow->window = window(u"konsole"_qs);
    desk.capture.pasteReplacement(u"text"_qs);
    QTest::qWait(20);
    QVERIFY(desk.keys->posted.isEmpty());
    QCOMPARE(desk.clipboard->text, u"text"_qs);
}

void TestSelectionCapture::noKeyGoesToAWindowThatTookTheFocus_data()
{
    QTest::addColumn<FocusedElementSnapshot>("snapshot");
    // A target holds two ids and a window description: the window, the place inside it that has
    // the focus, and what that place is.
    QTest::addColumn<KeyTarget>("focusNow"); // where keys go once the user let go of the shortcut
    QTest::addColumn<QString>("expectedChords");
    const WindowInfo other{43, u"mousepad"_qs, u"Mousepad"_qs, 4343};
    const WindowInfo terminal{44, u"xterm"_qs, u"XTerm"_qs, 4444};
    QTest::newRow("another window") << withStatus(Status::Unavailable) << KeyTarget{43, 43, other} << QString();
    QTest::newRow("a terminal") << withStatus(Status::Unavailable) << KeyTarget{44, 44, terminal} << QString();
    // The window id is still 42, so comparing windows is not enough. The description of the
    // focused part shows a terminal, and that has to hold back the key.
    QTest::newRow("a terminal inside the window")
        << withStatus(Status::Unavailable) << KeyTarget{42, 99, terminal} << QString();
    // The focus id changed from that of the window to 77, but the window is the same and no
    // terminal, so the copy may go ahead.
    QTest::newRow("another field of the same window")
        << withStatus(Status::Unavailable) << KeyTarget{42, 77, window(u"editor"_qs)} << u"C"_qs;
    QTest::newRow("no window has the focus")
        << withStatus(Status::Unavailable) << KeyTarget{0, 0, std::nullopt} << QString();
}

// The focus moved on while the capture waited for the user to let go of the shortcut: no key goes
// out (unless the focus only moved within the window), the clipboard stays as it was, and the
// capture ends with a message.
void TestSelectionCapture::noKeyGoesToAWindowThatTookTheFocus()
{
    QFETCH(FocusedElementSnapshot, snapshot);
    QFETCH(KeyTarget, focusNow);
    QFETCH(QString, expectedChords);
    Desk desk;
    desk.accessibility->snapshot = snapshot;
    desk.clipboard->text = u"mine"_qs;
    desk.copyGives = u"copied"_qs;
    desk.keys->keysHeld = true;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy stopped(&desk.capture, &SelectionCapture::captureStopped);
    const int id = desk.capture.captureSelectedText();
    // The focus has to change between the request for the key and its release. Moving it earlier
    // would make the other window the one being captured.
    QTRY_COMPARE(desk.keys->waiting.size(), 1);
    desk.activeWindow->target = focusNow;
    // An unset target means that the window of the Desk has the focus, so the fake needs a
    // separate flag for the case that nothing has it.
    desk.activeWindow->keysGoNowhere = focusNow.focus == 0;
    desk.keys->release();
    QTRY_COMPARE(captured.size() + stopped.size(), 1);
    QCOMPARE(chordNames(desk.keys->posted), expectedChords);
    if (expectedChords.isEmpty()) {
        QCOMPARE(stopped[0][0].toInt(), id);
        QVERIFY(!stopped[0][1].toString().isEmpty());
    } else {
        QCOMPARE(captured[0][1].toString(), u"copied"_qs);
    }
    QCOMPARE(desk.clipboard->text, u"mine"_qs);
}

// The Desk offers a copy and a whole field in each row, so a text from either would reveal that a
// forbidden copy took place.
void TestSelectionCapture::aClipboardThatCannotBeKeptIsNotReplaced_data()
{
    QTest::addColumn<FocusedElementSnapshot>("snapshot");
    QTest::addColumn<QVariant>("primary"); // invalid: none
    QTest::addColumn<QVariant>("expectedText"); // invalid: stopped with a message
    // Compare the row in roads_data with the same status, where the copy wins over PRIMARY. Here
    // the copy is ruled out, so PRIMARY is better than nothing.
    QTest::newRow("PRIMARY stands in") << withStatus(Status::NoFocusedElement) << QVariant(u"primary text"_qs)
                                       << QVariant(u"primary text"_qs);
    QTest::newRow("nothing stands in: the user is told")
        << withStatus(Status::NoFocusedElement) << QVariant() << QVariant();
    QTest::newRow("PRIMARY already read: the user is told")
        << withStatus(Status::Unavailable) << QVariant() << QVariant();
}

// The clipboard could not be read whole (too many formats, too large, too slow): no copy, which
// would replace what cannot be put back.
void TestSelectionCapture::aClipboardThatCannotBeKeptIsNotReplaced()
{
    QFETCH(FocusedElementSnapshot, snapshot);
    QFETCH(QVariant, primary);
    QFETCH(QVariant, expectedText);
    Desk desk;
    desk.accessibility->snapshot = snapshot;
    desk.clipboard->text = u"mine"_qs;
    desk.clipboard->keptWhole = false;
    desk.copyGives = u"copied"_qs;
    desk.wholeFieldGives = u"everything"_qs;
    if (primary.isValid())
        desk.primary->text = primary.toString();
    desk.primary->ownerWindow = 42;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&desk.capture, &SelectionCapture::captureFoundNothing);
    QSignalSpy stopped(&desk.capture, &SelectionCapture::captureStopped);
    // Has to be set before the capture starts. The expected message is also a requirement: Qt Test
    // fails the test when it does not appear.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"cannot be kept whole"_qs));
    desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size() + nothing.size() + stopped.size(), 1);
    QVERIFY(desk.keys->posted.isEmpty());
    QCOMPARE(desk.clipboard->text, u"mine"_qs);
    // The text alone could match after being replaced and written back, so the number of own
    // writes shows that the clipboard was not touched.
    QCOMPARE(desk.clipboard->ourWrites, 0);
    if (expectedText.isValid()) {
        QCOMPARE(captured.size(), 1);
        QCOMPARE(captured[0][1].toString(), expectedText.toString());
    } else {
        QCOMPARE(stopped.size(), 1);
        QVERIFY(stopped[0][1].toString().contains(u"clipboard"_qs));
    }
}

// A failed restore must not cost the user the captured text: the warning is required and the
// capture still delivers.
void TestSelectionCapture::aClipboardNotPutBackIsLogged()
{
    Desk desk;
    desk.accessibility->snapshot = withStatus(Status::Unavailable);
    desk.clipboard->text = u"mine"_qs;
    desk.clipboard->restoreFails = true;
    desk.copyGives = u"copied"_qs;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"could not put the clipboard back"_qs));
    desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size(), 1);
}

void TestSelectionCapture::pasteWaitsForTheSourceWindow_data()
{
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("the window has the focus again") << true;
    QTest::newRow("another window keeps the focus") << false;
}

// The paste goes to the window the text came from once it has the focus again; to no other.
void TestSelectionCapture::pasteWaitsForTheSourceWindow()
{
    QFETCH(bool, comesBack);
    Desk desk;
    desk.accessibility->snapshot = textField(u"sel"_qs, {0, 3}, u"sel more"_qs);
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size(), 1);

    const WindowInfo other{43, u"mousepad"_qs, u"Mousepad"_qs, 4343};
    // Another window takes the focus after the capture and before the paste, so the paste starts
    // out with the wrong window in front.
    desk.activeWindow->target = KeyTarget{43, 43, other};
    QSignalSpy pasted(&desk.capture, &SelectionCapture::replacementPasted);
    desk.capture.pasteReplacement(u"Corrected."_qs);
    if (comesBack) {
        // Several polls go by without a result, which shows that the paste waits and does not give
        // up at the first look.
        QTest::qWait(SelectionCapture::PasteFocusPollMs * 3);
        QVERIFY(pasted.isEmpty());
        // Dropping the override gives the focus back to the Desk's own window, the one the text
        // came from.
        desk.activeWindow->target.reset();
    }
    // If the window does not come back, the answer arrives only when the focus wait has run out,
    // so the timeout is that wait plus a margin. The replacement is left on the clipboard either
    // way.
    QTRY_COMPARE_WITH_TIMEOUT(pasted.size(), 1, SelectionCapture::PasteFocusWaitMs + 5000);
    QCOMPARE(pasted[0][0].toBool(), comesBack);
    QCOMPARE(chordNames(desk.keys->posted), comesBack ? u"V"_qs : QString());
    QCOMPARE(desk.clipboard->text, u"Corrected."_qs);
}

void TestSelectionCapture::releasedCaptureAnswersNothing()
{
    // On the heap, so that it can be destroyed in the middle of a capture.
    auto *desk = new Desk;
    desk->accessibility->snapshot = withStatus(Status::NoFocusedElement);
    desk->wholeFieldGives = u"everything"_qs;
    QSignalSpy captured(&desk->capture, &SelectionCapture::selectionCaptured);
    desk->capture.captureSelectedText();
    // At this point the select-all is out while the copy after it and the reading of the clipboard
    // are still to come, so timers are pending when the Desk is deleted.
    QTRY_VERIFY(desk->keys->posted.contains(EditChord::SelectAll));
    QPointer<FakeClipboard> clipboard = desk->clipboard;
    delete desk; // pending timers go with it
    // Long enough for both remaining steps to have run if their timers had outlived the capture. A
    // handler on destroyed objects would show here.
    QTest::qWait(SelectionCapture::SelectAllCopyDelayMs + SelectionCapture::CopyReadDelayMs + 50);
    QVERIFY(clipboard.isNull());
}

void TestSelectionCapture::aCopyThatLandsLateIsUndone_data()
{
    QTest::addColumn<FocusedElementSnapshot>("snapshot");
    QTest::addColumn<QVariant>("copyGives"); // invalid: nothing
    QTest::addColumn<QVariant>("wholeFieldGives");
    QTest::addColumn<QString>("expectedChords");
    QTest::addColumn<bool>("elsewhere"); // another application takes the clipboard first
    QTest::addColumn<bool>("afterTheWatch"); // the copy lands once the watch is over
    QTest::addColumn<QString>("expectedClipboard");

    const QVariant none;
    QTest::newRow("the copy") << withStatus(Status::Unavailable) << QVariant(u"late selection"_qs) << none << u"C"_qs
                              << false << false << u"mine"_qs;
    QTest::newRow("the select-all copy") << withStatus(Status::NoFocusedElement) << none << QVariant(u"late field"_qs)
                                         << u"C,A,C"_qs << false << false << u"mine"_qs;
    // The application gives no copy at all in this row. It checks that the watch does not mistake
    // someone else's text for the late one.
    QTest::newRow("another application copied first")
        << withStatus(Status::Unavailable) << none << none << u"C"_qs << true << false << u"copied elsewhere"_qs;
    // Shows the limit of the protection: once the watch is over, a late copy stays on the
    // clipboard like any other.
    QTest::newRow("past the watch") << withStatus(Status::Unavailable) << QVariant(u"late selection"_qs) << none
                                    << u"C"_qs << false << true << u"late selection"_qs;
}

// The application is busy: its copy reaches the clipboard after the capture read it. The user's
// clipboard is put back when it lands within the watch, and nothing of it is taken; what another
// application puts there meanwhile is the user's and stays.
void TestSelectionCapture::aCopyThatLandsLateIsUndone()
{
    QFETCH(FocusedElementSnapshot, snapshot);
    QFETCH(QVariant, copyGives);
    QFETCH(QVariant, wholeFieldGives);
    QFETCH(QString, expectedChords);
    QFETCH(bool, elsewhere);
    QFETCH(bool, afterTheWatch);
    QFETCH(QString, expectedClipboard);
    Desk desk;
    desk.accessibility->snapshot = snapshot;
    desk.clipboard->text = u"mine"_qs;
    // The copies are queued and not delivered, so the capture reads an unchanged clipboard and
    // finds nothing.
    desk.slowSource = true;
    if (copyGives.isValid())
        desk.copyGives = copyGives.toString();
    if (wholeFieldGives.isValid())
        desk.wholeFieldGives = wholeFieldGives.toString();
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&desk.capture, &SelectionCapture::captureFoundNothing);
    QSignalSpy watchEnded(&desk.capture, &SelectionCapture::lateCopyWatchEnded);
    const int id = desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size() + nothing.size(), 1);
    QCOMPARE(nothing.size(), 1);
    QCOMPARE(chordNames(desk.keys->posted), expectedChords);
    QCOMPARE(desk.clipboard->text, u"mine"_qs);

    // The owner 77 differs from the source window 42, and that is how the two can be told apart.
    if (elsewhere)
        desk.clipboard->takenBy(u"copied elsewhere"_qs, 77);
    // The watch has to be over before the copy lands in the one row. In the rows where the copy is
    // undone, the message is announced first, since landing the copy triggers it.
    if (afterTheWatch)
        QVERIFY(watchEnded.wait(SelectionCapture::LateCopyWatchMs + 5000));
    else if (!elsewhere)
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(u"copied after the clipboard was read; your clipboard is "
                                                "put back"_qs));
    desk.landCopies();
    QCOMPARE(desk.clipboard->text, expectedClipboard);
    QTRY_COMPARE(watchEnded.size(), 1);
    QCOMPARE(watchEnded[0][0].toInt(), id);
    // The second argument tells whether the clipboard was put back. It is true only where the
    // source's own copy landed during the watch.
    QCOMPARE(watchEnded[0][1].toBool(), !elsewhere && !afterTheWatch);
    QCOMPARE(captured.size(), 0);
}

// The first capture is the same in both rows. The second one either goes through the clipboard
// itself or leaves it alone, and the watch of the first must survive both.
void TestSelectionCapture::aLateCopyOfAnEarlierCaptureIsUndone_data()
{
    QTest::addColumn<FocusedElementSnapshot>("snapshot"); // what the next capture finds
    QTest::addColumn<QString>("expectedChords"); // the next capture's
    QTest::newRow("the next capture copies") << withStatus(Status::Unavailable) << u"C"_qs;
    QTest::newRow("the next capture reads accessibility")
        << textField(u"picked words"_qs, {3, 12}, u"the picked words"_qs) << QString();
}

// The user presses the shortcut again while the busy application's first copy is still to come:
// the next capture keeps the clipboard the watch kept, and the first copy landing late, during or
// after the next capture, still gives the user their clipboard back.
void TestSelectionCapture::aLateCopyOfAnEarlierCaptureIsUndone()
{
    QFETCH(FocusedElementSnapshot, snapshot);
    QFETCH(QString, expectedChords);
    Desk desk;
    desk.accessibility->snapshot = withStatus(Status::Unavailable);
    desk.clipboard->text = u"mine"_qs;
    desk.slowSource = true;
    desk.copyGives = u"first"_qs;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy nothing(&desk.capture, &SelectionCapture::captureFoundNothing);
    QSignalSpy watchEnded(&desk.capture, &SelectionCapture::lateCopyWatchEnded);
    desk.capture.captureSelectedText();
    QTRY_COMPARE(nothing.size(), 1);

    // The application answers the next copy at once, after the first one that is still to come.
    desk.accessibility->snapshot = snapshot;
    // Forgets the chord of the first capture, so the comparison below covers the second one alone.
    desk.keys->posted.clear();
    // From now on copies land at once, but "first" stays queued in the Desk until landCopies().
    desk.slowSource = false;
    desk.copyGives = u"second"_qs;
    const int second = desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size(), 1);
    QCOMPARE(captured[0][0].toInt(), second);
    QCOMPARE(chordNames(desk.keys->posted), expectedChords);
    // The second copy has replaced the clipboard and been undone. What is put back must be "mine",
    // kept since the first capture.
    QCOMPARE(desk.clipboard->text, u"mine"_qs);

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"your clipboard is put back"_qs));
    desk.landCopies();
    QCOMPARE(desk.clipboard->text, u"mine"_qs);
    // The two captures end in a single report, and it says that the clipboard was put back.
    QTRY_COMPARE(watchEnded.size(), 1);
    QCOMPARE(watchEnded[0][1].toBool(), true);
}

// The replacement takes the clipboard on purpose: a copy landing late afterwards never brings the
// user's old clipboard back in its place, where the paste would read it.
void TestSelectionCapture::aLateCopyNeverTakesThePastedReplacementsPlace()
{
    Desk desk;
    // This role makes the capture try a copy before it takes the selected text from accessibility.
    // The capture thus succeeds while its copy is still to come, which a directly read text field
    // would not bring about.
    auto s = focused(AccessibleRoleKind::Other);
    s.selectedText = u"picked"_qs;
    s.selectedRange = AccessibleTextRange{0, 6};
    desk.accessibility->snapshot = s;
    desk.clipboard->text = u"mine"_qs;
    desk.slowSource = true;
    desk.copyGives = u"picked"_qs;
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    QSignalSpy watchEnded(&desk.capture, &SelectionCapture::lateCopyWatchEnded);
    desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size(), 1);
    QCOMPARE(chordNames(desk.keys->posted), u"C"_qs);

    QSignalSpy pasted(&desk.capture, &SelectionCapture::replacementPasted);
    desk.capture.pasteReplacement(u"Picked."_qs);
    QTRY_COMPARE(pasted.size(), 1);
    desk.landCopies();
    // The late copy itself is now on the clipboard, as Desk put it there. What must not appear is
    // "mine": the paste ended the watch, so nothing is restored and no end is reported.
    QCOMPARE(desk.clipboard->text, u"picked"_qs);
    QCOMPARE(watchEnded.size(), 0);
}

// Extents come in device pixels counted from the top, while the expected rectangle is in logical
// units counted from the bottom. In the first row the y is 800 - 50 - 20 = 730.
void TestSelectionCapture::selectionBounds_data()
{
    QTest::addColumn<QVariant>("extents"); // QRect or invalid
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QRectF>("expected");
    QTest::addColumn<bool>("fromAccessibility");
    // The screen is 800 high and the pointer stands at (300, 200), top-left.
    QTest::newRow("flipped to bottom-left")
        << QVariant(QRect(100, 50, 80, 20)) << 1.0 << QRectF(100, 730, 80, 20) << true;
    // Divided by the ratio of 2 the extents become (100, 50, 80, 20), the same as in the first
    // row. Scaling has to come before the flip, since the height of 800 is already logical.
    QTest::newRow("device pixels") << QVariant(QRect(200, 100, 160, 40)) << 2.0 << QRectF(100, 730, 80, 20) << true;
    // Without a usable area the pointer stands in. Its y of 200 is 600 from the bottom, and a
    // strip 24 high centered there starts at 588. One zero dimension is enough to discard the
    // extents.
    QTest::newRow("zero width: pointer") << QVariant(QRect(100, 50, 0, 20)) << 1.0 << QRectF(300, 588, 0, 24) << false;
    QTest::newRow("zero height: pointer") << QVariant(QRect(100, 50, 10, 0)) << 1.0 << QRectF(300, 588, 0, 24) << false;
    QTest::newRow("no bounds: pointer") << QVariant() << 1.0 << QRectF(300, 588, 0, 24) << false;
}

void TestSelectionCapture::selectionBounds()
{
    QFETCH(QVariant, extents);
    QFETCH(qreal, dpr);
    QFETCH(QRectF, expected);
    QFETCH(bool, fromAccessibility);
    // An invalid variant becomes an unset optional, which stands for an element that reports no
    // extents.
    const std::optional<QRect> rect = extents.isValid() ? std::optional<QRect>(extents.toRect()) : std::nullopt;
    const auto bounds = CaptureRules::selectionBounds(rect, dpr, 800, QPointF(300, 200));
    QCOMPARE(bounds.rect, expected);
    QCOMPARE(bounds.fromAccessibility, fromAccessibility);
}

void TestSelectionCapture::boundsRequestAsksForTheActiveApplication()
{
    Desk desk;
    auto s = textField(u"x"_qs, {0, 1}, u"x"_qs);
    s.selectionExtents = QRect(10, 20, 30, 40);
    desk.accessibility->snapshot = s;
    QSignalSpy ready(&desk.capture, &SelectionCapture::selectionBoundsReady);
    const int id = desk.capture.requestSelectionBounds();
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(ready[0][0].toInt(), id);
    QCOMPARE(ready[0][2].toBool(), true);
    // Only the size is compared: the position is flipped against a screen height that this test
    // does not set.
    QCOMPARE(ready[0][1].toRectF().size(), QSizeF(30, 40));
    // The one process asked about is that of the active window, as given by window().
    QCOMPARE(desk.accessibility->requestedProcesses, QList<qint64>{4242});
}

// The shortcut asks where the selection is and what it says at once: one look at the focused
// element answers both, while a look after a copy is a new one.
void TestSelectionCapture::boundsAndTextOfOneCaptureTakeOneLook()
{
    Desk desk;
    auto s = textField(u"picked words"_qs, {3, 12}, u"the picked words"_qs);
    s.selectionExtents = QRect(10, 20, 30, 40);
    desk.accessibility->snapshot = s;
    // Keeps the first look open while the second request comes in, so that the two really have the
    // chance to share it.
    desk.accessibility->answerDelayMs = 20;
    QSignalSpy bounds(&desk.capture, &SelectionCapture::selectionBoundsReady);
    QSignalSpy captured(&desk.capture, &SelectionCapture::selectionCaptured);
    const int boundsId = desk.capture.requestSelectionBounds();
    const int captureId = desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size(), 1);
    QCOMPARE(captured[0][0].toInt(), captureId);
    QCOMPARE(captured[0][1].toString(), u"picked words"_qs);
    // Checked without waiting, so the bounds have to be there by the time the text is delivered.
    QCOMPARE(bounds.size(), 1);
    QCOMPARE(bounds[0][0].toInt(), boundsId);
    QCOMPARE(desk.accessibility->requestedProcesses, QList<qint64>{4242});

    // Nothing selected that accessibility can read: the copy road, whose look is its own.
    desk.accessibility->snapshot = withStatus(FocusedElementSnapshot::Status::NoFocusedElement);
    desk.copyGives = u"copied"_qs;
    desk.capture.requestSelectionBounds();
    desk.capture.captureSelectedText();
    QTRY_COMPARE(captured.size(), 2);
    QCOMPARE(captured[1][1].toString(), u"copied"_qs);
    // Three looks in total: one shared by the first pair of requests, one shared by the second
    // pair, and a fresh one after the copy, which may have found a changed state.
    QCOMPARE(desk.accessibility->requestedProcesses.size(), 3);
}

// The class with Q_OBJECT is declared in a source file, so the output of moc has to be included at
// the end, after the class is known.
QTEST_MAIN(TestSelectionCapture)
#include "tst_selectioncapture.moc"
