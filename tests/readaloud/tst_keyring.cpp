/*
 * Exercises the real libsecret store directly and then through the settings form, and checks each
 * outcome with the separate secret-tool program, so the store is never its own witness. One
 * environment variable splits the run: unset, the first two tests run and the last one skips; set,
 * it is the other way round. Order matters between the first two, because the settings test
 * expects no key at the start and storeReadAndClear ends by removing its own.
 */
#include "SpeechFixtures.h"
#include "platform/Preferences.h"
#include "platform/secret/LibsecretStore.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/ReadAloudSettings.h"
#include "support/testenv.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// The key in a real Secret Service (gnome-keyring inside a private session bus, see
// in-keyring-session.sh), saved through the settings section against a loopback service.
class KeyringTest : public QObject
{
    Q_OBJECT

    ScriptedHttpPeer peer;

    // Asks the keyring from another process, waiting at most 10 seconds. A missing entry prints
    // nothing, so an absent key reads as an empty string and can be compared with QString().
    static QString lookup()
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.dunvik.corvane"),
                    QStringLiteral("account"), QStringLiteral("gemini-api-key")});
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    static bool expectNoKeyring() { return qEnvironmentVariableIsSet("CORVANE_EXPECT_NO_KEYRING"); }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any test asks for the shared service, so that key checks go to the loopback
        // peer.
        qputenv("CORVANE_SPEECH_URL", peer.baseUrl().toUtf8());
        SharedInstance<SecretStore>::replace(std::make_unique<LibsecretStore>());
    }

    void storeReadAndClear()
    {
        if (expectNoKeyring())
            QSKIP("no keyring in this run");
        SecretStore &store = SecretStore::shared();
        QSignalSpy written(&store, &SecretStore::writeFinished);
        QSignalSpy read(&store, &SecretStore::readFinished);
        // The second write is issued without waiting for the first. Both must report back, and the
        // later one must win.
        store.write(QStringLiteral("gemini-api-key"), QStringLiteral("s3cr3t-κλειδί"));
        store.write(QStringLiteral("gemini-api-key"), QStringLiteral("second"));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 2, 15000);
        // The second signal argument is the error text; empty means the write succeeded.
        QCOMPARE(written.last().at(1).toString(), QString());
        QCOMPARE(lookup(), QStringLiteral("second"));
        const int request = store.read(QStringLiteral("gemini-api-key"));
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), 1, 15000);
        // read() returns a request number and the signal carries it back first, which is how an
        // answer is matched to its question.
        QCOMPARE(read.first().at(0).toInt(), request);
        QCOMPARE(read.first().at(1).value<std::optional<QString>>(), std::optional<QString>(QStringLiteral("second")));
        // Writing nullopt removes the entry. It reports through writeFinished like any other
        // write, hence the count of 3.
        store.write(QStringLiteral("gemini-api-key"), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 3, 15000);
        QCOMPARE(lookup(), QString());
    }

    void settingsSaveChecksThenStores()
    {
        if (expectNoKeyring())
            QSKIP("no keyring in this run");
        ReadAloudService &service = ReadAloudService::shared();
        service.loadKey();
        QTRY_VERIFY(service.isKeyLoaded());
        ReadAloudSettings settings;
        QVERIFY(!settings.canSave());

        peer.setReply(401, R"({"error":{"message":"API key not valid."}})");
        settings.setDraftKey(QStringLiteral("bad-key"));
        settings.save();
        // Checking is set inside save() itself, before the event loop can deliver the peer's
        // answer.
        QCOMPARE(settings.keyStatus()->kind, ReadAloudSettings::KeyStatusKind::Checking);
        QTRY_COMPARE(settings.keyStatus(),
                     (ReadAloudSettings::KeyStatus{ReadAloudSettings::KeyStatusKind::NotSaved,
                                                   QStringLiteral("API key not valid.")}));
        // A key the service rejects must reach neither the running service nor the keyring.
        QCOMPARE(service.apiKey(), QString());
        QCOMPARE(lookup(), QString());

        peer.setReply(200, "{}");
        // The spaces and newline around the key are trimmed before it is used and stored, so
        // "good-key" is expected everywhere below.
        settings.setDraftKey(QStringLiteral("  good-key \n"));
        // Editing the draft clears the verdict on the previous key.
        QVERIFY(!settings.keyStatus());
        settings.save();
        QTRY_COMPARE(settings.keyStatus(), (ReadAloudSettings::KeyStatus{ReadAloudSettings::KeyStatusKind::Saved, {}}));
        QCOMPARE(service.apiKey(), QStringLiteral("good-key"));
        QTRY_COMPARE_WITH_TIMEOUT(lookup(), QStringLiteral("good-key"), 15000);
        QVERIFY(!settings.canSave());
        // Never in the preferences file.
        QFile preferences(Preferences::standardFilePath());
        if (preferences.open(QIODevice::ReadOnly))
            QVERIFY(!preferences.readAll().contains("good-key"));

        // A new service reads it back from the keyring.
        SharedInstance<ReadAloudService>::reset();
        ReadAloudService::shared().loadKey();
        QTRY_COMPARE_WITH_TIMEOUT(ReadAloudService::shared().apiKey(), QStringLiteral("good-key"), 15000);

        ReadAloudSettings again;
        // While a key is held, an emptied field is a change that can be saved, and saving it means
        // removal.
        again.setDraftKey(QString());
        QVERIFY(again.canSave());
        again.save();
        QTRY_COMPARE(again.keyStatus(), (ReadAloudSettings::KeyStatus{ReadAloudSettings::KeyStatusKind::Removed, {}}));
        QTRY_COMPARE_WITH_TIMEOUT(lookup(), QString(), 15000);
    }

    void noKeyringIsAClearError()
    {
        if (!expectNoKeyring())
            QSKIP("runs without a session bus");
        ReadAloudService &service = ReadAloudService::shared();
        service.loadKey();
        // Loaded means that the lookup has ended, not that it found a key: it turns true here
        // although the keyring could not be reached.
        QTRY_VERIFY_WITH_TIMEOUT(service.isKeyLoaded(), 30000);
        QCOMPARE(service.apiKey(), QString());
        QVERIFY(service.keyringError().startsWith(SecretStore::unavailableMessage()));
        // A key the keyring cannot keep is not used, and the error stays visible.
        service.setAPIKey(QStringLiteral("session-key"));
        QTRY_VERIFY_WITH_TIMEOUT(service.isKeyUnsaved(), 30000);
        QCOMPARE(service.apiKey(), QString());
        // Said as a missing keyring, not as a keyring that refused.
        QCOMPARE(service.keyringError(), SecretStore::unavailableMessage());
    }
};

QTEST_MAIN(KeyringTest)
#include "tst_keyring.moc"
