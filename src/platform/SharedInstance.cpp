#include "platform/SharedInstance.h"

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
    resets().push_back(reset);
}

void SharedInstances::resetAll()
{
    // Newest first: a later instance may hold on to an earlier one.
    for (auto it = resets().rbegin(); it != resets().rend(); ++it)
        (*it)();
}
