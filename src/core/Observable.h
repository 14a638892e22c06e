#pragma once

#include <utility>

// The one setter idiom of state objects: a setter stores the value and emits its change signal
// only when the value changed.
//
//     void LiveTranslationState::setTranslatedText(const QString &value)
//     {
//         assignAndNotify(this, m_translatedText, value, &LiveTranslationState::translatedTextChanged);
//     }

// Stores value in field; true when that changed it.
template <class T, class U> bool assign(T &field, U &&value)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    return true;
}

// Stores value in field and emits changed() when that changed it; true then.
template <class Owner, class T, class U>
bool assignAndNotify(Owner *owner, T &field, U &&value, void (Owner::*changed)())
{
    if (!assign(field, std::forward<U>(value)))
        return false;
    (owner->*changed)();
    return true;
}

// For the list fields whose rule is "notify on every assignment", even of an equal list.
template <class Owner, class T, class U>
void assignAndAlwaysNotify(Owner *owner, T &field, U &&value, void (Owner::*changed)())
{
    field = std::forward<U>(value);
    (owner->*changed)();
}
