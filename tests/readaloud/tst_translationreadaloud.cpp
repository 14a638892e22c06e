/*
 * Tests reading aloud from inside the translation view: which texts get a speaker button, which
 * word is marked during playback and what stops a reading. makeService puts a service with a fake
 * output and transcriber in place, complete() fills a translation state, and Panel shows the view
 * on it. A click then goes from the button to the shared service, whose request the scripted peer
 * answers, and phase and word come back to the view. The service, AppState and the panel
 * controller are shared, so a test must not leave a reading running for the next.
 */
#include "SpeechFixtures.h"
#include "core/AppState.h"
#include "core/TaggedOutputParser.h"
#include "panel/LiveTranslationState.h"
#include "panel/LiveWordLookupState.h"
#include "panel/UnifiedPanelState.h"
#include "panel/content/AlternativeRow.h"
#include "panel/content/TranslationContent.h"
#include "panel/text/SelectableResultText.h"
#include "panel/window/DraggablePanel.h"
#include "panel/window/ResultPanelController.h"
#include "panel/window/UnifiedPanelView.h"
#include "platform/linux/LinuxPlatform.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/SpeakButton.h"
#include "support/PulseTestServer.h"
#include "support/ShellFakes.h"
#include "support/testenv.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Phase = ReadAloudService::Phase;

namespace {

const QString spanish = QStringLiteral("Hola, ¿cómo estás?");
// Its four words have the indexes 0 to 3, which the highlighting test counts on. The streamed
// reply below carries the same sentence.
const QString hello = QStringLiteral("Hello, how are you?");
const QString streamedReply = QStringLiteral("<meta source=\"Spanish\" target=\"English\"/>\n<translate "
                                             "label=\"Natural\" note=\"\">Hello, how are you?</translate>");

// Each call makes a new id, so alternatives stay distinct even if their texts were equal.
GrammarAlternative alternative(const QString &label, const QString &expression)
{
    return {QUuid::createUuid(), label, expression, QString()};
}

// A finished result of the given form: "single" (one card), "rich" (two rows) or "definition".
void complete(LiveTranslationState &state, const QString &form, const QString &source, const QString &target)
{
    // The reset comes first because it starts a new result; whatever is set after it belongs to
    // that result.
    state.reset(form == QLatin1String("definition") ? QStringLiteral("ephemeral") : spanish, true);
    state.setSourceLanguage(source);
    state.setTargetLanguage(target);
    if (form == QLatin1String("definition")) {
        state.setIsWordDefinition(true);
        state.setTranslatedText(QStringLiteral("**ephemeral** — lasting a very short time"));
    } else if (form == QLatin1String("rich")) {
        state.setIsRichMode(true);
        // The translated text equals the first alternative, so the text alone does not tell the
        // two forms apart; the rich flag does.
        state.setAlternatives({alternative(QStringLiteral("Natural"), hello),
                               alternative(QStringLiteral("Casual"), QStringLiteral("Hey, how's it going?"))});
        state.setTranslatedText(hello);
    } else {
        state.setTranslatedText(hello);
    }
    // Set last, when languages and texts are in place, because the translation's speakers appear
    // only for a finished result.
    state.setIsComplete(true);
}

// The panel's Translate tab around its own state.
struct Panel
{
    // Declared before the view, which holds on to its states: members are destroyed in reverse
    // order, so the view goes first.
    UnifiedPanelState panel;
    std::unique_ptr<TranslationContent> view;

    Panel()
        : view(std::make_unique<TranslationContent>(*panel.translationState(), *panel.wordLookupState(), &panel,
                                                    TranslationContent::Host::Panel))
    {
        // The view must really be shown, since speakers() asks for isVisible, which is false
        // inside a hidden window.
        view->resize(620, 520);
        view->show();
    }
    LiveTranslationState &state() { return *panel.translationState(); }
    // Names the speakers on screen from top to bottom: the original, the card, then the rows by
    // label. Tests compare the whole list, so an extra button fails as well as a missing one. The
    // flush applies state changes that the view has not yet taken up.
    QStringList speakers()
    {
        view->flush();
        // New rows are shown by their layout a turn of the event loop later.
        QCoreApplication::processEvents();
        QStringList shown;
        if (view->originalSpeaker()->isVisible())
            shown << QStringLiteral("original");
        if (view->translationSpeaker()->isVisible())
            shown << QStringLiteral("translation");
        for (AlternativeRow *row : view->alternativeRows()) {
            // A row may have no speaker at all, so the pointer is tested first.
            if (row->speaker() && row->speaker()->isVisible())
                shown << row->alternative().label;
        }
        return shown;
    }
};

} // namespace

// The speaker buttons and the spoken word inside the translation view, with an in-memory
// keyring, a silent output and a scripted transcriber behind the real service; once with real
// audio into a private sound server and real word timings.
class TranslationReadAloudTest : public QObject
{
    Q_OBJECT

    ScriptedHttpPeer peer;
    // Both fakes belong to the service set up by the latest makeService call, which replaces these
    // pointers; they must not be kept beyond the next call.
    FakeAudioOutput *output = nullptr;
    ScriptedTranscriber *transcriber = nullptr;

    ReadAloudService &service() { return ReadAloudService::shared(); }

    // Replaces the shared service, so nothing is left of an earlier reading. An empty key means
    // that none is stored. The key loads through the event loop, and a view built before that
    // would not have its speakers yet.
    void makeService(const QString &storedKey, const QString &learning = QStringLiteral("English"))
    {
        const SpeechFixtures::FakedService faked = SpeechFixtures::fakeSharedService(storedKey);
        output = faked.output;
        transcriber = faked.transcriber;
        AppState::shared().setLearningLanguage(learning);
        QTRY_VERIFY(service().isKeyLoaded());
    }

private Q_SLOTS:
    void initTestCase() { qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8()); }

    void speakersFollowTheLanguageRules_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("learning");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("shown");
        const QString en = QStringLiteral("English");
        const QString key = QStringLiteral("key");
        QTest::newRow("into English: the translation") << "single"
                                                       << "Spanish" << en << en << key << QStringList{"translation"};
        // The language is recognised in lower case and with a region behind it.
        QTest::newRow("target named in lower case") << "single"
                                                    << "Spanish"
                                                    << "english (US)" << en << key << QStringList{"translation"};
        QTest::newRow("from English: the original")
            << "single" << en << "German" << en << key << QStringList{"original"};
        // In the rich form the rows take over from the single card, so the card's speaker is not
        // expected.
        QTest::newRow("rich into English: every row")
            << "rich"
            << "French" << en << en << key << QStringList{"Natural", "Casual"};
        // The rows are in French here, so only the English original can be read.
        QTest::newRow("rich from English: the original")
            << "rich" << en << "French" << en << key << QStringList{"original"};
        // A definition offers the looked-up word only. The source language says German, which
        // would rule out the original in the other forms.
        QTest::newRow("definition: the word, whatever its language")
            << "definition"
            << "German" << en << en << key << QStringList{"original"};
        QTest::newRow("no key") << "single"
                                << "Spanish" << en << en << QString() << QStringList();
        // Both texts are English, yet nothing is offered: the learning language has to be English
        // too.
        QTest::newRow("learning French") << "rich" << en << en << "French" << key << QStringList();
    }
    void speakersFollowTheLanguageRules()
    {
        QFETCH(QString, form);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, learning);
        QFETCH(QString, key);
        QFETCH(QStringList, shown);
        makeService(key, learning);
        Panel panel;
        complete(panel.state(), form, source, target);
        QCOMPARE(panel.speakers(), shown);
        // A visible button could still read the wrong text, so the text it would send is compared
        // as well.
        if (shown.contains(QLatin1String("translation")))
            QCOMPARE(panel.view->translationSpeaker()->text(), hello);
        if (shown.contains(QLatin1String("Natural")))
            QCOMPARE(panel.view->alternativeRows().first()->speaker()->text(), hello);
    }

    void speakersFollowTheKeyAndTheLearningLanguage()
    {
        makeService(QString());
        Panel panel;
        // With English on both sides the original and both rows can be read, so a change of key or
        // language has to reach all the buttons.
        complete(panel.state(), QStringLiteral("rich"), QStringLiteral("English"), QStringLiteral("English"));
        panel.state().setOriginalText(QStringLiteral("Hi, how are you doing?"));
        QCOMPARE(panel.speakers(), QStringList());
        // Kept to show further down that the row is still the same widget after all the changes.
        const QWidget *firstRow = panel.view->alternativeRows().first();

        // Shown as soon as the key is saved, without the view being rebuilt.
        service().setAPIKey(QStringLiteral("key"));
        // Asked before speakers() flushes the view: the new key has to reach an existing button
        // directly.
        QCOMPARE(panel.view->originalSpeaker()->isVisible(), true);
        QCOMPARE(panel.speakers(), (QStringList{"original", "Natural", "Casual"}));
        AppState::shared().setLearningLanguage(QStringLiteral("Spanish"));
        QCOMPARE(panel.speakers(), QStringList());
        AppState::shared().setLearningLanguage(QStringLiteral("English"));
        QCOMPARE(panel.speakers(), (QStringList{"original", "Natural", "Casual"}));
        QCOMPARE(panel.view->alternativeRows().first(), firstRow);
        // A few turns of the event loop let the layout settle before the picture is taken.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        panel.view->grab().save(TestEnv::outputDir() + QStringLiteral("/translate-readaloud-speakers.png"));
        service().setAPIKey(QString());
        QCOMPARE(panel.speakers(), QStringList());
    }

    void speakerTextsFollowTheStream()
    {
        makeService(QStringLiteral("key"));
        peer.setScript(SpeechFixtures::speechReply(QByteArray(2000, '\1'), 2000, 2000));
        Panel panel;
        LiveTranslationState &state = panel.state();
        const QString english = QStringLiteral("I have been living here since two years.");
        state.reset(english, true);
        // The source language is enough for the original's speaker; no translation has arrived
        // yet.
        state.setSourceLanguage(QStringLiteral("English"));
        QCOMPARE(panel.speakers(), QStringList{"original"});
        QCOMPARE(panel.view->originalSpeaker()->text(), english);

        // Reading the original goes on while the translation streams in.
        QTest::mouseClick(panel.view->originalSpeaker(), Qt::LeftButton);
        QCOMPARE(service().playbackPhase(english), Phase::loading());
        const QString reply =
            QStringLiteral("<meta source=\"English\" target=\"German\"/>\n"
                           "<translate label=\"Natural\" note=\"\">Ich wohne hier seit zwei Jahren.</translate>");
        // Feeds the growing reply in steps of ten characters, 10, 20, 30 and so on, so tags are
        // cut at arbitrary places. The target is German, so the original remains the only speaker
        // throughout.
        for (qsizetype end = 10; end < reply.size(); end += 10) {
            state.update(reply.left(end));
            QCOMPARE(panel.speakers(), QStringList{"original"});
        }
        // Updating the translation must neither stop the reading nor reset the look of its button.
        QCOMPARE(service().playbackPhase(english), Phase::loading());
        QCOMPARE(panel.view->originalSpeaker()->toolTip(), QStringLiteral("Loading… click to cancel"));
        service().stop();

        // Into English: the card's speaker appears with the finished text, not while it streams.
        state.reset(spanish, true);
        // The button takes the new original at once, without a flush.
        QCOMPARE(panel.view->originalSpeaker()->text(), spanish);
        for (qsizetype end = 10; end < streamedReply.size(); end += 10) {
            // No speaker may appear in between, even after the opening tag has already named
            // English as the target. The loop stops short of the full reply, and
            // completeTranslation delivers the finished text.
            state.update(streamedReply.left(end));
            QCOMPARE(panel.speakers(), QStringList());
        }
        state.completeTranslation(TaggedOutputParser::parseTranslateOutput(streamedReply), QStringLiteral("German"),
                                  QStringLiteral("English"));
        QCOMPARE(panel.speakers(), QStringList{"translation"});
        QCOMPARE(panel.view->translationSpeaker()->text(), hello);
        // The reading stopped above must not show on this button: it starts out idle.
        QCOMPARE(panel.view->translationSpeaker()->toolTip(), QStringLiteral("Read aloud"));

        // A pinned panel reused for a new capture: the speaker goes until the new text is done.
        state.reset(QStringLiteral("Buenos días"), true);
        QCOMPARE(panel.speakers(), QStringList());
    }

    void spokenWordIsHighlighted_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("speaker");
        // In all three rows the spoken sentence is the same, so one set of word timings serves
        // them; only the place where it is shown differs.
        QTest::newRow("translation card") << "single"
                                          << "Spanish"
                                          << "English"
                                          << "translation";
        QTest::newRow("alternative row") << "rich"
                                         << "Spanish"
                                         << "English"
                                         << "Natural";
        QTest::newRow("original") << "single"
                                  << "English"
                                  << "Spanish"
                                  << "original";
    }
    void spokenWordIsHighlighted()
    {
        QFETCH(QString, form);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, speaker);
        makeService(QStringLiteral("key"));
        // 60000 bytes are 1.25 s of audio at 48000 bytes to the second, just enough to cover the
        // last word, which ends at 1.2 s.
        peer.setScript(SpeechFixtures::speechReply(QByteArray(60000, '\1'), 20000, 1));
        Panel panel;
        complete(panel.state(), form, source, target);
        // complete() leaves the Spanish text as the original, so the two texts are swapped to have
        // the English sentence there.
        if (speaker == QLatin1String("original")) {
            panel.state().setOriginalText(hello);
            panel.state().setTranslatedText(spanish);
        }
        // Called for its side effect: it flushes the view and lets the rows and buttons become
        // visible before they are looked up.
        panel.speakers();

        SpeakButton *button = nullptr;
        SelectableResultText *spoken = nullptr;
        // The text views that must stay unmarked, so that a highlight in the wrong place is
        // noticed.
        QList<SelectableResultText *> others{panel.view->originalText(), panel.view->translationText()};
        if (speaker == QLatin1String("translation")) {
            button = panel.view->translationSpeaker();
            spoken = panel.view->translationText();
        } else if (speaker == QLatin1String("original")) {
            button = panel.view->originalSpeaker();
            spoken = panel.view->originalText();
        } else {
            AlternativeRow *row = panel.view->alternativeRows().first();
            button = row->speaker();
            spoken = row->expressionText();
            // The card of the single form is not shown; the second row reads another text.
            others = {panel.view->originalText(), panel.view->alternativeRows().last()->expressionText()};
        }
        // Takes the spoken view out of the list. In the rich form it is not in there, and the call
        // changes nothing.
        others.removeAll(spoken);
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(service().highlighting(), ReadAloudService::Highlighting::Ready);
        // A run can be answered only while it is open, and it opens some time after the click,
        // once audio has arrived.
        QTRY_VERIFY(!transcriber->open.isEmpty());
        // The words come back in lower case and without punctuation, and still have to be matched
        // to "Hello, how are you?".
        transcriber->finishRun(
            QList<TimedWord>{{"hello", 0.1, 0.4}, {"how", 0.5, 0.7}, {"are", 0.8, 0.9}, {"you", 1.0, 1.2}});
        QTRY_COMPARE(service().playbackPhase(hello), Phase::playing());
        QCOMPARE(button->toolTip(), QStringLiteral("Stop"));

        // Before the first word nothing is marked; then the word under the audio clock.
        output->time = 0.05;
        // Nothing signals that no word was marked, so the view gets a moment in which it could do
        // so wrongly. The first word starts at 0.1 s, after the 0.05 s on the clock.
        QTest::qWait(70);
        QCOMPARE(spoken->highlightedWord(), std::nullopt);
        output->time = 0.55;
        // 0.55 s lies within "how", 0.5 to 0.7 s, which is index 1.
        QTRY_COMPARE(spoken->highlightedWord(), 1);
        for (SelectableResultText *other : others)
            QCOMPARE(other->highlightedWord(), std::nullopt);
        // Applies the pending highlight, so the picture below shows it.
        spoken->flush();
        if (speaker == QLatin1String("translation")) {
            // The speaker playing and "how" marked, for a person to look at.
            panel.view->grab().save(TestEnv::outputDir() + QStringLiteral("/translate-readaloud-highlight.png"));
        }
        output->time = 1.05;
        // The clock jumps from "how" to 1.05 s, inside "you" at index 3. The skipped word does not
        // matter: the mark follows the time and not a count of steps.
        QTRY_COMPARE(spoken->highlightedWord(), 3);

        // Heard to the end: the mark and the playing look go.
        while (!transcriber->open.isEmpty())
            transcriber->finishRun(QList<TimedWord>{});
        // Every buffer heard, also those of chunks still on their way.
        QTRY_VERIFY((output->playAll(), !service().phase()));
        // The last word must not stay marked when playback is over.
        QCOMPARE(spoken->highlightedWord(), std::nullopt);
        QCOMPARE(button->toolTip(), QStringLiteral("Read aloud"));
    }

    void leavingTheScreenStopsReading()
    {
        makeService(QStringLiteral("key"));
        peer.setScript(SpeechFixtures::speechReply(QByteArray(2000, '\1'), 2000, 2000));
        auto panel = std::make_unique<Panel>();
        complete(panel->state(), QStringLiteral("single"), QStringLiteral("Spanish"), QStringLiteral("English"));
        // Brings the finished text and its button into the view before the click.
        panel->view->flush();

        // The panel closing hides the view.
        QTest::mouseClick(panel->view->translationSpeaker(), Qt::LeftButton);
        QCOMPARE(service().playbackPhase(hello), Phase::loading());
        panel->view->hide();
        // Checked directly after hiding, without a turn of the event loop: the reading has to stop
        // within the hide itself.
        QVERIFY(!service().phase());
        QVERIFY(!service().activeText());

        // A tab switch or another history record deletes it.
        panel->view->show();
        QTest::mouseClick(panel->view->translationSpeaker(), Qt::LeftButton);
        QCOMPARE(service().playbackPhase(hello), Phase::loading());
        // Only the view goes; its states live on in the Panel. The destructor has to stop the
        // reading, since no hide was called before.
        panel->view.reset();
        QVERIFY(!service().phase());

        // A view never shown (built and dropped off screen) leaves another reading alone.
        service().speak(QStringLiteral("elsewhere"));
        {
            // Lives only inside this block and is never shown. If its destructor stopped whatever
            // was being read, the text started above would fall silent.
            TranslationContent hidden(panel->state(), *panel->panel.wordLookupState(), &panel->panel,
                                      TranslationContent::Host::HistoryDetail);
        }
        QCOMPARE(service().playbackPhase(QStringLiteral("elsewhere")), Phase::loading());
        // Ends the reading, because the shared service is used again by the next test.
        service().stop();
    }

    void panelTabSwitchAndCloseStopReading()
    {
        makeService(QStringLiteral("key"));
        peer.setScript(SpeechFixtures::speechReply(QByteArray(2000, '\1'), 2000, 2000));
        ResultPanelController &controller = ResultPanelController::shared();
        // A fake takes the place of the monitor for presses outside the panel, so real pointer
        // input cannot close it during the test.
        controller.setOutsidePressMonitor(std::make_unique<FakeOutsidePressMonitor>());
        controller.showPanel(PanelTab::Translate, spanish, true, false, false);
        QVERIFY(controller.panel());
        auto *view = qobject_cast<UnifiedPanelView *>(controller.panel()->content());
        QVERIFY(view);
        // Completes a result and starts reading it. It is used once before the tab switch and once
        // after.
        const auto pressSpeaker = [&] {
            complete(*controller.panelState()->translationState(), QStringLiteral("single"), QStringLiteral("Spanish"),
                     QStringLiteral("English"));
            // Looked up again on every call, because switching tabs deletes the content and an
            // older pointer would dangle.
            auto *content = view->findChild<TranslationContent *>();
            QVERIFY(content);
            content->flush();
            // The button is shown by the layout a little later, and a click on a hidden one would
            // not start anything.
            QTRY_VERIFY(content->translationSpeaker()->isVisible());
            QTest::mouseClick(content->translationSpeaker(), Qt::LeftButton);
            QCOMPARE(service().playbackPhase(hello), Phase::loading());
        };

        pressSpeaker();
        view->selectTab(PanelTab::Grammar);
        // The reading has to be over as soon as the tab has changed, not at some later turn of the
        // event loop.
        QVERIFY(!service().phase());

        view->selectTab(PanelTab::Translate);
        pressSpeaker();
        // The second way out: the panel closes while its Translate tab is still reading.
        controller.dismiss();
        QVERIFY(!service().phase());
        // Lets events posted by the closing run before the next test starts.
        QCoreApplication::processEvents();
    }

    // Real audio into a null sink of a private sound server, real PocketSphinx word timings.
    void realSpeechFromThePanel()
    {
        // Declared first, so the server outlives the panel and everything else in this test.
        PulseTestServer pulse;
        QString error;
        // Without the sound server there is nothing to play into, so the test is skipped and does
        // not fail.
        if (!pulse.start(&error))
            QSKIP(qPrintable(error));
        const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog.");
        const QByteArray clip = SpeechFixtures::spokenPcm(text);
        // 48000 bytes are one second of audio; a shorter clip means that the speech was not made,
        // and the checks on the marks would be pointless.
        QVERIFY2(clip.size() > 48000, "espeak-ng and sox make the speech");
        TestEnv::resetUserFolders();
        // The desktop's output and word timings, as the application puts them in place.
        SharedInstance<SpeechDevices>::replace(LinuxPlatform::makeSpeechDevices());
        AppState::shared().setLearningLanguage(QStringLiteral("English"));
        // The key has to be in the store before loadKey reads it.
        MemorySecretStore::install(QStringLiteral("key"));
        service().loadKey();
        QTRY_COMPARE(service().apiKey(), QStringLiteral("key"));
        // The audio device turns up some time after the server has started, and playback needs it.
        QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::defaultAudioOutput().isNull(), 10000);
        peer.setScript(SpeechFixtures::speechReply(clip, 4801, 20));

        Panel panel;
        panel.state().reset(QStringLiteral("El rápido zorro marrón salta sobre el perro perezoso."), true);
        panel.state().setSourceLanguage(QStringLiteral("Spanish"));
        panel.state().setTargetLanguage(QStringLiteral("English"));
        // The translation is exactly the sentence that was spoken into the clip, so the word
        // timings can be matched to the text on screen.
        panel.state().setTranslatedText(text);
        panel.state().setIsComplete(true);
        QCOMPARE(panel.speakers(), QStringList{"translation"});

        QList<std::optional<Phase>> phases;
        QList<int> marked;
        // Owns both connections. It is declared after the lists and the panel, so it is destroyed
        // before them and no signal reaches a lambda whose captures are gone.
        QObject listener;
        connect(&service(), &ReadAloudService::phaseChanged, &listener, [&] { phases.append(service().phase()); });
        // Reads the mark from the text view and not from the service, so the whole way to the
        // screen is covered. Changes to no word are left out.
        connect(&service(), &ReadAloudService::highlightedWordChanged, &listener, [&] {
            if (const std::optional<int> word = panel.view->translationText()->highlightedWord())
                marked.append(*word);
        });
        QTest::mouseClick(panel.view->translationSpeaker(), Qt::LeftButton);
        // Loading, playing and the return to no phase make three changes. The sentence plays in
        // real time, hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(phases.size() >= 3 && !phases.last(), 30000);
        QCOMPARE(phases.first(), Phase::loading());
        QCOMPARE(phases.at(1), Phase::playing());
        // More than three would mean that playback fell back to loading or started again.
        QCOMPARE(phases.size(), 3);
        QStringList words;
        for (int word : std::as_const(marked))
            words << QString::number(word);
        qInfo("[Corvane] words marked while the sentence played: %s", qPrintable(words.join(u' ')));
        // Where word timings are not available the sentence is still read, only without marks, so
        // the marks are checked only when highlighting is ready.
        if (service().highlighting() == ReadAloudService::Highlighting::Ready) {
            QVERIFY(!marked.isEmpty());
            // The mark may skip a word or stay on one, but must not move back.
            QVERIFY(std::is_sorted(marked.begin(), marked.end()));
            // The sentence has nine words, so the last index is 8.
            QVERIFY(marked.last() <= 8);
        }
        QCOMPARE(panel.view->translationText()->highlightedWord(), std::nullopt);
        // Drops the service and its real output while the sound server is still running; the next
        // use starts with a new service.
        SharedInstance<ReadAloudService>::reset();
    }
};

// Widgets need the full application object, unlike the client and timeline tests.
QTEST_MAIN(TranslationReadAloudTest)
#include "tst_translationreadaloud.moc"
