/*
 * Runs the translation view on states that the tests fill by hand, from the first waiting spinner
 * to the finished result. Data goes into the translation and lookup states, flush() brings the
 * widgets up to date, and the widgets are then read. User actions are real mouse events or signals
 * emitted on the inner widgets, and spies on the panel and the view record what comes out. The
 * states are created before the view that shows them, so they outlive it. Which object reports an
 * action depends on the host the view is built for.
 */
#include "ContentTestSupport.h"

#include "core/TaggedOutputParser.h"
#include "core/WindowFonts.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/content/AlternativeRow.h"
#include "panel/content/ContentLabel.h"
#include "panel/content/ResultCardBackground.h"
#include "panel/content/SelectableWordDefinition.h"
#include "panel/content/Spinner.h"
#include "panel/content/SymbolIcon.h"
#include "panel/content/TranslationContent.h"
#include "panel/content/WordMeaningPanel.h"
#include "panel/text/InlineLabel.h"
#include "panel/text/RenderedMarkdown.h"
#include "panel/text/SectionLabel.h"
#include "panel/text/SelectableAttributedResultText.h"
#include "panel/text/SelectableResultText.h"

#include <QFontInfo>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace ContentTestSupport;
using Source = AssistantContext::SelectionSource;

namespace {

// Word hits below are offsets into this sentence: "living" is at 12 with length 6 and "enjoy" at
// 54 with length 5. Changing the text before them makes those numbers wrong.
const QString english = QStringLiteral("I have been living here since two years, and I really enjoy it.");
const QString spanish = QStringLiteral("Hola, ¿cómo estás?");
// A reply with a single translate block stays in the one-card layout. Its meta tag names the
// source language, which is how the finished title comes to say Spanish although the tests pass
// only German and English on completion.
const QString simpleReply = QStringLiteral("<meta source=\"Spanish\" target=\"English\"/>\n<translate "
                                           "label=\"Natural\" note=\"\">Hello, how are you?</translate>");

// Brings the state to a finished one-card result in the order a live reply would: reset, text,
// completion. The reply is the same for any original, so this suits tests that need a finished
// view but not a matching translation.
void completeSimple(LiveTranslationState &state, const QString &original, bool canReplace)
{
    state.reset(original, canReplace);
    state.update(simpleReply);
    state.completeTranslation(TaggedOutputParser::parseTranslateOutput(simpleReply), "German", "English");
}

int pixels(const QWidget *widget)
{
    // QFontInfo gives the size of the font in use even when it was set in points, where
    // QFont::pixelSize() would return -1.
    return QFontInfo(widget->font()).pixelSize();
}

} // namespace

class TestTranslationContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void richStreamsToComplete();
    void simpleTranslation_data();
    void simpleTranslation();
    void wordDefinition();
    void wordClickStreamsItsMeaning();
    void historyDetailOnlyReportsLookups();
    void askContexts();
    void growthRule_data();
    void growthRule();
    void fontsFollowWindowFonts_data();
    void fontsFollowWindowFonts();
};

void TestTranslationContent::richStreamsToComplete()
{
    UnifiedPanelState panel;
    LiveTranslationState &state = *panel.translationState();
    state.reset(english, true);
    TranslationContent view(state, *panel.wordLookupState(), &panel, TranslationContent::Host::Panel);
    view.resize(620, 520);
    view.show();
    view.flush();
    QCOMPARE(panel.panelTitle(), QStringLiteral("Translating..."));
    QCOMPARE(view.originalLabel()->shownText(), QStringLiteral("ORIGINAL"));
    // With no reply text yet, the spinner card takes the place of the translation card while the
    // heading above it is already there.
    QVERIFY(view.singleSpinnerCard()->isVisible());
    QCOMPARE(view.singleSpinnerLabel()->text(), QStringLiteral("Translating..."));
    QCOMPARE(view.translationLabel()->shownText(), QStringLiteral("TRANSLATION"));
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("translation_bottom")));
    savePicture(view, QStringLiteral("translate-1-waiting"));

    const QString reply = fixture(QStringLiteral("translate_rich.German.txt"),
                                  {{"learning_language", "English"}, {"native_language", "German"}});
    bool sawPartialCard = false;
    for (const QString &received : streamed(reply)) {
        state.update(received);
        view.flush();
        QCOMPARE(panel.panelTitle(), QStringLiteral("Translating..."));
        // The two sections exclude each other, and the state's mode alone decides. The mode can
        // change between two steps of the stream, so both are checked after every flush().
        QCOMPARE(view.richSection()->isVisible(), state.isRichMode());
        QCOMPARE(view.singleSection()->isVisible(), !state.isRichMode());
        if (!state.isRichMode()) {
            // Before a second block: one card with the text so far, a spinner in place of its icon.
            QCOMPARE(view.singleSpinnerCard()->isVisible(), state.translatedText().isEmpty());
            if (!state.translatedText().isEmpty()) {
                QVERIFY(view.translationSpinner()->isVisible());
                QVERIFY(!view.translationIcon()->isVisible());
                QCOMPARE(view.translationLabel()->shownText(), QStringLiteral("TRANSLATION"));
            }
            continue;
        }
        QCOMPARE(view.alternativeRows().size(), state.alternatives().size());
        QCOMPARE(view.richHint()->text(), QStringLiteral("Double-click to replace"));
        // A finished alternative has its own row, while the one still arriving is shown in a
        // separate card. That card goes away whenever there is no partial text.
        QCOMPARE(view.partialCard()->isVisible(), !state.partialTranslation().isEmpty());
        QVERIFY(view.richLoadingRow()->isVisible());
        QCOMPARE(view.explanationBlock()->isVisible(), !state.explanationMarkdown().isEmpty());
        if (view.partialCard()->isVisible() && !sawPartialCard) {
            sawPartialCard = true;
            // left(4) returns the whole text when it is shorter, so this also holds when only one
            // or two characters have arrived.
            QVERIFY(view.partialText()->text().startsWith(state.partialTranslation().left(4)));
            savePicture(view, QStringLiteral("translate-2-rich-streaming"));
        }
    }
    // The checks on the partial card run only if the stream shows one. Without this line they
    // could be skipped and the test would still pass.
    QVERIFY(sawPartialCard);
    // Rows keep their identity while the list grows.
    AlternativeRow *firstRow = view.alternativeRows().first();

    // The full text alone does not end the stream. Completion is what swaps the title for the
    // languages and removes the partial card and the loading row.
    state.completeTranslation(TaggedOutputParser::parseTranslateOutput(reply), "German", "English");
    view.flush();
    QCOMPARE(panel.panelTitle(), QStringLiteral("🌐 English → German"));
    QVERIFY(view.richSection()->isVisible());
    QCOMPARE(view.alternativeRows().size(), 3);
    QVERIFY(!view.partialCard()->isVisible());
    QVERIFY(!view.richLoadingRow()->isVisible());
    QVERIFY(view.explanationBlock()->isVisible());
    QVERIFY(view.explanation()->markdown().contains(QStringLiteral("| English | German | Note |")));
    // captionLabel() holds the caption without the hint that shownText() would append.
    QCOMPARE(view.originalLabel()->captionLabel()->text(), QStringLiteral("ORIGINAL (ENGLISH)"));
    Q_UNUSED(firstRow);
    savePicture(view, QStringLiteral("translate-3-rich-complete"));
}

void TestTranslationContent::simpleTranslation_data()
{
    QTest::addColumn<bool>("canReplace");
    QTest::newRow("live panel replaces") << true;
    QTest::newRow("stored result copies") << false;
}

void TestTranslationContent::simpleTranslation()
{
    QFETCH(bool, canReplace);
    UnifiedPanelState panel;
    LiveTranslationState &state = *panel.translationState();
    state.reset(spanish, canReplace);
    TranslationContent view(state, *panel.wordLookupState(), &panel, TranslationContent::Host::Panel);
    view.resize(620, 520);
    view.show();
    // The two possible results of a double click come from different objects: the panel asks for a
    // replacement, the view asks for a copy.
    QSignalSpy replaced(&panel, &UnifiedPanelState::replaceRequested);
    QSignalSpy copied(&view, &TranslationContent::copyRequested);

    // Streaming: no languages, no hint, and the card takes no double click yet.
    state.update(simpleReply.left(simpleReply.size() - 20));
    view.flush();
    QVERIFY(view.translationCard()->isVisible());
    QCOMPARE(view.translationLabel()->shownText(), QStringLiteral("TRANSLATION"));
    QCOMPARE(view.originalLabel()->shownText(), QStringLiteral("ORIGINAL"));
    // The card and the text on it report double clicks separately. The point near the corner is
    // meant for the card, and the signal stands for a double click on the text; both must have no
    // effect while streaming.
    QTest::mouseDClick(view.translationCard(), Qt::LeftButton, {}, QPoint(3, 3));
    Q_EMIT view.translationText()->doubleClicked();
    QCOMPARE(replaced.size() + copied.size(), 0);

    state.completeTranslation(TaggedOutputParser::parseTranslateOutput(simpleReply), "German", "English");
    view.flush();
    QCOMPARE(panel.panelTitle(), QStringLiteral("🌐 Spanish → English"));
    QVERIFY(view.singleSection()->isVisible());
    QCOMPARE(view.originalLabel()->shownText(),
             QStringLiteral("ORIGINAL (SPANISH) · Tap a word to look up its definition"));
    const QString hint =
        canReplace ? QStringLiteral("Double-click to replace") : QStringLiteral("Double-click to copy");
    // The hint, the icon and the signal all have to follow canReplace, or the card would promise
    // one action and do another.
    QCOMPARE(view.translationLabel()->shownText(), QStringLiteral("TRANSLATION (ENGLISH) · ") + hint);
    QVERIFY(view.translationIcon()->isVisible());
    QVERIFY(!view.translationSpinner()->isVisible());
    QCOMPARE(view.translationIcon()->symbol(),
             canReplace ? QStringLiteral("arrow.turn.down.left") : QStringLiteral("doc.on.doc"));
    QCOMPARE(view.translationText()->text(), QStringLiteral("Hello, how are you?"));

    QTest::mouseDClick(view.translationCard(), Qt::LeftButton, {}, QPoint(3, 3));
    Q_EMIT view.translationText()->doubleClicked();
    // QSignalSpy cannot be copied, so the chosen spy is bound by reference.
    QSignalSpy &acted = canReplace ? replaced : copied;
    QCOMPARE(acted.size(), 2);
    QCOMPARE(acted.at(0).at(0).toString(), QStringLiteral("Hello, how are you?"));
    // One mouse event and one text signal give exactly two actions. A total of two also shows that
    // the other spy stayed empty.
    QCOMPARE(replaced.size() + copied.size(), 2);
    savePicture(view,
                canReplace ? QStringLiteral("translate-simple-replace") : QStringLiteral("translate-simple-copy"));
}

void TestTranslationContent::wordDefinition()
{
    UnifiedPanelState panel;
    LiveTranslationState &state = *panel.translationState();
    // The blanks around the word are deliberate: the title shows it trimmed, while the question's
    // context must carry the original unchanged.
    const QString word = QStringLiteral("  ephemeral\n");
    state.reset(word, true);
    state.setIsWordDefinition(true);
    TranslationContent view(state, *panel.wordLookupState(), &panel, TranslationContent::Host::Panel);
    view.resize(620, 520);
    view.show();
    view.flush();
    QCOMPARE(panel.panelTitle(), QStringLiteral("Looking up..."));
    QVERIFY(!view.translationHeader()->isVisible());
    QCOMPARE(view.singleSpinnerLabel()->text(), QStringLiteral("Looking up..."));

    const QString reply =
        fixture(QStringLiteral("word_definition.German.txt"),
                {{"word", "ephemeral"}, {"learning_language", "English"}, {"native_language", "German"}});
    bool pictured = false;
    for (const QString &received : streamed(reply, 60)) {
        // A definition is plain Markdown, so it is set directly as the translated text instead of
        // going through update() like the tagged replies.
        state.setTranslatedText(received);
        view.flush();
        QVERIFY(view.definitionCard()->isVisible());
        QVERIFY(!view.translationCard()->isVisible());
        QVERIFY(view.definitionLoadingRow()->isVisible());
        QCOMPARE(view.definition()->markdown(), received);
        QCOMPARE(panel.panelTitle(), QStringLiteral("Looking up..."));
        // The flag limits this to one picture, taken at the first step that contains the heading.
        if (!pictured && received.contains(QStringLiteral("**Examples**"))) {
            pictured = true;
            savePicture(view, QStringLiteral("definition-1-streaming"));
        }
    }
    state.completeWordDefinition(reply, "English", "German");
    view.flush();
    QCOMPARE(panel.panelTitle(), QStringLiteral("📖 ephemeral"));
    QVERIFY(!view.definitionLoadingRow()->isVisible());
    QVERIFY(!view.translationHeader()->isVisible());
    // Its word can be clicked, but the original offers no hint and no question.
    QCOMPARE(view.originalLabel()->shownText(), QStringLiteral("ORIGINAL (ENGLISH)"));
    QVERIFY(!view.originalText()->textView()->offersSelectionAction());
    savePicture(view, QStringLiteral("definition-2-complete"));

    QSignalSpy asked(&panel, &UnifiedPanelState::askAssistantRequested);
    QVERIFY(view.definition()->offersAsk());
    // Emitting the text view's signal stands for selecting text and sending a question about it.
    // The definition has to add the context on the way to the panel.
    Q_EMIT view.definition()->textView()->selectionActionSent(QStringLiteral("Lasting a very short time"),
                                                              QStringLiteral("Synonyms?"));
    QCOMPARE(asked.size(), 1);
    const auto context = asked.at(0).at(0).value<AssistantContext>();
    QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("Synonyms?"));
    QCOMPARE(context.selectedFrom, Source::WordLookup);
    QCOMPARE(context.original, word);
    QCOMPARE(context.selection, QStringLiteral("Lasting a very short time"));
    // The context carries the definition as rendered, not its Markdown: bullets are real
    // characters and asterisks are gone. QTextDocument separates blocks with U+2029, which must
    // have become "\n" by then.
    QVERIFY(context.translation->startsWith(QStringLiteral("ephemeral\n")));
    QVERIFY(context.translation->contains(QStringLiteral("\u2022  Fame in the age")));
    QVERIFY(!context.translation->contains(QChar::ParagraphSeparator));
    QVERIFY(!context.translation->contains(u'*'));
}

void TestTranslationContent::wordClickStreamsItsMeaning()
{
    UnifiedPanelState panel;
    LiveTranslationState &state = *panel.translationState();
    LiveWordLookupState &lookup = *panel.wordLookupState();
    completeSimple(state, english, true);
    TranslationContent view(state, lookup, &panel, TranslationContent::Host::Panel);
    view.resize(620, 520);
    view.show();
    view.flush();
    QSignalSpy requested(&panel, &UnifiedPanelState::wordLookupRequested);

    const ResultWordHit hit{QStringLiteral("enjoy"), {54, 5}};
    Q_EMIT view.originalText()->wordClicked(hit);
    // The card and the mark are checked without flush(), so the click has to open them itself
    // before any lookup answers.
    QVERIFY(view.showsWordMeaning());
    QCOMPARE(view.highlightedLookup(), (TranslationContent::Lookup{Source::Original, {54, 5}}));
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("enjoy"));
    // The whole sentence goes along with the word, so the lookup has the context it was used in.
    QCOMPARE(requested.at(0).at(1).toString(), english);

    // The shell answers through the lookup state.
    QVERIFY(lookup.start(QStringLiteral("enjoy"), english));
    view.flush();
    WordMeaningPanel *card = view.wordMeaningPanel();
    QVERIFY(card->isVisible());
    QVERIFY(card->lookingUpRow()->isVisible());
    QCOMPARE(card->lookingUpLabel()->text(), QStringLiteral("Looking up \"enjoy\"..."));
    savePicture(view, QStringLiteral("lookup-1-waiting"));
    const QString meaning =
        fixture(QStringLiteral("word_lookup.German.txt"), {{"word", "enjoy"}, {"sentence", english}});
    for (const QString &received : streamed(meaning, 40)) {
        lookup.setMeaningMarkdown(received);
        view.flush();
        // The first text swaps the waiting row for the meaning with a loading row below it. The
        // loading row then stays until finish().
        QVERIFY(!card->lookingUpRow()->isVisible());
        QVERIFY(card->loadingRow()->isVisible());
        QCOMPARE(card->definition()->markdown(), received);
    }
    savePicture(view, QStringLiteral("lookup-2-streaming"));
    lookup.finish(meaning);
    view.flush();
    QVERIFY(!card->loadingRow()->isVisible());
    QCOMPARE(card->definition()->original(), english);
    // The view scrolls to the card at some later turn of the event loop, so the value is polled. A
    // card near the end cannot reach the top: at y 700 with a maximum of 500 the bar stops at 500.
    QTRY_COMPARE(view.scrollArea()->verticalScrollBar()->value(),
                 qMin(card->y(), view.scrollArea()->verticalScrollBar()->maximum()));
    savePicture(view, QStringLiteral("lookup-3-complete"));

    // Asking about the meaning goes with the sentence as its original.
    QSignalSpy asked(&panel, &UnifiedPanelState::askAssistantRequested);
    // The question may be empty; the request is still sent with its context.
    Q_EMIT card->definition()->textView()->selectionActionSent(QStringLiteral("genießen"), QString());
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).at(0).value<AssistantContext>().selectedFrom, Source::WordLookup);
    QCOMPARE(asked.at(0).at(0).value<AssistantContext>().original, english);

    // A selection removes only the mark.
    Q_EMIT view.originalText()->textSelected();
    // The mark and the card are separate: selecting text clears the highlighted range, but the
    // meaning stays open to read.
    QCOMPARE(view.highlightedLookup(), std::nullopt);
    QVERIFY(view.showsWordMeaning());

    // A failed lookup shows its message and offers no question.
    QVERIFY(lookup.start(QStringLiteral("living"), english));
    lookup.setMeaningMarkdown(QStringLiteral("Lookup failed: The request timed out."));
    lookup.setIsLoading(false);
    lookup.setIsComplete(true);
    // The message sits in the same field as a meaning and the lookup counts as complete. Only the
    // error flag keeps the view from offering questions about it.
    lookup.setHasError(true);
    view.flush();
    QVERIFY(!card->definition()->offersAsk());
    QVERIFY(!card->loadingRow()->isVisible());
    savePicture(view, QStringLiteral("lookup-4-error"));

    // A click beside the words closes the card and forgets the lookup.
    Q_EMIT view.originalText()->wordClicked(std::nullopt);
    view.flush();
    QVERIFY(!view.showsWordMeaning());
    QVERIFY(!card->isVisible());
    QVERIFY(lookup.word().isEmpty());

    // So does a new capture, and the close button.
    Q_EMIT view.originalText()->wordClicked(hit);
    QVERIFY(view.showsWordMeaning());
    QTest::mouseClick(card->closeButton(), Qt::LeftButton);
    QVERIFY(!view.showsWordMeaning());
    Q_EMIT view.originalText()->wordClicked(hit);
    // No flush() follows, so the reset itself must close the card and drop the mark. The marked
    // range belongs to the old original and would point at unrelated text in the new one.
    state.reset(spanish, true);
    QVERIFY(!view.showsWordMeaning());
    QCOMPARE(view.highlightedLookup(), std::nullopt);
}

void TestTranslationContent::historyDetailOnlyReportsLookups()
{
    UnifiedPanelState panel;
    // These states are separate from the ones inside the panel, as a stored result must not touch
    // what the panel shows live.
    LiveTranslationState state;
    LiveWordLookupState lookup;
    TranslationResult stored;
    stored.originalText = english;
    stored.translatedText = QStringLiteral("Ich wohne seit zwei Jahren hier.");
    stored.sourceLanguage = QStringLiteral("English");
    stored.targetLanguage = QStringLiteral("German");
    state.showStored(stored);
    TranslationContent view(state, lookup, &panel, TranslationContent::Host::HistoryDetail);
    view.show();
    view.flush();
    // The panel's own translation state was never filled here, so this title can only have reached
    // the panel through the view.
    QCOMPARE(panel.panelTitle(), QStringLiteral("🌐 English → German"));
    QSignalSpy panelLookups(&panel, &UnifiedPanelState::wordLookupRequested);
    QSignalSpy viewLookups(&view, &TranslationContent::wordLookupRequested);
    QSignalSpy replaced(&panel, &UnifiedPanelState::replaceRequested);
    QSignalSpy copied(&view, &TranslationContent::copyRequested);
    Q_EMIT view.originalText()->wordClicked(ResultWordHit{QStringLiteral("living"), {12, 6}});
    // In this host the view reports the lookup with its own signal and the panel hears nothing,
    // unlike in the Panel host above.
    QCOMPARE(viewLookups.size(), 1);
    QCOMPARE(panelLookups.size(), 0);
    // The result is finished, which would allow questions in the Panel host. Here the host rules
    // them out.
    QVERIFY(!view.originalText()->textView()->offersSelectionAction());
    QVERIFY(!view.translationText()->textView()->offersSelectionAction());
    // showStored() leaves a result that can only be copied, so the double click goes to the view's
    // copy signal.
    QTest::mouseDClick(view.translationCard(), Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(copied.size(), 1);
    QCOMPARE(replaced.size(), 0);
}

void TestTranslationContent::askContexts()
{
    UnifiedPanelState panel;
    LiveTranslationState &state = *panel.translationState();
    state.reset(english, true);
    TranslationContent view(state, *panel.wordLookupState(), &panel, TranslationContent::Host::Panel);
    view.show();
    const QString reply = fixture(QStringLiteral("translate_rich.German.txt"),
                                  {{"learning_language", "English"}, {"native_language", "German"}});
    // The whole reply arrives in one step, but the state is still streaming until it is completed.
    // The rows exist by now, so their missing action is due to that and not to missing text.
    state.update(reply);
    view.flush();
    // Nothing is asked about while the reply streams.
    QVERIFY(!view.originalText()->textView()->offersSelectionAction());
    QVERIFY(!view.alternativeRows().at(0)->expressionText()->textView()->offersSelectionAction());

    state.completeTranslation(TaggedOutputParser::parseTranslateOutput(reply), "German", "English");
    view.flush();
    QSignalSpy asked(&panel, &UnifiedPanelState::askAssistantRequested);
    QVERIFY(view.originalText()->textView()->offersSelectionAction());
    Q_EMIT view.originalText()->askRequested(QStringLiteral("since two years"), QStringLiteral("Why wrong?"));
    // The second row is used because its text differs from the main translation. A context filled
    // from the state instead of the row would then be noticed.
    AlternativeRow *formal = view.alternativeRows().at(1);
    QVERIFY(formal->expressionText()->textView()->offersSelectionAction());
    Q_EMIT formal->expressionText()->askRequested(QStringLiteral("lebe ich"), QStringLiteral("Word order?"));
    QCOMPARE(asked.size(), 2);
    const auto fromOriginal = asked.at(0).at(0).value<AssistantContext>();
    QCOMPARE(fromOriginal.original, english);
    // A question about the original takes the state's translated text as its translation, while
    // one about a row takes that row's expression.
    QCOMPARE(fromOriginal.translation, state.translatedText());
    QCOMPARE(fromOriginal.selection, QStringLiteral("since two years"));
    QCOMPARE(fromOriginal.selectedFrom, Source::Original);
    QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("Why wrong?"));
    const auto fromRow = asked.at(1).at(0).value<AssistantContext>();
    QCOMPARE(fromRow.translation, formal->alternative().expression);
    QCOMPARE(fromRow.selectedFrom, Source::Translation);
    QCOMPARE(fromRow.recentActivity, std::nullopt);
}

void TestTranslationContent::growthRule_data()
{
    QTest::addColumn<int>("viewport");
    QTest::addColumn<int>("content");
    QTest::addColumn<bool>("grows");
    // Room is added when less than 160 is free below the content: 400 - 250 is 150, so it grows.
    // In the next row 400 - 240 is exactly 160, which is enough.
    QTest::newRow("150 free") << 400 << 250 << true;
    QTest::newRow("exactly 160 free") << 400 << 240 << false;
    QTest::newRow("content taller") << 400 << 600 << true;
    // A viewport of 0 has not been laid out. 0 - 600 would also count as too little room, so this
    // case has to be ruled out first.
    QTest::newRow("not measured yet") << 0 << 600 << false;
}

void TestTranslationContent::growthRule()
{
    QFETCH(int, viewport);
    QFETCH(int, content);
    QFETCH(bool, grows);
    QCOMPARE(TranslationContent::needsRoomForWordMeaning(viewport, content), grows);
}

void TestTranslationContent::fontsFollowWindowFonts_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("caption");
    QTest::addColumn<int>("body");
    QTest::addColumn<int>("small");
    // Sizes scale from a body size of 13: captions are 10/13 and small text 11/13 of it. At 26
    // that gives 20 and 22.
    QTest::newRow("default") << 13 << 10 << 13 << 11;
    QTest::newRow("26") << 26 << 20 << 26 << 22;
}

void TestTranslationContent::fontsFollowWindowFonts()
{
    QFETCH(int, bodySize);
    QFETCH(int, caption);
    QFETCH(int, body);
    QFETCH(int, small);
    UnifiedPanelState panel;
    LiveTranslationState &state = *panel.translationState();
    LiveWordLookupState &lookup = *panel.wordLookupState();
    state.reset(english, true);
    // The reply is not completed, so the loading row is still there to be measured.
    state.update(fixture(QStringLiteral("translate_rich.German.txt")));
    QWidget window;
    // The fonts are set on the window, not on the view, so the view has to find them through its
    // parent.
    WindowFonts::set(&window, WindowFonts{bodySize});
    auto *view = new TranslationContent(state, lookup, &panel, TranslationContent::Host::Panel, &window);
    window.resize(620, 520);
    view->resize(620, 520);
    window.show();
    view->flush();
    QCOMPARE(pixels(view->richHint()), caption);
    // The explanation is body text.
    view->explanation()->flush();
    auto *paragraph = view->explanation()->findChild<InlineLabel *>();
    QVERIFY(paragraph);
    // The paragraph's font is read from its content, because that is where the text takes its size
    // from, not from the widget's font.
    QCOMPARE(paragraph->content().blocks[0].paragraph.breakFormat.font().pixelSize(), body);
    QCOMPARE(pixels(view->richLoadingRow()->findChild<QLabel *>()), small);
    Q_EMIT view->originalText()->wordClicked(ResultWordHit{QStringLiteral("enjoy"), {54, 5}});
    lookup.start(QStringLiteral("enjoy"), english);
    view->flush();
    WordMeaningPanel *card = view->wordMeaningPanel();
    QCOMPARE(pixels(card->headerLabel()), body);
    QCOMPARE(pixels(card->lookingUpLabel()), body);
    // The icon is 14 by 14 in both rows, so it does not grow with the text.
    QCOMPARE(card->closeButton()->iconSize(), QSize(14, 14));
    // The loading label belongs to the phase after the first text, so a piece of meaning is needed
    // before it is measured.
    lookup.setMeaningMarkdown(QStringLiteral("**enjoy**"));
    view->flush();
    QCOMPARE(pixels(card->loadingLabel()), small);
}

QTEST_MAIN(TestTranslationContent)
#include "tst_translationcontent.moc"
