#include "core/GeminiService.h"
#include "core/HistoryStore.h"
#include "panel/LiveGrammarState.h"
#include "panel/LiveTranslationState.h"
#include "support/BackendProcess.h"
#include "support/testenv.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// The road of a refine and a translate request through the real pieces: the real backend
// process over HTTP, the streamed client, the live states fed after every chunk, and the
// SQLite history store read back as after a relaunch.
class TestResultRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void refineStreamsIntoStateAndHistory();
    void translateStreamsIntoStateAndHistory();

private:
    // Waits for the call's end; the final text, or nothing with the reason in m_failure.
    std::optional<QString> waitForEnd(GenerateCall *call);

    BackendProcess m_backend;
    QString m_failure;
};

void TestResultRoad::initTestCase()
{
    TestEnv::resetUserFolders();
    QVERIFY2(QFile::exists(BackendProcess::binary()), qPrintable(BackendProcess::binary()));
    QVERIFY2(m_backend.startWithFixtures({}, 7, 1), m_backend.log().constData());
    qputenv("CORVANE_BACKEND_URL", m_backend.baseUrl());
    QCOMPARE(HistoryStore::openStandardContainer(), QString());
}

void TestResultRoad::cleanupTestCase()
{
    m_backend.stop();
}

std::optional<QString> TestResultRoad::waitForEnd(GenerateCall *call)
{
    QSignalSpy finished(call, &GenerateCall::finished);
    QSignalSpy failed(call, &GenerateCall::failed);
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 10000)) {
        m_failure = QStringLiteral("timed out");
        return std::nullopt;
    }
    if (!failed.isEmpty()) {
        m_failure = failed.first().first().value<GeminiError>().description();
        return std::nullopt;
    }
    return finished.first().first().toString();
}

void TestResultRoad::refineStreamsIntoStateAndHistory()
{
    const QString original = QStringLiteral("I live here since two years.");
    LiveGrammarState state;
    state.reset(original, true);
    GenerateCall *call =
        GeminiService::shared().generate({{"action", "grammar"}, {"text", original}, {"native_language", "German"}});

    // The road of a chunk: the network reply's lines become the call's textReceived(), which
    // feeds the state; the call's end completes the state and writes the history.
    connect(call, &GenerateCall::textReceived, &state, &LiveGrammarState::update);
    std::optional<GrammarResult> completed;
    connect(call, &GenerateCall::finished, &state, [&state, &completed, original] {
        const GrammarResult result{QUuid::createUuid(),   original,
                                   state.correctedText(), state.corrections(),
                                   state.alternatives(),  state.explanationMarkdown(),
                                   RefDate::now()};
        state.complete(result);
        HistoryStore::shared().store(HistoryRecord(result));
        completed = result;
    });

    // Watchers: the state is seen after every chunk, and its alternatives never shrink.
    QSignalSpy chunks(call, &GenerateCall::textReceived);
    qsizetype alternativesSeen = 0;
    bool shrank = false;
    connect(&state, &LiveGrammarState::alternativesChanged, this, [&] {
        shrank |= state.alternatives().size() < alternativesSeen;
        alternativesSeen = state.alternatives().size();
    });

    const std::optional<QString> text = waitForEnd(call);
    QVERIFY2(text, qPrintable(m_failure));
    QVERIFY(chunks.size() > 5);
    QVERIFY(!shrank);
    QVERIFY(completed);
    QVERIFY(state.isComplete());
    QCOMPARE(state.alternatives().size(), 2);
    QVERIFY(!state.correctedText().isEmpty());
    QVERIFY(!state.explanationMarkdown().isEmpty());

    // Written off the event loop: the store says when.
    QTRY_COMPARE(HistoryStore::shared().container()->fetch(-1, QStringLiteral("grammar"))->size(), 1);
    // Read back from the file, as the next launch would.
    const auto reopened = HistoryContainer::open(HistoryStore::standardFilePath());
    QVERIFY(reopened);
    const auto records = reopened->fetch(-1, QStringLiteral("grammar"));
    QVERIFY(records && records->size() == 1);
    QCOMPARE(records->first().historyItem(), HistoryItem(*completed));
}

void TestResultRoad::translateStreamsIntoStateAndHistory()
{
    const QString original = QStringLiteral("I live here.");
    LiveTranslationState state;
    state.reset(original, false);
    GenerateCall *call = GeminiService::shared().generate({{"action", "translate_rich"},
                                                           {"text", original},
                                                           {"native_language", "German"},
                                                           {"learning_language", "English"}});

    connect(call, &GenerateCall::textReceived, &state, &LiveTranslationState::update);
    std::optional<TranslationResult> completed;
    connect(call, &GenerateCall::finished, &state, [&state, &completed, original](const QString &text) {
        state.completeTranslation(GeminiService::parseTranslateOutput(text), QStringLiteral("German"),
                                  QStringLiteral("English"));
        const TranslationResult result{QUuid::createUuid(),    original,
                                       state.translatedText(), state.sourceLanguage(),
                                       state.targetLanguage(), RefDate::now()};
        HistoryStore::shared().store(HistoryRecord(result));
        completed = result;
    });

    // Watcher, after the state has taken each chunk (receivers run in the order connected): an
    // alternative keeps its id while the stream grows.
    bool idsStable = true;
    QList<QUuid> ids;
    connect(call, &GenerateCall::textReceived, this, [&] {
        const auto alternatives = state.alternatives();
        for (qsizetype i = 0; i < ids.size() && i < alternatives.size(); ++i)
            idsStable &= alternatives.at(i).id == ids.at(i);
        ids.clear();
        for (const auto &alternative : alternatives)
            ids << alternative.id;
    });

    const std::optional<QString> text = waitForEnd(call);
    QVERIFY2(text, qPrintable(m_failure));
    QVERIFY(idsStable);
    QVERIFY(completed);
    QVERIFY(state.isComplete());
    QVERIFY(state.alternatives().size() >= 2);
    QVERIFY(!state.translatedText().isEmpty());
    QCOMPARE(state.targetLanguage(), QStringLiteral("German"));

    QTRY_COMPARE(HistoryStore::shared().container()->fetch(-1, QStringLiteral("translation"))->size(), 1);
    const auto reopened = HistoryContainer::open(HistoryStore::standardFilePath());
    QVERIFY(reopened);
    const auto records = reopened->fetch(1);
    QVERIFY(records && records->size() == 1);
    QCOMPARE(records->first().historyItem(), HistoryItem(*completed));
}

QTEST_GUILESS_MAIN(TestResultRoad)
#include "tst_resultroad.moc"
