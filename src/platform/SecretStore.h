#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Small secrets of the user (the speech service key) kept by the desktop's keyring. Calls may
// block on the session bus, so they run elsewhere and answer with a signal carrying the
// request's number. This base has no keyring and says so; the desktop layer puts the Secret
// Service implementation in place at start-up.
class SecretStore : public QObject
{
    Q_OBJECT
public:
    // Items are filed under this service name with the account as the second attribute.
    static constexpr QLatin1String ServiceName{"com.dunvik.corvane"};

    SecretStore() = default;

    static SecretStore &shared();

    // Answers with readFinished(request, ...).
    virtual int read(const QString &account);
    // Deletes every item of the account, then stores value when there is one. Requests are
    // carried out in the order they were made. Answers with writeFinished(request, ...).
    virtual int write(const QString &account, const std::optional<QString> &value);

    // What the user sees when no keyring can be reached.
    static QString unavailableMessage();

Q_SIGNALS:
    // value is nothing when no item exists or the keyring failed; error is empty unless it failed.
    void readFinished(int request, const std::optional<QString> &value, const QString &error);
    // error is empty only when the keyring did what was asked; else it says why (no keyring, a
    // dismissed prompt, a locked or refusing keyring).
    void writeFinished(int request, const QString &error);

protected:
    int nextRequest() { return ++m_lastRequest; }

private:
    int m_lastRequest = 0;
};
