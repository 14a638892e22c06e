#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>

// The one way to hold a process-wide instance: created on first use, replaced in tests,
// and all of them dropped at once by resetAll() so the next use starts afresh.
namespace SharedInstances {
// Drops every shared instance, newest first. Tests, and once more when the application
// object is destroyed.
void resetAll();
// Used by SharedInstance<T>; not for direct use.
void registerReset(void (*reset)());
// Makes the application object the owner of object when there is one on object's thread.
bool adoptByApplication(QObject *object);
}

template <class T> class SharedInstance
{
public:
    // The instance, created with T's default constructor on first use (a class with a private
    // constructor names SharedInstance<T> its friend).
    static T &get()
    {
        if (!exists())
            install(std::unique_ptr<T>(new T()));
        return *current();
    }
    static bool exists() { return current() != nullptr; }
    // Puts an instance of the test's making in place of the shared one.
    static void replace(std::unique_ptr<T> instance) { install(std::move(instance)); }
    static void reset()
    {
        Slot &slot = theSlot();
        std::unique_ptr<T> owned = std::move(slot.owned);
        QPointer<QObject> adopted = std::exchange(slot.adopted, nullptr);
        owned.reset();
        delete adopted.data();
    }

private:
    // A Qt object (widgets and windows among its children) belongs to the application object,
    // never to static storage: when the process ends without destroying the application (the
    // display went away and Qt called exit()), no static destructor deletes it after Qt's end.
    struct Slot
    {
        std::unique_ptr<T> owned;
        QPointer<QObject> adopted;
    };
    static Slot &theSlot()
    {
        static Slot slot;
        return slot;
    }
    static T *current()
    {
        Slot &slot = theSlot();
        if (slot.owned)
            return slot.owned.get();
        if constexpr (std::is_base_of_v<QObject, T>)
            return static_cast<T *>(slot.adopted.data());
        return nullptr;
    }
    static void install(std::unique_ptr<T> instance)
    {
        static const bool registered = (SharedInstances::registerReset(&SharedInstance::reset), true);
        (void)registered;
        Slot &slot = theSlot();
        // The new one is in place before the old one goes, as its destructor may ask for it.
        Slot previous{std::move(slot.owned), std::exchange(slot.adopted, nullptr)};
        if constexpr (std::is_base_of_v<QObject, T>) {
            if (SharedInstances::adoptByApplication(instance.get()))
                slot.adopted = instance.release();
        }
        if (instance)
            slot.owned = std::move(instance);
        previous.owned.reset();
        delete previous.adopted.data();
    }
};
