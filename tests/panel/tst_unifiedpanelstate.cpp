#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"

#include <QSet>
#include <QTest>

class TestUnifiedPanelState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshState();
    void callbacksReachTheirTargets();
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
    QVERIFY(!state.onTabSwitch() && !state.onReplace() && !state.onDismiss() && !state.onWordLookup()
            && !state.onAskAssistant());

    QVERIFY(state.grammarState() && state.translationState() && state.wordLookupState());
    QCOMPARE(state.grammarState()->parent(), &state);
    QVERIFY(state.grammarState()->canReplace());
    QVERIFY(state.translationState()->canReplace());
    QVERIFY(state.grammarState()->originalText().isEmpty());
    QVERIFY(!state.wordLookupState()->isLoading());

    // Absent callbacks do nothing when called.
    state.invokeOnTabSwitch(PanelTab::Translate);
    state.invokeOnReplace(QStringLiteral("text"));
    state.invokeOnDismiss();
    state.invokeOnWordLookup(QStringLiteral("w"), QStringLiteral("s"));
    state.invokeOnAskAssistant(AssistantContext(), QStringLiteral("q"));
}

void TestUnifiedPanelState::callbacksReachTheirTargets()
{
    UnifiedPanelState state;
    QStringList calls;
    state.setOnTabSwitch([&](PanelTab tab) { calls << QStringLiteral("tab %1").arg(rawValue(tab)); });
    state.setOnReplace([&](const QString &text) { calls << QStringLiteral("replace ") + text; });
    state.setOnDismiss([&] { calls << QStringLiteral("dismiss"); });
    state.setOnWordLookup([&](const QString &word, const QString &sentence) { calls << word + QLatin1Char('/') + sentence; });
    state.setOnAskAssistant([&](const AssistantContext &context, const QString &question) {
        calls << context.selection.value_or(QString()) + QLatin1Char('?') + question;
    });

    state.invokeOnTabSwitch(PanelTab::Translate);
    state.invokeOnReplace(QStringLiteral("fixed"));
    state.invokeOnDismiss();
    state.invokeOnWordLookup(QStringLiteral("gato"), QStringLiteral("El gato."));
    AssistantContext context;
    context.selection = QStringLiteral("gato");
    context.selectedFrom = AssistantContext::SelectionSource::Original;
    state.invokeOnAskAssistant(context, QStringLiteral("why"));
    QCOMPARE(calls, (QStringList{"tab 1", "replace fixed", "dismiss", "gato/El gato.", "gato?why"}));

    state.setOnReplace(nullptr);
    state.invokeOnReplace(QStringLiteral("dropped"));
    QCOMPARE(calls.size(), 5);
}

void TestUnifiedPanelState::panelTabFromRawValue_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<std::optional<PanelTab>>("tab");
    QTest::newRow("0") << 0 << std::optional<PanelTab>(PanelTab::Grammar);
    QTest::newRow("1") << 1 << std::optional<PanelTab>(PanelTab::Translate);
    QTest::newRow("2") << 2 << std::optional<PanelTab>();
    QTest::newRow("-1") << -1 << std::optional<PanelTab>();
}

void TestUnifiedPanelState::panelTabFromRawValue()
{
    QFETCH(int, raw);
    QFETCH(std::optional<PanelTab>, tab);
    QCOMPARE(::panelTabFromRawValue(raw), tab);
    if (tab) {
        QCOMPARE(rawValue(*tab), raw);
        QVERIFY(QSet<PanelTab>({*tab, *tab}).size() == 1);
    }
}

QTEST_GUILESS_MAIN(TestUnifiedPanelState)
#include "tst_unifiedpanelstate.moc"
