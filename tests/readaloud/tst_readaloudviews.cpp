/*
 * Puts the speaker button and the settings page on screen as real widgets and checks what they
 * show while the shared ReadAloudService changes beneath them. The widget tests first call
 * freshService, which clears the user folders, installs an in-memory secret store and a fake audio
 * output, and loads the key. Speech and key checks go to a scripted local peer, whose address is
 * put into the environment before the tests run. The service and AppState are shared objects that
 * outlive a single test, so a test has to set up or put back what it depends on.
 */
#include "SpeechFixtures.h"
#include "core/AppState.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/ReadAloudSettings.h"
#include "readaloud/SpeakButton.h"
#include "support/testenv.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

using Phase = ReadAloudService::Phase;
// QTest data columns hold their values by meta-type, so the optional phase is declared as one for
// helpText.
Q_DECLARE_METATYPE(std::optional<ReadAloudService::Phase>)

class ReadAloudViewsTest : public QObject
{
    Q_OBJECT

    ScriptedHttpPeer peer;
    MemorySecretStore *store = nullptr;

    // The folders and the secret store are replaced before loadKey, so the load finds the given
    // key and not one left by an earlier test. An empty key stands for having none stored. Loading
    // finishes through the event loop, hence the wait.
    void freshService(const QString &key)
    {
        TestEnv::resetUserFolders();
        store = MemorySecretStore::install(key);
        ReadAloudService::shared().setAudioOutput(std::make_unique<FakeAudioOutput>());
        ReadAloudService::shared().loadKey();
        QTRY_VERIFY(ReadAloudService::shared().isKeyLoaded());
    }

    // The root must be shown first: isVisible is false for a child of a hidden window, and the
    // list would come back empty. Labels are found at every depth.
    static QStringList visibleTexts(QWidget *root)
    {
        QStringList texts;
        for (QLabel *label : root->findChildren<QLabel *>()) {
            if (label->isVisible() && !label->text().isEmpty())
                texts.append(label->text());
        }
        return texts;
    }

private Q_SLOTS:
    void initTestCase() { qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8()); }

    void helpText_data()
    {
        QTest::addColumn<std::optional<Phase>>("phase");
        QTest::addColumn<QString>("help");
        // No phase means that this text is not the one being read, and the label handed in is used
        // as it is.
        QTest::newRow("idle") << std::optional<Phase>() << QStringLiteral("Read aloud");
        QTest::newRow("loading") << std::optional<Phase>(Phase::loading())
                                 << QStringLiteral("Loading… click to cancel");
        QTest::newRow("playing") << std::optional<Phase>(Phase::playing()) << QStringLiteral("Stop");
        // The message goes in unchanged, so its own break adds a line: the result has three,
        // ending with the hint to click.
        QTest::newRow("failed, message with a line break")
            << std::optional<Phase>(Phase::failed(QStringLiteral("a\nb")))
            << QStringLiteral("Couldn't read aloud: a\nb\nClick to try again.");
    }
    void helpText()
    {
        QFETCH(std::optional<Phase>, phase);
        QFETCH(QString, help);
        QCOMPARE(SpeakButton::helpText(phase, QStringLiteral("Read aloud")), help);
    }

    void buttonAppearsWithTheKeyAndFollowsItsText()
    {
        freshService(QString());
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        // This button starts without a parent and gets row as its parent when the layout takes it;
        // the other has it from the start. Both must keep themselves hidden when row is shown, and
        // row deletes both.
        auto *first = new SpeakButton(QStringLiteral("one"));
        auto *second = new SpeakButton(QStringLiteral("two"), &row);
        layout->addWidget(first);
        layout->addWidget(second);
        row.show();
        QVERIFY(!first->isVisible());
        QVERIFY(!second->isVisible());
        QCOMPARE(first->size(), QSize(18, 18));

        peer.setScript(SpeechFixtures::speechReply(QByteArray(2000, '\1'), 2000, 400));
        ReadAloudService::shared().setAPIKey(QStringLiteral("key"));
        // Checked without a turn of the event loop: setting the key has to show the buttons at
        // once.
        QVERIFY(first->isVisible());
        QVERIFY(second->isVisible());
        QCOMPARE(first->toolTip(), QStringLiteral("Read aloud"));
        // The bundled speaker symbol is drawn (the icons come from a static library's resources).
        const QImage idle = first->grab().toImage();
        // The corner pixel is taken as the background, and a single differing pixel anywhere
        // counts as a drawn symbol.
        const QRgb background = idle.pixel(0, 0);
        bool inked = false;
        for (int y = 0; y < idle.height(); ++y)
            for (int x = 0; x < idle.width(); ++x)
                inked = inked || idle.pixel(x, y) != background;
        QVERIFY(inked);

        QTest::mouseClick(first, Qt::LeftButton);
        QCOMPARE(first->toolTip(), QStringLiteral("Loading… click to cancel"));
        QCOMPARE(second->toolTip(), QStringLiteral("Read aloud"));
        // The service reads one text at a time, so starting the second takes the first back to
        // idle. Another click on a loading button cancels it.
        QTest::mouseClick(second, Qt::LeftButton);
        QCOMPARE(first->toolTip(), QStringLiteral("Read aloud"));
        QCOMPARE(second->toolTip(), QStringLiteral("Loading… click to cancel"));
        QTest::mouseClick(second, Qt::LeftButton);
        QCOMPARE(second->toolTip(), QStringLiteral("Read aloud"));
        row.grab().save(TestEnv::outputDir() + QStringLiteral("/speakbuttons.png"));
    }

    void settingsSaveRules()
    {
        freshService(QStringLiteral("stored"));
        ReadAloudSettings settings;
        settings.show();
        QCOMPARE(settings.draftKey(), QStringLiteral("stored"));
        QVERIFY(!settings.canSave());
        // White space around the key is ignored, so this draft still equals the stored key and
        // there is nothing to save.
        settings.setDraftKey(QStringLiteral(" stored\n"));
        QVERIFY(!settings.canSave());

        peer.setReply(500, "oops");
        settings.setDraftKey(QStringLiteral("other"));
        settings.save();
        // Saving is blocked while the check runs, although the draft differs from the stored key.
        QVERIFY(!settings.canSave());
        // The reply is no JSON, so the message falls back to the status code. The extra
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QTRY_COMPARE(settings.keyStatus(),
                     (ReadAloudSettings::KeyStatus{ReadAloudSettings::KeyStatusKind::NotSaved,
                                                   QStringLiteral("couldn't check the key (HTTP 500)")}));
        QVERIFY(visibleTexts(&settings).contains(QStringLiteral("Not saved: couldn't check the key (HTTP 500)")));
        QCOMPARE(ReadAloudService::shared().apiKey(), QStringLiteral("stored"));
        // Editing the draft clears the status, which spoke of the previous one.
        settings.setDraftKey(QStringLiteral("other2"));
        QVERIFY(!settings.keyStatus());

        // A reset during a check stores nothing and shows the stored key again.
        peer.setReply(200, "{}");
        settings.save();
        settings.resetDraft();
        // A fixed wait, since nothing signals that a dropped check had no effect; the reply gets
        // time to arrive and be ignored.
        QTest::qWait(200);
        QVERIFY(!settings.keyStatus());
        QCOMPARE(settings.draftKey(), QStringLiteral("stored"));
        QCOMPARE(ReadAloudService::shared().apiKey(), QStringLiteral("stored"));

        // Saving an empty draft over a stored key removes it. Afterwards draft and stored key are
        // both empty, so saving is off again.
        settings.setDraftKey(QString());
        settings.save();
        QTRY_COMPARE(settings.keyStatus(),
                     (ReadAloudSettings::KeyStatus{ReadAloudSettings::KeyStatusKind::Removed, {}}));
        QCOMPARE(ReadAloudService::shared().apiKey(), QString());
        QVERIFY(!settings.canSave());
        settings.grab().save(TestEnv::outputDir() + QStringLiteral("/readaloud-settings.png"));
    }

    void settingsNotesAndVoices()
    {
        freshService(QStringLiteral("stored"));
        ReadAloudSettings settings;
        settings.show();
        const QString english = QStringLiteral("Read Aloud supports English only for now — the speaker button appears "
                                               "when your learning language is English.");
        QVERIFY(!visibleTexts(&settings).contains(english));
        // The note compares the exact spelling: the lower-case name brings it up. The usual
        // spelling is put back below because AppState is shared with the later tests.
        AppState::shared().setLearningLanguage(QStringLiteral("english"));
        QVERIFY(visibleTexts(&settings).contains(english));
        AppState::shared().setLearningLanguage(QStringLiteral("English"));

        auto *picker = settings.findChild<QComboBox *>();
        QCOMPARE(picker->count(), 30);
        // The default voice is selected although it is not the first entry of the list.
        QCOMPARE(picker->currentText(), QStringLiteral("Puck — Upbeat (default)"));
        QCOMPARE(picker->itemText(0), QStringLiteral("Zephyr — Bright"));
        QCOMPARE(ReadAloudSettings::voiceEntry(QStringLiteral("Kore"), QStringLiteral("Firm")),
                 QStringLiteral("Kore — Firm"));

        // Takes the first label that findChild reaches, so a label placed ahead of the key label
        // would break the width checks.
        auto *keyLabel = settings.findChild<QLabel *>();
        QCOMPARE(keyLabel->width(), 140);
        settings.resize(520, settings.sizeHint().height());
        settings.grab().save(TestEnv::outputDir() + QStringLiteral("/readaloud-settings-with-key.png"));
        // The label column grows with the text: at body size 26 it is twice as wide, 280 instead
        // of 140.
        settings.setBodySize(26);
        QCOMPARE(keyLabel->width(), 280);
    }
};

QTEST_MAIN(ReadAloudViewsTest)
#include "tst_readaloudviews.moc"
