#include "platform/secret/LibsecretStore.h"

#include "platform/PlatformLog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include <libsecret/secret.h>

namespace {
// Attribute names that secret-tool shows and finds: service and account.
const SecretSchema *schema()
{
    static const SecretSchema s = {"com.dunvik.corvane.Password",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("LibsecretStore", text);
}

// The library's own words are for the diagnostics (they carry no secret: only what failed); the
// user reads ours.
void logRaw(const GError *error)
{
    qCInfo(lcPlatform).noquote() << "[Corvane] The keyring said:" << g_quark_to_string(error->domain) << error->code
                                 << QString::fromUtf8(error->message);
}

// Why the keyring could not be read, cleared or reached at all: locked, or not there (no Secret
// Service on the bus, no bus).
QString describe(GError *error)
{
    if (!error)
        return SecretStore::unavailableMessage();
    logRaw(error);
    QString message;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        message = tr("The keyring is locked.");
    else if (error->domain == SECRET_ERROR)
        message = tr("The keyring did not answer as expected.");
    else
        message = SecretStore::unavailableMessage();
    g_error_free(error);
    return message;
}

struct ReadResult
{
    std::optional<QString> value;
    QString error;
};

ReadResult lookup(const QByteArray &account)
{
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", SecretStore::ServiceName.data(),
                                                "account", account.constData(), nullptr);
    if (error)
        return {std::nullopt, describe(error)};
    if (!secret)
        return {};
    ReadResult result;
    const QByteArray bytes(secret);
    const QString text = QString::fromUtf8(bytes);
    // Data that is not UTF-8 counts as no key.
    if (text.toUtf8() == bytes)
        result.value = text;
    secret_password_free(secret);
    return result;
}

// Why a reachable keyring kept nothing. libsecret asks the keyring to create a missing default
// collection or to unlock it; a dismissed prompt then ends in "no such collection" or "locked",
// or with no error at all, so the result is read as well as the error.
QString describeRefusal(GError *error)
{
    if (!error)
        return tr("The keyring did not store the key: its password prompt was dismissed.");
    QString message;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        message = tr("The keyring did not store the key: it is locked.");
    else if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
        message = tr("The keyring did not store the key: it has no default keyring (was the prompt to create one "
                     "dismissed?).");
    else
        message = tr("The keyring refused to store the key.");
    logRaw(error);
    g_error_free(error);
    return message;
}

// Errors that say the keyring was never reached: no session bus, nothing that owns the service's
// name (or starts it), no answer. Anything else is the keyring's own answer.
bool unreached(const GError *error)
{
    // A keyring's own error that GLib has no name for arrives as G_IO_ERROR_DBUS_ERROR.
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_DBUS_ERROR;
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
        return true;
    default:
        return error->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && error->code <= G_DBUS_ERROR_SPAWN_NO_MEMORY;
    }
}

QString store(const QByteArray &account, const std::optional<QByteArray> &value)
{
    GError *error = nullptr;
    if (!value) {
        secret_password_clear_sync(schema(), nullptr, &error, "service", SecretStore::ServiceName.data(), "account",
                                   account.constData(), nullptr);
        return error ? describe(error) : QString();
    }
    // Storing replaces the item with the same attributes, so the old key is not cleared first: a
    // keyring that refuses the new key still holds the old one.
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Corvane speech service key", value->constData(), nullptr, &error,
        "service", SecretStore::ServiceName.data(), "account", account.constData(), nullptr);
    if (stored && !error)
        return {};
    if (error && unreached(error))
        return describe(error);
    return describeRefusal(error);
}
}

LibsecretStore::LibsecretStore()
{
    m_worker.setMaxThreadCount(1);
}

LibsecretStore::~LibsecretStore()
{
    m_worker.waitForDone();
}

int LibsecretStore::read(const QString &account)
{
    const int request = nextRequest();
    QPointer<LibsecretStore> self(this);
    const QByteArray name = account.toUtf8();
    QThreadPool *pool = &m_worker;
    pool->start([self, request, name] {
        const ReadResult result = lookup(name);
        if (self)
            QMetaObject::invokeMethod(
                self,
                [self, request, result] {
                    if (self)
                        Q_EMIT self->readFinished(request, result.value, result.error);
                },
                Qt::QueuedConnection);
    });
    return request;
}

int LibsecretStore::write(const QString &account, const std::optional<QString> &value)
{
    const int request = nextRequest();
    QPointer<LibsecretStore> self(this);
    const QByteArray name = account.toUtf8();
    std::optional<QByteArray> bytes;
    if (value)
        bytes = value->toUtf8();
    m_worker.start([self, request, name, bytes] {
        const QString error = store(name, bytes);
        if (self)
            QMetaObject::invokeMethod(
                self,
                [self, request, error] {
                    if (self)
                        Q_EMIT self->writeFinished(request, error);
                },
                Qt::QueuedConnection);
    });
    return request;
}
