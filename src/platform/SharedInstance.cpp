#include "platform/SharedInstance.h"

#include <QCoreApplication>

#include <vector>

namespace {
std::vector<void (*)()> &resets()
{
    static std::vector<void (*)()> list;
    return list;
}
}

void SharedInstances::registerReset(void (*reset)())
{
    // Instances that own Qt objects (network managers, databases) must go while the
    // application object still exists, not among the static destructors after it.
    if (resets().empty())
        qAddPostRoutine(&SharedInstances::resetAll);
    resets().push_back(reset);
}

void SharedInstances::resetAll()
{
    // Newest first: a later instance may hold on to an earlier one.
    for (auto it = resets().rbegin(); it != resets().rend(); ++it)
        (*it)();
}

bool SharedInstances::adoptByApplication(QObject *object)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || object->parent() || object->thread() != application->thread())
        return false;
    object->setParent(application);
    return true;
}
