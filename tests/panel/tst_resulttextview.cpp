/*
 * Drives the selectable text widgets through real mouse events and checks what they show, select,
 * report and copy. The helpers turn a text index into a pixel position by way of the document's
 * own layout, then send presses, moves and releases there, so the tests follow the path of a
 * user's click or drag. Signals are caught with spies. The selection chip is reached through
 * ResultSelectionAction::current(), which the tests share, so each one has to leave no chip
 * behind. Content updates and click reports can arrive later than the call that caused them, so
 * tests flush the view or wait on the event loop before comparing.
 */
#include "core/WindowFonts.h"
#include "panel/text/PanelStyle.h"
#include "panel/text/SelectableChatText.h"
#include "panel/text/SelectableResultText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

using TextHelpers::TextRange;

namespace {

// Centre (or another fraction across) of the glyph at `index`, in viewport coordinates.
QPointF pointAt(ResultTextView *view, int index, qreal fraction = 0.5)
{
    // The block rectangle and line offsets are document coordinates. They serve as viewport
    // coordinates because no scroll offset is added, so the text under test has to fit in a view
    // that is not scrolled.
    QTextDocument *doc = view->document();
    const QTextBlock block = doc->findBlock(index);
    const QRectF blockRect = doc->documentLayout()->blockBoundingRect(block);
    const QTextLayout *layout = block.layout();
    const int inBlock = index - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    // Steps over a whole grapheme, so for an emoji stored as a surrogate pair the fraction runs
    // across the full glyph and not half of it. In right-to-left text the next cursor lies further
    // left, x2 is below x1, and a fraction of 0.3 means 30 percent in from the right edge.
    const int next = layout->nextCursorPosition(inBlock, QTextLayout::SkipCharacters);
    const qreal x1 = line.cursorToX(inBlock);
    const qreal x2 = line.cursorToX(next);
    return blockRect.topLeft() + QPointF(x1 + (x2 - x1) * fraction, line.y() + line.height() / 2);
}

// Collects the runs that have a background, in reading order. The result and `texts` run in
// parallel: colour i belongs to text i. `texts` is appended to and not cleared, so pass an empty
// list.
QList<QColor> backgroundsOf(const AttributedContent &content, QStringList *texts)
{
    QList<QColor> colors;
    for (const AttributedBlock &block : content.blocks) {
        for (const AttributedRun &run : block.paragraph.runs) {
            if (run.format.hasProperty(QTextFormat::BackgroundBrush)) {
                colors << run.format.background().color();
                *texts << run.text;
            }
        }
    }
    return colors;
}

// Delivers one left-button event synchronously, so its direct effects are visible when this
// returns. `buttons` is the state after the event: the left button for a press or a drag move,
// none for a release.
void sendMouse(QWidget *viewport, QEvent::Type type, const QPointF &pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// Selects the characters `from` to `to`, both included. Pressing 10 percent into the first glyph
// puts the caret before it, and releasing 90 percent into the last puts it after. For 7 to 17 the
// pointer passes through 12 on the way, so the view sees movement between press and release.
void drag(ResultTextView *view, int from, int to)
{
    QWidget *viewport = view->viewport();
    sendMouse(viewport, QEvent::MouseButtonPress, pointAt(view, from, 0.1), Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseMove, pointAt(view, (from + to) / 2), Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseMove, pointAt(view, to, 0.9), Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseButtonRelease, pointAt(view, to, 0.9), Qt::NoButton);
}

} // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which fill the table for
// the slot of the same name. A new test has to be a private slot, and a data slot has to match its
// test's name exactly.
class TestResultTextView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsZoomWhileShown();
    void highlights_data();
    void highlights();
    void wordHit_data();
    void wordHit();
    void clicks();
    void dragSelectsAndOffersChip();
    void handedOnSelection_data();
    void handedOnSelection();
    void selectionOnContentChange_data();
    void selectionOnContentChange();
    void measuredHeight();
    void chatTextStreams();
    void compactWidth();
};

void TestResultTextView::highlights_data()
{
    // In `word` and `lookupLocation`, -1 stands for "not given". Words are counted from 0 and
    // pieces without letters do not count: in the first row the dash is skipped, so word 1 is
    // "world", without its exclamation mark.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("lookupLocation");
    QTest::addColumn<int>("lookupLength");
    QTest::addColumn<QStringList>("marked");
    QTest::newRow("second word, dash skipped")
        << QStringLiteral("Hello \u2014 world!") << 1 << -1 << 0 << QStringList{"world"};
    QTest::newRow("punctuation only") << "... !!" << 0 << -1 << 0 << QStringList{};
    QTest::newRow("beyond the words") << "one two" << 5 << -1 << 0 << QStringList{};
    // A range has to fit completely or nothing is marked. With 7 characters, 5 + 3 = 8 runs past
    // the end and is dropped whole, while 4 + 3 = 7 just fits and marks "efg".
    QTest::newRow("lookup past the end") << "abcdefg" << -1 << 5 << 3 << QStringList{};
    QTest::newRow("lookup at the end") << "abcdefg" << -1 << 4 << 3 << QStringList{"efg"};
    // The lookup covers positions 2 to 4, the space and "cd", and word 1 is "cd" as well. The
    // expected result is two runs, because the text is still split where the highlighted word
    // begins.
    QTest::newRow("lookup over highlight") << "ab cd ef" << 1 << 2 << 3 << QStringList{" ", "cd"};
    QTest::newRow("CR LF: one line break") << "one\r\ntwo three" << 2 << -1 << 0 << QStringList{"three"};
    // Counting goes on across the line break, and the emoji that opens the second line is no word,
    // so the two CJK characters are word 1.
    QTest::newRow("second line") << QStringLiteral("\u043F\u0440\u0438\u0432\u0435\u0442\n\U0001F600 \u4E16\u754C") << 1
                                 << -1 << 0 << QStringList{QStringLiteral("\u4E16\u754C")};
}

void TestResultTextView::highlights()
{
    QFETCH(QString, text);
    QFETCH(int, word);
    QFETCH(int, lookupLocation);
    QFETCH(int, lookupLength);
    QFETCH(QStringList, marked);
    // A negative number becomes an empty optional here, so that 0 stays usable as a real word
    // index or location.
    const auto content = SelectableResultText::attributedText(
        text, 13, false, word >= 0 ? std::optional<int>(word) : std::nullopt,
        lookupLocation >= 0 ? std::optional<TextRange>(TextRange{lookupLocation, lookupLength}) : std::nullopt);
    // CR LF shows as one line break, as LF does.
    QCOMPARE(content.string(), QString(text).replace("\r\n", "\n"));
    QStringList texts;
    const QList<QColor> colors = backgroundsOf(content, &texts);
    QCOMPARE(texts, marked);
    // The looked-up range is drawn last, so it wins where both meet.
    if (lookupLocation >= 0) {
        // In the overlap row this covers the "cd" run too, which would otherwise carry the word
        // highlight's colour.
        for (const QColor &color : colors)
            QCOMPARE(color, PanelStyle::controlAccentColor(0.24));
    }
}

void TestResultTextView::wordHit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<qreal>("fraction");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("location");
    QTest::addColumn<int>("length");
    // Positions count UTF-16 units, so each emoji takes two, and a skin tone modifier two more.
    // That is why the thumbs-up with its modifier fills 47 to 50 and "ok" starts at 51. Changing
    // this string shifts the numbers in the rows below.
    const QString mixed =
        QStringLiteral("\u00ABBonjour\u00BB, dit-il. \u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600\U0001F600 "
                       "\u65E5\u672C\u8A9E\nnext (line) \U0001F44D\U0001F3FDok!");
    QTest::newRow("first half of a letter") << mixed << 3 << 0.25 << "Bonjour" << 1 << 7;
    QTest::newRow("right half of last letter") << mixed << 7 << 0.85 << "Bonjour" << 1 << 7;
    // Punctuation that follows a word without a space counts as a hit on it: the comma at 9 comes
    // after the closing quote at 8, and both lead back to "Bonjour" at 1 to 7. The space at 10
    // belongs to no word.
    QTest::newRow("trailing punctuation") << mixed << 9 << 0.5 << "Bonjour" << 1 << 7;
    // A hyphen between letters joins them, so pressing it gives the whole of "dit-il", 11 to 16.
    QTest::newRow("hyphen inside") << mixed << 14 << 0.5 << "dit-il" << 11 << 6;
    QTest::newRow("space") << mixed << 10 << 0.5 << "" << -1 << 0;
    QTest::newRow("cyrillic") << mixed << 22 << 0.5 << QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442") << 19
                              << 6;
    QTest::newRow("emoji only") << mixed << 26 << 0.5 << "" << -1 << 0;
    QTest::newRow("CJK after emoji") << mixed << 33 << 0.5 << QStringLiteral("\u65E5\u672C\u8A9E") << 31 << 3;
    QTest::newRow("second line") << mixed << 41 << 0.5 << "line" << 41 << 4;
    QTest::newRow("after emoji with modifier") << mixed << 52 << 0.5 << "ok" << 51 << 2;
    const QString hebrew = QStringLiteral("abc \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD!");
    QTest::newRow("right-to-left word") << hebrew << 10 << 0.5 << QStringLiteral("\u05E2\u05D5\u05DC\u05DD") << 9 << 4;
    // Index 5 is the second letter of the word at 4 to 7. The range is in logical order, so it
    // starts at 4 although that letter is drawn at the right.
    QTest::newRow("right-to-left first word")
        << hebrew << 5 << 0.3 << QStringLiteral("\u05E9\u05DC\u05D5\u05DD") << 4 << 4;
}

void TestResultTextView::wordHit()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(qreal, fraction);
    QFETCH(QString, word);
    QFETCH(int, location);
    QFETCH(int, length);
    SelectableResultText view;
    view.resize(900, 200);
    view.setText(text);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    ResultTextView *textView = view.textView();
    const auto hit = textView->wordHit(pointAt(textView, index, fraction));
    // A negative location in the row means that no word may be found there. The return also keeps
    // the empty optional from being read below.
    if (location < 0) {
        QVERIFY(!hit);
        return;
    }
    QVERIFY(hit);
    QCOMPARE(hit->word, word);
    QCOMPARE(hit->range.location, location);
    QCOMPARE(hit->range.length, length);
    // Checks the row itself: location and length have to cut the expected word out of the source
    // text, so a miscounted row fails too.
    QCOMPARE(text.mid(location, length), word);
}

void TestResultTextView::followsZoomWhileShown()
{
    QWidget root;
    WindowFonts::set(&root, WindowFonts{13});
    // Owned by `root`, which deletes it at the end of the test. Being a child, it takes its font
    // size from the window fonts set there.
    auto *view = new SelectableResultText(&root);
    view->setText(QStringLiteral("Ich wohne hier."));
    root.show();
    // Applies the pending update at once, so the comparison does not depend on when the next frame
    // comes.
    view->flush();
    QCOMPARE(view->textView()->content(), SelectableResultText::attributedText(view->text(), 13, false, {}, {}));
    WindowFonts::set(&root, WindowFonts{20});
    view->flush();
    // Makes sure that sizes 13 and 20 give different content. If they were equal, the next
    // comparison would pass even when the view ignored the zoom.
    QVERIFY(!(SelectableResultText::attributedText(view->text(), 13, false, {}, {})
              == SelectableResultText::attributedText(view->text(), 20, false, {}, {})));
    QCOMPARE(view->textView()->content(), SelectableResultText::attributedText(view->text(), 20, false, {}, {}));
    // An explicit size wins over the window's.
    view->setBodySize(11);
    WindowFonts::set(&root, WindowFonts{24});
    view->flush();
    QCOMPARE(view->textView()->content(), SelectableResultText::attributedText(view->text(), 11, false, {}, {}));
}

void TestResultTextView::clicks()
{
    SelectableResultText view;
    view.resize(400, 100);
    view.setText("alpha beta");
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    ResultTextView *textView = view.textView();
    QWidget *viewport = textView->viewport();
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    QSignalSpy words(&view, &SelectableResultText::wordClicked);
    QSignalSpy doubleClicks(&view, &SelectableResultText::doubleClicked);
    // The signal's argument is an optional, and an empty one means a click that met no word. Check
    // the count before calling this, since the index has to exist.
    const auto hitAt = [&](qsizetype i) { return words.at(i).at(0).value<std::optional<ResultWordHit>>(); };

    // Without the double-click wait a click is reported right after the event.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(textView, 7).toPoint());
    QTRY_COMPARE(words.count(), 1);
    QCOMPARE(hitAt(0)->word, QStringLiteral("beta"));
    // Beside the text: reported, with no word.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(390, 90));
    QTRY_COMPARE(words.count(), 2);
    QVERIFY(!hitAt(1));

    // With it, a double click is reported alone: no word is selected and no single click follows.
    view.setWaitsForDoubleClick(true);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pointAt(textView, 1).toPoint());
    QCOMPARE(doubleClicks.count(), 1);
    QVERIFY(!textView->textCursor().hasSelection());
    // wait() returns false when no signal came in time. The extra 100 ms lets a click that was
    // held back for the full interval show up and fail the test.
    QVERIFY(!words.wait(interval + 100));

    // A single click waits out the interval.
    QElapsedTimer waited;
    // Started before the click, so the measured time includes the whole wait and cannot come out
    // shorter than it.
    waited.start();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(textView, 3).toPoint());
    // Still 2 right after the click: the report is held back until a second click can no longer
    // follow.
    QCOMPARE(words.count(), 2);
    QTRY_COMPARE(words.count(), 3);
    QVERIFY(waited.elapsed() >= interval);
    QCOMPARE(hitAt(2)->word, QStringLiteral("alpha"));

    // A click whose text changes before it is reported is dropped.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(textView, 1).toPoint());
    view.setText("alpha beta gamma");
    view.flush();
    QVERIFY(!words.wait(interval + 100));

    // The word reported is the pressed one, also when the release lands on the space after it.
    sendMouse(viewport, QEvent::MouseButtonPress, pointAt(textView, 4, 0.9), Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseButtonRelease, pointAt(textView, 5, 0.2), Qt::NoButton);
    QVERIFY(!textView->textCursor().hasSelection());
    QTRY_COMPARE(words.count(), 4);
    QVERIFY(hitAt(3));
    QCOMPARE(hitAt(3)->word, QStringLiteral("alpha"));
    QCOMPARE(doubleClicks.count(), 1);
}

void TestResultTextView::dragSelectsAndOffersChip()
{
    SelectableResultText view;
    view.resize(400, 100);
    view.setText("select these words please");
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    ResultTextView *textView = view.textView();

    QSignalSpy selections(&view, &SelectableResultText::textSelected);
    QSignalSpy asked(&view, &SelectableResultText::askRequested);
    // Characters 7 to 17 are "these words".
    drag(textView, 7, 17);
    QCOMPARE(selections.count(), 1);
    QVERIFY(textView->textCursor().hasSelection());
    // Without asking offered there is no chip.
    QVERIFY(!ResultSelectionAction::current());

    view.setOffersAsk(true);
    drag(textView, 7, 17);
    QCOMPARE(selections.count(), 2);
    ResultSelectionAction *chip = ResultSelectionAction::current();
    QVERIFY(chip);
    QCOMPARE(chip->kind(), ResultSelectionAction::Kind::Ask);
    QCOMPARE(chip->selection(), QStringLiteral("these words"));
    // Sending passes on the selected text together with the typed note and closes the chip.
    chip->send("why?");
    QCOMPARE(asked, (QList<QVariantList>{{QStringLiteral("these words"), QStringLiteral("why?")}}));
    QVERIFY(!ResultSelectionAction::current());

    // The next mouse down closes a showing chip.
    drag(textView, 0, 5);
    QVERIFY(ResultSelectionAction::current());
    QTest::mouseClick(textView->viewport(), Qt::LeftButton, {}, pointAt(textView, 20).toPoint());
    QVERIFY(!ResultSelectionAction::current());
}

void TestResultTextView::handedOnSelection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("markdown");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // What the chip offers; empty: no chip.
    QTest::addColumn<QString>("offered");
    // What a copy puts on the clipboard.
    QTest::addColumn<QString>("copied");

    // The drag covers the six spaces from 3 to 8. They count as a selection and can be copied, but
    // no chip appears for them.
    QTest::newRow("only spaces") << "one      two" << false << " "
                                 << " "
                                 << ""
                                 << "      ";
    QTest::newRow("across lines") << "first line\r\nsecond line" << false << "line"
                                  << "second"
                                  << "line\nsecond"
                                  << "line\nsecond";
    // Each table cell ends up on a line of its own, with no pipes or separator row left from the
    // markdown.
    QTest::newRow("across a table") << "Before\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\nAfter" << true << "Before"
                                    << "After"
                                    << "Before\n\nA\nB\n1\n2\n\nAfter"
                                    << "Before\n\nA\nB\n1\n2\n\nAfter";
}

// Text leaving a view is plain: Qt's block and table markers become line breaks, CR LF is LF,
// and a selection of nothing but spaces offers nothing to send.
void TestResultTextView::handedOnSelection()
{
    QFETCH(QString, text);
    QFETCH(bool, markdown);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, offered);
    QFETCH(QString, copied);
    SelectableChatText chat(text, markdown, 14, Qt::black, false, true);
    chat.resize(400, 300);
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    ResultTextView *view = chat.textView();
    // Qt replaces its separators one for one in this string, so an index found here is also a
    // position in the document and can go straight to drag().
    const QString plain = view->document()->toPlainText();
    QSignalSpy selections(view, &ResultTextView::textSelected);
    // From the first match of `from` to the last match of `to`. The final -1 turns the end into
    // the last character's index, as drag() includes it. For "across lines" this is 6 to 16.
    drag(view, int(plain.indexOf(from)), int(plain.lastIndexOf(to) + to.size()) - 1);
    QCOMPARE(selections.count(), 1);

    ResultSelectionAction *chip = ResultSelectionAction::current();
    QCOMPARE(chip != nullptr, !offered.isEmpty());
    QCOMPARE(chip ? chip->selection() : QString(), offered);
    QSignalSpy quotes(&chat, &SelectableChatText::addToChatRequested);
    if (chip)
        chip->send(QString());
    // An empty note is no obstacle: sending without one still asks for the quote, once.
    QCOMPARE(quotes.count(), chip ? 1 : 0);
    // Copies the selection that is still there after the chip has sent its text.
    view->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

void TestResultTextView::selectionOnContentChange_data()
{
    QTest::addColumn<bool>("keeps");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("boldAfter");
    QTest::addColumn<int>("selectFrom");
    QTest::addColumn<int>("selectLength");
    QTest::addColumn<bool>("kept");
    // A selection outlives a change if the text stays the same, or if the view keeps selections
    // and the new text continues the old one. "streamed" at 0 to 7 therefore survives added text
    // when keeping is on, but not a rewrite.
    QTest::newRow("growing, keeping") << true << "streamed text"
                                      << "streamed text grows" << false << 0 << 8 << true;
    QTest::newRow("growing, not keeping") << false << "streamed text"
                                          << "streamed text grows" << false << 0 << 8 << false;
    QTest::newRow("rewritten, keeping") << true << "streamed text"
                                        << "other text here" << false << 0 << 8 << false;
    // Only the formatting changes here, so the selection stays even though keeping is off.
    QTest::newRow("attributes only") << false << "same text"
                                     << "same text" << true << 5 << 4 << true;
    // With nothing selected there is nothing to keep, and a chip that is showing has to close.
    QTest::newRow("no selection, growing") << true << "abc"
                                           << "abcd" << false << 1 << 0 << false;
}

void TestResultTextView::selectionOnContentChange()
{
    QFETCH(bool, keeps);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, boldAfter);
    QFETCH(int, selectFrom);
    QFETCH(int, selectLength);
    QFETCH(bool, kept);
    SelectableAttributedResultText view("Result text", keeps);
    view.setOffersSelectionAction(true);
    view.resize(400, 100);
    view.show();
    ResultTextView *textView = view.textView();
    view.setContent(SelectableResultText::attributedText(before, 13, false, std::nullopt, std::nullopt));
    textView->setSelectedRange({selectFrom, selectLength});
    // Shown by hand, since a selection set from code involves no mouse release. It gives both
    // outcomes a chip to keep or close.
    textView->selectionAction()->showChip(textView, ResultSelectionAction::Kind::Ask);
    view.setContent(SelectableResultText::attributedText(after, 13, boldAfter, std::nullopt, std::nullopt));
    QCOMPARE(textView->string(), after);
    if (kept) {
        QCOMPARE(textView->selectedRange(), (TextRange{selectFrom, selectLength}));
        QVERIFY(ResultSelectionAction::current());
    } else {
        QCOMPARE(textView->selectedRange(), (TextRange{0, 0}));
        QVERIFY(!ResultSelectionAction::current());
    }
    // The current chip is shared, so one left open by a "kept" row would still be found by the
    // next row.
    textView->selectionAction()->dismiss();
}

void TestResultTextView::measuredHeight()
{
    ResultTextView view;
    // Mixes text that wraps at spaces with a run of 300 letters that has none, so both ways of
    // breaking a line affect the height.
    const QString text = QString("word ").repeated(200) + QString(300, u'x');
    view.applyContent(SelectableResultText::attributedText(text, 13, false, std::nullopt, std::nullopt), false);
    QTextDocument reference;
    reference.setDocumentMargin(0);
    // The reference has to wrap by the view's own rules, and without a margin, or the two heights
    // could differ for the same content.
    reference.setDefaultTextOption(view.document()->defaultTextOption());
    AttributedDocumentWriter(&reference).setContent(view.content());
    reference.setTextWidth(200);
    // Heights are rounded up to whole pixels, so that the last line is not cut off.
    QCOMPARE(view.measuredHeight(200), qCeil(reference.size().height()));
    QVERIFY(view.measuredHeight(200) > view.measuredHeight(2000));
    QCOMPARE(view.heightForWidth(200), view.measuredHeight(200));
    // No usable width: no preference.
    QCOMPARE(view.heightForWidth(0), -1);
}

void TestResultTextView::chatTextStreams()
{
    SelectableChatText chat("", true, 14, Qt::black, false, true);
    QSignalSpy quotes(&chat, &SelectableChatText::addToChatRequested);
    chat.resize(500, 300);
    chat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chat));
    ResultTextView *view = chat.textView();
    QCOMPARE(view->accessibleName(), QStringLiteral("Chat text"));

    // Arrives one character at a time below, so the view gets unfinished markdown on the way, such
    // as an opening ** without its partner.
    const QString reply = QStringLiteral("# Answer\nThe word **chat** means cat.\n- one\n- two\n");
    for (int end = 1; end <= reply.size(); ++end)
        chat.setText(reply.left(end));
    // Renders happen at most once a frame; the last state arrives with the frame.
    QVERIFY(view->string() != QStringLiteral("Answer\nThe word chat means cat.\n\u2022  one\n\u2022  two"));
    QTRY_COMPARE(view->string(), QStringLiteral("Answer\nThe word chat means cat.\n\u2022  one\n\u2022  two"));

    // Positions refer to the rendered text, where the heading and bold marks are gone: "Answer"
    // and its break take 0 to 6, and "chat" is 16 to 19.
    drag(view, 16, 19);
    QVERIFY(view->textCursor().hasSelection());
    ResultSelectionAction *chip = ResultSelectionAction::current();
    QVERIFY(chip);
    QCOMPARE(chip->kind(), ResultSelectionAction::Kind::Quote);
    const TextRange selected = view->selectedRange();

    // The reply keeps streaming: the selection and the chip stay.
    chat.setText(reply + "- three");
    chat.flush();
    QCOMPARE(view->selectedRange(), selected);
    // Compares pointers, so the chip has to be the same object and not a new one opened in its
    // place.
    QCOMPARE(ResultSelectionAction::current(), chip);
    chip->send("note");
    QCOMPARE(quotes, (QList<QVariantList>{{QStringLiteral("chat"), QStringLiteral("note")}}));
}

void TestResultTextView::compactWidth()
{
    const QFont font = PanelStyle::systemFont(13);
    // The width is that of the widest line, rounded up, plus 1, and at most 440. Empty text
    // measures 0 and gives 1; 500 wide letters reach the limit.
    QCOMPARE(SelectableChatText::compactWidth("", font), 1.0);
    QCOMPARE(SelectableChatText::compactWidth(QString(500, u'W'), font), 440.0);
    const qreal width = SelectableChatText::compactWidth("short\nlonger line", font);
    QCOMPARE(width, std::ceil(QFontMetricsF(font).horizontalAdvance("longer line")) + 1);
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included here, after the definition.
QTEST_MAIN(TestResultTextView)
#include "tst_resulttextview.moc"
