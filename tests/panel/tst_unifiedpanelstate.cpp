/*
 * Checks the starting values of UnifiedPanelState, the signals its request methods emit, and the
 * mapping between integers and PanelTab. The signal test follows one path: a request method is
 * called, the matching signal fires, and a QSignalSpy keeps the arguments for comparison. The test
 * functions share nothing, as each one that needs a state builds its own.
 */
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

class TestUnifiedPanelState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshState();
    void requestsReachListeners();
    void panelTabFromRawValue_data();
    void panelTabFromRawValue();
};

void TestUnifiedPanelState::freshState()
{
    UnifiedPanelState state;
    QCOMPARE(state.selectedTab(), PanelTab::Grammar);
    QCOMPARE(state.panelTitle(), QStringLiteral("Refine"));
    QVERIFY(!state.isPinned());
    QVERIFY(!state.showCopiedToast());

    QVERIFY(state.grammarState() && state.translationState() && state.wordLookupState());
    // As QObject parent, the panel state deletes its grammar state when it is destroyed itself.
    QCOMPARE(state.grammarState()->parent(), &state);
    QVERIFY(state.grammarState()->canReplace());
    QVERIFY(state.translationState()->canReplace());
    QVERIFY(state.grammarState()->originalText().isEmpty());
    QVERIFY(!state.wordLookupState()->isLoading());
}

void TestUnifiedPanelState::requestsReachListeners()
{
    UnifiedPanelState state;
    // A spy records only what is emitted after it is built, so all five must exist before the
    // first request.
    QSignalSpy tabSwitch(&state, &UnifiedPanelState::tabSwitchRequested);
    QSignalSpy replace(&state, &UnifiedPanelState::replaceRequested);
    QSignalSpy dismiss(&state, &UnifiedPanelState::dismissRequested);
    QSignalSpy wordLookup(&state, &UnifiedPanelState::wordLookupRequested);
    QSignalSpy askAssistant(&state, &UnifiedPanelState::askAssistantRequested);

    state.requestTabSwitch(PanelTab::Translate);
    // What leaves for the source application is plain text with LF line ends.
    state.requestReplace(QStringLiteral("fixed\r\nline\u2029"));
    state.requestDismiss();
    state.requestWordLookup(QStringLiteral("gato"), QStringLiteral("El gato."));
    AssistantContext context;
    context.selection = QStringLiteral("gato");
    context.selectedFrom = AssistantContext::SelectionSource::Original;
    state.requestAskAssistant(context, QStringLiteral("why"));

    QCOMPARE(tabSwitch, (QList<QVariantList>{{QVariant::fromValue(PanelTab::Translate)}}));
    // Compares the number of emissions as well as the text. CR LF shrinks to one LF and U+2029
    // becomes another, so two line ends go in and two come out.
    QCOMPARE(replace, (QList<QVariantList>{{QStringLiteral("fixed\nline\n")}}));
    QCOMPARE(dismiss.count(), 1);
    QCOMPARE(wordLookup, (QList<QVariantList>{{QStringLiteral("gato"), QStringLiteral("El gato.")}}));
    QCOMPARE(askAssistant.count(), 1);
    QCOMPARE(askAssistant.at(0).at(0).value<AssistantContext>(), context);
    QCOMPARE(askAssistant.at(0).at(1).toString(), QStringLiteral("why"));
}

void TestUnifiedPanelState::panelTabFromRawValue_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<std::optional<PanelTab>>("tab");
    QTest::newRow("0") << 0 << std::optional<PanelTab>(PanelTab::Grammar);
    QTest::newRow("1") << 1 << std::optional<PanelTab>(PanelTab::Translate);
    // An empty optional means the number names no tab: 2 is the first value past Translate, -1 the
    // first below Grammar.
    QTest::newRow("2") << 2 << std::optional<PanelTab>();
    QTest::newRow("-1") << -1 << std::optional<PanelTab>();
}

void TestUnifiedPanelState::panelTabFromRawValue()
{
    QFETCH(int, raw);
    QFETCH(std::optional<PanelTab>, tab);
    // The leading :: is needed because the test slot of the same name hides the free function
    // here.
    QCOMPARE(::panelTabFromRawValue(raw), tab);
    if (tab) {
        QCOMPARE(rawValue(*tab), raw);
        QVERIFY(QSet<PanelTab>({*tab, *tab}).size() == 1);
    }
}

QTEST_GUILESS_MAIN(TestUnifiedPanelState)
#include "tst_unifiedpanelstate.moc"
