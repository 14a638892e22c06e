#include "support/FakeSecretService.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {
const QString Root = QStringLiteral("/org/freedesktop/secrets");
const QString ServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString CollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString PromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString Collection = Root + QStringLiteral("/collection/login");

QDBusObjectPath none()
{
    return QDBusObjectPath(QStringLiteral("/"));
}
}

FakeSecretService::FakeSecretService(const QString &address, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_connection(QDBusConnection::connectToBus(address, QStringLiteral("fake-secret-service")))
{
    m_registered = m_connection.isConnected()
        && m_connection.registerVirtualObject(Root, this, QDBusConnection::SubPath)
        && m_connection.registerService(QStringLiteral("org.freedesktop.secrets"));
}

FakeSecretService::~FakeSecretService()
{
    m_connection.unregisterObject(Root);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-secret-service"));
}

QString FakeSecretService::introspect(const QString &) const
{
    return {};
}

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
    const QString path = std::exchange(m_openPrompt, QString());
    const PromptFor purpose = m_prompts.take(path);
    // As gnome-keyring answers: the result keeps its type when dismissed, "/" or no paths.
    if (!dismissed)
        m_keyring = Keyring::Open;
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
    const QDBusArgument secret = message.arguments().at(1).value<QDBusArgument>();
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
    secret.beginStructure();
    secret >> session >> parameters >> value >> contentType;
    secret.endStructure();
    m_secrets.insert(attributes.value(QStringLiteral("account")), value);
    const QDBusObjectPath item(Collection + QStringLiteral("/i") + QString::number(++m_lastObject));
    return m_connection.send(message.createReply({QVariant::fromValue(item), QVariant::fromValue(none())}));
}

bool FakeSecretService::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    const QString interface = message.interface();
    const QString member = message.member();
    const QString path = message.path();
    if (interface == PropertiesInterface && member == QLatin1String("GetAll"))
        return m_connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
    if (path == Root && interface == ServiceInterface) {
        if (member == QLatin1String("OpenSession")) {
            if (message.arguments().value(0).toString() != QLatin1String("plain"))
                return m_connection.send(
                    message.createErrorReply(QDBusError::NotSupported, QStringLiteral("plain only")));
            const QVariant output = QVariant::fromValue(QDBusVariant(QString()));
            const QDBusObjectPath session(Root + QStringLiteral("/session/s") + QString::number(++m_lastObject));
            return m_connection.send(message.createReply({output, QVariant::fromValue(session)}));
        }
        if (member == QLatin1String("SearchItems")) {
            const QVariant empty = QVariant::fromValue(QList<QDBusObjectPath>());
            return m_connection.send(message.createReply({empty, empty}));
        }
        if (member == QLatin1String("CreateCollection")) {
            const QString prompt = newPrompt(PromptFor::CreateCollection);
            return m_connection.send(
                message.createReply({QVariant::fromValue(none()), QVariant::fromValue(QDBusObjectPath(prompt))}));
        }
        if (member == QLatin1String("Unlock")) {
            const QString prompt = newPrompt(PromptFor::Unlock);
            return m_connection.send(message.createReply(
                {QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(QDBusObjectPath(prompt))}));
        }
    }
    if (interface == CollectionInterface && member == QLatin1String("CreateItem"))
        return createItem(message);
    if (interface == PromptInterface && m_prompts.contains(path)) {
        if (member == QLatin1String("Prompt")) {
            m_openPrompt = path;
            m_connection.send(message.createReply());
            Q_EMIT promptShown();
            return true;
        }
        if (member == QLatin1String("Dismiss")) {
            m_openPrompt = path;
            completePrompt(true);
            return m_connection.send(message.createReply());
        }
    }
    return m_connection.send(
        message.createErrorReply(QDBusError::UnknownMethod, interface + QLatin1Char('.') + member));
}
