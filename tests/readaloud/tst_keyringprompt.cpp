/*
 * Checks that a key write is reported by its real outcome when the keyring prompts, refuses or is
 * gone. A fake Secret Service sits on a private bus: setKeyring() picks its behaviour,
 * completePrompt() answers its prompt and secrets() shows what it holds. The first tests drive
 * LibsecretStore alone, the last one goes through ReadAloudService and the visible settings form.
 * The fake and its secrets live through the whole run, so the table tests name their accounts
 * after their rows to keep results apart.
 */
#include "SpeechFixtures.h"
#include "platform/secret/LibsecretStore.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/ReadAloudSettings.h"
#include "support/FakeSecretService.h"
#include "support/SessionBus.h"
#include "support/testenv.h"

#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using Keyring = FakeSecretService::Keyring;
using Kind = ReadAloudSettings::KeyStatusKind;
// Lets the enum travel through the QVariant columns of the data tables and QFETCH.
Q_DECLARE_METATYPE(FakeSecretService::Keyring)

// libsecret against a Secret Service on a private bus that asks before it stores and may be told
// no: the key is reported saved only once the keyring kept it, and otherwise why not.
class KeyringPromptTest : public QObject
{
    Q_OBJECT

    static inline const QString noDefault =
        QStringLiteral("The keyring did not store the key: it has no default keyring (was the prompt to create one "
                       "dismissed?).");
    // The messages are compared as whole strings, so a change of wording in the store must be made
    // here too. The first table spells this one and the refusal out again.
    static inline const QString locked = QStringLiteral("The keyring did not store the key: it is locked.");
    static inline const QString refused = QStringLiteral("The keyring refused to store the key.");

    // Declared before the keyring, so it is destroyed after it: members go in reverse order, and
    // the fake never outlives its bus.
    SessionBus bus;
    // Created in initTestCase(), because the address it needs exists only once the bus has
    // started.
    std::unique_ptr<FakeSecretService> keyring;
    ScriptedHttpPeer peer;

    // The store is replaced before loadKey(), so that the lookup goes to this LibsecretStore.
    // Waiting for the load to end keeps a late answer from changing the key in the middle of a
    // test.
    void freshService()
    {
        TestEnv::resetUserFolders();
        SharedInstance<SecretStore>::replace(std::make_unique<LibsecretStore>());
        ReadAloudService::shared().loadKey();
        QTRY_VERIFY_WITH_TIMEOUT(ReadAloudService::shared().isKeyLoaded(), 15000);
    }

    // Collects what a user could read at this moment. isVisible() is true only when the ancestors
    // are shown as well, so the form must have been shown before this returns anything.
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
    void initTestCase()
    {
        QString error;
        // The order of these steps is fixed: the bus has to run before it has an address, and both
        // the environment variable and the fake need that address.
        QVERIFY2(bus.start(&error, SessionBus::Services::NothingActivatable), qPrintable(error));
        // libsecret finds the session bus here on its first call.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        keyring = std::make_unique<FakeSecretService>(bus.address());
        QVERIFY(keyring->isRegistered());
        qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8());
    }

    void cleanupTestCase()
    {
        // The shared store and service go first, while the keyring they talk to is still there.
        SharedInstances::resetAll();
        keyring.reset();
    }

    // Here prompts says whether the row has to wait for a prompt, and dismiss how it is answered.
    // An empty error means the key must have been kept, so the "locked, unlocked" row expects a
    // prompt, a yes and a stored key.
    void storeAnswersWhatTheKeyringDid_data()
    {
        QTest::addColumn<Keyring>("state");
        QTest::addColumn<bool>("prompts");
        QTest::addColumn<bool>("dismiss");
        QTest::addColumn<QString>("error");

        QTest::newRow("no default collection, prompt dismissed") << Keyring::NoDefault << true << true << noDefault;
        QTest::newRow("no default collection, created") << Keyring::NoDefault << true << false << QString();
        QTest::newRow("locked, prompt dismissed")
            << Keyring::Locked << true << true << QStringLiteral("The keyring did not store the key: it is locked.");
        QTest::newRow("locked, unlocked") << Keyring::Locked << true << false << QString();
        QTest::newRow("refusing") << Keyring::Refusing << false << false
                                  << QStringLiteral("The keyring refused to store the key.");
        QTest::newRow("open") << Keyring::Open << false << false << QString();
    }

    void storeAnswersWhatTheKeyringDid()
    {
        QFETCH(Keyring, state);
        QFETCH(bool, prompts);
        QFETCH(bool, dismiss);
        QFETCH(QString, error);

        LibsecretStore store;
        keyring->setKeyring(state);
        // Each row gets its own account. Otherwise a key stored by "no default collection,
        // created" would still be there when "locked, prompt dismissed" checks that nothing was
        // kept.
        const QString account = QString::fromLatin1(QTest::currentDataTag());
        // Both spies are connected before the write, so no signal can slip past them.
        QSignalSpy written(&store, &SecretStore::writeFinished);
        QSignalSpy shown(keyring.get(), &FakeSecretService::promptShown);
        const int request = store.write(account, QStringLiteral("k3y"));
        if (prompts) {
            QVERIFY(shown.wait(15000));
            // Nothing is reported while the keyring still asks.
            QCoreApplication::processEvents();
            QCOMPARE(written.count(), 0);
            keyring->completePrompt(dismiss);
        }
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 15000);
        QCOMPARE(written.first().at(0).toInt(), request);
        QCOMPARE(written.first().at(1).toString(), error);
        // Report and reality must agree: the account exists exactly when no error was given.
        QCOMPARE(keyring->secrets().contains(account), error.isEmpty());
        if (error.isEmpty())
            QCOMPARE(keyring->secrets().value(account), QByteArray("k3y"));
    }

    void aRefusedKeyLeavesTheOneBefore_data()
    {
        QTest::addColumn<Keyring>("state");
        QTest::addColumn<bool>("prompts");
        QTest::addColumn<QString>("error");

        QTest::newRow("refusing") << Keyring::Refusing << false << refused;
        QTest::newRow("locked, prompt dismissed") << Keyring::Locked << true << locked;
        QTest::newRow("no default collection, prompt dismissed") << Keyring::NoDefault << true << noDefault;
    }

    // A new key the keyring will not take must not cost the one it holds.
    void aRefusedKeyLeavesTheOneBefore()
    {
        QFETCH(Keyring, state);
        QFETCH(bool, prompts);
        QFETCH(QString, error);

        LibsecretStore store;
        // The prefix separates these accounts from those of the previous test, which has rows of
        // the same name: "locked, prompt dismissed" becomes "kept, locked, prompt dismissed".
        const QString account = QStringLiteral("kept, ") + QString::fromLatin1(QTest::currentDataTag());
        QSignalSpy written(&store, &SecretStore::writeFinished);
        QSignalSpy read(&store, &SecretStore::readFinished);
        QSignalSpy shown(keyring.get(), &FakeSecretService::promptShown);
        // An open keyring takes the first key without asking, which gives the second write
        // something to lose.
        keyring->setKeyring(Keyring::Open);
        store.write(account, QStringLiteral("first-key"));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 15000);
        QCOMPARE(written.first().at(1).toString(), QString());
        QCOMPARE(keyring->secrets().value(account), QByteArray("first-key"));

        // Only now does the keyring turn unwilling, so the second write alone meets the row's
        // state.
        keyring->setKeyring(state);
        const int request = store.write(account, QStringLiteral("second-key"));
        if (prompts) {
            QVERIFY(shown.wait(15000));
            // In these rows true dismisses the prompt, so every row ends in an error.
            keyring->completePrompt(true);
        }
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 2, 15000);
        QCOMPARE(written.last().at(0).toInt(), request);
        QCOMPARE(written.last().at(1).toString(), error);
        // Checked apart from the value, so that a failure tells a lost entry from an overwritten
        // one.
        QVERIFY(keyring->secrets().contains(account));
        QCOMPARE(keyring->secrets().value(account), QByteArray("first-key"));

        // Opened again so that the read needs no prompt. It goes through the store, to show that
        // the old key is still reachable by the application and not just present in the fake.
        keyring->setKeyring(Keyring::Open);
        const int lookup = store.read(account);
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), 1, 15000);
        QCOMPARE(read.first().at(0).toInt(), lookup);
        QCOMPARE(read.first().at(1).value<std::optional<QString>>(),
                 std::optional<QString>(QStringLiteral("first-key")));
        // The third argument is the error of the read; a found key comes with none.
        QCOMPARE(read.first().at(2).toString(), QString());
    }

    // A keyring that left the bus is said to be missing, not to have refused.
    void aKeyringGoneFromTheBusIsSaidToBeMissing()
    {
        LibsecretStore store;
        QSignalSpy written(&store, &SecretStore::writeFinished);
        QVERIFY(keyring->setOnBus(false));
        // Puts the keyring back on the bus even when a check below fails and returns early.
        // Without it the tests that follow would find no keyring at all.
        const auto back = qScopeGuard([this] { keyring->setOnBus(true); });
        store.write(QStringLiteral("gone"), QStringLiteral("k3y"));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 15000);
        QCOMPARE(written.first().at(1).toString(), SecretStore::unavailableMessage());
    }

    void settingsSayWhyTheKeyWasNotSaved()
    {
        // The state is set before the save, so the first attempt leads to a prompt to create a
        // keyring.
        keyring->setKeyring(Keyring::NoDefault);
        freshService();
        ReadAloudService &service = ReadAloudService::shared();
        ReadAloudSettings settings;
        settings.resize(560, settings.sizeHint().height());
        settings.show();
        // This one spy serves both attempts: wait() returns only for a signal that arrives after
        // it was called, so the second wait needs a second prompt.
        QSignalSpy shown(keyring.get(), &FakeSecretService::promptShown);

        // This reply stays in place for the rest of the test, so each of the three saves passes
        // the key check and its outcome depends on the keyring alone.
        peer.setReply(200, "{}");
        settings.setDraftKey(QStringLiteral("good-key"));
        settings.save();
        QCOMPARE(settings.keyStatus()->kind, Kind::Checking);
        QVERIFY(shown.wait(15000));
        // The check passed, the keyring asks for a password: not saved yet.
        QCOMPARE(settings.keyStatus()->kind, Kind::Saving);
        QVERIFY(visibleTexts(&settings).contains(QStringLiteral("Saving the key in your keyring…")));
        // No second save may start while the first is still waiting for an answer.
        QVERIFY(!settings.canSave());
        keyring->completePrompt(true);

        QTRY_COMPARE_WITH_TIMEOUT(settings.keyStatus(), (ReadAloudSettings::KeyStatus{Kind::NotSaved, noDefault}),
                                  15000);
        QVERIFY(visibleTexts(&settings).contains(QStringLiteral("Not saved: ") + noDefault));
        // Said once, in the status line.
        QCOMPARE(visibleTexts(&settings).filter(noDefault).size(), 1);
        QVERIFY(!keyring->secrets().contains(QStringLiteral("gemini-api-key")));
        // The key the keyring did not keep is not used (read aloud has none, as before), and it
        // can be saved again from the field that still holds it.
        QCOMPARE(service.apiKey(), QString());
        QVERIFY(!service.isAvailable());
        QVERIFY(service.isKeyUnsaved());
        QCOMPARE(settings.draftKey(), QStringLiteral("good-key"));
        QVERIFY(settings.canSave());
        // At a fixed width the long reason may wrap onto more lines, so the form is made tall
        // enough for it before the picture is taken.
        settings.resize(560, qMax(settings.sizeHint().height(), settings.heightForWidth(560)));
        settings.grab().save(TestEnv::outputDir() + QStringLiteral("/readaloud-key-not-saved.png"));

        // Saved again without touching the draft: the failed attempt must not have cleared or
        // locked the field.
        settings.save();
        QVERIFY(shown.wait(15000));
        QCOMPARE(settings.keyStatus()->kind, Kind::Saving);
        keyring->completePrompt(false);
        QTRY_COMPARE_WITH_TIMEOUT(settings.keyStatus(), (ReadAloudSettings::KeyStatus{Kind::Saved, {}}), 15000);
        QVERIFY(visibleTexts(&settings).contains(QStringLiteral("Key verified and saved")));
        QCOMPARE(keyring->secrets().value(QStringLiteral("gemini-api-key")), QByteArray("good-key"));
        QCOMPARE(service.apiKey(), QStringLiteral("good-key"));
        QVERIFY(!service.isKeyUnsaved());
        // The draft now equals the key in use, so there is nothing left to save.
        QVERIFY(!settings.canSave());

        // A refusal without a prompt is said as plainly.
        keyring->setKeyring(Keyring::Refusing);
        settings.setDraftKey(QStringLiteral("other-key"));
        settings.save();
        QTRY_COMPARE_WITH_TIMEOUT(settings.keyStatus(), (ReadAloudSettings::KeyStatus{Kind::NotSaved, refused}), 15000);
        // The refused key is not used; the one saved before is still in the keyring, and in use.
        QCOMPARE(keyring->secrets().value(QStringLiteral("gemini-api-key")), QByteArray("good-key"));
        QCOMPARE(service.apiKey(), QStringLiteral("good-key"));
        keyring->setKeyring(Keyring::Open);
    }
};

QTEST_MAIN(KeyringPromptTest)
#include "tst_keyringprompt.moc"
