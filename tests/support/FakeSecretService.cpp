/*
 * Plays a small keyring daemon over D-Bus from a single virtual object. Calls to the root path and
 * the paths below it arrive in handleMessage(), which picks a branch by interface and member and
 * sends the reply itself. Items live in one map keyed by object path, which the storing,
 * searching, reading and deleting calls share. When storing fails for lack of an open collection,
 * the client asks for a prompt, calls Prompt on its path and waits for the Completed signal, which
 * completePrompt() sends after opening the keyring or on dismissal.
 */
#include "support/FakeSecretService.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {
const QString Root = QStringLiteral("/org/freedesktop/secrets");
const QString ServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString CollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString ItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString PromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString Collection = Root + QStringLiteral("/collection/login");

// The Secret Service writes "no object" as "/", since an object path on the bus cannot be empty.
// In a reply's prompt position it means that no prompt is needed.
QDBusObjectPath none()
{
    return QDBusObjectPath(QStringLiteral("/"));
}

// A secret as it crosses the bus, (oayays): the session, its parameters (none in a plain
// session), the value and its content type.
struct WireSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// QtDBus derives the type's signature from what this operator writes, so the field order is the
// wire format and has to stay the same as in the reading operator below.
QDBusArgument &operator<<(QDBusArgument &argument, const WireSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, WireSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// GetSecrets' answer, a{o(oayays)}.
using WireSecrets = QMap<QDBusObjectPath, WireSecret>;

// Items that carry every attribute of the query (an empty query finds them all).
bool matches(const QMap<QString, QString> &attributes, const QMap<QString, QString> &query)
{
    // Attributes the item has beyond the query do not matter: an item with account=a and kind=b is
    // found by account=a, but not by account=a and kind=c.
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        const auto found = attributes.constFind(it.key());
        if (found == attributes.cend() || *found != it.value())
            return false;
    }
    return true;
}
}

FakeSecretService::FakeSecretService(const QString &address, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_connection(QDBusConnection::connectToBus(address, QStringLiteral("fake-secret-service")))
{
    // Both types have to be registered before a message carries them, or QtDBus can neither
    // marshal nor demarshal them.
    qDBusRegisterMetaType<WireSecret>();
    qDBusRegisterMetaType<WireSecrets>();
    // SubPath brings calls for collections, items, prompts and sessions to this one object. The
    // name is taken last, so a client that sees it already finds the objects behind it; a failure
    // at one step skips the rest.
    m_registered = m_connection.isConnected()
        && m_connection.registerVirtualObject(Root, this, QDBusConnection::SubPath)
        && m_connection.registerService(QStringLiteral("org.freedesktop.secrets"));
}

FakeSecretService::~FakeSecretService()
{
    // The connection name is fixed, so it has to be given up here before another instance can
    // connect to a bus of its own.
    m_connection.unregisterObject(Root);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-secret-service"));
}

// Only the name comes and goes: the connection, the items, the prompts and the keyring's state
// outlast the absence.
bool FakeSecretService::setOnBus(bool on)
{
    const QString name = QStringLiteral("org.freedesktop.secrets");
    return on ? m_connection.registerService(name) : m_connection.unregisterService(name);
}

QString FakeSecretService::introspect(const QString &) const
{
    return {};
}

QHash<QString, QByteArray> FakeSecretService::secrets() const
{
    QHash<QString, QByteArray> byAccount;
    // Items that share an account collapse into one entry, the last in path order winning. Paths
    // sort as text, so i10 comes before i2.
    for (const Item &item : m_items)
        byAccount.insert(item.attributes.value(QStringLiteral("account")), item.value);
    return byAccount;
}

// The new prompt is only known, not open: it opens when the client calls Prompt on its path.
// Sessions, prompts and items draw on the same counter, so a run may give s1, p2, i3.
QString FakeSecretService::newPrompt(PromptFor purpose)
{
    const QString path = Root + QStringLiteral("/prompt/p") + QString::number(++m_lastObject);
    m_prompts.insert(path, purpose);
    return path;
}

void FakeSecretService::completePrompt(bool dismissed)
{
    if (m_openPrompt.isEmpty())
        return;
    // Cleared before the signal goes out, so isPromptOpen() is already false and a second call
    // does nothing.
    const QString path = std::exchange(m_openPrompt, QString());
    // A prompt answers once: with its path taken out, a later call on it ends as an unknown
    // method.
    const PromptFor purpose = m_prompts.take(path);
    // As gnome-keyring answers: the result keeps its type when dismissed, "/" or no paths.
    if (!dismissed)
        m_keyring = Keyring::Open;
    // Completed carries a boolean and a variant. The inner QDBusVariant makes the second argument
    // a variant on the wire instead of a bare path or list of paths.
    QVariant result;
    if (purpose == PromptFor::CreateCollection)
        result =
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(dismissed ? none() : QDBusObjectPath(Collection))));
    else
        result = QVariant::fromValue(QDBusVariant(QVariant::fromValue(
            dismissed ? QList<QDBusObjectPath>() : QList<QDBusObjectPath>{QDBusObjectPath(Collection)})));
    QDBusMessage completed = QDBusMessage::createSignal(path, PromptInterface, QStringLiteral("Completed"));
    completed << dismissed << result;
    m_connection.send(completed);
}

bool FakeSecretService::createItem(const QDBusMessage &message)
{
    // The error's name steers the client: NoSuchObject leads it to CreateCollection and IsLocked
    // to Unlock, while AccessDenied offers no prompt to continue with.
    switch (m_keyring) {
    case Keyring::NoDefault:
        return m_connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject"),
                                                          QStringLiteral("The collection does not exist")));
    case Keyring::Locked:
        return m_connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"),
                                     QStringLiteral("Cannot create an item in a locked collection")));
    case Keyring::Refusing:
        return m_connection.send(
            message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Storing is not allowed here")));
    case Keyring::Open:
        break;
    }
    if (message.arguments().size() != 3)
        return m_connection.send(
            message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("CreateItem takes three")));
    const QVariantMap properties = qdbus_cast<QVariantMap>(message.arguments().at(0));
    const auto attributes =
        qdbus_cast<QMap<QString, QString>>(properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")));
    // Only the value and its content type are kept; the session and parameters belong to this one
    // transfer.
    const auto secret = qdbus_cast<WireSecret>(message.arguments().at(1));
    const bool replace = message.arguments().at(2).toBool();
    // As the Secret Service says: with replace, the item with the same attributes takes the new
    // secret instead of a second item appearing beside it.
    QString path;
    if (replace) {
        // Replacing needs equal attribute maps, unlike the subset test in matches(): storing
        // account=a leaves an item with account=a and kind=b alone and adds a second one.
        for (auto it = m_items.cbegin(); it != m_items.cend() && path.isEmpty(); ++it) {
            if (it->attributes == attributes)
                path = it.key();
        }
    }
    if (path.isEmpty())
        path = Collection + QStringLiteral("/i") + QString::number(++m_lastObject);
    // Inserting under a path found above overwrites that item, so it keeps its object path with
    // the new secret.
    m_items.insert(path, Item{attributes, secret.value, secret.contentType});
    return m_connection.send(
        message.createReply({QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(none())}));
}

bool FakeSecretService::searchItems(const QDBusMessage &message)
{
    const auto query = qdbus_cast<QMap<QString, QString>>(message.arguments().value(0));
    QList<QDBusObjectPath> unlocked;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        if (matches(it->attributes, query))
            unlocked.append(QDBusObjectPath(it.key()));
    }
    // The reply holds two lists, unlocked and locked paths. The second is always empty, so a
    // client has no reason to unlock before it reads.
    return m_connection.send(
        message.createReply({QVariant::fromValue(unlocked), QVariant::fromValue(QList<QDBusObjectPath>())}));
}

bool FakeSecretService::getSecrets(const QDBusMessage &message)
{
    if (message.arguments().size() != 2)
        return m_connection.send(
            message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("GetSecrets takes two")));
    // The list arrives as a QDBusArgument and needs qdbus_cast; a single object path is already
    // unpacked by QtDBus, so value() is enough for the session.
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(message.arguments().at(0));
    // Plain session: the value as it is, sent back under the caller's session.
    const auto session = message.arguments().at(1).value<QDBusObjectPath>();
    WireSecrets secrets;
    for (const QDBusObjectPath &path : paths) {
        // Paths without an item are left out of the answer instead of failing the whole call.
        const auto found = m_items.constFind(path.path());
        if (found != m_items.cend())
            secrets.insert(path, WireSecret{session, {}, found->value, found->contentType});
    }
    return m_connection.send(message.createReply(QVariant::fromValue(secrets)));
}

bool FakeSecretService::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    const QString interface = message.interface();
    const QString member = message.member();
    const QString path = message.path();
    // Answered for whatever path is asked, before the path is looked at, so a client that loads an
    // object's properties gets an empty set and not an error.
    if (interface == PropertiesInterface && member == QLatin1String("GetAll"))
        return m_connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
    if (path == Root && interface == ServiceInterface) {
        if (member == QLatin1String("OpenSession")) {
            if (message.arguments().value(0).toString() != QLatin1String("plain"))
                return m_connection.send(
                    message.createErrorReply(QDBusError::NotSupported, QStringLiteral("plain only")));
            const QVariant output = QVariant::fromValue(QDBusVariant(QString()));
            // Sessions are not recorded: the path only has to be unique, and getSecrets() sends
            // back whichever session its caller names.
            const QDBusObjectPath session(Root + QStringLiteral("/session/s") + QString::number(++m_lastObject));
            return m_connection.send(message.createReply({output, QVariant::fromValue(session)}));
        }
        if (member == QLatin1String("SearchItems"))
            return searchItems(message);
        if (member == QLatin1String("GetSecrets"))
            return getSecrets(message);
        if (member == QLatin1String("CreateCollection")) {
            // No collection is made yet, hence "/" beside the prompt's path. The client learns the
            // collection's path from Completed.
            const QString prompt = newPrompt(PromptFor::CreateCollection);
            return m_connection.send(
                message.createReply({QVariant::fromValue(none()), QVariant::fromValue(QDBusObjectPath(prompt))}));
        }
        if (member == QLatin1String("Unlock")) {
            // The objects asked for are not read and none is reported as unlocked at once, so the
            // client has to go through the prompt even if the keyring is open.
            const QString prompt = newPrompt(PromptFor::Unlock);
            return m_connection.send(message.createReply(
                {QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(QDBusObjectPath(prompt))}));
        }
    }
    // The path is not checked, so a call through a collection alias works too; the item still
    // lands under the login collection.
    if (interface == CollectionInterface && member == QLatin1String("CreateItem"))
        return createItem(message);
    // The removal is part of the condition and runs only once interface and member fit. A path
    // that holds no item removes nothing and falls through to the error at the end.
    if (interface == ItemInterface && member == QLatin1String("Delete") && m_items.remove(path) > 0)
        return m_connection.send(message.createReply(QVariant::fromValue(none())));
    if (interface == PromptInterface && m_prompts.contains(path)) {
        if (member == QLatin1String("Prompt")) {
            m_openPrompt = path;
            // The reply goes out before promptShown(), so a slot that completes the prompt at once
            // still sends Completed after the answer to Prompt.
            m_connection.send(message.createReply());
            Q_EMIT promptShown();
            return true;
        }
        if (member == QLatin1String("Dismiss")) {
            // completePrompt() acts on the open prompt only, so one that was never shown is opened
            // first. Dismissing leaves the keyring's state as it was.
            m_openPrompt = path;
            completePrompt(true);
            return m_connection.send(message.createReply());
        }
    }
    return m_connection.send(
        message.createErrorReply(QDBusError::UnknownMethod, interface + QLatin1Char('.') + member));
}
