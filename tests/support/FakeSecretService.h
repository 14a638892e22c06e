#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

// Just enough of org.freedesktop.secrets on a test's private bus for libsecret to store, look up
// and clear, with a keyring that refuses to store in the ways a real one does: no default
// collection (a prompt to create one), a locked collection (a prompt to unlock it) or a plain
// refusal. A prompt stays open until the test completes it, so a test can look at what the user
// sees meanwhile. The keyring's state only decides what storing does: the items already kept are
// always found, unlocked, and can be read and deleted.
class FakeSecretService : public QDBusVirtualObject
{
    Q_OBJECT
public:
    enum class Keyring {
        Open, // stores every item
        NoDefault, // no default collection: storing asks to create one
        Locked, // the default collection is locked: storing asks to unlock it
        Refusing, // every store is refused with an error
    };

    // Connects to the bus at address and takes the service's name; isRegistered() says whether
    // it worked.
    explicit FakeSecretService(const QString &address, QObject *parent = nullptr);
    ~FakeSecretService() override;

    bool isRegistered() const { return m_registered; }
    void setKeyring(Keyring keyring) { m_keyring = keyring; }
    // Gives up or takes back the service's name, as a keyring daemon that quits or starts again.
    bool setOnBus(bool on);

    // The open prompt, if any, answers: dismissed, or done (creates or unlocks the collection).
    void completePrompt(bool dismissed);
    bool isPromptOpen() const { return !m_openPrompt.isEmpty(); }
    // Secrets held now by their "account" attribute.
    QHash<QString, QByteArray> secrets() const;

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

Q_SIGNALS:
    void promptShown();

private:
    enum class PromptFor { CreateCollection, Unlock };

    struct Item
    {
        QMap<QString, QString> attributes;
        QByteArray value;
        QString contentType;
    };

    QString newPrompt(PromptFor purpose);
    bool createItem(const QDBusMessage &message);
    bool searchItems(const QDBusMessage &message);
    bool getSecrets(const QDBusMessage &message);

    QDBusConnection m_connection;
    bool m_registered = false;
    Keyring m_keyring = Keyring::Open;
    QHash<QString, PromptFor> m_prompts;
    QString m_openPrompt;
    int m_lastObject = 0;
    // By object path.
    QMap<QString, Item> m_items;
};
