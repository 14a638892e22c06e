#pragma once

#include "platform/AccessibilityTrust.h"

// An accessibility trust the test sets by hand; counts how often it was asked.
class FakeAccessibilityTrust : public AccessibilityTrust
{
public:
    bool trusted = false;
    int checks = 0;

    Status status() override
    {
        ++checks;
        return {trusted, trusted ? QString() : QStringLiteral("The fake says no.")};
    }
};
