#include "core/AssistantLink.h"

bool AssistantLink::isWebLink() const
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    if (url.host().isEmpty())
        return false;
    // userInfo() is null only when the URL has no "@" part at all.
    return url.userInfo().isNull();
}
