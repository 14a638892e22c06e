#pragma once

#include <functional>
#include <memory>

// The one way to hold a process-wide instance: created on first use, replaced in tests,
// and all of them dropped at once by resetAll() so the next use starts afresh.
namespace SharedInstances {
// Drops every shared instance, newest first. Tests, and once more when the application
// object is destroyed.
void resetAll();
// Used by SharedInstance<T>; not for direct use.
void registerReset(void (*reset)());
}

template <class T>
class SharedInstance
{
public:
    // The instance, created with T's default constructor on first use (a class with a private
    // constructor names SharedInstance<T> its friend).
    static T &get()
    {
        if (!slot())
            install(std::unique_ptr<T>(new T()));
        return *slot();
    }
    static bool exists() { return bool(slot()); }
    // Puts an instance of the test's making in place of the shared one.
    static void replace(std::unique_ptr<T> instance) { install(std::move(instance)); }
    static void reset() { slot().reset(); }

private:
    static std::unique_ptr<T> &slot()
    {
        static std::unique_ptr<T> instance;
        return instance;
    }
    static void install(std::unique_ptr<T> instance)
    {
        static const bool registered = (SharedInstances::registerReset(&SharedInstance::reset), true);
        (void)registered;
        slot() = std::move(instance);
    }
};
