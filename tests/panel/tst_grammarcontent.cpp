/*
 * Drives a GrammarContent through a LiveGrammarState and checks what its widgets show while a
 * reply streams in, once it is complete, and when it is loaded as a stored result. A test fills
 * the state with reset(), update() and complete(), or with showStored(), calls flush() on the
 * view, then reads the title, sections, rows and icons. finalResult() builds the finished result
 * by parsing the reply text itself. Requests to replace leave through the panel state, requests to
 * copy through the view. The last test has no panel and compares the pixels of a lone
 * ResultCardBackground.
 */
#include "ContentTestSupport.h"

#include "core/TaggedOutputParser.h"
#include "core/WindowFonts.h"
#include "panel/LiveGrammarState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/content/AlternativeRow.h"
#include "panel/content/ContentLabel.h"
#include "panel/content/GrammarContent.h"
#include "panel/content/ResultCardBackground.h"
#include "panel/content/Spinner.h"
#include "panel/content/SymbolIcon.h"
#include "panel/text/InlineLabel.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/SelectableResultText.h"
#include "support/ClippedText.h"

#include <QFontInfo>

using namespace ContentTestSupport;

namespace {

// The first alternative in the grammar.txt fixture has to differ from this sentence: when the two
// match, the panel is titled "✅ Looks good!" and the checks for "✨ Refined" fail.
const QString original = QStringLiteral("I am living here since two years, and I really enjoy it.");

// Turns a raw reply into the result that complete() and showStored() take. The explanation and the
// alternatives come from one parse, so a test can pass the same string to update() and to this
// function and expect matching content.
GrammarResult finalResult(const QString &reply, const QString &originalText)
{
    const auto parsed = TaggedOutputParser::parseRefineOutput(reply);
    GrammarResult result;
    result.originalText = originalText;
    // The first alternative counts as the correction. A reply such as "---\nNothing to fix." has
    // none, and first() must not be called on an empty list, so the original stands in as its own
    // correction.
    result.correctedText = parsed.alternatives.isEmpty() ? originalText : parsed.alternatives.first().expression;
    result.alternatives = parsed.alternatives;
    result.explanationMarkdown = parsed.explanation;
    return result;
}

} // namespace

class TestGrammarContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void streamsToComplete();
    void streamedEqualsWhole_data();
    void streamedEqualsWhole();
    void looksGood_data();
    void looksGood();
    void doubleClickReplacesOrCopies_data();
    void doubleClickReplacesOrCopies();
    void hoverFollowsTheMouse();
    void fontsFollowWindowFonts_data();
    void fontsFollowWindowFonts();
    void badgesAreNeverClipped_data();
    void badgesAreNeverClipped();
    void explanationTakesTheBodySize_data();
    void explanationTakesTheBodySize();
    void longOriginalIsShownInPart();
    void cardsPaintTheirColoursAtAnySize_data();
    void cardsPaintTheirColoursAtAnySize();
};

void TestGrammarContent::streamsToComplete()
{
    // The panel state is declared before the view, so it is destroyed after it. The view works on
    // a state that belongs to the panel, and the other tests with a panel keep the same order.
    UnifiedPanelState panel;
    LiveGrammarState &state = *panel.grammarState();
    state.reset(original, true);
    GrammarContent view(state, &panel);
    view.resize(620, 520);
    // isVisible() is true only when the widget and its ancestors are shown. Without show() the
    // spinner check below would fail, and the checks for hidden sections would pass without
    // proving anything.
    view.show();
    view.flush();
    QCOMPARE(panel.panelTitle(), QStringLiteral("Refining..."));
    QVERIFY(view.spinner()->isVisible());
    QVERIFY(!view.correctedSection()->isVisible());
    QVERIFY(!view.alternativesSection()->isVisible());
    QVERIFY(!view.explanationSection()->isVisible());
    QCOMPARE(view.originalText()->text(), original);
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("grammar_bottom")));
    savePicture(view, QStringLiteral("grammar-1-refining"));

    const QString reply = fixture(QStringLiteral("grammar.txt"), {{"native_language", "German"}});
    // These flags limit the pictures to the first frame of their phase. They also prove, after the
    // loop, that the fixture did reach a first row and an explanation; otherwise the conditional
    // checks could be skipped unnoticed.
    bool sawFirstRow = false;
    bool sawExplanation = false;
    for (const QString &received : streamed(reply)) {
        state.update(received);
        view.flush();
        // The parsed state decides what must be on screen after this piece: the spinner shows
        // exactly as long as there are no rows, and the title and the corrected section change in
        // the same frame as the first row appears.
        const bool hasRows = !state.alternatives().isEmpty();
        QCOMPARE(view.spinner()->isVisible(), !hasRows);
        QCOMPARE(view.alternativesSection()->isVisible(), hasRows);
        QCOMPARE(view.alternativeRows().size(), state.alternatives().size());
        QCOMPARE(view.explanationSection()->isVisible(), !state.explanationMarkdown().isEmpty());
        if (hasRows) {
            QCOMPARE(panel.panelTitle(), QStringLiteral("✨ Refined"));
            QVERIFY(view.correctedSection()->isVisible());
            QCOMPARE(view.correctedText()->text(), state.alternatives().first().expression);
            if (!sawFirstRow)
                savePicture(view, QStringLiteral("grammar-2-first-alternative"));
            sawFirstRow = true;
        } else {
            QCOMPARE(panel.panelTitle(), QStringLiteral("Refining..."));
        }
        if (!sawExplanation && view.explanationSection()->isVisible()) {
            sawExplanation = true;
            savePicture(view, QStringLiteral("grammar-3-explanation-streaming"));
        }
    }
    QVERIFY(sawFirstRow);
    QVERIFY(sawExplanation);

    // Completing must leave the streamed content standing: the title stays "✨ Refined", and the
    // explanation widget holds the same markdown as the state.
    state.complete(finalResult(reply, original));
    view.flush();
    QCOMPARE(panel.panelTitle(), QStringLiteral("✨ Refined"));
    QVERIFY(!view.spinner()->isVisible());
    QCOMPARE(view.alternativeRows().size(), 2);
    QCOMPARE(view.alternativeRows().at(1)->alternative().label, QStringLiteral("More natural"));
    QCOMPARE(view.alternativesLabel()->text(), QStringLiteral("Double-click to replace"));
    QCOMPARE(view.correctedLabel()->text(), QStringLiteral("Corrected · Double-click to replace"));
    QCOMPARE(view.explanation()->markdown(), state.explanationMarkdown());
    savePicture(view, QStringLiteral("grammar-4-complete"));
}

void TestGrammarContent::streamedEqualsWhole_data()
{
    // A piece of 7 is shorter than the 9 characters of "</refine>", so that closing tag always
    // arrives split. 100000 is many times the length of the twelve sections added to the fixture,
    // the other extreme, where there is little or no splitting.
    QTest::addColumn<int>("chunk");
    for (const int chunk : {7, 64, 333, 100000})
        QTest::addRow("%d", chunk) << chunk;
}

// A reply streamed in pieces of any size, a frame's layouts after each, and then finished, ends
// showing what the whole reply shows when it comes at once: the corrected text, the rows, and
// every block of a long explanation with its text, where the whole one puts it.
void TestGrammarContent::streamedEqualsWhole()
{
    QFETCH(int, chunk);
    // One sample of several block kinds: heading, styled paragraph, nested bullet, numbered step,
    // table and wrapping paragraph. The blank line after the table matters, since a Markdown table
    // runs on until one and would take the closing paragraph as another row.
    const QString section =
        QStringLiteral("## Section\n"
                       "Words with **strong** marks and a [link](https://example.com/a).\n"
                       "- a point that wraps in a narrow panel because it runs on and on for a while longer\n"
                       "  - nested\n"
                       "1. step\n"
                       "| Word | Meaning |\n|---|---|\n| chat | cat |\n\n"
                       "A closing paragraph that runs on for a while so that the line wraps at least once here.\n\n");
    // Several pages of blocks after the recorded explanation.
    const QString reply = fixture(QStringLiteral("grammar.txt"), {{"native_language", "German"}})
        + QStringLiteral("\n\n") + section.repeated(12);
    // Ten turns are enough for requests that climb up to ten levels of nested widgets. A deeper
    // layout would need more turns before its positions could be compared.
    const auto settle = [] {
        // Layout requests travel up one level per turn of the event loop.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
    };
    // Flattens a view into a list of strings: corrected text, one entry for each row, one for each
    // explanation block, then the total height. Comparing lists lets QCOMPARE name the first index
    // that differs, which points to the block where two views part.
    const auto shown = [](GrammarContent &view) {
        QStringList texts{view.correctedText()->text()};
        for (const AlternativeRow *row : view.alternativeRows())
            texts.append(row->alternative().label + u' ' + row->expressionText()->text());
        const RenderedMarkdown *explanation = view.explanation();
        for (qsizetype i = 0; i < explanation->shownBlocks().size(); ++i) {
            // The widget is used without a null check, so blockWidget() has to return one for each
            // index of shownBlocks().
            const QWidget *block = explanation->blockWidget(int(i));
            QStringList words;
            // findChildren() returns descendants and never the widget itself, so a block that is
            // an InlineLabel is read here, while blocks built from several labels are read by the
            // loop below.
            if (const auto *label = qobject_cast<const InlineLabel *>(block))
                words.append(label->text());
            for (const InlineLabel *label : block->findChildren<InlineLabel *>())
                words.append(label->text());
            // The position is taken in the view's coordinates, so a wrong height in one block also
            // shows up as a shifted y in those below it.
            const QRect place(block->mapTo(&view, QPoint(0, 0)), block->size());
            // A block at x 16, y 240 that is 588 wide and 20 high reads "16,240 588x20" after its
            // class name. The words are appended with + instead of arg(), so a percent sign in the
            // text can't be taken for a placeholder.
            texts.append(QStringLiteral("%1 %2,%3 %4x%5 ")
                             .arg(QString::fromLatin1(block->metaObject()->className()))
                             .arg(place.x())
                             .arg(place.y())
                             .arg(place.width())
                             .arg(place.height())
                         + words.join(u'|'));
        }
        texts.append(QStringLiteral("explanation %1").arg(explanation->height()));
        return texts;
    };

    UnifiedPanelState streamedPanel;
    LiveGrammarState &streamedState = *streamedPanel.grammarState();
    streamedState.reset(original, true);
    GrammarContent streamed(streamedState, &streamedPanel);
    streamed.resize(620, 520);
    streamed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&streamed));
    // The local view named streamed hides the helper of the same name, so the helper has to be
    // called with its namespace.
    for (const QString &received : ContentTestSupport::streamed(reply, chunk)) {
        streamedState.update(received);
        streamed.flush();
        // Delivers the pending layout requests while the text is still partial. The view thus goes
        // through many intermediate layouts, and the comparison at the end shows whether one of
        // them left a trace.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    // Both views finish with a result parsed from the same full reply, so any difference between
    // them comes from the way there and not from the data.
    streamedState.complete(finalResult(reply, original));
    streamed.flush();
    settle();

    UnifiedPanelState wholePanel;
    LiveGrammarState &wholeState = *wholePanel.grammarState();
    wholeState.reset(original, true);
    GrammarContent whole(wholeState, &wholePanel);
    // The size must equal that of the streamed view: line wraps depend on the width, and with them
    // the block heights and positions in the compared lists.
    whole.resize(620, 520);
    whole.show();
    QVERIFY(QTest::qWaitForWindowExposed(&whole));
    wholeState.update(reply);
    wholeState.complete(finalResult(reply, original));
    whole.flush();
    settle();

    // Guards the test itself: the reply has to give more than 3 * 32 = 96 blocks, so that a
    // shortened fixture or section fails here and does not quietly turn this into a comparison of
    // a few blocks.
    QVERIFY(whole.explanation()->shownBlocks().size() > 3 * 32);
    QCOMPARE(streamed.explanation()->markdown(), whole.explanation()->markdown());
    QCOMPARE(shown(streamed), shown(whole));
}

void TestGrammarContent::looksGood_data()
{
    QTest::addColumn<QString>("originalText");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("rows");
    // The first alternative is the original in composed form, the capture in decomposed form.
    QTest::newRow("same text, other normal form")
        << QStringLiteral("Cafe\u0301 au lait.")
        << QStringLiteral("<refine label=\"Corrected\" note=\"\">Caf\u00e9 au lait.</refine>\n---\nAlready correct.")
        << 1;
    // No refine tag means no alternatives, so finalResult() uses the original as the correction.
    // The texts are then equal and the expected number of rows is 0.
    QTest::newRow("reply without alternatives") << original << QStringLiteral("---\nNothing to fix.") << 0;
}

// The title depends on whether correction and original are the same text in Unicode terms. In the
// first data row the original has 14 code units, because the accent is a separate one, and the
// correction has 13; a plain == would call them different and the title would be wrong.
void TestGrammarContent::looksGood()
{
    QFETCH(QString, originalText);
    QFETCH(QString, reply);
    QFETCH(int, rows);
    UnifiedPanelState panel;
    LiveGrammarState &state = *panel.grammarState();
    state.reset(originalText, true);
    GrammarContent view(state, &panel);
    view.show();
    state.update(reply);
    state.complete(finalResult(reply, originalText));
    view.flush();
    QCOMPARE(panel.panelTitle(), QStringLiteral("✅ Looks good!"));
    // The corrected section stays hidden although the result carries a corrected text, which
    // finalResult() never leaves empty for these two rows.
    QVERIFY(!view.correctedSection()->isVisible());
    QVERIFY(!view.spinner()->isVisible());
    QCOMPARE(view.alternativeRows().size(), rows);
    // An unchanged text does not hide its alternatives: with one row the section is visible, with
    // none it is not. The explanation shows in both cases.
    QCOMPARE(view.alternativesSection()->isVisible(), rows > 0);
    QVERIFY(view.explanationSection()->isVisible());
    savePicture(view, QStringLiteral("grammar-looks-good-%1").arg(rows));
}

void TestGrammarContent::doubleClickReplacesOrCopies_data()
{
    QTest::addColumn<bool>("canReplace");
    QTest::newRow("live panel replaces") << true;
    QTest::newRow("history copies") << false;
}

// Runs the same clicks against a live result and a stored one. What differs is the wording, the
// icon and the signal a double click sends: replaceRequested from the panel state, or
// copyRequested from the view.
void TestGrammarContent::doubleClickReplacesOrCopies()
{
    QFETCH(bool, canReplace);
    UnifiedPanelState panel;
    LiveGrammarState &state = *panel.grammarState();
    const QString reply = fixture(QStringLiteral("grammar.txt"));
    GrammarResult result = finalResult(reply, original);
    // How the state is filled decides the mode. reset() followed by complete() gives a panel that
    // can replace; showStored() alone gives one that copies.
    if (canReplace) {
        state.reset(original, true);
        state.complete(result);
    } else {
        state.showStored(result);
    }
    GrammarContent view(state, &panel);
    view.resize(620, 520);
    view.show();
    view.flush();
    QSignalSpy replaced(&panel, &UnifiedPanelState::replaceRequested);
    QSignalSpy copied(&view, &GrammarContent::copyRequested);
    // Refers to whichever spy must record the main action, so the checks below serve both modes.
    // In the history case acted and copied are the same object.
    QSignalSpy &acted = canReplace ? replaced : copied;

    QCOMPARE(view.correctedLabel()->text(),
             canReplace ? QStringLiteral("Corrected · Double-click to replace")
                        : QStringLiteral("Corrected · Double-click to copy"));
    QCOMPARE(view.alternativesLabel()->text(),
             canReplace ? QStringLiteral("Double-click to replace") : QStringLiteral("Double-click to copy"));
    QCOMPARE(view.correctedIcon()->symbol(),
             canReplace ? QStringLiteral("arrow.turn.down.left") : QStringLiteral("doc.on.doc"));
    QCOMPARE(view.correctedIcon()->tone(), canReplace ? SymbolIcon::Tone::Blue : SymbolIcon::Tone::Secondary);

    // On the card's padding, and on the text; the text read when the click happens.
    state.setCorrectedText(QStringLiteral("Changed since the last frame."));
    QTest::mouseDClick(view.correctedCard(), Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(acted.size(), 1);
    // takeFirst() empties the spy again, so the size of 1 checked after the next signal counts the
    // double click on the text alone.
    QCOMPARE(acted.takeFirst().at(0).toString(), QStringLiteral("Changed since the last frame."));
    Q_EMIT view.correctedText()->doubleClicked();
    QCOMPARE(acted.size(), 1);
    acted.clear();

    // The second row is used because the first alternative is also the corrected text: a row that
    // sent the wrong one of the two would go unnoticed there.
    AlternativeRow *row = view.alternativeRows().at(1);
    // A row has no replace icon when the panel can't replace. That is why the click on the icon
    // further down is guarded by canReplace.
    QCOMPARE(row->replaceIcon() != nullptr, canReplace);
    QTest::mouseDClick(row->card(), Qt::LeftButton, {}, QPoint(3, 3));
    Q_EMIT row->expressionText()->doubleClicked();
    QCOMPARE(acted.size(), 2);
    QCOMPARE(acted.at(0).at(0).toString(), result.alternatives.at(1).expression);
    // Needed for the history case, where acted is copied: the two signals from the row would
    // otherwise still be there, and the copy icon check below would count 3 instead of 1.
    acted.clear();

    // An unhovered row's copy icon passes the double click to the card: the row action.
    QVERIFY(row->copyIcon()->testAttribute(Qt::WA_TransparentForMouseEvents));
    row->setHovered(true);
    QVERIFY(!row->copyIcon()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The copy icon copies in both modes. On a live panel this click must not reach the card as
    // well, or replaced would no longer be empty.
    QTest::mouseDClick(row->copyIcon(), Qt::LeftButton);
    QCOMPARE(copied.size(), 1);
    QCOMPARE(replaced.size(), 0);
    QCOMPARE(copied.takeFirst().at(0).toString(), result.alternatives.at(1).expression);
    if (canReplace) {
        QTest::mouseDClick(row->replaceIcon(), Qt::LeftButton);
        QCOMPARE(replaced.size(), 1);
    }
    savePicture(view, canReplace ? QStringLiteral("grammar-replace-hovered") : QStringLiteral("grammar-history"));
}

// Rows report the mouse with hoverChanged(), and the view keeps a single hovered id from which the
// rows take their look. The test emits the signals itself, so it doesn't depend on where the real
// pointer is.
void TestGrammarContent::hoverFollowsTheMouse()
{
    UnifiedPanelState panel;
    LiveGrammarState &state = *panel.grammarState();
    state.reset(original, true);
    state.complete(finalResult(fixture(QStringLiteral("grammar.txt")), original));
    GrammarContent view(state, &panel);
    view.show();
    view.flush();
    AlternativeRow *first = view.alternativeRows().at(0);
    AlternativeRow *second = view.alternativeRows().at(1);
    Q_EMIT first->hoverChanged(true);
    QCOMPARE(view.hoveredAlternativeId(), first->alternative().id);
    QVERIFY(first->isHovered());
    QCOMPARE(first->copyIcon()->opacity(), 1.0);
    QCOMPARE(first->card()->fill(), (ResultCardBackground::Paint{SystemColors::Hue::Blue, 0.08}));
    // The second row is entered before the first reports a leave. As there is one hovered id, the
    // new row takes it over and the first must drop its highlight without a signal of its own.
    Q_EMIT second->hoverChanged(true);
    QVERIFY(!first->isHovered());
    QVERIFY(second->isHovered());
    Q_EMIT second->hoverChanged(false);
    // After the leave no id is held, and the rows return to the resting look: both icons fully
    // transparent and the green fill at 0.05 in place of the blue at 0.08.
    QCOMPARE(view.hoveredAlternativeId(), std::nullopt);
    for (AlternativeRow *row : view.alternativeRows()) {
        QVERIFY(!row->isHovered());
        QCOMPARE(row->copyIcon()->opacity(), 0.0);
        QCOMPARE(row->replaceIcon()->opacity(), 0.0);
        QCOMPARE(row->card()->fill(), (ResultCardBackground::Paint{SystemColors::Hue::Green, 0.05}));
    }
}

void TestGrammarContent::fontsFollowWindowFonts_data()
{
    // The expected values scale with the body size from the default of 13 and are rounded. For 20,
    // labels are 10 * 20 / 13 = 15.4, so 15, and the chip is 70 * 20 / 13 = 107.7, so 108; 26
    // doubles both, to 20 and 140.
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("labelPixels");
    QTest::addColumn<int>("chipFrame");
    QTest::newRow("default") << 13 << 10 << 70;
    QTest::newRow("20") << 20 << 15 << 108;
    QTest::newRow("26") << 26 << 20 << 140;
}

void TestGrammarContent::fontsFollowWindowFonts()
{
    QFETCH(int, bodySize);
    QFETCH(int, labelPixels);
    QFETCH(int, chipFrame);
    UnifiedPanelState panel;
    LiveGrammarState &state = *panel.grammarState();
    state.reset(original, true);
    state.complete(finalResult(fixture(QStringLiteral("grammar.txt")), original));
    QWidget window;
    // The fonts are set on the window before the view exists, so this covers a view created at a
    // given size. explanationTakesTheBodySize() covers a change made after the window is shown.
    WindowFonts::set(&window, WindowFonts{bodySize});
    // The window is the parent and deletes the view; being declared after the panel state, it does
    // so while the state is still alive.
    auto *view = new GrammarContent(state, &panel, &window);
    window.resize(620, 520);
    view->resize(620, 520);
    window.show();
    view->flush();
    // QFontInfo tells the size of the font really in use, whereas QFont would only repeat the size
    // asked for.
    QCOMPARE(QFontInfo(view->correctedLabel()->font()).pixelSize(), labelPixels);
    QCOMPARE(view->correctedLabel()->font().weight(), QFont::Bold);
    QCOMPARE(QFontInfo(view->alternativeRows().at(0)->chip()->font()).pixelSize(), labelPixels);
    QCOMPARE(QFontInfo(view->alternativeRows().at(0)->noteLabel()->font()).pixelSize(), labelPixels);
    // The common width, or wider where a word of a label needs it.
    QVERIFY(view->alternativeRows().at(0)->chipFrameWidth() >= chipFrame);
    // Allows a quarter more than the common width, in whole pixels: up to 87 for 70, 135 for 108
    // and 175 for 140.
    QVERIFY(view->alternativeRows().at(0)->chipFrameWidth() <= chipFrame * 5 / 4);
    if (bodySize == 26)
        savePicture(window, QStringLiteral("grammar-body-26"));
}

// The sample replies' labels in each language, at the smallest, the default and the largest size: every
// chip shows its whole label (wrapped inside the chip where it must), and the chips of a list
// keep one width so their expressions line up.
void TestGrammarContent::badgesAreNeverClipped_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("bodySize");
    const QList<QPair<QString, QString>> labels = {{u"Tidied"_qs, u"As written"_qs},
                                                   {u"Ordenado"_qs, u"Tal cual"_qs},
                                                   {u"Mis au propre"_qs, u"Tel quel"_qs},
                                                   {u"Aufgeräumt"_qs, u"Wie geschrieben"_qs}};
    for (const auto &[first, second] : labels) {
        // Four label pairs at three sizes make twelve rows, named by the second label and the
        // size, such as "Wie geschrieben 26".
        for (int bodySize : {10, 13, 26})
            QTest::addRow("%s %d", qPrintable(second), bodySize) << first << second << bodySize;
    }
}

void TestGrammarContent::badgesAreNeverClipped()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, bodySize);
    const QString reply =
        QStringLiteral("<refine label=\"%1\" note=\"A note\">I have lived here for two years.</refine>\n"
                       "<refine label=\"%2\" note=\"Another note\">%3</refine>\n---\nWhy.")
            .arg(first, second, original);
    UnifiedPanelState panel;
    LiveGrammarState &state = *panel.grammarState();
    state.reset(original, true);
    state.complete(finalResult(reply, original));
    QWidget window;
    WindowFonts::set(&window, WindowFonts{bodySize});
    auto *view = new GrammarContent(state, &panel, &window);
    window.resize(620, 520);
    view->resize(620, 520);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    view->flush();
    // As in streamedEqualsWhole(), layout requests need several turns to settle. Chip heights read
    // earlier could belong to an unfinished layout.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    const QList<AlternativeRow *> rows = view->alternativeRows();
    QCOMPARE(rows.size(), 2);
    for (AlternativeRow *row : rows) {
        ContentLabel *chip = row->chip();
        VERIFY_NOTHING_CLIPPED(row);
        // heightForWidth() gives the height the wrapped text needs at the chip's present width. If
        // two lines need 30 px and the chip is 15 px high, the second line is cut off and this
        // fails.
        QVERIFY2(chip->height() >= chip->heightForWidth(chip->width()),
                 qPrintable(QStringLiteral("%1: %2 px high, its lines take %3")
                                .arg(chip->text())
                                .arg(chip->height())
                                .arg(chip->heightForWidth(chip->width()))));
        // Wrapping at spaces can't help a single word that is wider than the chip. In "Wie
        // geschrieben" it is "geschrieben" that has to fit on a line by itself.
        for (const QString &word : chip->text().split(u' '))
            QVERIFY2(chip->fontMetrics().horizontalAdvance(word) <= chip->width(), qPrintable(word));
        // The chip lies inside its card.
        const QRect inCard(chip->mapTo(row->card(), QPoint()), chip->size());
        QVERIFY(row->card()->rect().contains(inCard));
    }
    QCOMPARE(rows[0]->chipFrameWidth(), rows[1]->chipFrameWidth());
    {
        // Spaces become dashes, so the picture for "Wie geschrieben" at 26 is named
        // grammar-badges-Wie-geschrieben-26. The test fails if it can't be saved, so the output
        // directory has to be writable.
        const QString name =
            QStringLiteral("grammar-badges-%1-%2").arg(second, QString::number(bodySize)).replace(u' ', u'-');
        QVERIFY(window.grab().save(TestEnv::outputDir() + u'/' + name + QStringLiteral(".png")));
    }
}

void TestGrammarContent::explanationTakesTheBodySize_data()
{
    QTest::addColumn<int>("bodySize");
    for (int bodySize : {10, 13, 18, 26})
        QTest::addRow("%d", bodySize) << bodySize;
}

// The explanation's paragraphs and list rows are body text: they grow and shrink with the window.
void TestGrammarContent::explanationTakesTheBodySize()
{
    QFETCH(int, bodySize);
    const QString reply =
        QStringLiteral("<refine label=\"Tidied\" note=\"n\">I have lived here for two years.</refine>\n"
                       "---\nA paragraph of the explanation.\n\n- a list row");
    UnifiedPanelState panel;
    LiveGrammarState &state = *panel.grammarState();
    state.reset(original, true);
    state.complete(finalResult(reply, original));
    QWidget window;
    // Starts at 13 so that the later call is a real change for 10, 18 and 26; for 13 it checks
    // that setting the same size again does no harm.
    WindowFonts::set(&window, WindowFonts{13});
    auto *view = new GrammarContent(state, &panel, &window);
    window.resize(620, 520);
    window.show();
    // Zoomed once shown, as the user does.
    WindowFonts::set(&window, WindowFonts{bodySize});
    view->flush();
    // The explanation has a flush() of its own, called after the view's and before its blocks are
    // read.
    view->explanation()->flush();
    auto *paragraph = qobject_cast<InlineLabel *>(view->explanation()->blockWidget(0));
    QVERIFY(paragraph);
    QCOMPARE(paragraph->content().blocks[0].paragraph.breakFormat.font().pixelSize(), bodySize);
    // The list row comes last in the markdown, so its label is taken from the end of the list.
    // last() needs a non-empty list, which holds here because the paragraph was found just before.
    auto *item = view->explanation()->findChildren<InlineLabel *>().last();
    QCOMPARE(item->content().blocks[0].paragraph.breakFormat.font().pixelSize(), bodySize);
    if (bodySize == 18) {
        // The font checks above don't need a particular size; the view is fitted to the window
        // just for the picture.
        view->resize(620, 520);
        savePicture(window, QStringLiteral("grammar-explanation-18"));
    }
}

// A captured text as long as a selection may be is shown in part: what the view lays out does
// not grow with it.
void TestGrammarContent::longOriginalIsShownInPart()
{
    // Five characters repeated 40000 times make a text of 200000 characters, of which fewer than
    // 5100 may reach the label, the closing notice included.
    const QString longText = QString(u"word "_qs).repeated(40000);
    UnifiedPanelState panel;
    LiveGrammarState &state = *panel.grammarState();
    state.reset(longText, true);
    GrammarContent view(state, &panel);
    view.resize(620, 520);
    view.show();
    view.flush();
    const QString shown = view.originalText()->text();
    QVERIFY2(shown.size() < 5100, qPrintable(QString::number(shown.size())));
    // Also sets a lower limit. If just 3000 characters of the text were shown, left(4990) would
    // take in the notice as well, which is not part of longText, and startsWith() would fail.
    QVERIFY(longText.startsWith(shown.left(4990)));
    QVERIFY2(shown.endsWith(u"more characters not shown)"_qs), qPrintable(shown.right(60)));
    savePicture(view, QStringLiteral("grammar-long-original"));
}

void TestGrammarContent::cardsPaintTheirColoursAtAnySize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("a short text's card, drawn once") << QSize(300, 36);
    QTest::newRow("a long text's card, drawn at each paint") << QSize(600, 400);
}

// A card drawn once and kept is the card of its colours: a new fill shows at once, and the old
// fill again gives the very same pixels.
void TestGrammarContent::cardsPaintTheirColoursAtAnySize()
{
    QFETCH(QSize, size);
    // The card has no parent and is never shown; grab() renders a hidden widget too.
    ResultCardBackground card({SystemColors::Hue::Blue, 0.5});
    card.setStroke(ResultCardBackground::Paint{SystemColors::Hue::Red, 1.0});
    card.resize(size);
    const QPoint centre(size.width() / 2, size.height() / 2);
    const QImage blue = card.grab().toImage();
    // Holds at a device pixel ratio of 1. The pixel positions used below rely on it, since at a
    // higher ratio the image would be larger than the widget.
    QCOMPARE(blue.size(), size);
    const QColor background = blue.pixelColor(0, 0); // outside the rounded corner
    QVERIFY(blue.pixelColor(centre) != background);
    // Compares channels with each other instead of with a fixed colour, because the
    // half-transparent fill mixes with whatever background the widget has.
    QVERIFY(blue.pixelColor(centre).blue() > blue.pixelColor(centre).green());
    QVERIFY(blue.pixelColor(size.width() / 2, 0).red() > 200); // the outline

    card.setFill({SystemColors::Hue::Green, 0.5});
    const QImage green = card.grab().toImage();
    QVERIFY(green.pixelColor(centre).green() > green.pixelColor(centre).blue());
    card.setStroke(std::nullopt);
    // The same pixel in the middle of the top edge must lose its red once the stroke is gone,
    // which shows that a removed outline is not kept from an earlier drawing.
    QVERIFY(card.grab().toImage().pixelColor(size.width() / 2, 0).red() < 200);

    // Both properties have to be put back, as the stroke was removed and the fill changed. The
    // whole image is then compared, so a leftover from the green state anywhere in the card would
    // fail.
    card.setStroke(ResultCardBackground::Paint{SystemColors::Hue::Red, 1.0});
    card.setFill({SystemColors::Hue::Blue, 0.5});
    QCOMPARE(card.grab().toImage(), blue);
}

QTEST_MAIN(TestGrammarContent)
#include "tst_grammarcontent.moc"
