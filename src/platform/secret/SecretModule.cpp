#include "platform/secret/LibsecretStore.h"

// The entry of the module the application loads on first use (see platform/linux/LazyModules.h).
extern "C" Q_DECL_EXPORT SecretStore *corvane_make_secret_store()
{
    return new LibsecretStore;
}
