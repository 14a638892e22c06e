#pragma once

#include "platform/SecretStore.h"

#include <QThreadPool>

// The Secret Service of the session (gnome-keyring, KWallet's bridge, KeePassXC) through
// libsecret. One worker runs the calls one after another, so a delete-then-store is never
// overtaken by a later read.
class LibsecretStore : public SecretStore
{
    Q_OBJECT
public:
    LibsecretStore();
    ~LibsecretStore() override;

    int read(const QString &account) override;
    int write(const QString &account, const std::optional<QString> &value) override;

private:
    QThreadPool m_worker;
};
